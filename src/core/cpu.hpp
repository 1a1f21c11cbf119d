// The instruction-set variants of the vectorised parts, and which one this
// processor runs. Features are detected once per process; the environment
// variable VORLIX_DISABLE_CPU_FEATURES (a list of feature names separated by
// commas or blanks, e.g. "avx512" or "avx2") hides features from the library,
// so that tests and benchmarks can run every variant on one machine.
#pragma once
#include <cstdint>

namespace vorlix {

// Each variant needs every feature of the one before it.
enum class Isa : uint8_t {
    Baseline,  // the target's baseline (x86-64: SSE2)
    Avx2,      // 256-bit integer vectors, BMI1/BMI2, LZCNT, POPCNT
    Avx512,    // the same with AVX-512 F/BW/VL/VBMI/VBMI2 and GFNI
};

inline constexpr Isa kIsas[] = {Isa::Baseline, Isa::Avx2, Isa::Avx512};

// "baseline", "avx2", "avx512".
const char *isa_name(Isa v);

// The widest variant the processor runs, less the features the environment
// variable disables. Found on the first call.
Isa active_isa();

// Whether this processor runs variant v (variants nest).
inline bool runs(Isa v) { return v <= active_isa(); }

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

}  // namespace vorlix

// Target attributes of the x86 variants: the exact feature sets that
// widest_isa() checks for.
#if defined(__x86_64__) && defined(__GNUC__)
#define VORLIX_X86 1
#define VORLIX_TARGET_AVX2 "avx2,bmi,bmi2,lzcnt,popcnt"
#define VORLIX_TARGET_AVX512 VORLIX_TARGET_AVX2 ",avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni"
#endif
