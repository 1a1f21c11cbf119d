// The length code of a zero-block run: a run of 1 to 4 blocks is coded
// m = blocks - 1; m = 4 stands for the rest of the segment (from the run's
// first block to the segment's or the interval's end, whichever is nearer),
// m >= 5 for m blocks. Both dialects.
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

}  // namespace vorlix
