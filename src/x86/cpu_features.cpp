// x86-64's processor features, as the compiler's cpu-support builtins see them.
#include "core/arch.hpp"

#ifdef VORLIX_X86
#include "x86/cpu_features.hpp"

namespace vorlix::arch {

namespace {

using namespace vorlix::x86;

// The names of __builtin_cpu_supports, and "avx512" for the whole family.
constexpr FeatureName kNames[] = {
    {"popcnt", kPopcnt},           {"lzcnt", kLzcnt},   {"bmi", kBmi},
    {"bmi2", kBmi2},               {"avx2", kAvx2},     {"avx512f", kAvx512f},
    {"avx512bw", kAvx512bw},       {"avx512vl", kAvx512vl}, {"avx512vbmi", kAvx512vbmi},
    {"avx512vbmi2", kAvx512vbmi2}, {"gfni", kGfni},     {"sse4.2", kSse42},
    {"avx512", kAvx512Family},
};

}  // namespace

// Gathers one bit per supported feature; widest_variant() and crc32c_road() take such a mask, so a
// bit left clear here rules out the code that needs it.
uint32_t detect_features() {
    uint32_t f = 0;
    // Fills in what the builtins below read; it must come first in case this runs before the
    // runtime's own constructor has.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("popcnt")) f |= kPopcnt;
    if (__builtin_cpu_supports("bmi")) f |= kBmi;
    if (__builtin_cpu_supports("bmi2")) f |= kBmi2;
    if (__builtin_cpu_supports("avx2")) f |= kAvx2;
#if defined(__clang__)
    // clang cannot ask for LZCNT; every processor with BMI2 has it.
    if (f & kBmi2) f |= kLzcnt;
#else
    if (__builtin_cpu_supports("lzcnt")) f |= kLzcnt;
#endif
    if (__builtin_cpu_supports("avx512f")) f |= kAvx512f;
    if (__builtin_cpu_supports("avx512bw")) f |= kAvx512bw;
    if (__builtin_cpu_supports("avx512vl")) f |= kAvx512vl;
    if (__builtin_cpu_supports("avx512vbmi")) f |= kAvx512vbmi;
    if (__builtin_cpu_supports("avx512vbmi2")) f |= kAvx512vbmi2;
    if (__builtin_cpu_supports("gfni")) f |= kGfni;
    // No variant requires this bit; crc32c_road() tests it on its own.
    if (__builtin_cpu_supports("sse4.2")) f |= kSse42;
    return f;
}

// The array is static, so the caller must not free it. Its last entry, avx512, stands for five
// bits, not one, and leaves out GFNI.
const FeatureName *feature_names(size_t &count) {
    count = sizeof kNames / sizeof kNames[0];
    return kNames;
}

Isa widest_variant(uint32_t features) {
    // Every needed bit must be set: AVX-512 without GFNI falls through to Avx2. The wider set
    // contains the narrower, so it is tested first.
    if ((features & kNeedsAvx512) == kNeedsAvx512) return Isa::Avx512;
    if ((features & kNeedsAvx2) == kNeedsAvx2) return Isa::Avx2;
    return Isa::Baseline;
}

}  // namespace vorlix::arch
#endif
