// Whole blocks with 512-bit byte compress: a split-sample block's codes
// sixteen at a time, then its remainders eight at a time as in
// avx2_remainders.hpp; a second-extension block's codes the same way, and
// their pairs from a table. Included by x86/walk_kernels.hpp only.
#pragma once
#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/fast_reader.hpp"
#include "x86/cpu_features.hpp"
#include "x86/avx2_remainders.hpp"

namespace vorlix::fast {

// GCC 12 sees an uninitialised value inside the intrinsics header's casts
// and permutes; there is none.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Bytes 0, 1, ..., 63.
[[gnu::target(VORLIX_TARGET_AVX512), gnu::always_inline]] inline __m512i iota64() {
    return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,
                           41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,
                           19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Up to sixteen (cnt) codes from the 64 bits at pos, as bytes. Returns the
// bits they take, or 0 when they do not all close there. (Values, not
// references: pos stays in a register.)
template <class B>
[[gnu::target(VORLIX_TARGET_AVX512)]] inline uint32_t sixteen_codes(const B &b, uint64_t pos, uint32_t cnt,
                                                                   __m128i &codes) {
    const __m512i iota = iota64();
    const __m512i iota_before = _mm512_sub_epi8(iota, _mm512_set1_epi8(1));
    const uint64_t q = pos >> 3;
    if (q + kLoadBytes > b.size) return 0;
    uint64_t raw;
    std::memcpy(&raw, b.data + q, sizeof raw);
    const __m128i rev = _mm_gf2p8affine_epi64_epi8(_mm_cvtsi64_si128(static_cast<long long>(raw)),
                                                   _mm_set1_epi64x(0x8040201008040201ll), 0);
    const uint64_t mask = static_cast<uint64_t>(_mm_cvtsi128_si64(rev)) >> (pos & 7u);  // bit j: stream bit pos + j
    if (static_cast<uint32_t>(std::popcount(mask)) < cnt) return 0;
    const __m512i at = _mm512_maskz_compress_epi8(mask, iota);  // byte i: position of the i-th set bit
    // The position before each: byte i - 1, and -1 before the first.
    const __m512i before = _mm512_mask_permutexvar_epi8(_mm512_set1_epi8(-1), ~1ull, iota_before, at);
    codes = _mm512_castsi512_si128(_mm512_sub_epi8(_mm512_sub_epi8(at, before), _mm512_set1_epi8(1)));
    // Past the cnt-th set bit.
    return static_cast<uint32_t>(std::countr_zero(_pdep_u64(1ull << (cnt - 1), mask))) + 1;
}

// The first m (1 to 16) fundamental-sequence codes from the top of bits
// (bit 63 first; the bits below those loaded are zero), as bytes in stream
// order. Returns the bits they take, or 0 when fewer than m close there.
// Only the end of the codes (a population count, a bit deposit and a
// leading-zero count) is on the way to what follows; the codes themselves
// come from one compress of the set bits' positions, put in stream order.
[[gnu::target(VORLIX_TARGET_AVX512), gnu::always_inline]] inline uint32_t top_codes(uint64_t bits, uint32_t m,
                                                                                  __m128i &codes) {
    const uint32_t pc = static_cast<uint32_t>(std::popcount(bits));
    if (pc < m) return 0;
    const __m512i iota = iota64();
    const __m512i at = _mm512_maskz_compress_epi8(bits, iota);  // byte l: the l-th set bit from the bottom
    const __m512i order = _mm512_sub_epi8(_mm512_set1_epi8(static_cast<char>(pc - 1)), iota);
    const __m128i set = _mm512_castsi512_si128(_mm512_permutexvar_epi8(order, at));  // byte i: code i's 1 bit
    const __m128i before = _mm_alignr_epi8(set, _mm_set1_epi8(64), 15);               // and the one before it
    codes = _mm_sub_epi8(_mm_sub_epi8(before, set), _mm_set1_epi8(1));
    return static_cast<uint32_t>(std::countl_zero(_pdep_u64(1ull << (pc - m), bits))) + 1;
}

// The first codes from the bits in hand (top n bits of acc), without a load
// or a reversal.
template <class B>
[[gnu::target(VORLIX_TARGET_AVX512), gnu::always_inline]] inline uint32_t sixteen_codes_in_hand(const B &b,
                                                                                              uint32_t cnt,
                                                                                              __m128i &codes) {
    return top_codes(b.acc & ~(~0ull >> b.n), cnt, codes);
}

// Whether any of the first cnt codes exceeds limit (codes are below 64).
[[gnu::target(VORLIX_TARGET_AVX512), gnu::always_inline]] inline bool codes_over(__m128i codes, uint32_t cnt,
                                                                                 uint32_t limit) {
    if (limit >= 63) return false;
    const __mmask16 lanes = static_cast<__mmask16>(cnt >= 16 ? 0xFFFFu : (1u << cnt) - 1u);
    return _mm_mask_cmpgt_epu8_mask(lanes, codes, _mm_set1_epi8(static_cast<char>(limit))) != 0;
}

// A whole split-sample block, its codes sixteen at a time: with the bit
// order of each byte reversed, the next 64 bits of the data are a mask in
// stream order, one compress gives the positions of its set bits as bytes,
// and the codes are the gaps between them, so no code waits for the one
// before. False, with b untouched, when a group of sixteen codes does not
// close within its 64 bits (the caller then takes the general path), or,
// Checked, when a code exceeds limit. Many: blocks of more than sixteen
// samples. M: 16- or 32-bit entries; remainders wider than kMaxWideK
// (32-bit entries only) are read side by side.
template <bool Many, bool Checked, class B, class M>
[[gnu::target(VORLIX_TARGET_AVX512)]] inline bool ksplit_avx512(B &b, M *blk, uint32_t s, uint32_t J, uint32_t k,
                                                               uint32_t limit) {
    const uint32_t m = J - s;
    if (m == 0) return false;
    uint64_t pos = b.consumed();
    // The first sixteen stay in a register; later ones wait in memory.
    __m128i codes0;
    const uint32_t cnt0 = m < 16 ? m : 16;
    uint32_t used = sixteen_codes_in_hand(b, cnt0, codes0);
    if (used == 0) used = sixteen_codes(b, pos, cnt0, codes0);
    if (used == 0) return false;
    if (Checked && codes_over(codes0, cnt0, limit)) return false;
    pos += used;
    alignas(16) uint8_t code_bytes[Many ? kMaxBlockSize : 16];
    if constexpr (Many)
        for (uint32_t done = 16; done < m; done += 16) {
            __m128i codes;
            const uint32_t cnt = m - done < 16 ? m - done : 16;
            const uint32_t more = sixteen_codes(b, pos, cnt, codes);
            if (more == 0) return false;
            if (Checked && codes_over(codes, cnt, limit)) return false;
            pos += more;
            _mm_store_si128(reinterpret_cast<__m128i *>(code_bytes + done), codes);
        }
    const uint64_t rpos = pos;
    if constexpr (sizeof(M) == 4) {
        if (k > kMaxWideK) {
            // Codes as 32-bit high parts at the block's positions, then the
            // remainders side by side.
            alignas(64) uint32_t hi[kMaxBlockSize + 16];
            _mm512_storeu_si512(hi + s, _mm512_cvtepu8_epi32(codes0));
            if constexpr (Many)
                for (uint32_t done = 16; done < m; done += 16)
                    _mm512_storeu_si512(hi + s + done, _mm512_cvtepu8_epi32(_mm_load_si128(
                                                           reinterpret_cast<const __m128i *>(code_bytes + done))));
            return b.seek(rpos) && side_by_side(b, hi, blk, s, J, k);
        }
    }
    const uint64_t first = rpos >> 3;
    const uint32_t groups = (m + 7) / 8;
    constexpr bool kWide = sizeof(M) == 4;
    const FieldSplit f = field_split<kWide>(k, static_cast<uint32_t>(rpos & 7u));
    if (k != 0 && !windows_fit(b, first, groups, k, f)) return false;
    for (uint32_t g = 0; g < groups; ++g) {
        __m128i eight = g == 0 ? codes0 : _mm_srli_si128(codes0, 8);
        if constexpr (Many)
            if (g >= 2) eight = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(code_bytes + 8 * g));
        const __m256i low = k != 0 ? eight_fields<kWide>(b.data + first + g * k, f) : _mm256_setzero_si256();
        const __m256i high = _mm256_cvtepu8_epi32(eight);
        const uint32_t left = m - 8 * g;
        const __mmask8 lanes = static_cast<__mmask8>(left >= 8 ? 0xFFu : (1u << left) - 1u);
        if constexpr (sizeof(M) == 2)
            _mm_mask_storeu_epi16(blk + s + 8 * g, lanes, eight_samples(high, low, f));
        else
            _mm256_mask_storeu_epi32(blk + s + 8 * g, lanes, eight_values(high, low, f));
    }
    return b.seek(rpos + static_cast<uint64_t>(m) * k);
}

// A whole second-extension body, its J / 2 codes sixteen at a time as above
// and their pairs by byte permutes from the tables. False, with b
// untouched, when a group of codes does not close within its 64 bits, or,
// Checked, when a value exceeds limit.
template <bool Checked, class B, class M>
[[gnu::target(VORLIX_TARGET_AVX512)]] inline bool second_avx512(B &b, M *blk, uint32_t J, uint32_t limit) {
    const uint32_t pairs = J / 2;
    const __m512i firsts = _mm512_load_si512(kSmallPairs.first), seconds = _mm512_load_si512(kSmallPairs.second);
    uint64_t pos = b.consumed();
    for (uint32_t done = 0; done < pairs; done += 16) {
        const uint32_t cnt = pairs - done < 16 ? pairs - done : 16;
        __m128i codes;
        uint32_t used = done == 0 ? sixteen_codes_in_hand(b, cnt, codes) : 0;
        if (used == 0) used = sixteen_codes(b, pos, cnt, codes);
        if (used == 0) return false;
        pos += used;
        const __m512i index = _mm512_castsi128_si512(codes);
        const __m128i a = _mm512_castsi512_si128(_mm512_permutexvar_epi8(index, firsts));
        const __m128i c = _mm512_castsi512_si128(_mm512_permutexvar_epi8(index, seconds));
        if (Checked && limit < kSmallPairLargest && (codes_over(a, cnt, limit) || codes_over(c, cnt, limit)))
            return false;
        // Pair j's values side by side, then widened to the entries.
        const __m128i lo = _mm_unpacklo_epi8(a, c), hi = _mm_unpackhi_epi8(a, c);
        const uint32_t entries = 2 * cnt;
        const uint32_t in_lo = entries < 16 ? entries : 16, in_hi = entries - in_lo;
        M *to = blk + 2 * done;
        if constexpr (sizeof(M) == 2) {
            _mm256_mask_storeu_epi16(to, static_cast<__mmask16>((1u << in_lo) - 1u), _mm256_cvtepu8_epi16(lo));
            if (in_hi) _mm256_mask_storeu_epi16(to + 16, static_cast<__mmask16>((1u << in_hi) - 1u), _mm256_cvtepu8_epi16(hi));
        } else {
            _mm512_mask_storeu_epi32(to, static_cast<__mmask16>((1u << in_lo) - 1u), _mm512_cvtepu8_epi32(lo));
            if (in_hi) _mm512_mask_storeu_epi32(to + 16, static_cast<__mmask16>((1u << in_hi) - 1u), _mm512_cvtepu8_epi32(hi));
        }
    }
    return b.seek(pos);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vorlix::fast
