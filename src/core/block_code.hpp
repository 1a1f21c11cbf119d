// What the blocks of every dialect share: the longest block, the run-length
// rule of zero-block runs, and the inverse of the second extension's pair
// code. A pair (a, b) is coded as gamma = tri(a + b) + b, with
// tri(x) = x (x + 1) / 2.
#pragma once
#include <cmath>
#include <cstdint>

namespace vorlix {

// The largest block the readers take: their arrays are this long.
inline constexpr int32_t kMaxBlockSize = 64;

// Blocks from block b (counted from the start of an interval or of the
// data) to the end of its segment or of its interval, whichever comes
// first: what the remainder-of-segment code covers. interval, segment >= 1.
inline uint32_t remainder_of_segment(uint32_t b, uint32_t interval, uint32_t segment) {
    const uint32_t to_interval = interval - b % interval;
    const uint32_t to_segment = segment - b % segment;
    return to_interval < to_segment ? to_interval : to_segment;
}

// The blocks of a zero-block run of code m: m + 1 below 4, the rest of the
// segment (ros, remainder_of_segment) at 4, m above.
inline uint32_t zero_run_length(uint32_t m, uint32_t ros) { return m < 4 ? m + 1 : m == 4 ? ros : m; }

// The largest beta with tri(beta) <= gamma: the pair's sum a + b. Exact
// for every gamma: from the real root, whose rounding the loops correct by
// a step or two. (Inline: the model decoder is a header of its own.)
inline uint64_t triangular_root(uint64_t gamma) {
    using U = unsigned __int128;
    auto tri = [](uint64_t b) { return static_cast<U>(b) * (b + 1) / 2; };
    uint64_t beta = static_cast<uint64_t>((std::sqrt(8.0L * static_cast<long double>(gamma) + 1.0L) - 1.0L) / 2.0L);
    while (beta > 0 && tri(beta) > gamma) --beta;
    while (tri(beta + 1) <= gamma) ++beta;
    return beta;
}

// The smallest beta with tri(beta) + beta >= gamma (the same beta), and
// ms = tri(beta): the pair is (beta + ms - gamma, gamma - ms).
void decorrelate_exact(uint32_t gamma, uint32_t &ms, uint32_t &beta);

}  // namespace vorlix
