// Reconstruction of samples of 17 to 32 bits with 256-bit vectors: eight
// 32-bit lanes, the same run as unmap16_impl.hpp (a prefix sum of the errors
// carried from the vector before, the range test beside it, a chunk that
// fails it redone exactly). Included by x86/unmap_roads.cpp only.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "x86/cpu_features.hpp"
#include "core/reconstruct.hpp"

namespace vorlix::x86::avx2 {

[[gnu::target(VORLIX_TARGET_AVX2)]] inline uint32_t unmap_run32(const uint32_t *mapped, uint32_t *out, uint32_t from,
                                                                uint32_t to, uint32_t p, uint32_t xmax) {
    constexpr uint32_t kLanes = 8;
    uint32_t j = from;
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(static_cast<int>(xmax));
    while (to - j >= kLanes) {
        const uint32_t len = (to - j) >= kUnmapChunk ? kUnmapChunk : (to - j) & ~(kLanes - 1);
        alignas(32) uint32_t d[kUnmapChunk];
        __m256i last = _mm256_set1_epi32(static_cast<int>(p));  // the sample before, in the last lane
        __m256i ok = _mm256_set1_epi32(-1);
        for (uint32_t i = 0; i < len; i += kLanes) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mapped + j + i));
            _mm256_store_si256(reinterpret_cast<__m256i *>(d + i), v);
            const __m256i half = _mm256_srli_epi32(v, 1), odd = _mm256_and_si256(v, one);
            const __m256i err = _mm256_xor_si256(half, _mm256_sub_epi32(zero, odd));
            const __m256i mag = _mm256_add_epi32(half, odd);  // (v + 1) >> 1 without overflow
            // Prefix sums of each half; the upper half also takes the lower half's total.
            __m256i sum = _mm256_add_epi32(err, _mm256_slli_si256(err, 4));
            sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
            const __m256i low_total = _mm256_shuffle_epi32(sum, 0xFF);
            sum = _mm256_add_epi32(sum, _mm256_permute2x128_si256(low_total, low_total, 0x08));
            const __m256i before = _mm256_shuffle_epi32(last, 0xFF);
            const __m256i x = _mm256_add_epi32(_mm256_permute2x128_si256(before, before, 0x11), sum);
            // The sample before each lane, and theta = min(p, xmax - p).
            const __m256i pred = _mm256_alignr_epi8(x, _mm256_permute2x128_si256(last, x, 0x21), 12);
            const __m256i theta = _mm256_min_epu32(pred, _mm256_sub_epi32(top, pred));
            ok = _mm256_and_si256(ok, _mm256_cmpeq_epi32(_mm256_max_epu32(mag, theta), theta));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j + i), x);
            last = x;
        }
        if (_mm256_movemask_epi8(ok) != -1) [[unlikely]]
            unmap_scalar32(d, out + j, 0, len, p, xmax);
        p = out[j + len - 1];
        j += len;
    }
    return unmap_scalar32(mapped, out, j, to, p, xmax);
}

}  // namespace vorlix::x86::avx2
