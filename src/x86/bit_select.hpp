// The bit select of core/bit_select.hpp with the AVX2 variant's bit
// deposit: the c-th 1 bit from the top is the (ones - c + 1)-th from the
// bottom, which the deposit puts in place. With x86's variants, for the
// skim (stream/skim.cpp).
#pragma once
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "core/bit_select.hpp"
#include "x86/cpu_features.hpp"
#include "x86/variants.hpp"

namespace vorlix {

template <>
struct BitSelect<Isa::Avx2> {
    [[gnu::target(VORLIX_TARGET_AVX2)]] static unsigned from_top(uint64_t w, unsigned c) {
        const unsigned ones = static_cast<unsigned>(std::popcount(w));
        return 63u - static_cast<unsigned>(std::countr_zero(_pdep_u64(uint64_t{1} << (ones - c), w)));
    }
};

}  // namespace vorlix
