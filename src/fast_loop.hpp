// The fast packet loop: the same packet walk as decode_careful, reading from a
// 64-bit bit buffer that is refilled a word at a time. It runs only while the
// packet's bytes hold everything a block reads, so it never meets exhaustion;
// near the end (or on anything unusual) it stops at a block boundary with the
// exact cursor the careful readers would have, and decode_careful finishes.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "blocks.hpp"
#include "vorlix.h"

namespace vorlix {

namespace fast {

inline uint64_t load_be64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// Bits of the packet, most significant first. The top n bits of acc are the
// next unread bits; the bits below them are further packet bits or zeros.
// n never exceeds 63.
struct Bits {
    const uint8_t *data;
    uint64_t size;      // packet length in bytes
    uint64_t next = 0;  // next byte that is not yet in acc
    uint64_t acc = 0;
    uint32_t n = 0;

    // Tops acc up to at least 56 bits; false when fewer than 8 bytes remain.
    // Bytes partly in acc are loaded again; their bits are the same.
    bool refill() {
        if (next + 8 > size) return false;
        acc |= load_be64(data + next) >> n;
        next += (63u - n) >> 3;
        n |= 56u;
        return true;
    }
    // 1 <= w <= n.
    uint32_t take(uint32_t w) {
        const uint32_t v = static_cast<uint32_t>(acc >> (64u - w));
        acc <<= w;
        n -= w;
        return v;
    }
    uint64_t consumed() const { return next * 8u - n; }
    void restore(uint64_t next_, uint64_t acc_, uint32_t n_) {
        next = next_;
        acc = acc_;
        n = n_;
    }
    // Continues at bit pos; false when fewer than 8 bytes remain from there.
    bool seek(uint64_t pos) {
        const uint64_t q = pos >> 3;
        if (q + 8 > size) return false;
        // All the loaded bits count, at most 63 of them.
        const uint32_t f = static_cast<uint32_t>(pos & 7u);
        acc = load_be64(data + q) << f;
        next = q + 8 - (f == 0);
        n = 64u - f - ((f == 0) << 3);
        return true;
    }
};

// A fundamental-sequence code. False when the code runs past what can be
// loaded safely (or is absurdly long); the caller then gives the block back.
inline bool read_fs(Bits &b, uint32_t &value) {
    if (b.n < 32 && !b.refill()) return false;
    uint32_t z = static_cast<uint32_t>(std::countl_zero(b.acc));
    if (z < b.n) [[likely]] {
        b.acc = (b.acc << z) << 1;
        b.n -= z + 1;
        value = z;
        return true;
    }
    uint64_t count = 0;
    for (;;) {
        // The n bits in hand are all zero.
        count += b.n;
        b.acc <<= b.n;
        b.n = 0;
        if (count >= 0x80000000u || !b.refill()) return false;
        z = static_cast<uint32_t>(std::countl_zero(b.acc));
        if (z < b.n) break;
    }
    b.acc = (b.acc << z) << 1;
    b.n -= z + 1;
    value = static_cast<uint32_t>(count + z);
    return true;
}

// A fixed-width field of 1 to 16 bits.
inline bool read_field(Bits &b, uint32_t w, uint32_t &value) {
    if (b.n < w && !b.refill()) return false;
    value = b.take(w);
    return true;
}

// Second-extension pairs for small code values, which are the common ones.
struct PairTable {
    static constexpr uint32_t kSize = 2048;
    uint16_t d1[kSize];
    uint16_t d2[kSize];
    constexpr PairTable() : d1(), d2() {
        uint32_t beta = 0, ms = 0;
        for (uint32_t g = 0; g < kSize; ++g) {
            while (ms + beta < g) {
                ++beta;
                ms += beta;
            }
            d1[g] = static_cast<uint16_t>(beta + ms - g);
            d2[g] = static_cast<uint16_t>(g - ms);
        }
    }
};
inline constexpr PairTable kPairs{};

// High parts of codes [i, end) into blk. The codes that close within the
// bits in hand are taken without a test each; a code longer than those bits
// goes through read_fs.
inline bool fs_codes(Bits &b, uint16_t *blk, uint32_t i, uint32_t end) {
    while (i < end) {
        if (b.n < 40 && !b.refill()) return false;
        const uint64_t mask = ~(~0ull >> b.n);
        const uint32_t avail = static_cast<uint32_t>(std::popcount(b.acc & mask));
        if (avail == 0) [[unlikely]] {
            uint32_t high;
            if (!read_fs(b, high)) return false;
            blk[i++] = static_cast<uint16_t>(high);
            continue;
        }
        const uint32_t stop = end - i < avail ? end : i + avail;
        uint64_t a = b.acc;
        uint32_t used = 0;
        for (; i < stop; ++i) {
            const uint32_t z = static_cast<uint32_t>(std::countl_zero(a));
            a = (a << 1) << z;
            used += z + 1;
            blk[i] = static_cast<uint16_t>(z);
        }
        b.acc = a;
        b.n -= used;
    }
    return true;
}

// Remainders i = s..J-1 of width k, combined with the high parts in hi.
inline bool remainders(Bits &b, const uint16_t *hi, uint16_t *blk, uint32_t s, uint32_t J, uint32_t k) {
    const uint32_t per_refill = 56u / k;
    for (uint32_t i = s; i < J;) {
        if (b.n < 56 && !b.refill()) return false;
        const uint32_t stop = J - i < per_refill ? J : i + per_refill;
        b.n -= (stop - i) * k;
        uint64_t a = b.acc;
        for (; i < stop; ++i) {
            const uint32_t low = static_cast<uint32_t>(a >> (64u - k));
            a <<= k;
            blk[i] = static_cast<uint16_t>((static_cast<uint32_t>(hi[i]) << k) | low);
        }
        b.acc = a;
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VORLIX_FAST_AVX2 1
// For eight fields of width k whose first begins at bit phase of a 16-byte
// window: the byte shuffle that puts bytes c..c+3 (c = offset / 8) of each
// field, most significant first, into its 32-bit lane, and the left shift
// (offset % 8) that brings the field to the top of the lane.
struct LaneCtrl {
    alignas(32) uint8_t ctrl[14][8][32];
    alignas(32) int32_t shift[14][8][8];
    constexpr LaneCtrl() : ctrl(), shift() {
        for (int k = 0; k < 14; ++k)
            for (int ph = 0; ph < 8; ++ph)
                for (int i = 0; i < 8; ++i) {
                    const int offset = ph + i * k;
                    for (int j = 0; j < 4; ++j) ctrl[k][ph][4 * i + j] = static_cast<uint8_t>(offset / 8 + 3 - j);
                    shift[k][ph][i] = offset % 8;
                }
    }
};
inline constexpr LaneCtrl kLaneCtrl{};
// The same, eight remainders per step: the remainders of a block lie
// side by side at a fixed width, so each group of eight sits in one 16-byte
// window that a byte shuffle and per-lane shifts take apart. Falls back to
// the plain reader when the windows would pass the end of the packet.
[[gnu::target("avx2,bmi,bmi2,lzcnt,popcnt")]] inline bool remainders_avx2(
    Bits &b, const uint16_t *hi, uint16_t *blk, uint32_t s, uint32_t J, uint32_t k) {
    const uint32_t m = J - s;
    const uint64_t base = b.consumed();
    const uint64_t first = base >> 3;
    const uint32_t groups = (m + 7) / 8;
    if (first + static_cast<uint64_t>(groups - 1) * k + 16 > b.size) return remainders(b, hi, blk, s, J, k);
    const uint32_t phase = static_cast<uint32_t>(base & 7u);
    const __m256i ctrl = _mm256_load_si256(reinterpret_cast<const __m256i *>(kLaneCtrl.ctrl[k][phase]));
    const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i *>(kLaneCtrl.shift[k][phase]));
    const __m128i drop = _mm_cvtsi32_si128(static_cast<int>(32u - k));
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(k));
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    alignas(16) uint16_t res[8];
    for (uint32_t g = 0; g < groups; ++g) {
        const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.data + first + g * k));
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(window), ctrl);
        const __m256i low = _mm256_srl_epi32(_mm256_sllv_epi32(bytes, shift), drop);
        const __m256i high = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hi + s + 8 * g)));
        const __m256i v = _mm256_and_si256(_mm256_or_si256(_mm256_sll_epi32(high, up), low), low16);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
        if (8 * g + 8 <= m)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(blk + s + 8 * g), _mm256_castsi256_si128(packed));
        else
            _mm_store_si128(reinterpret_cast<__m128i *>(res), _mm256_castsi256_si128(packed));
    }
    for (uint32_t i = m & ~7u; i < m; ++i) blk[s + i] = res[i - (m & ~7u)];  // the last, partial group
    return b.seek(base + static_cast<uint64_t>(m) * k);
}
#endif

