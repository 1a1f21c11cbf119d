// Plain models that the tests and fuzz targets check the library against:
// the reference positions, the size of a reference buffer, and the inverse
// mapping with unit-delay reconstruction, one sample at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlix.h"

namespace vtest {

// Position of reference sample number `used`: block_size * ref_interval *
// used, the first sample of an interval, exactly where the decoder reads one.
// Taken without wrapping: a product beyond 32 bits lies past every packet.
inline uint64_t reference_position(decode_params p, uint64_t used) {
    return static_cast<uint64_t>(static_cast<uint32_t>(p.block_size)) * static_cast<uint32_t>(p.ref_interval) * used;
}

// Reference samples that a reconstruction of count samples takes.
inline size_t references_below(int32_t count, decode_params p) {
    size_t used = 0;
    for (int32_t j = 0; j < count; ++j)
        if (static_cast<uint64_t>(j) == reference_position(p, used)) ++used;
    return used;
}

// The reference buffer the decoder's contract asks for: one entry per
// reference interval begun below the capacity, ceil(capacity / (block_size
// * ref_interval)). Tests hand buffers of exactly this size, so that the
// sanitizers see a write past it. A record the decoder refuses writes none.
inline size_t refs_room(int32_t capacity, decode_params p) {
    if (p.block_size < 1 || p.ref_interval < 1 || capacity < 1) return 0;
    const uint64_t period = static_cast<uint64_t>(p.block_size) * static_cast<uint64_t>(p.ref_interval);
    return static_cast<size_t>((static_cast<uint64_t>(capacity) + period - 1) / period);
}

// Inverse mapping and unit-delay prediction, one sample at a time: sample j
// is refs[r] at the r-th reference position, else its prediction (the sample
// before) moved by the error that mapped[j] codes for that prediction.
inline void reconstruct_model(const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t count,
                              decode_params p) {
    const int32_t xmax = static_cast<int32_t>((1u << p.resolution) - 1u);
    uint64_t used = 0;
    uint16_t pred = 0;
    for (int32_t j = 0; j < count; ++j) {
        if (static_cast<uint64_t>(j) == reference_position(p, used)) {
            pred = refs[used++];
            out[j] = pred;
            continue;
        }
        const int32_t pv = pred, d = mapped[j];
        const int32_t lower = pv, upper = xmax - pv;
        const int32_t theta = upper <= lower ? upper : lower;
        int32_t delta;
        if (d <= 2 * theta)
            delta = d % 2 == 0 ? d / 2 : -((d + 1) / 2);
        else
            delta = lower == theta ? d - theta : theta - d;
        out[j] = static_cast<uint16_t>(pred + static_cast<uint16_t>(delta));
        pred = out[j];
    }
}

}  // namespace vtest
