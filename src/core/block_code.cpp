#include "core/block_code.hpp"

namespace vorlix {

// Out of line: the readers call it only for pair codes past their table.
void decorrelate_exact(uint32_t gamma, uint32_t &ms, uint32_t &beta) {
    const uint64_t b = triangular_root(gamma);
    beta = static_cast<uint32_t>(b);
    ms = static_cast<uint32_t>(b * (b + 1) / 2);
}

}  // namespace vorlix
