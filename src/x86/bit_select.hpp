// The skim's bit select (stream/skim.cpp) with the AVX2 variant's bit
// deposit: the c-th 1 bit from the top is the (ones - c + 1)-th from the
// bottom, which the deposit puts in place. Included by stream/skim.cpp only.
#pragma once
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "x86/cpu_features.hpp"

namespace vorlix::stream {

template <>
struct BitSelect<Isa::Avx2> {
    [[gnu::target(VORLIX_TARGET_AVX2)]] static unsigned from_top(uint64_t w, unsigned c) {
        const unsigned ones = static_cast<unsigned>(std::popcount(w));
        return 63u - static_cast<unsigned>(std::countr_zero(_pdep_u64(uint64_t{1} << (ones - c), w)));
    }
};

}  // namespace vorlix::stream
