// Reconstruction of samples of up to 16 bits with 512-bit vectors, in
// chunks of kUnmapChunk samples, two vectors of 32 lanes (the last chunk
// masked). Included by x86/unmap_roads.cpp only.
//
// The fast road is that of unmap16_impl.hpp: a lane's error is its
// residual's half, negated when the residual is odd; a prefix sum across the
// lanes, added to the sample before the vector, gives the samples, and the
// range test runs beside it, with the prediction of each lane recovered as
// its sample less its error. Only one addition per vector is on the chain
// from vector to vector: the sample before the next vector is this one's
// plus the vector's total, which comes from the prefix sum alone.
//
// A chunk where the test fails is redone exactly, by a per-sample step
// without branches: the residuals' part of the step (the error, the range
// of predictions within which a residual folds about its prediction, and
// the two samples it stands for when it does not) is formed eight or
// sixteen lanes at a time first, leaving three dependent operations per
// sample on the chain. While the exact road meets residuals outside that
// range (noise), the next chunk takes it at once; a chunk without any goes
// back to the fast road.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "x86/cpu_features.hpp"
#include "core/reconstruct.hpp"
#include "x86/unmap_exact.hpp"

namespace vorlix::x86::avx512 {

// GCC 12 sees an uninitialised value inside the intrinsics header's casts;
// there is none.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define VORLIX_AVX512_OP [[gnu::target(VORLIX_TARGET_AVX512), gnu::always_inline]] inline

static_assert(kUnmapChunk == 64, "a chunk is two vectors of 32 lanes");

// The inclusive prefix sum of 32 16-bit lanes.
VORLIX_AVX512_OP __m512i prefix_sum32(__m512i e) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i below = _mm512_set_epi16(30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                                           11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0);
    __m512i s = _mm512_add_epi16(e, _mm512_maskz_permutexvar_epi16(~1u, below, e));  // one lane up
    s = _mm512_add_epi16(s, _mm512_alignr_epi32(s, zero, 15));  // two
    s = _mm512_add_epi16(s, _mm512_alignr_epi32(s, zero, 14));  // four
    s = _mm512_add_epi16(s, _mm512_alignr_epi32(s, zero, 12));  // eight
    return _mm512_add_epi16(s, _mm512_alignr_epi32(s, zero, 8));  // sixteen
}

// Lane 31 in every lane.
VORLIX_AVX512_OP __m512i last_lane(__m512i s) { return _mm512_permutexvar_epi16(_mm512_set1_epi16(31), s); }

// The exact step over len (1 to 64) samples from p; all_in: no residual fell
// outside the fold about its prediction. In place is fine: every residual is
// read before the first sample is written.
template <bool Full>
[[gnu::target(VORLIX_TARGET_AVX512), gnu::noinline]] inline uint32_t exact_chunk(const uint16_t *mapped, uint16_t *out, uint32_t len,
                                                                  uint32_t p, uint32_t xmax, bool &all_in) {
    // Per sample: err (sign-extended), the predictions p with lo <= p and
    // p - lo <= span (unsigned) where the residual folds (lo past 65535 and
    // span 0 where it never does), the sample d itself when p lies in the
    // lower half of the range, and xmax - d (16 bits) in the upper half.
    alignas(64) int32_t err[kUnmapChunk];
    alignas(64) uint32_t lo[kUnmapChunk], span[kUnmapChunk];
    alignas(64) uint16_t d[kUnmapChunk], far[kUnmapChunk];
    const uint32_t half = xmax >> 1;
    const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
    const __m512i top = _mm512_set1_epi32(static_cast<int32_t>(xmax)), mid = _mm512_set1_epi32(static_cast<int32_t>(half));
    const __m512i never = _mm512_set1_epi32(0x10000);
    for (uint32_t i = 0; i < kUnmapChunk; i += 16) {
        const __mmask16 lanes = static_cast<__mmask16>(_bzhi_u32(~0u, len > i ? len - i : 0));
        const __m256i raw = _mm256_maskz_loadu_epi16(lanes, mapped + i);
        const __m512i v = _mm512_cvtepu16_epi32(raw);
        const __m512i e = _mm512_xor_si512(_mm512_srli_epi32(v, 1), _mm512_sub_epi32(zero, _mm512_and_si512(v, one)));
        const __m512i mag = _mm512_srli_epi32(_mm512_add_epi32(v, one), 1);
        const __mmask16 folds = _mm512_cmple_epu32_mask(mag, mid);  // 2 mag <= xmax
        _mm512_store_si512(err + i, e);
        _mm512_store_si512(lo + i, _mm512_mask_blend_epi32(folds, never, mag));
        _mm512_store_si512(span + i, _mm512_maskz_sub_epi32(folds, _mm512_sub_epi32(top, mag), mag));
        _mm256_store_si256(reinterpret_cast<__m256i *>(d + i), raw);
        _mm256_store_si256(reinterpret_cast<__m256i *>(far + i),
                           _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(xmax)), raw));
    }
    return exact_chain(err, lo, span, d, far, out, len, p, xmax, all_in);
}

