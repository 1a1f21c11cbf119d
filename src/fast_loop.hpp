// The fast packet loop: the same packet walk as decode_careful, reading from a
// 64-bit bit buffer that is refilled a word at a time. It runs only while the
// packet's bytes hold everything a block reads, so it never meets exhaustion;
// near the end (or on anything unusual) it stops at a block boundary with the
// exact cursor the careful readers would have, and decode_careful finishes.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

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

inline bool ksplit_body(Bits &b, uint16_t *blk, uint32_t s, uint32_t J, uint32_t k) {
    for (uint32_t i = s; i < J; ++i) {
        uint32_t high;
        if (!read_fs(b, high)) return false;
        blk[i] = static_cast<uint16_t>(high);
    }
    if (k == 0) return true;
    for (uint32_t i = s; i < J; ++i) {
        if (b.n < k && !b.refill()) return false;
        blk[i] = static_cast<uint16_t>((static_cast<uint32_t>(blk[i]) << k) | b.take(k));
    }
    return true;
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
    for (uint32_t j = 0; j < pairs; ++j) {
        uint32_t code;
        if (!read_fs(b, code)) return false;
        const uint32_t gamma = code & 0xFFFFu;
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

// Decodes whole, uncut blocks from the start of the packet as far as it is
// safe, leaving in st and cursor the state from which decode_careful goes on
// (st starts as a fresh packet's state). The caller has checked
// params_usable().
inline void decode_fast(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                        uint16_t *refs, decode_params p, fast::State &st, Cursor &cursor) {
    if (p.resolution < 1 || p.resolution > 16 || data_size < 8) return;
    fast::Bits b{data, static_cast<uint64_t>(data_size)};
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t RI = static_cast<uint32_t>(p.ref_interval);
    const uint32_t res = static_cast<uint32_t>(p.resolution);
    const uint32_t cap = static_cast<uint32_t>(capacity);
    uint32_t sc = st.sample_count, counter = st.block_counter;
    int32_t ref_index = st.ref_index, flag = st.ref_flag;
    for (;;) {
        if (sc >= cap || cap - sc < J) break;  // the careful loop ends or cuts the block
        const fast::Bits saved = b;
        if (b.n < 21 && !b.refill()) break;
        const uint32_t id = b.take(4);
        const bool with_ref = flag == 1;
        if (id == 0) {
            const uint32_t ext = b.take(1);
            if (with_ref) refs[ref_index] = static_cast<uint16_t>(b.take(res));
            if (ext == 0) {
                uint32_t m;
                if (!fast::read_fs(b, m)) {
                    b = saved;
                    break;
                }
                const uint32_t blocks = zero_run_blocks(m, sc, p);
                if (blocks == 0) {  // cannot happen with usable parameters
                    b = saved;
                    break;
                }
                const uint32_t before = sc;
                advance_run(sc, blocks, p, capacity);
                const uint32_t covered = (sc - before) / J;
                if (static_cast<int32_t>(covered) > 0) counter += covered;
            } else {
                if (!fast::second_body(b, mapped + sc, J)) {
                    b = saved;
                    break;
                }
                sc += J;
                ++counter;
            }
        } else {
            if (with_ref) refs[ref_index] = static_cast<uint16_t>(b.take(res));
            const uint32_t s = with_ref ? 1u : 0u;
            const bool ok = id == 15 ? fast::nocomp_body(b, mapped + sc, s, J, res)
                                     : fast::ksplit_body(b, mapped + sc, s, J, id - 1);
            if (!ok) {
                b = saved;
                break;
            }
            sc += J;
            ++counter;
        }
        if (with_ref) {
            flag = 0;
            ++ref_index;
        }
        if (counter % RI == 0) flag = 1;
    }
    st = fast::State{sc, counter, ref_index, flag};
    cursor = fast::cursor_after(data, b.consumed());
}

}  // namespace vorlix
