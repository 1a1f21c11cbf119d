#include "reconstruct.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace vorlix {

namespace {

// The exact per-sample inverse mapping over out[from, to), predicted from p.
// Returns the last sample (the next prediction).
uint32_t unmap_scalar(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                      int32_t xmax) {
    for (uint32_t j = from; j < to; ++j) {
        const uint16_t x = unmap_sample(p, mapped[j], xmax);
        out[j] = x;
        p = x;
    }
    return p;
}

constexpr uint32_t kChunk = 64;

// Samples from..to-1, none of them a reference position. When the residual
// lies within theta of the prediction (almost always on real data), the
// sample is the prediction plus an error that does not depend on the
// prediction: a plain addition carries the chain, and the range test runs
// beside it. A chunk where the test fails anywhere is redone exactly from a
// copy of its residuals (out may be the residual buffer itself).
// Wide resolutions keep the samples to 16 bits on the way; up to 16 bits a
// valid chunk never leaves the range, so the sum needs no mask.
template <bool Wrap>
uint32_t unmap_run(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                   int32_t xmax) {
    uint32_t j = from;
    while (to - j >= kChunk) {
        uint16_t d[kChunk];
        std::memcpy(d, mapped + j, sizeof d);
        int32_t x = static_cast<int32_t>(p);
        int32_t bad = 0;
        for (uint32_t i = 0; i < kChunk; ++i) {
            const int32_t v = d[i];
            const int32_t err = (v >> 1) ^ -(v & 1);  // even: v/2, odd: -(v+1)/2
            const int32_t mag = (v + 1) >> 1;
            const int32_t upper = xmax - x;
            bad |= mag > (upper <= x ? upper : x);
            x += err;
            if constexpr (Wrap) x &= 0xFFFF;
            out[j + i] = static_cast<uint16_t>(x);
        }
        if (bad) [[unlikely]] {
            unmap_scalar(d, out + j, 0, kChunk, p, xmax);
        }
        p = static_cast<uint32_t>(out[j + kChunk - 1]);
        j += kChunk;
    }
    return unmap_scalar(mapped, out, j, to, p, xmax);
}

#if defined(__SSE2__)
// The same for 16-bit samples, eight at a time: the error of each sample in a
// 16-bit lane, a prefix sum across the lanes, and the range test beside it
// (theta = min(p, 65535 - p), unsigned, by a saturating subtraction). The
// test is gathered over up to kChunk samples; only the last few samples of a
// run go one by one.
uint32_t unmap_run16(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p) {
    uint32_t j = from;
    const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128(), ones = _mm_set1_epi16(-1);
    const __m128i sign = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    while (to - j >= 8) {
        const uint32_t len = (to - j) >= kChunk ? kChunk : (to - j) & ~7u;
        // A copy of the residuals for the exact redo, made as the vectors are
        // loaded (a separate copy first would load across narrower stores).
        alignas(16) uint16_t d[kChunk];
        __m128i last = _mm_set1_epi16(static_cast<int16_t>(p));  // the sample before, in lane 7
        __m128i bad = zero;
        for (uint32_t i = 0; i < len; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mapped + j + i));
            _mm_store_si128(reinterpret_cast<__m128i *>(d + i), v);
            const __m128i err = _mm_xor_si128(_mm_srli_epi16(v, 1), _mm_sub_epi16(zero, _mm_and_si128(v, one)));
            const __m128i mag = _mm_avg_epu16(v, zero);  // (v + 1) >> 1 without overflow
            __m128i sum = _mm_add_epi16(err, _mm_slli_si128(err, 2));
            sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
            sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
            const __m128i x = _mm_add_epi16(_mm_shuffle_epi32(_mm_shufflehi_epi16(last, 0xFF), 0xFF), sum);
            // Predictions: the sample before each lane.
            const __m128i pred = _mm_or_si128(_mm_slli_si128(x, 2), _mm_srli_si128(last, 14));
            const __m128i theta = _mm_sub_epi16(pred, _mm_subs_epu16(pred, _mm_xor_si128(pred, ones)));
            bad = _mm_or_si128(bad, _mm_cmpgt_epi16(_mm_xor_si128(mag, sign), _mm_xor_si128(theta, sign)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j + i), x);
            last = x;
        }
        if (_mm_movemask_epi8(bad)) [[unlikely]]
            unmap_scalar(d, out + j, 0, len, p, 65535);
        p = out[j + len - 1];
        j += len;
    }
    return unmap_scalar(mapped, out, j, to, p, 65535);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VORLIX_RECONSTRUCT_AVX2 1
