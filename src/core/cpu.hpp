// The instruction-set variants of the vectorised parts, and which one this
// processor runs. Features are detected once per process (by the
// architecture's cpu_features.cpp); the environment variable
// VORLIX_DISABLE_CPU_FEATURES (a list of feature names separated by commas or
// blanks, e.g. "avx512" or "avx2") hides features from the library, so that
// tests and benchmarks can run every variant on one machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/arch.hpp"

namespace vorlix {

// Every architecture's variants have their entry here, so that code shared
// by all of them can name any; an architecture builds only its own (kIsas).
// Within an architecture each variant needs every feature of the one before
// it.
enum class Isa : uint8_t {
    Baseline,  // the target's baseline (x86-64: SSE2; aarch64: the portable code)
    Avx2,      // x86-64: 256-bit integer vectors, BMI1/BMI2, LZCNT, POPCNT
    Avx512,    // x86-64: the same with AVX-512 F/BW/VL/VBMI/VBMI2 and GFNI
    Neon,      // aarch64: Advanced SIMD, which every aarch64 processor has
};

// This architecture's variants, narrowest first.
#if defined(VORLIX_X86)
inline constexpr Isa kIsas[] = {Isa::Baseline, Isa::Avx2, Isa::Avx512};
#elif defined(VORLIX_ARM)
inline constexpr Isa kIsas[] = {Isa::Baseline, Isa::Neon};
#else
inline constexpr Isa kIsas[] = {Isa::Baseline};
#endif

// The widest variant this architecture has.
inline constexpr Isa kWidestIsa = kIsas[sizeof kIsas / sizeof kIsas[0] - 1];

// Whether v is one of this architecture's variants.
constexpr bool built_here(Isa v) {
    for (Isa w : kIsas)
        if (w == v) return true;
    return false;
}

// "baseline", "avx2", "avx512", "neon".
const char *isa_name(Isa v);

// The widest variant the processor runs, less the features the environment
// variable disables. Found on the first call.
Isa active_isa();

// Whether this processor runs variant v (variants nest; another
// architecture's never run).
inline bool runs(Isa v) { return built_here(v) && v <= active_isa(); }

// The features in force, one bit each (the architecture's): those detected,
// less those the environment variable disables. For a feature that an
// algorithm uses on its own, whatever the variant (CRC-32C's instruction).
uint32_t active_features();

// The parts of active_isa(), for tests: the features detected (one bit
// each), those a VORLIX_DISABLE_CPU_FEATURES value names (unknown names count
// for nothing: a quiet library does not complain), and the widest variant a
// set of features allows.
uint32_t detected_features();
uint32_t disabled_features(const char *list);
Isa widest_isa(uint32_t features);

// A VORLIX_DISABLE_CPU_FEATURES value that makes v the widest variant on a
// processor that runs it: the name of the variant above v ("" for the last).
const char *disable_above(Isa v);

// What each architecture's cpu_features.cpp defines.
namespace arch {

struct FeatureName {
    const char *name;
    uint32_t bits;
};

// The features this processor has.
uint32_t detect_features();
// The names VORLIX_DISABLE_CPU_FEATURES knows, each variant's name among
// them (a name whose absence rules that variant out).
const FeatureName *feature_names(size_t &count);
// The widest variant that the features allow.
Isa widest_variant(uint32_t features);

}  // namespace arch

}  // namespace vorlix
