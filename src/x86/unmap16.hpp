// Reconstruction of samples of up to 16 bits with 128-bit (SSE2) and 256-bit
// (AVX2) vectors: one run (unmap16_impl.hpp) over the operations of each
// width.
// Included by x86/unmap_roads.cpp only.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "x86/cpu_features.hpp"
#include "core/reconstruct.hpp"
#include "x86/unmap_exact.hpp"

#include <immintrin.h>

namespace vorlix::x86 {

// An operation of one width: inlined into that width's run.
#define VORLIX_VEC_OP [[gnu::always_inline]] VORLIX_VEC_TARGET static inline

// The operations that both widths name alike: P is the prefix of the
// width's intrinsics (_mm, _mm256), S the suffix of its whole-register ones
// (si128, si256). Lanes are 16 bits; byte shifts and shuffles work within
// each 128-bit half (an SSE2 vector is one half).
#define VORLIX_VEC_LANEWISE(P, S)                                                                      \
    VORLIX_VEC_OP V set1(int16_t x) { return P##_set1_epi16(x); }                                      \
    VORLIX_VEC_OP V load(const uint16_t *p) { return P##_loadu_##S(reinterpret_cast<const V *>(p)); }  \
    VORLIX_VEC_OP void store(uint16_t *p, V v) { P##_storeu_##S(reinterpret_cast<V *>(p), v); }        \
    VORLIX_VEC_OP void store_aligned(void *p, V v) { P##_store_##S(static_cast<V *>(p), v); }          \
    VORLIX_VEC_OP V add(V a, V b) { return P##_add_epi16(a, b); }                                      \
    VORLIX_VEC_OP V sub(V a, V b) { return P##_sub_epi16(a, b); }                                      \
    VORLIX_VEC_OP V subs(V a, V b) { return P##_subs_epu16(a, b); }                                    \
    VORLIX_VEC_OP V avg(V a, V b) { return P##_avg_epu16(a, b); }                                      \
    VORLIX_VEC_OP V and_(V a, V b) { return P##_and_##S(a, b); }                                       \
    VORLIX_VEC_OP V or_(V a, V b) { return P##_or_##S(a, b); }                                         \
    VORLIX_VEC_OP V xor_(V a, V b) { return P##_xor_##S(a, b); }                                       \
    VORLIX_VEC_OP V srli1(V a) { return P##_srli_epi16(a, 1); }                                        \
    VORLIX_VEC_OP V cmpgt(V a, V b) { return P##_cmpgt_epi16(a, b); }                                  \
    VORLIX_VEC_OP bool any(V a) { return P##_movemask_epi8(a) != 0; }                                  \
    /* 32-bit lanes, for the exact step. */                                                            \
    VORLIX_VEC_OP V set1_32(int32_t x) { return P##_set1_epi32(x); }                                   \
    VORLIX_VEC_OP V add32(V a, V b) { return P##_add_epi32(a, b); }                                    \
    VORLIX_VEC_OP V sub32(V a, V b) { return P##_sub_epi32(a, b); }                                    \
    VORLIX_VEC_OP V srli32(V a) { return P##_srli_epi32(a, 1); }                                       \
    VORLIX_VEC_OP V cmpgt32(V a, V b) { return P##_cmpgt_epi32(a, b); }                                \
    VORLIX_VEC_OP V andnot(V m, V a) { return P##_andnot_##S(m, a); }                                  \
    /* The prefix sum of each half, and the last lane of each half in all its lanes. */               \
    VORLIX_VEC_OP V sum_halves(V e) {                                                                  \
        V sum = P##_add_epi16(e, P##_slli_##S(e, 2));                                                  \
        sum = P##_add_epi16(sum, P##_slli_##S(sum, 4));                                                \
        return P##_add_epi16(sum, P##_slli_##S(sum, 8));                                               \
    }                                                                                                  \
    VORLIX_VEC_OP V last_of_halves(V a) { return P##_shuffle_epi32(P##_shufflehi_epi16(a, 0xFF), 0xFF); }

namespace sse2 {

#define VORLIX_VEC_TARGET
#define VORLIX_VEC_RUN [[gnu::always_inline]]
struct Vec {
    using V = __m128i;
    static constexpr uint32_t kLanes = 8;
    VORLIX_VEC_LANEWISE(_mm, si128)
    VORLIX_VEC_OP V prefix_sum(V e) { return sum_halves(e); }
    // The last lane, in every lane.
    VORLIX_VEC_OP V carry(V last) { return last_of_halves(last); }
    // Residuals i..i+3 widened to 32-bit lanes.
    static constexpr uint32_t kWide = 4;
    VORLIX_VEC_OP V load_wide(const uint16_t *p) {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const V *>(p)), _mm_setzero_si128());
    }
};

template <bool Full>
VORLIX_VEC_OP uint32_t unmap_rest(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                                  uint32_t xmax) {
    return unmap_scalar(mapped, out, from, to, p, static_cast<int32_t>(xmax));
}

#include "x86/unmap16_impl.hpp"
#undef VORLIX_VEC_RUN
#undef VORLIX_VEC_TARGET

}  // namespace sse2

namespace avx2 {

#define VORLIX_VEC_TARGET [[gnu::target(VORLIX_TARGET_AVX2)]]
#define VORLIX_VEC_RUN VORLIX_VEC_TARGET
struct Vec {
    using V = __m256i;
    static constexpr uint32_t kLanes = 16;
    VORLIX_VEC_LANEWISE(_mm256, si256)
    // Each half summed; the upper half also takes the lower half's total.
    VORLIX_VEC_OP V prefix_sum(V e) {
        const V sum = sum_halves(e);
        const V low_total = last_of_halves(sum);
        return _mm256_add_epi16(sum, _mm256_permute2x128_si256(low_total, low_total, 0x08));
    }
    // The last lane (of the upper half), in every lane.
    VORLIX_VEC_OP V carry(V last) {
        const V c = last_of_halves(last);
        return _mm256_permute2x128_si256(c, c, 0x11);
    }
    static constexpr uint32_t kWide = 8;
    VORLIX_VEC_OP V load_wide(const uint16_t *p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
};

// The shorter rest goes on eight at a time.
template <bool Full>
VORLIX_VEC_OP uint32_t unmap_rest(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                                  uint32_t xmax) {
    return sse2::unmap_run16<Full>(mapped, out, from, to, p, xmax);
}

#include "x86/unmap16_impl.hpp"
#undef VORLIX_VEC_RUN
#undef VORLIX_VEC_TARGET

}  // namespace avx2

#undef VORLIX_VEC_LANEWISE
#undef VORLIX_VEC_OP

}  // namespace vorlix::x86