#ifdef VORLIX_FAST_AVX2
#define VORLIX_FAST_AVX512 1
#define VORLIX_AVX512_TARGET "avx2,bmi,bmi2,lzcnt,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni"
// GCC 12 sees an uninitialised value inside the intrinsics header's casts
// and permutes; there is none.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Up to sixteen (cnt) codes from the 64 bits at pos, as bytes. Returns the
// bits they take, or 0 when they do not all close there. (Values, not
// references: pos stays in a register.)
[[gnu::target(VORLIX_AVX512_TARGET)]] inline uint32_t sixteen_codes(const Bits &b, uint64_t pos, uint32_t cnt,
                                                                     __m128i &codes) {
    const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                                         43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
                                         23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                         1, 0);
    const __m512i iota_before = _mm512_sub_epi8(iota, _mm512_set1_epi8(1));
    const uint64_t q = pos >> 3;
    if (q + 8 > b.size) return 0;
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

// The first codes from the bits in hand (top n bits of acc), without a load or a
// reversal: the set bits come out last first, and the gaps are put back in
// stream order off the chain; only the end of the codes (one bit deposit
// and a leading-zero count) waits for acc.
[[gnu::target(VORLIX_AVX512_TARGET)]] inline uint32_t sixteen_codes_in_hand(const Bits &b, uint32_t cnt,
                                                                             __m128i &codes) {
    const uint64_t top = b.acc & ~(~0ull >> b.n);  // bit 63 - i: the i-th bit in hand
    const uint32_t pc = static_cast<uint32_t>(std::popcount(top));
    if (pc < cnt) return 0;
    const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44,
                                         43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24,
                                         23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                         1, 0);
    const __m512i at = _mm512_maskz_compress_epi8(top, iota);  // byte l: the l-th set bit from the bottom
    // The set bit above each (64 above the highest): the code of lane l is the gap.
    const __m512i above = _mm512_mask_blend_epi8(1ull << (pc - 1),
                                                 _mm512_permutexvar_epi8(_mm512_add_epi8(iota, _mm512_set1_epi8(1)), at),
                                                 _mm512_set1_epi8(64));
    const __m512i gaps = _mm512_sub_epi8(_mm512_sub_epi8(above, at), _mm512_set1_epi8(1));
    // Code i of the stream is lane pc - 1 - i.
    const __m512i order = _mm512_sub_epi8(_mm512_set1_epi8(static_cast<char>(pc - 1)), iota);
    codes = _mm512_castsi512_si128(_mm512_permutexvar_epi8(order, gaps));
    // Past the cnt-th set bit from the top, which is the (pc - cnt + 1)-th from the bottom.
    return static_cast<uint32_t>(std::countl_zero(_pdep_u64(1ull << (pc - cnt), top))) + 1;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A whole split-sample block, its codes sixteen at a time: with the bit
