// Split-sample remainders (and no-compression fields) eight at a time with
// 256-bit vectors. The remainders of a block lie side by side at a fixed
// width k, so each group of eight sits in one 16-byte window (two for k above
// 13) that a byte shuffle and per-lane shifts take apart. Included by
// x86/walk_kernels.hpp only.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "core/fast_reader.hpp"
#include "x86/cpu_features.hpp"

namespace vorlix::fast {

// Bytes one window loads.
inline constexpr uint32_t kWindowBytes = 16;
// Eight fields of k bits are k bytes, the first beginning up to 7 bits into
// its first byte: the four bytes that hold the last field lie in the window,
// and a field with its phase fits a 32-bit lane, for every k the packet
// coder has.
static_assert((7 + 7 * kMaxK) / 8 + 4 <= kWindowBytes);
static_assert(7 + kMaxK <= 32);
// Wider fields, up to kMaxWideK bits, take two windows for eight: four
// fields from the group's first byte, four from the byte of its fifth. A
// field with its phase still fits a 32-bit lane.
inline constexpr uint32_t kMaxWideK = 25;
static_assert((7 + 3 * kMaxWideK) / 8 + 4 <= kWindowBytes);
static_assert(7 + kMaxWideK <= 32);

// The high parts are loaded eight at a time: an array of them needs room
// for this many entries past the block (the last group reads at most 7).
inline constexpr uint32_t kHighSlack = 8;

// For `fields` fields of width k whose first begins at bit phase of a
// 16-byte window: the byte shuffle that puts bytes c..c+3 (c = offset / 8)
// of each field, most significant first, into its 32-bit lane, and the left
// shift (offset % 8) that brings the field to the top of the lane.
template <uint32_t MaxK, uint32_t Fields>
struct LaneCtrl {
    alignas(32) uint8_t ctrl[MaxK + 1][8][4 * Fields];
    alignas(32) int32_t shift[MaxK + 1][8][Fields];
    constexpr LaneCtrl() : ctrl(), shift() {
        for (uint32_t k = 0; k <= MaxK; ++k)
            for (uint32_t ph = 0; ph < 8; ++ph)
                for (uint32_t i = 0; i < Fields; ++i) {
                    const uint32_t offset = ph + i * k;
                    for (uint32_t j = 0; j < 4; ++j)
                        ctrl[k][ph][4 * i + j] = static_cast<uint8_t>((offset / 8 + 3 - j) % kWindowBytes);
                    shift[k][ph][i] = static_cast<int32_t>(offset % 8);
                }
    }
};
// Eight fields of one window (both halves of a vector see the same window).
inline constexpr LaneCtrl<kMaxK, 8> kLaneCtrl{};
// Four fields of one window, for each half of a vector.
inline constexpr LaneCtrl<kMaxWideK, 4> kQuadCtrl{};

// What takes eight k-bit fields apart at one bit phase, from one window
// (k <= kMaxK) or two (k <= kMaxWideK).
struct FieldSplit {
    __m256i ctrl, shift;
    __m128i drop;     // 32 - k
    __m128i up;       // k
    uint32_t second;  // the second window's first byte, from the group's first; 0: one window
    // Bytes that a group's windows reach from its first byte.
    uint32_t reach() const { return second + kWindowBytes; }
};

// Wide: k may exceed kMaxK (else the one-window road alone is built).
template <bool Wide>
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline FieldSplit field_split(uint32_t k, uint32_t phase) {
    const __m128i drop = _mm_cvtsi32_si128(static_cast<int>(32u - k)), up = _mm_cvtsi32_si128(static_cast<int>(k));
    if (!Wide || k <= kMaxK)
        return {_mm256_load_si256(reinterpret_cast<const __m256i *>(kLaneCtrl.ctrl[k][phase])),
                _mm256_load_si256(reinterpret_cast<const __m256i *>(kLaneCtrl.shift[k][phase])), drop, up, 0};
    const uint32_t at = phase + 4 * k, phase2 = at & 7u;
    auto half = [](const void *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); };
    return {_mm256_setr_m128i(half(kQuadCtrl.ctrl[k][phase]), half(kQuadCtrl.ctrl[k][phase2])),
            _mm256_setr_m128i(half(kQuadCtrl.shift[k][phase]), half(kQuadCtrl.shift[k][phase2])), drop, up, at >> 3};
}

// The eight fields of the group from `group`, each in the low bits of its lane.
template <bool Wide>
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline __m256i eight_fields(const uint8_t *group,
                                                                                    const FieldSplit &f) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(group));
    const __m256i windows =
        !Wide || f.second == 0 ? _mm256_broadcastsi128_si256(w)
                      : _mm256_inserti128_si256(_mm256_castsi128_si256(w),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(group + f.second)), 1);
    const __m256i bytes = _mm256_shuffle_epi8(windows, f.ctrl);
    return _mm256_srl_epi32(_mm256_sllv_epi32(bytes, f.shift), f.drop);
}

// Whether the windows of `groups` groups of eight k-bit fields, the first
// from byte `first`, lie within the data.
template <class B>
inline bool windows_fit(const B &b, uint64_t first, uint32_t groups, uint32_t k, const FieldSplit &f) {
    return first + static_cast<uint64_t>(groups - 1) * k + f.reach() <= b.size;
}

