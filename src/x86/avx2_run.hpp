// A run of plain blocks with AVX2 and BMI2: split-sample, no-compression and
// second-extension blocks without a reference sample, one after the other,
// with the whole state in registers. The walk (core/walk.hpp) calls it
// before each block it would read on its own, and the run goes as far as it
// can: to a block of another kind (a zero-block run, a code that does not
// close within 64 bits, a code its policy refuses), to the policy's bound of
// blocks and entries, or to where a block could reach the last bytes of the
// data. Whatever stops it is left to the walk, which reads that block the
// general way.
//
// A block costs one 64-bit load at its first bit and the identifier; the end
// of each group of up to sixteen codes is one population count, one bit
// deposit and one leading-zero count, so the next block's first bit does not
// wait for the codes one by one. The codes themselves come from an unrolled
// leading-zero loop beside it, as bytes in two 64-bit registers (a store of
// the high parts and a wider load back would stall on the store), and meet
// their remainders, eight from one 16-byte window (avx2_remainders.hpp).
// No-compression fields come eight at a time the same way, and the pairs of
// second-extension codes from two 64-byte tables by byte shuffles. Included by
// x86/walk_kernels.hpp (and avx512_run.hpp, for the bounds) only.
#pragma once
#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/fast_reader.hpp"
#include "x86/avx2_remainders.hpp"
#include "x86/cpu_features.hpp"

namespace vorlix::fast {

// The widest field a run takes apart: a sample of no compression at 16 bits.
inline constexpr uint32_t kRunMaxField = 16;
static_assert(kRunMaxField <= kMaxWideK);

// What a run needs to know of the stream and its bounds.
struct RunBounds {
    const uint8_t *data;
    uint64_t last_bit;    // the last first bit of a block whose every load lies within the data
    const void *last_out; // the last place a block may start at (of the walk's entries)
    uint32_t J, width;    // samples per block, bits of a no-compression sample (at most kRunMaxField)
    uint32_t mask;        // Checked: 2^n - 1 (the largest sample)
};

// Bytes that one block may load from the byte of its first bit on, with
// either variant's run: the identifier's load, one load per further group of
// codes, and the last group's window (64 bytes with AVX-512; AVX2's windows
// reach less far).
constexpr uint64_t run_reach(uint32_t J) {
    const uint64_t groups = (J + 15) / 16;
    return kLoadBytes + (8 + 64 * groups + 16 * kRunMaxField * (groups - 1)) / 8 + 64;
}
// The same for AVX2's run of 32-bit entries, whose fields are up to 32 bits.
constexpr uint64_t run_reach32(uint32_t J) {
    const uint64_t groups = (J + 15) / 16;
    return kLoadBytes + (8 + 64 * groups + 16 * 32 * (groups - 1)) / 8 + 64;
}
static_assert(kMaxWideK / 2 + kWindowBytes <= 64);

// The first m (1 to 16) fundamental-sequence codes from the top of bits
// (bit 63 first; the bits below those loaded are zero), as bytes: codes 0-7
// in lo, 8-15 in hi, code i in byte i % 8. Returns the bits they take, or 0
// when fewer than m close there.
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline uint32_t codes_avx2(uint64_t bits, uint32_t m,
                                                                                 uint64_t &lo, uint64_t &hi) {
    const uint32_t pc = static_cast<uint32_t>(std::popcount(bits));
    if (pc < m) return 0;
    uint64_t a = bits, c0 = 0, c1 = 0;
    // m ones are there: no count below reaches 64.
#pragma GCC unroll 8
    for (uint32_t i = 0; i < (m < 8 ? m : 8); ++i) {
        const uint64_t z = static_cast<uint64_t>(std::countl_zero(a));
        a = (a << z) << 1;
        c0 |= z << (8 * i);
    }
#pragma GCC unroll 8
    for (uint32_t i = 8; i < m; ++i) {
        const uint64_t z = static_cast<uint64_t>(std::countl_zero(a));
        a = (a << z) << 1;
        c1 |= z << (8 * (i - 8));
    }
    lo = c0;
    hi = c1;
    // Past the m-th set bit from the top: the (pc - m + 1)-th from the bottom.
    return static_cast<uint32_t>(std::countl_zero(_pdep_u64(1ull << (pc - m), bits))) + 1;
}

// The first `count` entries of v (a vector of them) to `to`; no store past
// them, as the block may end the caller's buffer.
template <class T, class V>
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline void store_first(T *to, V v, uint32_t count) {
    constexpr uint32_t kLanes = sizeof(V) / sizeof(T);
    if (count >= kLanes) {
        std::memcpy(to, &v, sizeof v);
    } else {
        static_assert((kLanes & (kLanes - 1)) == 0);
        T part[kLanes];
        std::memcpy(part, &v, sizeof v);
        // count < kLanes here; the mask says so to the compiler, which
        // otherwise warns of an overread in unoptimised builds.
        std::memcpy(to, part, (count & (kLanes - 1)) * sizeof(T));
    }
}

// Eight 16-bit entries (high << k) | field from eight code bytes and the
// eight fields from `group`, stored to `to` (the first `lanes` of them).
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline void eight_entries(uint16_t *to, uint64_t codes,
                                                                                const uint8_t *group,
                                                                                const FieldSplit &f, uint32_t lanes,
                                                                                bool wide) {
    const __m256i high = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(codes)));
    const __m256i low = wide ? eight_fields<true>(group, f) : eight_fields<false>(group, f);
    store_first(to, eight_samples(high, low, f), lanes);
}

