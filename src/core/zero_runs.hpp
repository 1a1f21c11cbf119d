// The length code of a zero-block run, both dialects, both directions: a
// run of 1 to 4 blocks is coded m = blocks - 1; m = 4 stands for the rest
// of the segment (from the run's first block to the segment's or the
// interval's end, whichever is nearer), m >= 5 for m blocks.
#pragma once
#include <cstdint>

namespace vorlix {

inline constexpr uint64_t kRestOfSegment = 4;

// The code of a run of `blocks` blocks (1 or more); to_end: the run ends
// where its segment does, so the rest-of-segment code may stand for it (it
// does from five blocks on, where it is the shorter).
inline uint64_t run_code(uint64_t blocks, bool to_end) {
    if (blocks <= kRestOfSegment) return blocks - 1;
    return to_end ? kRestOfSegment : blocks;
}

// The blocks of a run of code m whose segment has `rest` blocks left.
inline uint64_t run_blocks(uint64_t m, uint64_t rest) {
    return m < kRestOfSegment ? m + 1 : m == kRestOfSegment ? rest : m;
}

}  // namespace vorlix
