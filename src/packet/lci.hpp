// The parameter record of an LCI word (packet/rules.hpp says which words are usable).
#pragma once
#include <cstdint>

#include "vorlix.h"

namespace vorlix {

// The record an LCI word selects: the highest set bit of each group wins.
inline decode_params params_from_lci(int32_t lci) {
    decode_params p{0, 16, 0, 0, 0};
    static constexpr int32_t block_sizes[4] = {8, 16, 32, 64};
    static constexpr int32_t intervals[3] = {32, 64, 128};
    for (int bit = 0; bit < 4; ++bit)
        if (lci & (1 << bit)) p.block_size = block_sizes[bit];
    for (int bit = 0; bit < 3; ++bit)
        if (lci & (1 << (bit + 4))) p.ref_interval = intervals[bit];
    if (lci & 0x80) p.compression_mode = 1;
    p.segment_size = p.ref_interval;
    return p;
}

}  // namespace vorlix