// Eight values high << k | low from their parts in 32-bit lanes.
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline __m256i eight_values(__m256i high, __m256i low,
                                                                                    const FieldSplit &f) {
    return _mm256_or_si256(_mm256_sll_epi32(high, f.up), low);
}

// The same as 16-bit samples (their low 16 bits).
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline __m128i eight_samples(__m256i high, __m256i low,
                                                                                     const FieldSplit &f) {
    const __m256i v = _mm256_and_si256(eight_values(high, low, f), _mm256_set1_epi32(0xFFFF));
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08));
}

// Eight high parts from hi (16- or 32-bit entries) in 32-bit lanes.
template <class H>
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline __m256i eight_highs(const H *hi) {
    if constexpr (sizeof(H) == 2)
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)));
    else
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(hi));
}

// Remainders i = s..J-1 of width k (1 to kMaxK, or to kMaxWideK with Wide),
// combined with the high parts in hi (room for kHighSlack entries past the
// block; null: fields alone, as no compression has them), into 16- or
// 32-bit entries. Falls back to the portable reader when the windows would
// pass the end of the data.
template <bool Wide, class B, class H, class M>
[[gnu::target(VORLIX_TARGET_AVX2)]] inline bool remainders_avx2(B &b, const H *hi, M *blk, uint32_t s, uint32_t J,
                                                                uint32_t k) {
    const uint32_t m = J - s;
    const uint64_t base = b.consumed();
    const uint64_t first = base >> 3;
    const uint32_t groups = (m + 7) / 8;
    const FieldSplit f = field_split<Wide>(k, static_cast<uint32_t>(base & 7u));
    if (m == 0 || !windows_fit(b, first, groups, k, f)) {
        if (hi) return remainders(b, hi, blk, s, J, k);
        return side_by_side(b, hi, blk, s, J, k);
    }
    alignas(32) M res[8];
    for (uint32_t g = 0; g < groups; ++g) {
        const __m256i high = hi ? eight_highs(hi + s + 8 * g) : _mm256_setzero_si256();
        const __m256i low = eight_fields<Wide>(b.data + first + g * k, f);
        M *to = 8 * g + 8 <= m ? blk + s + 8 * g : res;  // the last, partial group goes through res
        if constexpr (sizeof(M) == 2)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to), eight_samples(high, low, f));
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), eight_values(high, low, f));
    }
    if (m & 7u)
        for (uint32_t i = m & ~7u; i < m; ++i) blk[s + i] = res[i - (m & ~7u)];
    return b.seek(base + static_cast<uint64_t>(m) * k);
}

// No-compression fields of 32 bits: all begin at one bit phase, so a field
// is the four bytes at its first byte shifted up by the phase, with the top
// bits of the four bytes one further shifted down into the gap. Eight take
// two 32-byte loads (33 bytes from group) and two byte shuffles.
struct Fields32 {
    __m128i up, down;  // the phase, 8 - the phase
};
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline Fields32 fields32_at(uint32_t phase) {
    return {_mm_cvtsi32_si128(static_cast<int>(phase)), _mm_cvtsi32_si128(static_cast<int>(8 - phase))};
}
[[gnu::target(VORLIX_TARGET_AVX2), gnu::always_inline]] inline __m256i eight_fields32(const uint8_t *group,
                                                                                      const Fields32 &f) {
    // Each 32-bit lane's bytes most significant first.
    const __m256i swap = _mm256_broadcastsi128_si256(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    const __m256i at = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(group)), swap);
    const __m256i next = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(group + 1)), swap);
    return _mm256_or_si256(_mm256_sll_epi32(at, f.up), _mm256_srl_epi32(next, f.down));
}

// A block's 32-bit fields so; falls back to the portable reader near the end of the data.
template <class B>
[[gnu::target(VORLIX_TARGET_AVX2)]] inline bool fields32_avx2(B &b, uint32_t *blk, uint32_t s, uint32_t J) {
    const uint32_t m = J - s;
    const uint64_t base = b.consumed();
    const uint64_t first = base >> 3;
    const uint32_t groups = (m + 7) / 8;
    // The last group's farthest load: 32 bytes, one byte on.
    if (m == 0 || first + static_cast<uint64_t>(groups) * 32u + 1u > b.size) {
        const uint32_t *none = nullptr;
        return side_by_side(b, none, blk, s, J, 32);
    }
    const Fields32 f = fields32_at(static_cast<uint32_t>(base & 7u));
    alignas(32) uint32_t res[8];
    for (uint32_t g = 0; g < groups; ++g) {
        const __m256i v = eight_fields32(b.data + first + 32u * g, f);
        uint32_t *to = 8 * g + 8 <= m ? blk + s + 8 * g : res;  // the last, partial group goes through res
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), v);
    }
    if (m & 7u)
        for (uint32_t i = m & ~7u; i < m; ++i) blk[s + i] = res[i - (m & ~7u)];
    return b.seek(base + static_cast<uint64_t>(m) * 32u);
}

}  // namespace vorlix::fast
