// A plain model of the packet's bit reader, one bit at a time, and of the
// block readers built on it: the oracle the fuzz targets compare the library
// with, cursor state included.
#pragma once
#include <cstdint>

#include "vorlix.h"

namespace fuzz {

struct BitModel {
    const uint8_t *data;
    int32_t size;
    uint8_t cb;
    uint32_t bl;
    int32_t bi;

    // A cursor outside the packet (negative, or at or past its end) loads
    // nothing; the index saturates rather than wrapping.
    bool fetch() {
        if (bi < 0 || bi >= size) {
            if (bi != INT32_MAX) ++bi;
            return false;
        }
        cb = data[bi++];
        bl = 8;
        return true;
    }
    uint32_t read_bits(int32_t nbits) {
        uint32_t value = 0;
        uint32_t to_read = static_cast<uint32_t>(nbits);
        while (bl < to_read) {
            // Take every bit in hand, then load the next byte.
            for (uint32_t i = 0; i < bl; ++i) value = (value << 1) | ((cb >> (7 - i)) & 1u);
            to_read -= bl;
            if (!fetch()) return 0xFFFFFFFFu;
        }
        for (uint32_t i = 0; i < to_read; ++i) {
            value = (value << 1) | (cb >> 7);
            cb = static_cast<uint8_t>(cb << 1);
            --bl;
        }
        return value;
    }
    uint32_t read_fs(uint32_t max_zeros) {
        uint32_t count = 0;
        while (count < max_zeros) {
            if (bl == 0 && !fetch()) return 0xFFFFFFFFu;
            const bool one = (cb & 0x80u) != 0;
            cb = static_cast<uint8_t>(cb << 1);
            --bl;
            if (one) return count;
            ++count;
        }
        return max_zeros + 1u;
    }
};


// The block readers over the model. Each stores only inside the block
// (positions sample_count .. sample_count + block_len - 1) and leaves the
// cursor after a whole body.
inline void model_ksplit(BitModel &m, int32_t k, uint16_t *mapped, uint32_t &sc, uint32_t block_len,
                         decode_params p, int32_t ref_flag) {
    const uint32_t s = ref_flag == 1 ? 1u : 0u;
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    uint32_t high[64] = {}, low[64] = {};
    for (uint32_t i = s; i < J; ++i) high[i] = m.read_fs(0xFFFFFFFFu);
    for (uint32_t i = s; i < J; ++i) low[i] = m.read_bits(k);
    for (uint32_t i = s; i < J && i < block_len; ++i)
        mapped[sc + i] = static_cast<uint16_t>((high[i] << k) | low[i]);
    sc += block_len;
}

inline void model_nocomp(BitModel &m, uint16_t *mapped, uint32_t &sc, uint32_t block_len,
                         decode_params p, int32_t ref_flag) {
    for (uint32_t i = ref_flag == 1 ? 1u : 0u; i < block_len; ++i)
        mapped[sc + i] = static_cast<uint16_t>(m.read_bits(p.resolution));
    sc += block_len;
}

// The pair inversion as a linear search.
inline void model_decorrelate(uint32_t gamma, uint32_t &ms, uint32_t &beta) {
    ms = 0;
    beta = 0;
    while (ms + beta < gamma) {
        ++beta;
        ms += beta;
    }
}

inline void model_second(BitModel &m, uint16_t *mapped, uint32_t &sc, uint32_t block_len,
                         decode_params p) {
    const uint32_t pairs = static_cast<uint32_t>(p.block_size) / 2u;
    uint32_t codes[32] = {};
    for (uint32_t j = 0; j < pairs; ++j) codes[j] = m.read_fs(0xFFFFFFFFu) & 0xFFFFu;
    for (uint32_t i = 0; i < block_len && i / 2 < pairs; i += 2) {
        uint32_t ms, beta;
        const uint32_t gamma = codes[i / 2];
        model_decorrelate(gamma, ms, beta);
        mapped[sc + i] = static_cast<uint16_t>(beta + ms - gamma);
        if (i + 1 < block_len) mapped[sc + i + 1] = static_cast<uint16_t>(gamma - ms);
    }
    sc += block_len;
}

// Zero-block run: -1 only for a remainder-of-segment code with a zero
// divisor; the run is cut at the capacity.
inline int32_t model_zero(BitModel &m, uint32_t &sc, int32_t capacity, decode_params p) {
    const uint32_t code = m.read_fs(0xFFFFFFFFu);
    if (code == 0xFFFFFFFFu) return 0;
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t RI = static_cast<uint32_t>(p.ref_interval);
    const uint32_t SS = static_cast<uint32_t>(p.segment_size);
    uint64_t blocks = code;
    if (code < 4) {
        blocks = code + 1;
    } else if (code == 4) {
        if (J == 0 || RI == 0 || SS == 0) return -1;
        const uint32_t b = sc / J;
        const uint32_t to_ri = RI - b % RI, to_ss = SS - b % SS;
        blocks = to_ri < to_ss ? to_ri : to_ss;
    }
    const uint64_t cap = static_cast<uint32_t>(capacity);
    if (sc < cap) {
        const uint64_t end = sc + static_cast<uint64_t>(J) * blocks;
        sc = static_cast<uint32_t>(end > cap ? cap : end);
    }
    return 0;
}

}  // namespace fuzz
