// What the blocks of every dialect share: the longest block, and the
// inverse of the second extension's pair code. A pair (a, b) is coded as
// gamma = tri(a + b) + b, with tri(x) = x (x + 1) / 2.
#pragma once
#include <cmath>
#include <cstdint>

namespace vorlix {

// The largest block the readers take: their arrays are this long.
inline constexpr int32_t kMaxBlockSize = 64;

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
