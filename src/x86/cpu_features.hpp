// x86-64's processor features: the bits that detect_features() sets, what
// each variant needs of them, and the target attributes that build a
// variant's code with exactly those features.
#pragma once
#include <cstdint>

#include "core/cpu.hpp"

#define VORLIX_TARGET_AVX2 "avx2,bmi,bmi2,lzcnt,popcnt"
#define VORLIX_TARGET_AVX512 VORLIX_TARGET_AVX2 ",avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni"

namespace vorlix::x86 {

enum Feature : uint32_t {
    kPopcnt = 1u << 0,
    kLzcnt = 1u << 1,
    kBmi = 1u << 2,
    kBmi2 = 1u << 3,
    kAvx2 = 1u << 4,
    kAvx512f = 1u << 5,
    kAvx512bw = 1u << 6,
    kAvx512vl = 1u << 7,
    kAvx512vbmi = 1u << 8,
    kAvx512vbmi2 = 1u << 9,
    kGfni = 1u << 10,
    kSse42 = 1u << 11,  // the crc32 instruction, which CRC-32C takes in every variant
};

inline constexpr uint32_t kAvx512Family = kAvx512f | kAvx512bw | kAvx512vl | kAvx512vbmi | kAvx512vbmi2;

// What each variant needs: the lists in VORLIX_TARGET_AVX2 and VORLIX_TARGET_AVX512.
inline constexpr uint32_t kNeedsAvx2 = kAvx2 | kBmi | kBmi2 | kLzcnt | kPopcnt;
inline constexpr uint32_t kNeedsAvx512 = kNeedsAvx2 | kAvx512Family | kGfni;

}  // namespace vorlix::x86