// The same as 32-bit entries, the fields up to kMaxWideK bits.
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline void eight_entries(uint32_t *to, uint64_t codes,
                                                                                const uint8_t *group,
                                                                                const FieldSplit &f, uint32_t lanes) {
    const __m256i high = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(codes)));
    store_first(to, eight_values(high, eight_fields<true>(group, f), f), lanes);
}

// Sixteen 16-bit entries (high << k) | field of a split-sample block (k at
// most kMaxK) from sixteen code bytes and the two windows from `group`.
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline void sixteen_entries(uint16_t *to, uint64_t lo,
                                                                                  uint64_t hi, const uint8_t *group,
                                                                                  uint32_t k, const FieldSplit &f) {
    const __m256i low0 = eight_fields<false>(group, f);
    const __m256i low1 = eight_fields<false>(group + k, f);
    // Fields below 2^13: the packing does not saturate; it interleaves the halves, the permute restores the order.
    const __m256i low = _mm256_permute4x64_epi64(_mm256_packus_epi32(low0, low1), 0xD8);
    const __m256i high = _mm256_cvtepu8_epi16(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), _mm256_or_si256(_mm256_sll_epi16(high, f.up), low));
}

// The bytes of a 64-byte table at sixteen indices below 64: a byte shuffle
// of each quarter, chosen by bits 4 and 5 of the index.
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline __m128i lookup64(const uint8_t *table, __m128i index) {
    const __m128i *t = reinterpret_cast<const __m128i *>(table);
    const __m128i q0 = _mm_shuffle_epi8(_mm_load_si128(t), index), q1 = _mm_shuffle_epi8(_mm_load_si128(t + 1), index);
    const __m128i q2 = _mm_shuffle_epi8(_mm_load_si128(t + 2), index), q3 = _mm_shuffle_epi8(_mm_load_si128(t + 3), index);
    const __m128i bit4 = _mm_slli_epi16(index, 3), bit5 = _mm_slli_epi16(index, 2);  // to each byte's top bit
    return _mm_blendv_epi8(_mm_blendv_epi8(q0, q1, bit4), _mm_blendv_epi8(q2, q3, bit4), bit5);
}