// Samples from..to-1 (none a reference position) predicted from p. Full:
// xmax is 65535. Otherwise a prediction above xmax (from a residual above
// it) fails the test, as the exact step treats it apart.
template <bool Full>
[[gnu::target(VORLIX_TARGET_AVX512)]] inline uint32_t unmap_run16(const uint16_t *mapped, uint16_t *out,
                                                                  uint32_t from, uint32_t to, uint32_t p,
                                                                  uint32_t xmax) {
    const __m512i one = _mm512_set1_epi16(1), zero = _mm512_setzero_si512(), ones = _mm512_set1_epi16(-1);
    const __m512i top = _mm512_set1_epi16(static_cast<int16_t>(xmax));
    __m512i run = _mm512_set1_epi16(static_cast<int16_t>(p));  // the sample before, in every lane
    bool exact = false;
    // The first chunk ends where the samples reach a 64-byte boundary, so
    // that the loads and stores after it do not straddle cache lines.
    uint32_t first = kUnmapChunk - static_cast<uint32_t>((reinterpret_cast<uintptr_t>(out + from) >> 1) & 31u);
    for (uint32_t j = from, len; j < to; j += len, first = kUnmapChunk) {
        len = to - j < first ? to - j : first;
        if (exact) {
            bool all_in;
            p = exact_chunk<Full>(mapped + j, out + j, len, p, xmax, all_in);
            exact = !all_in;
            if (!exact) run = _mm512_set1_epi16(static_cast<int16_t>(p));
            continue;
        }
        const __mmask32 m0 = _bzhi_u32(~0u, len), m1 = _bzhi_u32(~0u, len > 32 ? len - 32 : 0);
        alignas(64) uint16_t d[kUnmapChunk];
        const __m512i v0 = _mm512_maskz_loadu_epi16(m0, mapped + j);
        const __m512i v1 = _mm512_maskz_loadu_epi16(m1, mapped + j + 32);
        _mm512_store_si512(d, v0);
        _mm512_store_si512(d + 32, v1);
        const __m512i e0 = _mm512_xor_si512(_mm512_srli_epi16(v0, 1), _mm512_sub_epi16(zero, _mm512_and_si512(v0, one)));
        const __m512i e1 = _mm512_xor_si512(_mm512_srli_epi16(v1, 1), _mm512_sub_epi16(zero, _mm512_and_si512(v1, one)));
        const __m512i s0 = prefix_sum32(e0), s1 = prefix_sum32(e1);
        const __m512i x0 = _mm512_add_epi16(run, s0);
        const __m512i c1 = _mm512_add_epi16(run, last_lane(s0));
        const __m512i x1 = _mm512_add_epi16(c1, s1);
        const __m512i pred0 = _mm512_sub_epi16(x0, e0), pred1 = _mm512_sub_epi16(x1, e1);
        const __m512i room0 = Full ? _mm512_xor_si512(pred0, ones) : _mm512_sub_epi16(top, pred0);
        const __m512i room1 = Full ? _mm512_xor_si512(pred1, ones) : _mm512_sub_epi16(top, pred1);
        const __m512i theta0 = _mm512_min_epu16(pred0, room0), theta1 = _mm512_min_epu16(pred1, room1);
        // (v + 1) >> 1 without overflow.
        __mmask32 bad0 = _mm512_mask_cmpgt_epu16_mask(m0, _mm512_avg_epu16(v0, zero), theta0);
        __mmask32 bad1 = _mm512_mask_cmpgt_epu16_mask(m1, _mm512_avg_epu16(v1, zero), theta1);
        if constexpr (!Full) {
            bad0 |= _mm512_mask_cmpgt_epu16_mask(m0, pred0, top);
            bad1 |= _mm512_mask_cmpgt_epu16_mask(m1, pred1, top);
        }
        if (len == kUnmapChunk) {
            _mm512_storeu_si512(out + j, x0);
            _mm512_storeu_si512(out + j + 32, x1);
        } else {
            _mm512_mask_storeu_epi16(out + j, m0, x0);
            _mm512_mask_storeu_epi16(out + j + 32, m1, x1);
        }
        if ((bad0 | bad1) != 0) [[unlikely]] {
            bool all_in;
            p = exact_chunk<Full>(d, out + j, len, static_cast<uint16_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(run))),
                                  xmax, all_in);
            exact = true;
            continue;
        }
        run = _mm512_add_epi16(c1, last_lane(s1));
    }
    return exact ? p : static_cast<uint16_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(run)));
}

#undef VORLIX_AVX512_OP

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vorlix::x86::avx512
