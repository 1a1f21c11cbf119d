// Readers of one block body, one per option of the coder. Quiet core.
//
// They write only the positions of the block (sample_count to
// sample_count + block_len - 1), keep no fixed arrays, and leave the cursor
// where a whole body of block_size codes ends, even for a block cut short.
// The coded-block readers cannot fail; the zero-block reader fails only on a
// record that is not usable (packet/rules.hpp).
#pragma once
#include <cstdint>

#include "core/block_code.hpp"
#include "packet/careful_reader.hpp"
#include "vorlix.h"

namespace vorlix {

// The option identifier before every block: its width, and the identifier
// of no compression (all ones); 0 is a zero-block run or the second
// extension (by the bit after it), the others split-sample with k = id - 1.
inline constexpr uint32_t kIdBits = 4;
inline constexpr uint32_t kIdNoComp = (1u << kIdBits) - 1;

template <ExhaustionSink Sink>
inline void read_ksplit(const uint8_t *data, int32_t k, uint16_t *mapped, uint32_t &sample_count,
                           Cursor &c, uint32_t block_len, decode_params p, int32_t ref_flag,
                           int32_t data_size, Sink &sink) {
    const uint32_t s = ref_flag == 1 ? 1u : 0u;
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t stored = block_len < J ? block_len : J;
    uint16_t *blk = mapped + sample_count;
    // High parts first; only their low 16 bits can reach the stored value.
    for (uint32_t i = s; i < J; ++i) {
        const uint32_t high = read_fs(data, kAllOnes, c, data_size);
        if (i < stored) blk[i] = static_cast<uint16_t>(high);
    }
    const uint32_t kk = static_cast<uint32_t>(k);
    if (k != 0) {
        for (uint32_t i = s; i < J; ++i) {
            const uint32_t low = read_bits(data, k, c, data_size, sink);
            if (i < stored) blk[i] = static_cast<uint16_t>(shl32(blk[i], kk) | low);
        }
    }
    sample_count += block_len;
}

template <ExhaustionSink Sink>
inline void read_nocomp(const uint8_t *data, uint16_t *mapped, uint32_t &sample_count, Cursor &c,
                           uint32_t block_len, decode_params p, int32_t ref_flag,
                           int32_t data_size, Sink &sink) {
    const uint32_t s = ref_flag == 1 ? 1u : 0u;
    uint16_t *blk = mapped + sample_count;
    for (uint32_t i = s; i < block_len; ++i)
        blk[i] = static_cast<uint16_t>(read_bits(data, p.resolution, c, data_size, sink));
    sample_count += block_len;
}

// ref_flag changes nothing here: the first pair covers the reference position.
inline void read_second(const uint8_t *data, uint16_t *mapped, uint32_t &sample_count, Cursor &c,
                           uint32_t block_len, decode_params p, int32_t data_size) {
    const uint32_t pairs = static_cast<uint32_t>(p.block_size) / 2u;
    uint16_t *blk = mapped + sample_count;
    for (uint32_t j = 0; j < pairs; ++j) {
        const uint32_t gamma = read_fs(data, kAllOnes, c, data_size) & 0xFFFFu;
        const uint32_t i = 2u * j;
        if (i >= block_len) continue;  // the codes are still read to the end of the body
        uint32_t ms, beta;
        decorrelate_exact(gamma, ms, beta);
        blk[i] = static_cast<uint16_t>(beta + ms - gamma);
        if (i + 1 < block_len) blk[i + 1] = static_cast<uint16_t>(gamma - ms);
    }
    sample_count += block_len;
}

// Blocks of the remainder-of-segment code from the block at sample_count.
// 0 when a divisor is 0 (the caller then reports failure).
inline uint32_t remainder_of_segment(uint32_t sample_count, decode_params p) {
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t RI = static_cast<uint32_t>(p.ref_interval);
    const uint32_t SS = static_cast<uint32_t>(p.segment_size);
    if (J == 0 || RI == 0 || SS == 0) return 0;
    return vorlix::remainder_of_segment(sample_count / J, RI, SS);
}

// Blocks in a run for run-length code m (m != all ones); 0 means unusable.
inline uint32_t zero_run_blocks(uint32_t m, uint32_t sample_count, decode_params p) {
    return zero_run_length(m, m == 4 ? remainder_of_segment(sample_count, p) : 0);
}

// Advances sample_count by the run, cut at the capacity (compared unsigned):
// never beyond it, never wrapping.
inline void advance_run(uint32_t &sample_count, uint32_t blocks, decode_params p, int32_t capacity) {
    const uint32_t cap = static_cast<uint32_t>(capacity);
    if (sample_count >= cap) return;
    const uint64_t end = static_cast<uint64_t>(sample_count) +
                         static_cast<uint64_t>(static_cast<uint32_t>(p.block_size)) * blocks;
    sample_count = end > cap ? cap : static_cast<uint32_t>(end);
}

// Returns 0, or -1 for a remainder-of-segment code with a zero divisor.
// *run_code receives the code read (all ones when it could not be read).
inline int32_t read_zero(const uint8_t *data, uint32_t &sample_count, Cursor &c, int32_t capacity,
                         decode_params p, int32_t data_size, uint32_t *run_code = nullptr) {
    const uint32_t m = read_fs(data, kAllOnes, c, data_size);
    if (run_code) *run_code = m;
    if (m == kAllOnes) return 0;
    const uint32_t blocks = zero_run_blocks(m, sample_count, p);
    if (blocks == 0) return -1;
    advance_run(sample_count, blocks, p, capacity);
    return 0;
}

}  // namespace vorlix
