// The first pass of a decode on several threads without an index: where the
// intervals begin, found from the lengths of the blocks alone. A block's
// length follows from its option and the count of its fundamental-sequence
// codes (each ends with a 1 bit), so the pass counts bits instead of
// decoding values, and checks nothing else: the decode of every span checks
// that it ends where the next one was found to begin, and where it does
// not, the decode goes on from the true end on one thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cpu.hpp"
#include "format/rules.hpp"

namespace vorlix::stream {

// The first bit of interval 0, every, 2 every, ... as long as the blocks
// before it are within the stream, up to the interval that holds sample
// count - 1: starts[0] is 0, and starts.size() is at most the spans of
// count samples. Stops early at a block whose length cannot be read (bits
// run out, a zero-block run that cannot be).
void skim(Isa v, const uint8_t *in, size_t in_size, const fmt::Rules &r, uint64_t count, uint32_t every,
          std::vector<uint64_t> &starts);

}  // namespace vorlix::stream
