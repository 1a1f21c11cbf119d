// Forced into the fuzz build's copy of the fast loop when the compiler's
// __builtin_cpu_supports does not know every feature name the library asks
// for (clang 14 has no "lzcnt"): answers those from CPUID, the rest from the
// builtin itself.
#pragma once
#include <cpuid.h>

#include <cstring>

inline bool vorlix_fuzz_cpu_supports(const char *feature) {
    if (std::strcmp(feature, "lzcnt") == 0 || std::strcmp(feature, "abm") == 0) {
        unsigned a, b, c, d;
        return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5)) != 0;
    }
    if (std::strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2");
    if (std::strcmp(feature, "popcnt") == 0) return __builtin_cpu_supports("popcnt");
    if (std::strcmp(feature, "bmi") == 0) return __builtin_cpu_supports("bmi");
    if (std::strcmp(feature, "bmi2") == 0) return __builtin_cpu_supports("bmi2");
    return false;
}

#define __builtin_cpu_supports(feature) vorlix_fuzz_cpu_supports(feature)