// Sixteen at a time where the processor has 256-bit integer vectors; the
// shorter rest goes on eight at a time.
[[gnu::target("avx2")]] uint32_t unmap_run16_avx2(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to,
                                                 uint32_t p) {
    uint32_t j = from;
    const __m256i one = _mm256_set1_epi16(1), zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(-1);
    const __m256i sign = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    while (to - j >= 16) {
        const uint32_t len = (to - j) >= kChunk ? kChunk : (to - j) & ~15u;
        alignas(32) uint16_t d[kChunk];  // the copy for the exact redo, as above
        __m256i last = _mm256_set1_epi16(static_cast<int16_t>(p));  // the sample before, in lane 15
        __m256i bad = zero;
        for (uint32_t i = 0; i < len; i += 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mapped + j + i));
            _mm256_store_si256(reinterpret_cast<__m256i *>(d + i), v);
            const __m256i err = _mm256_xor_si256(_mm256_srli_epi16(v, 1), _mm256_sub_epi16(zero, _mm256_and_si256(v, one)));
            const __m256i mag = _mm256_avg_epu16(v, zero);
            __m256i sum = _mm256_add_epi16(err, _mm256_slli_si256(err, 2));
            sum = _mm256_add_epi16(sum, _mm256_slli_si256(sum, 4));
            sum = _mm256_add_epi16(sum, _mm256_slli_si256(sum, 8));
            // Each half summed; the upper half also takes the lower half's total.
            const __m256i low_total = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(sum, 0xFF), 0xFF);
            sum = _mm256_add_epi16(sum, _mm256_permute2x128_si256(low_total, low_total, 0x08));
            const __m256i carry = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(last, 0xFF), 0xFF);
            const __m256i x = _mm256_add_epi16(_mm256_permute2x128_si256(carry, carry, 0x11), sum);
            const __m256i pred = _mm256_alignr_epi8(x, _mm256_permute2x128_si256(last, x, 0x21), 14);
            const __m256i theta = _mm256_sub_epi16(pred, _mm256_subs_epu16(pred, _mm256_xor_si256(pred, ones)));
            bad = _mm256_or_si256(bad, _mm256_cmpgt_epi16(_mm256_xor_si256(mag, sign), _mm256_xor_si256(theta, sign)));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j + i), x);
            last = x;
        }
        if (_mm256_movemask_epi8(bad)) [[unlikely]]
            unmap_scalar(d, out + j, 0, len, p, 65535);
        p = out[j + len - 1];
        j += len;
    }
    return unmap_run16(mapped, out, j, to, p);
}
#endif
#endif

}  // namespace

int32_t reconstruct(const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t sample_count,
                    decode_params p) {
    if (!resolution_usable(p.resolution)) return 1;
    if (sample_count <= 0) return 0;
    const int32_t xmax = static_cast<int32_t>((1u << p.resolution) - 1u);
    const uint32_t count = static_cast<uint32_t>(sample_count);
    // Reference positions are the multiples of the period J * RI, formed
    // without wrapping: the packet loop reads a reference sample only after
    // RI whole blocks, so a period that wrapped in 32 bits would send the
    // reconstruction to reference samples that no packet carries (and past
    // the end of a reference buffer sized for the packet).
    const uint64_t period = static_cast<uint64_t>(static_cast<uint32_t>(p.block_size)) *
                            static_cast<uint32_t>(p.ref_interval);
    uint64_t refs_used = 0;
    uint64_t next_ref = 0;
    uint32_t j = 0;
    uint32_t prediction = 0;
#ifdef VORLIX_RECONSTRUCT_AVX2
    const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    while (j < count) {
        if (j == next_ref) {
            prediction = refs[refs_used];
            out[j] = static_cast<uint16_t>(prediction);
            ++refs_used;
            next_ref = period * refs_used;
            ++j;
            continue;
        }
        const uint32_t end = next_ref > j && next_ref < count ? static_cast<uint32_t>(next_ref) : count;
#if defined(__SSE2__)
        if (p.resolution == 16) {
#ifdef VORLIX_RECONSTRUCT_AVX2
            if (avx2)
                prediction = unmap_run16_avx2(mapped, out, j, end, prediction);
            else
#endif
                prediction = unmap_run16(mapped, out, j, end, prediction);
            j = end;
            continue;
        }
#endif
        prediction = p.resolution > 16 ? unmap_run<true>(mapped, out, j, end, prediction, xmax)
                                       : unmap_run<false>(mapped, out, j, end, prediction, xmax);
        j = end;
    }
    return 0;
}

}  // namespace vorlix
