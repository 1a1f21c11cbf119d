// The fast loop, built three times: for the baseline instruction set, for
// processors with 256-bit integer vectors, single-instruction leading-zero
// and bit counts and flag-free shifts, and for those that also have 512-bit
// byte compress and permute and the bit-matrix instruction; the widest build
// the processor runs is chosen once.
#include "fast_loop.hpp"

namespace vorlix {

namespace {

[[gnu::flatten]] void decode_fast_baseline(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                          uint16_t *refs, decode_params p, fast::State &st, Cursor &cursor) {
    decode_fast_body<0>(data, data_size, capacity, mapped, refs, p, st, cursor);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VORLIX_HAVE_BMI_LOOP 1
[[gnu::target("avx2,lzcnt,popcnt,bmi,bmi2"), gnu::flatten]] void decode_fast_bmi(const uint8_t *data, int32_t data_size,
                                                               int32_t capacity, uint16_t *mapped,
                                                               uint16_t *refs, decode_params p,
                                                               fast::State &st, Cursor &cursor) {
    decode_fast_body<1>(data, data_size, capacity, mapped, refs, p, st, cursor);
}

#ifdef VORLIX_FAST_AVX512
#define VORLIX_HAVE_AVX512_LOOP 1
[[gnu::target(VORLIX_AVX512_TARGET), gnu::flatten]] void
decode_fast_avx512(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped, uint16_t *refs,
                   decode_params p, fast::State &st, Cursor &cursor) {
    decode_fast_body<2>(data, data_size, capacity, mapped, refs, p, st, cursor);
}
#endif

bool has_bmi() {
    const bool base = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#if defined(__clang__)
    return base;  // clang cannot ask for LZCNT; every processor with BMI2 has it
#else
    return base && __builtin_cpu_supports("lzcnt");
#endif
}
#endif

#ifdef VORLIX_HAVE_AVX512_LOOP
bool has_avx512() {
    return has_bmi() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("gfni");
}
#endif

using Loop = void (*)(const uint8_t *, int32_t, int32_t, uint16_t *, uint16_t *, decode_params, fast::State &,
                     Cursor &);

// The build of the loop by number, or null when this processor cannot run it.
Loop loop_for(int build) {
    switch (build) {
    case 0: return decode_fast_baseline;
#ifdef VORLIX_HAVE_BMI_LOOP
    case 1: return has_bmi() ? decode_fast_bmi : nullptr;
#endif
#ifdef VORLIX_HAVE_AVX512_LOOP
    case 2: return has_avx512() ? decode_fast_avx512 : nullptr;
#endif
    default: return nullptr;
    }
}

}  // namespace

bool decode_fast_build(int build, const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                       uint16_t *refs, decode_params p, fast::State &st, Cursor &cursor) {
    const Loop loop = loop_for(build);
    if (loop) loop(data, data_size, capacity, mapped, refs, p, st, cursor);
    return loop != nullptr;
}

void decode_fast(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped, uint16_t *refs,
                 decode_params p, fast::State &st, Cursor &cursor) {
    // The widest build the processor runs, chosen once.
    static const Loop best = loop_for(2) ? loop_for(2) : loop_for(1) ? loop_for(1) : loop_for(0);
    best(data, data_size, capacity, mapped, refs, p, st, cursor);
}

}  // namespace vorlix
