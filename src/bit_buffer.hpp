// The fast loop's bit buffer and the portable readers on it. Every reader
// returns false, having taken nothing it cannot give back, when what it
// needs could reach past the bytes that can be loaded safely: the caller
// then restores the buffer to the start of the block and hands the block to
// the careful loop. The readers never fail otherwise.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "bitstream.hpp"
#include "blocks.hpp"
#include "usable.hpp"

namespace vorlix::fast {

// Bytes one load takes; a load never starts closer than this to the end.
inline constexpr uint32_t kLoadBytes = 8;
// Bits a refill leaves in hand at least: a load tops the buffer up to 56 to
// 63 bits, a whole number of bytes more than it held (the `n |= 56` below
// relies on 56 being all the bits of 63 above the lowest three).
inline constexpr uint32_t kRefillBits = 8 * (kLoadBytes - 1);
static_assert(kRefillBits == 56 && (63u & ~7u) == kRefillBits);

// Whether a reader may take `bits` bits after one refill without testing again.
constexpr bool can_consume(uint32_t bits) { return bits <= kRefillBits; }

// A fixed-width field is at most 32 bits (the readers return 32-bit values).
inline constexpr uint32_t kMaxFieldBits = 32;
static_assert(can_consume(kMaxFieldBits));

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

    // Tops acc up to at least kRefillBits bits; false when fewer than
    // kLoadBytes bytes remain. Bytes partly in acc are loaded again; their
    // bits are the same.
    bool refill() {
        if (next + kLoadBytes > size) return false;
        acc |= load_be64(data + next) >> n;
        next += (63u - n) >> 3;
        n |= kRefillBits;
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
    // Continues at bit pos; false when fewer than kLoadBytes bytes remain from there.
    bool seek(uint64_t pos) {
        const uint64_t q = pos >> 3;
        if (q + kLoadBytes > size) return false;
        // All the loaded bits count, at most 63 of them.
        const uint32_t f = static_cast<uint32_t>(pos & 7u);
        acc = load_be64(data + q) << f;
        next = q + kLoadBytes - (f == 0);
        n = 64u - f - ((f == 0) << 3);
        return true;
    }
};

// Bits in hand below which a code read refills first: a code of fewer zeros
// closes within them without the slow path (tuning; any value up to
// kRefillBits is correct).
inline constexpr uint32_t kCodeBits = 32;
static_assert(can_consume(kCodeBits));

// A fundamental-sequence code. False when the code runs past what can be
// loaded safely (or is absurdly long); the caller then gives the block back.
inline bool read_fs(Bits &b, uint32_t &value) {
    if (b.n < kCodeBits && !b.refill()) return false;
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

// A fixed-width field of 1 to kMaxFieldBits bits.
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

// Bits in hand below which a batch of codes refills first (tuning, as kCodeBits).
inline constexpr uint32_t kBatchBits = 40;
static_assert(can_consume(kBatchBits));

// High parts of codes [i, end) into blk. The codes that close within the
// bits in hand are taken without a test each; a code longer than those bits
// goes through read_fs.
inline bool fs_codes(Bits &b, uint16_t *blk, uint32_t i, uint32_t end) {
    while (i < end) {
        if (b.n < kBatchBits && !b.refill()) return false;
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

// The largest split-sample k; remainders of that width come out of one refill.
inline constexpr uint32_t kMaxK = 13;
static_assert(can_consume(kMaxK));

// Remainders i = s..J-1 of width k (1 to kMaxK), combined with the high parts in hi.
inline bool remainders(Bits &b, const uint16_t *hi, uint16_t *blk, uint32_t s, uint32_t J, uint32_t k) {
    const uint32_t per_refill = kRefillBits / k;
    for (uint32_t i = s; i < J;) {
        if (b.n < kRefillBits && !b.refill()) return false;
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

// A no-compression body: samples s..J-1 of width res (1 to kMaxFieldBits).
inline bool nocomp_body(Bits &b, uint16_t *blk, uint32_t s, uint32_t J, uint32_t res) {
    for (uint32_t i = s; i < J; ++i) {
        uint32_t v;
        if (!read_field(b, res, v)) return false;
        blk[i] = static_cast<uint16_t>(v);
    }
    return true;
}

// A second-extension body: J / 2 pair codes.
inline bool second_body(Bits &b, uint16_t *blk, uint32_t J) {
    const uint32_t pairs = J / 2u;
    uint16_t codes[kMaxBlockSize / 2];  // their low 16 bits, as the careful reader keeps them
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

}  // namespace vorlix::fast
