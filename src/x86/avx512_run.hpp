// A run of plain blocks with AVX-512: split-sample, no-compression and
// second-extension blocks without a reference sample, one after the other,
// with the whole state in registers. The walk (core/walk.hpp) calls it
// before each block it would read on its own, and the run goes as far as
// it can: to a block of another kind (a zero-block run, a code that does not
// close within 64 bits, a code its policy refuses), to the policy's bound of
// blocks and entries, or to where a block could reach the last bytes of the
// data. Whatever stops it is left to the walk, which reads that block the
// general way.
//
// A block costs one 64-bit load at its first bit, the identifier, and for
// each group of sixteen codes one byte compress of their bits and one bit
// deposit for their end; its remainders come out of one window per group
// with one byte permute and one variable shift. The next block's first bit
// is known as soon as the last code's end is: the remainders' width J * k is
// formed beside it. Included by x86/walk_kernels.hpp only.
#pragma once
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "core/fast_reader.hpp"
#include "x86/cpu_features.hpp"
#include "x86/avx2_run.hpp"
#include "x86/avx512_ksplit.hpp"

namespace vorlix::fast {

#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// For sixteen fields of width k whose first begins at bit phase ph of a
// window: the byte permute that puts bytes c..c+3 of field i (c = its bit
// offset / 8), most significant first, into 32-bit lane i, and the right
// shift that brings the field down to the bottom of its lane. Then, per
// 16-bit lane, the field's mask and the high part's shift (k).
struct RunTables {
    alignas(64) uint8_t ctrl[kRunMaxField + 1][8][64];
    alignas(64) uint32_t down[kRunMaxField + 1][8][16];
    alignas(32) uint16_t mask[kRunMaxField + 1][16];
    alignas(32) uint16_t up[kRunMaxField + 1][16];
    constexpr RunTables() : ctrl(), down(), mask(), up() {
        for (uint32_t k = 0; k <= kRunMaxField; ++k) {
            for (uint32_t ph = 0; ph < 8; ++ph)
                for (uint32_t i = 0; i < 16; ++i) {
                    const uint32_t offset = ph + i * k;
                    for (uint32_t j = 0; j < 4; ++j) ctrl[k][ph][4 * i + j] = static_cast<uint8_t>(offset / 8 + 3 - j);
                    down[k][ph][i] = k == 0 ? 32u : 32u - k - offset % 8;  // 32: nothing (a shift of 32 gives 0)
                }
            for (uint32_t i = 0; i < 16; ++i) {
                mask[k][i] = static_cast<uint16_t>((1u << k) - 1u);
                up[k][i] = static_cast<uint16_t>(k);
            }
        }
    }
};
inline constexpr RunTables kRun{};
// A field with its phase fits its 32-bit lane; the bytes of sixteen fields
// of a split-sample block lie in a 32-byte window, those of no compression
// in a 64-byte one.
static_assert(7 + kRunMaxField <= 32);
static_assert((7 + 15 * kMaxK) / 8 + 4 <= 32);
static_assert((7 + 15 * kRunMaxField) / 8 + 4 <= 64);

// Sixteen fields of width k (0 to kRunMaxField) from bit `at` of data, in
// 16-bit lanes, each with the bits before it in the stream above it (mask
// them off). Wide: a 64-byte window (fields wider than kMaxK).
template <bool Wide>
[[gnu::target(VORLIX_TARGET_AVX512), gnu::always_inline]] inline __m256i sixteen_fields(const uint8_t *data,
                                                                                       uint64_t at, uint32_t k) {
    const uint32_t ph = static_cast<uint32_t>(at & 7u);
    const uint8_t *p = data + (at >> 3);
    const __m512i window = Wide ? _mm512_loadu_si512(p)
                                : _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
    const __m512i lanes = _mm512_permutexvar_epi8(_mm512_load_si512(kRun.ctrl[k][ph]), window);
    return _mm512_cvtepi32_epi16(_mm512_srlv_epi32(lanes, _mm512_load_si512(kRun.down[k][ph])));
}

// Sixteen entries (high << k) | field, the fields masked to k bits.
[[gnu::target(VORLIX_TARGET_AVX512), gnu::always_inline]] inline __m256i sixteen_values(__m256i fields, __m128i high,
                                                                                       uint32_t k) {
    const __m256i up = _mm256_sllv_epi16(_mm256_cvtepu8_epi16(high),
                                         _mm256_load_si256(reinterpret_cast<const __m256i *>(kRun.up[k])));
    const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i *>(kRun.mask[k]));
    return _mm256_ternarylogic_epi32(fields, mask, up, 0xEA);  // (fields & mask) | up
}

// Stores the first `lanes` entries of v (all sixteen: a plain store).
[[gnu::target(VORLIX_TARGET_AVX512), gnu::always_inline]] inline void store_entries(uint16_t *to, __m256i v,
                                                                                   __mmask16 lanes) {
    if (lanes == 0xFFFFu)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), v);
    else
        _mm256_mask_storeu_epi16(to, lanes, v);
}

