// The fast loop, built twice: for the baseline instruction set and for
// processors with 256-bit integer vectors, single-instruction leading-zero
// and bit counts and flag-free shifts; the choice is made per call from the
// processor's features.
#include "fast_loop.hpp"

namespace vorlix {

namespace {

[[gnu::flatten]] void decode_fast_baseline(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                          uint16_t *refs, decode_params p, fast::State &st, Cursor &cursor) {
    decode_fast_body<false>(data, data_size, capacity, mapped, refs, p, st, cursor);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VORLIX_HAVE_BMI_LOOP 1
[[gnu::target("avx2,lzcnt,popcnt,bmi,bmi2"), gnu::flatten]] void decode_fast_bmi(const uint8_t *data, int32_t data_size,
                                                               int32_t capacity, uint16_t *mapped,
                                                               uint16_t *refs, decode_params p,
                                                               fast::State &st, Cursor &cursor) {
    decode_fast_body<true>(data, data_size, capacity, mapped, refs, p, st, cursor);
}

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

}  // namespace

void decode_fast(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped, uint16_t *refs,
                 decode_params p, fast::State &st, Cursor &cursor) {
#ifdef VORLIX_HAVE_BMI_LOOP
    if (has_bmi()) return decode_fast_bmi(data, data_size, capacity, mapped, refs, p, st, cursor);
#endif
    decode_fast_baseline(data, data_size, capacity, mapped, refs, p, st, cursor);
}

}  // namespace vorlix
