#include <cmath>

#include "packet/block_readers.hpp"

namespace vorlix {

void decorrelate_exact(uint32_t gamma, uint32_t &ms, uint32_t &beta) {
    // beta(beta + 3)/2 >= gamma; start from the real root and correct the
    // rounding of the square root by at most a step or two either way.
    const double g = static_cast<double>(gamma);
    uint64_t b = static_cast<uint64_t>((std::sqrt(9.0 + 8.0 * g) - 3.0) / 2.0);
    auto reaches = [gamma](uint64_t v) { return v * (v + 3) / 2 >= gamma; };
    while (b > 0 && reaches(b - 1)) --b;
    while (!reaches(b)) ++b;
    beta = static_cast<uint32_t>(b);
    ms = static_cast<uint32_t>(b * (b + 1) / 2);
}

}  // namespace vorlix