// Blocks of W's kind (kIdBits-bit identifiers, 16-bit entries) from bit pos
// into out, as long as they are plain blocks and within the bounds. Returns
// the blocks read; pos and out are then past them. Many: J above 16.
template <class W, bool Many>
[[gnu::target(VORLIX_TARGET_AVX512)]] inline uint32_t run_avx512(const RunBounds &rb, uint64_t &pos_io,
                                                                uint16_t *&out_io) {
    constexpr uint32_t I = W::kIdBits;
    constexpr uint32_t kNoComp = (1u << I) - 1u;
    const uint8_t *const data = rb.data;
    const uint32_t J = rb.J;
    const uint32_t groups = Many ? (J + 15) / 16 : 1;
    const uint32_t tail = J - 16 * (groups - 1);  // codes of the last group
    const __mmask16 tail_lanes = static_cast<__mmask16>(tail >= 16 ? 0xFFFFu : (1u << tail) - 1u);
    const uint32_t pairs = J / 2;
    const uint32_t pair_groups = Many ? (pairs + 15) / 16 : 1;
    const uint64_t nocomp_bits = I + static_cast<uint64_t>(J) * rb.width;
    const __m512i firsts = _mm512_load_si512(kSmallPairs.first), seconds = _mm512_load_si512(kSmallPairs.second);
    uint64_t pos = pos_io;
    uint16_t *out = out_io;
    uint32_t done = 0;
    const uint16_t *const last_out = static_cast<const uint16_t *>(rb.last_out);
    for (; out <= last_out && pos <= rb.last_bit; ++done, out += J) {
        const uint64_t w = load_be64(data + (pos >> 3)) << (pos & 7u);
        const uint32_t id = static_cast<uint32_t>(w >> (64 - I));
        if (id - 1u <= W::kMaxK) {
            // Split-sample: every group of codes first, then the remainders.
            const uint32_t k = id - 1u;
            if (W::kChecked && k > rb.width) break;  // remainders wider than the samples: the walk checks them
            const uint32_t limit = W::kChecked ? rb.mask >> k : 0;  // no code above it (k <= n)
            __m128i codes[Many ? kMaxBlockSize / 16 : 1];
            uint64_t at = pos + I, bits = w << I;
            bool closed = true;
            for (uint32_t g = 0; g < groups; ++g) {
                const uint32_t m = g + 1 == groups ? tail : 16;
                if (Many && g > 0) bits = load_be64(data + (at >> 3)) << (at & 7u);
                const uint32_t used = top_codes(bits, m, codes[g]);
                // Every code is at most the sum of the codes, used - m.
                if (used == 0 || (W::kChecked && used - m > limit)) {
                    closed = false;
                    break;
                }
                at += used;
            }
            if (!closed) break;
            for (uint32_t g = 0; g < groups; ++g) {
                const __m256i fields = sixteen_fields<false>(data, at + 16u * g * k, k);
                store_entries(out + 16 * g, sixteen_values(fields, codes[g], k),
                              g + 1 == groups ? tail_lanes : static_cast<__mmask16>(0xFFFFu));
            }
            pos = at + static_cast<uint64_t>(J) * k;
        } else if (id == kNoComp) {
            const uint32_t n = rb.width;
            const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i *>(kRun.mask[n]));
            for (uint32_t g = 0; g < groups; ++g) {
                const __m256i fields = sixteen_fields<true>(data, pos + I + 16u * g * n, n);
                store_entries(out + 16 * g, _mm256_and_si256(fields, mask),
                              g + 1 == groups ? tail_lanes : static_cast<__mmask16>(0xFFFFu));
            }
            pos += nocomp_bits;
        } else {
            // Identifier 0: a zero-block run (left to the walk) or the second
            // extension, whose pairs of codes below 64 are at most
            // kSmallPairLargest (samples narrower than that: the walk checks them).
            if (!((w << I) >> 63) || (W::kChecked && rb.mask < kSmallPairLargest)) break;
            uint64_t at = pos + I + 1, bits = w << (I + 1);
            bool closed = true;
            for (uint32_t g = 0; g < pair_groups; ++g) {
                const uint32_t cnt = pairs - 16 * g < 16 ? pairs - 16 * g : 16;
                if (Many && g > 0) bits = load_be64(data + (at >> 3)) << (at & 7u);
                __m128i gammas;
                const uint32_t used = top_codes(bits, cnt, gammas);
                if (used == 0) {
                    closed = false;
                    break;
                }
                at += used;
                const __m512i index = _mm512_castsi128_si512(gammas);
                const __m128i a = _mm512_castsi512_si128(_mm512_permutexvar_epi8(index, firsts));
                const __m128i c = _mm512_castsi512_si128(_mm512_permutexvar_epi8(index, seconds));
                const uint32_t entries = 2 * cnt;
                const uint32_t in_lo = entries < 16 ? entries : 16, in_hi = entries - in_lo;
                uint16_t *to = out + 32 * g;
                store_entries(to, _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, c)),
                              static_cast<__mmask16>(in_lo >= 16 ? 0xFFFFu : (1u << in_lo) - 1u));
                if (in_hi)
                    store_entries(to + 16, _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, c)),
                                  static_cast<__mmask16>(in_hi >= 16 ? 0xFFFFu : (1u << in_hi) - 1u));
            }
            if (!closed) break;
            pos = at;
        }
    }
    pos_io = pos;
    out_io = out;
    return done;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vorlix::fast