// order of each byte reversed, the next 64 bits of the packet are a mask in
// stream order, one compress gives the positions of its set bits as bytes,
// and the codes are the gaps between them, so no code waits for the one
// before. False, with b untouched, when a group of sixteen codes does not
// close within its 64 bits (the caller then takes the general path).
// Many: blocks of more than sixteen samples.
template <bool Many>
[[gnu::target(VORLIX_AVX512_TARGET)]] inline bool ksplit_avx512(Bits &b, uint16_t *blk, uint32_t s, uint32_t J,
                                                                 uint32_t k) {
    const uint32_t m = J - s;
    if (m == 0) return false;
    uint64_t pos = b.consumed();
    // The first sixteen stay in a register; later ones wait in memory.
    __m128i codes0;
    const uint32_t cnt0 = m < 16 ? m : 16;
    uint32_t used = sixteen_codes_in_hand(b, cnt0, codes0);
    if (used == 0) used = sixteen_codes(b, pos, cnt0, codes0);
    if (used == 0) return false;
    pos += used;
    alignas(16) uint8_t code_bytes[Many ? 64 : 16];
    if constexpr (Many)
        for (uint32_t done = 16; done < m; done += 16) {
            __m128i codes;
            const uint32_t more = sixteen_codes(b, pos, m - done < 16 ? m - done : 16, codes);
            if (more == 0) return false;
            pos += more;
            _mm_store_si128(reinterpret_cast<__m128i *>(code_bytes + done), codes);
        }
    const uint64_t rpos = pos;
    const uint64_t first = rpos >> 3;
    const uint32_t groups = (m + 7) / 8;
    if (k != 0 && first + static_cast<uint64_t>(groups - 1) * k + 16 > b.size) return false;
    const __m128i drop = _mm_cvtsi32_si128(static_cast<int>(32u - k));
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(k));
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const uint32_t phase = static_cast<uint32_t>(rpos & 7u);
    const __m256i ctrl = _mm256_load_si256(reinterpret_cast<const __m256i *>(kLaneCtrl.ctrl[k][phase]));
    const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i *>(kLaneCtrl.shift[k][phase]));
    for (uint32_t g = 0; g < groups; ++g) {
        __m128i eight = g == 0 ? codes0 : _mm_srli_si128(codes0, 8);
        if constexpr (Many)
            if (g >= 2) eight = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(code_bytes + 8 * g));
        const __m256i high = _mm256_cvtepu8_epi32(eight);
        __m256i v = _mm256_sll_epi32(high, up);
        if (k != 0) {
            const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.data + first + g * k));
            const __m256i bytes = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(window), ctrl);
            v = _mm256_or_si256(v, _mm256_srl_epi32(_mm256_sllv_epi32(bytes, shift), drop));
        }
        v = _mm256_and_si256(v, low16);
        const __m128i packed = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08));
        const uint32_t left = m - 8 * g;
        _mm_mask_storeu_epi16(blk + s + 8 * g, static_cast<__mmask8>(left >= 8 ? 0xFFu : (1u << left) - 1u), packed);
    }
    return b.seek(rpos + static_cast<uint64_t>(m) * k);
}
#endif

