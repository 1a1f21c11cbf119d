#include "core/cpu.hpp"

#include <cstdlib>
#include <cstring>

namespace vorlix {

namespace {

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
};

constexpr uint32_t kAvx512Family = kAvx512f | kAvx512bw | kAvx512vl | kAvx512vbmi | kAvx512vbmi2;

// What each variant needs: the lists in VORLIX_TARGET_AVX2 and VORLIX_TARGET_AVX512.
constexpr uint32_t kNeedsAvx2 = kAvx2 | kBmi | kBmi2 | kLzcnt | kPopcnt;
constexpr uint32_t kNeedsAvx512 = kNeedsAvx2 | kAvx512Family | kGfni;

struct Name {
    const char *name;
    uint32_t bits;
};

// The names of __builtin_cpu_supports, and "avx512" for the whole family.
constexpr Name kNames[] = {
    {"popcnt", kPopcnt},         {"lzcnt", kLzcnt},         {"bmi", kBmi},
    {"bmi2", kBmi2},             {"avx2", kAvx2},           {"avx512f", kAvx512f},
    {"avx512bw", kAvx512bw},     {"avx512vl", kAvx512vl},   {"avx512vbmi", kAvx512vbmi},
    {"avx512vbmi2", kAvx512vbmi2}, {"gfni", kGfni},         {"avx512", kAvx512Family},
};

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

const char *isa_name(Isa v) {
    switch (v) {
    case Isa::Baseline: return "baseline";
    case Isa::Avx2: return "avx2";
    case Isa::Avx512: return "avx512";
    }
    return "unknown";
}

// Each variant's name is also a feature name (kNames) whose absence rules the
// variant out: disabling the next variant's name leaves v the widest.
const char *disable_above(Isa v) {
    return v == Isa::Avx512 ? "" : isa_name(static_cast<Isa>(static_cast<int>(v) + 1));
}

uint32_t detected_features() {
    uint32_t f = 0;
#ifdef VORLIX_X86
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
#endif
    return f;
}

uint32_t disabled_features(const char *list) {
    uint32_t off = 0;
    if (!list) return off;
    for (const char *p = list; *p;) {
        while (*p && is_separator(*p)) ++p;
        const char *end = p;
        while (*end && !is_separator(*end)) ++end;
        const size_t len = static_cast<size_t>(end - p);
        for (const Name &n : kNames)
            if (len == std::strlen(n.name) && std::strncmp(p, n.name, len) == 0) off |= n.bits;
        p = end;
    }
    return off;
}

Isa widest_isa(uint32_t features) {
#ifdef VORLIX_X86
    if ((features & kNeedsAvx512) == kNeedsAvx512) return Isa::Avx512;
    if ((features & kNeedsAvx2) == kNeedsAvx2) return Isa::Avx2;
#else
    (void)features;
#endif
    return Isa::Baseline;
}

Isa active_isa() {
    static const Isa isa =
        widest_isa(detected_features() & ~disabled_features(std::getenv("VORLIX_DISABLE_CPU_FEATURES")));
    return isa;
}

}  // namespace vorlix