// Blocks of W's kind (kIdBits-bit identifiers, 16- or 32-bit entries) from
// bit pos into out, as long as they are plain blocks and within the bounds.
// Returns the blocks read; pos and out are then past them. Fixed: the block
// size, so that the code loops unroll whole (0: rb.J, J 16 at most); Many: J
// above 16. 32-bit entries: remainders up to kMaxWideK bits, no-compression
// samples up to that or of 32 bits.
template <class W, uint32_t Fixed, bool Many = (Fixed > 16)>
[[gnu::target(VORLIX_TARGET_AVX2)]] inline uint32_t run_avx2(const RunBounds &rb, uint64_t &pos_io,
                                                            typename W::Mapped *&out_io) {
    using M = typename W::Mapped;
    constexpr bool kWideEntries = sizeof(M) == 4;
    constexpr uint32_t I = W::kIdBits;
    constexpr uint32_t kNoComp = (1u << I) - 1u;
    const uint8_t *const data = rb.data;
    const uint32_t J = Fixed ? Fixed : rb.J;
    const uint32_t groups = Many ? (J + 15) / 16 : 1;
    const uint32_t tail = J - 16 * (groups - 1);  // codes of the last group
    const uint64_t nocomp_bits = I + static_cast<uint64_t>(J) * rb.width;
    const bool nocomp_wide = rb.width > kMaxK;
    const uint32_t pairs = J / 2;
    const uint32_t pair_groups = Many ? (pairs + 15) / 16 : 1;
    uint64_t pos = pos_io;
    M *out = out_io;
    const M *const last_out = static_cast<const M *>(rb.last_out);
    uint32_t done = 0;
    for (; out <= last_out && pos <= rb.last_bit; ++done, out += J) {
        const uint64_t w = load_be64(data + (pos >> 3)) << (pos & 7u);
        const uint32_t id = static_cast<uint32_t>(w >> (64 - I));
        if (id - 1u <= W::kMaxK) {
            // Split-sample: the end of every group of codes first, then the remainders.
            const uint32_t k = id - 1u;
            if (W::kChecked && k > rb.width) break;  // remainders wider than the samples: the walk checks them
            if (kWideEntries && k > kMaxWideK) break;
            const uint32_t limit = W::kChecked ? rb.mask >> k : 0;  // no code above it (k <= n)
            uint64_t codes[Many ? kMaxBlockSize / 8 : 2];
            uint64_t at = pos + I, bits = w << I;
            bool closed = true;
            for (uint32_t g = 0; g < groups; ++g) {
                const uint32_t m = g + 1 == groups ? tail : 16;
                if (Many && g > 0) bits = load_be64(data + (at >> 3)) << (at & 7u);
                const uint32_t used = codes_avx2(bits, m, codes[2 * g], codes[2 * g + 1]);
                // Every code is at most the sum of the codes, used - m.
                if (used == 0 || (W::kChecked && used - m > limit)) {
                    closed = false;
                    break;
                }
                at += used;
            }
            if (!closed) break;
            const uint8_t *first = data + (at >> 3);
            if constexpr (kWideEntries) {
                const FieldSplit f = field_split<true>(k, static_cast<uint32_t>(at & 7u));
                for (uint32_t e = 0; e < J; e += 8) eight_entries(out + e, codes[e / 8], first + e * k / 8, f, J - e);
            } else {
                const FieldSplit f = field_split<false>(k, static_cast<uint32_t>(at & 7u));
                uint32_t e = 0;
                for (; e + 16 <= J; e += 16)
                    sixteen_entries(out + e, codes[e / 8], codes[e / 8 + 1], first + e * k / 8, k, f);
                for (; e < J; e += 8)
                    eight_entries(out + e, codes[e / 8], first + e * k / 8, f, J - e, false);
            }
            pos = at + static_cast<uint64_t>(J) * k;
        } else if (id == kNoComp) {
            if constexpr (kWideEntries) {
                // 32 bits, or up to kMaxWideK as remainders without high parts; 26 to 31 to the walk.
                const uint64_t at = pos + I;
                const uint8_t *first = data + (at >> 3);
                const uint32_t n = rb.width, phase = static_cast<uint32_t>(at & 7u);
                if (n == 32) {
                    const Fields32 f = fields32_at(phase);
                    for (uint32_t e = 0; e < J; e += 8) store_first(out + e, eight_fields32(first + 4 * e, f), J - e);
                } else if (n <= kMaxWideK) {
                    const FieldSplit f = field_split<true>(n, phase);
                    for (uint32_t e = 0; e < J; e += 8) eight_entries(out + e, 0, first + e * n / 8, f, J - e);
                } else {
                    break;
                }
                pos += nocomp_bits;
            } else {
                const uint64_t at = pos + I;
                const uint32_t n = rb.width;
                const FieldSplit f = nocomp_wide ? field_split<true>(n, static_cast<uint32_t>(at & 7u))
                                                 : field_split<false>(n, static_cast<uint32_t>(at & 7u));
                const uint8_t *first = data + (at >> 3);
                for (uint32_t e = 0; e < J; e += 8)
                    eight_entries(out + e, 0, first + e * n / 8, f, J - e, nocomp_wide);
                pos += nocomp_bits;
            }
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
                uint64_t lo, hi;
                const uint32_t used = codes_avx2(bits, cnt, lo, hi);
                if (used == 0) {
                    closed = false;
                    break;
                }
                at += used;
                const __m128i gammas = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
                const __m128i a = lookup64(kSmallPairs.first, gammas), c = lookup64(kSmallPairs.second, gammas);
                // Pair j's values side by side, then widened to the entries.
                const uint32_t entries = 2 * cnt;
                M *to = out + 32 * g;
                const __m128i first16 = _mm_unpacklo_epi8(a, c), next16 = _mm_unpackhi_epi8(a, c);
                if constexpr (kWideEntries) {
                    store_first(to, _mm256_cvtepu8_epi32(first16), entries);
                    if (entries > 8) store_first(to + 8, _mm256_cvtepu8_epi32(_mm_srli_si128(first16, 8)), entries - 8);
                    if (entries > 16) store_first(to + 16, _mm256_cvtepu8_epi32(next16), entries - 16);
                    if (entries > 24)
                        store_first(to + 24, _mm256_cvtepu8_epi32(_mm_srli_si128(next16, 8)), entries - 24);
                } else {
                    store_first(to, _mm256_cvtepu8_epi16(first16), entries);
                    if (entries > 16) store_first(to + 16, _mm256_cvtepu8_epi16(next16), entries - 16);
                }
            }
            if (!closed) break;
            pos = at;
        }
    }
    pos_io = pos;
    out_io = out;
    return done;
}

}  // namespace vorlix::fast