template <int Isa>
[[gnu::always_inline]] inline bool ksplit_body(Bits &b, uint16_t *blk, uint32_t s, uint32_t J, uint32_t k) {
#ifdef VORLIX_FAST_AVX512
    if constexpr (Isa == 2)
        if (J <= 16 ? ksplit_avx512<false>(b, blk, s, J, k) : ksplit_avx512<true>(b, blk, s, J, k)) return true;
#endif
    uint16_t hi[64 + 8];
    if (!fs_codes(b, hi, s, J)) return false;
    if (k == 0) {
        for (uint32_t i = s; i < J; ++i) blk[i] = hi[i];
        return true;
    }
#ifdef VORLIX_FAST_AVX2
    if constexpr (Isa >= 1) return remainders_avx2(b, hi, blk, s, J, k);
#endif
    return remainders(b, hi, blk, s, J, k);
}

inline bool nocomp_body(Bits &b, uint16_t *blk, uint32_t s, uint32_t J, uint32_t res) {
    for (uint32_t i = s; i < J; ++i) {
        uint32_t v;
        if (!read_field(b, res, v)) return false;
        blk[i] = static_cast<uint16_t>(v);
    }
    return true;
}

inline bool second_body(Bits &b, uint16_t *blk, uint32_t J) {
    const uint32_t pairs = J / 2u;
    uint16_t codes[32];  // their low 16 bits, as the careful reader keeps them
    if (!fs_codes(b, codes, 0, pairs)) return false;
    for (uint32_t j = 0; j < pairs; ++j) {
        const uint32_t gamma = codes[j];
        if (gamma < PairTable::kSize) [[likely]] {
            blk[2 * j] = kPairs.d1[gamma];
            blk[2 * j + 1] = kPairs.d2[gamma];
        } else {
            uint32_t ms, beta;
            decorrelate_exact(gamma, ms, beta);
            blk[2 * j] = static_cast<uint16_t>(beta + ms - gamma);
            blk[2 * j + 1] = static_cast<uint16_t>(gamma - ms);
        }
    }
    return true;
}

// The loop state that decode_careful takes over.
struct State {
    uint32_t sample_count;
    uint32_t block_counter;
    int32_t ref_index;
    int32_t ref_flag;
};

// The cursor of the careful readers after `bits` bits: bytes are loaded
// lazily, so exactly the bytes touched so far are loaded.
inline Cursor cursor_after(const uint8_t *data, uint64_t bits) {
    Cursor c;
    const uint64_t bytes = (bits + 7u) / 8u;
    c.byte_index = static_cast<int32_t>(bytes);
    c.bits_left = static_cast<uint32_t>(bytes * 8u - bits);
    c.cur_byte = c.bits_left == 0 ? 0 : static_cast<uint8_t>(data[bytes - 1] << (8u - c.bits_left));
    return c;
}

}  // namespace fast

// The body of decode_fast, compiled once per instruction set (fast_loop.cpp).
template <int Isa>
[[gnu::always_inline]] inline void decode_fast_body(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                        uint16_t *refs, decode_params p, fast::State &st, Cursor &cursor) {
    if (p.resolution < 1 || p.resolution > 16 || data_size < 8) return;
    fast::Bits b{data, static_cast<uint64_t>(data_size)};
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t RI = static_cast<uint32_t>(p.ref_interval);
    const uint32_t res = static_cast<uint32_t>(p.resolution);
    const uint32_t cap = static_cast<uint32_t>(capacity);
    uint32_t sc = st.sample_count, counter = st.block_counter;
    int32_t ref_index = st.ref_index, flag = st.ref_flag;
    uint32_t in_interval = counter % RI;  // counter % RI, kept without a division per block
    for (;;) {
        if (sc >= cap || cap - sc < J) break;  // the careful loop ends or cuts the block
        // Where the block begins, to give it back (scalars: the reader stays in registers).
        const uint64_t saved_next = b.next, saved_acc = b.acc;
        const uint32_t saved_n = b.n;
        if (b.n < 21 && !b.refill()) break;
        const uint32_t id = b.take(4);
        const bool with_ref = flag == 1;
        if (id == 0) {
            const uint32_t ext = b.take(1);
            if (with_ref) refs[ref_index] = static_cast<uint16_t>(b.take(res));
            if (ext == 0) {
                uint32_t m;
                if (!fast::read_fs(b, m)) {
                    b.restore(saved_next, saved_acc, saved_n);
                    break;
                }
                const uint32_t blocks = zero_run_blocks(m, sc, p);
                if (blocks == 0) {  // cannot happen with usable parameters
                    b.restore(saved_next, saved_acc, saved_n);
                    break;
                }
                const uint32_t before = sc;
                advance_run(sc, blocks, p, capacity);
                const uint32_t covered = (sc - before) / J;
                if (static_cast<int32_t>(covered) > 0) {
                    counter += covered;
                    in_interval = counter % RI;
                }
            } else {
                if (!fast::second_body(b, mapped + sc, J)) {
                    b.restore(saved_next, saved_acc, saved_n);
                    break;
                }
                sc += J;
                ++counter;
                in_interval = in_interval + 1 == RI ? 0 : in_interval + 1;
            }
        } else {
            if (with_ref) refs[ref_index] = static_cast<uint16_t>(b.take(res));
            const uint32_t s = with_ref ? 1u : 0u;
            const bool ok = id == 15 ? fast::nocomp_body(b, mapped + sc, s, J, res)
                                     : fast::ksplit_body<Isa>(b, mapped + sc, s, J, id - 1);
            if (!ok) {
                b.restore(saved_next, saved_acc, saved_n);
                break;
            }
            sc += J;
            ++counter;
            in_interval = in_interval + 1 == RI ? 0 : in_interval + 1;
        }
        if (with_ref) {
            flag = 0;
            ++ref_index;
        }
        if (in_interval == 0) flag = 1;
    }
    st = fast::State{sc, counter, ref_index, flag};
    cursor = fast::cursor_after(data, b.consumed());
}

// Decodes whole, uncut blocks from the start of the packet as far as it is
// safe, leaving in st and cursor the state from which decode_careful goes on
// (st starts as a fresh packet's state). The caller has checked
// params_usable().
void decode_fast(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped, uint16_t *refs,
                 decode_params p, fast::State &st, Cursor &cursor);

// The same with one build of the loop (0 baseline, 1 AVX2, 2 AVX-512), for
// tests that check every build the processor can run. False when it cannot.
bool decode_fast_build(int build, const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                       uint16_t *refs, decode_params p, fast::State &st, Cursor &cursor);

}  // namespace vorlix
