// The fast walk's bit buffer (core/walk.hpp) and the portable readers on it. Every reader
// returns false, having taken nothing it cannot give back, when what it
// needs could reach past the bytes that can be loaded: the caller then
// restores the buffer to the start of the block and gives the block to the
// careful reader. The readers never fail otherwise.
//
// Two kinds of buffer (Edge): a packet's stops a load that would pass its
// end, so that the careful loop takes over with bytes still to read, exactly
// as the host's readers would; a standard stream's reads zero bytes past the
// end (up to kLoadBytes of them), so that the fast loop runs to the very end
// and gives back only the block that the bits really do not hold.
//
// The readers are templates over the buffer and over the element types they
// write: the packet dialect keeps 16-bit residuals, standard streams keep 16
// or 32 bits by their width.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/block_code.hpp"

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

enum class Edge {
    Stop,   // no load reaches past the end
    Zeros,  // past the end lie kLoadBytes zero bytes
};

// Bits of the data, most significant first. The top n bits of acc are the
// next unread bits; the bits below them are further data bits or zeros.
// n never exceeds 63.
template <Edge E>
struct BitBuffer {
    const uint8_t *data;
    uint64_t size;      // length in bytes
    uint64_t next = 0;  // next byte that is not yet in acc
    uint64_t acc = 0;
    uint32_t n = 0;

    // Tops acc up to at least kRefillBits bits; false when fewer than
    // kLoadBytes bytes remain (Stop), or when the zeros past the end are
    // used up (Zeros). Bytes partly in acc are loaded again; their bits are
    // the same.
    bool refill() {
        if constexpr (E == Edge::Stop) {
            if (next + kLoadBytes > size) return false;
            acc |= load_be64(data + next) >> n;
        } else {
            uint64_t word;
            if (next + kLoadBytes <= size) word = load_be64(data + next);
            else if (!load_near_end(next, word)) return false;
            acc |= word >> n;
        }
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
    // Continues at bit pos; false where refill would fail.
    bool seek(uint64_t pos) {
        const uint64_t q = pos >> 3;
        uint64_t word;
        if constexpr (E == Edge::Stop) {
            if (q + kLoadBytes > size) return false;
            word = load_be64(data + q);
        } else {
            if (q + kLoadBytes <= size) word = load_be64(data + q);
            else if (!load_near_end(q, word)) return false;
        }
        // All the loaded bits count, at most 63 of them.
        const uint32_t f = static_cast<uint32_t>(pos & 7u);
        acc = word << f;
        next = q + kLoadBytes - (f == 0);
        n = 64u - f - ((f == 0) << 3);
        return true;
    }

  private:
    // The eight bytes from byte q near the end, those past it as zeros;
    // false when they are used up.
    [[gnu::noinline]] bool load_near_end(uint64_t q, uint64_t &word) const {
        if (q >= size + kLoadBytes) return false;
        uint8_t bytes[kLoadBytes] = {};
        if (q < size) std::memcpy(bytes, data + q, static_cast<size_t>(size - q));
        word = load_be64(bytes);
        return true;
    }
};

using StreamBits = BitBuffer<Edge::Zeros>;

// Bits in hand below which a code read refills first: a code of fewer zeros
// closes within them without the slow path (tuning; any value up to
// kRefillBits is correct).
inline constexpr uint32_t kCodeBits = 32;
static_assert(can_consume(kCodeBits));

// A fundamental-sequence code. False when the code runs past what can be
// loaded (or is absurdly long); the caller then gives the block back.
template <class B>
inline bool read_fs(B &b, uint32_t &value) {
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
template <class B>
inline bool read_field(B &b, uint32_t w, uint32_t &value) {
    if (b.n < w && !b.refill()) return false;
    value = b.take(w);
    return true;
}

// Second-extension pairs for small code values, which are the common ones.
struct PairTable {
    static constexpr uint32_t kSize = 2048;
    static constexpr uint32_t kLargest = 63;  // the largest value of a pair in the table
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
static_assert(kPairs.d1[PairTable::kSize - 1] + kPairs.d2[PairTable::kSize - 1] <= PairTable::kLargest);

// The pairs of the second extension's codes below 64 (every code that the
// vector kernels take from 64 bits), one table of 64 bytes per value of the pair.
struct SmallPairs {
    alignas(64) uint8_t first[64];
    alignas(64) uint8_t second[64];
    constexpr SmallPairs() : first(), second() {
        for (uint32_t g = 0; g < 64; ++g) {
            first[g] = static_cast<uint8_t>(kPairs.d1[g]);
            second[g] = static_cast<uint8_t>(kPairs.d2[g]);
        }
    }
};
inline constexpr SmallPairs kSmallPairs{};
inline constexpr uint32_t kSmallPairLargest = 10;  // the largest value of a pair with a code below 64
static_assert(kSmallPairs.first[63] + kSmallPairs.second[63] <= kSmallPairLargest);

// Bits in hand below which a batch of codes refills first (tuning, as kCodeBits).
inline constexpr uint32_t kBatchBits = 40;
static_assert(can_consume(kBatchBits));

// Codes [i, end) into blk (as their low bits, for a narrower H), and every
// code ORed into seen, so that a caller can bound them all at once. The
// codes that close within the bits in hand are taken without a test each; a
// code longer than those bits goes through read_fs. Inlined into every
// variant's walk (src/CMakeLists.txt says how; tests/unit/variant_code.py
// checks): an out-of-line copy is built for plain x86-64 (popcount through
// libgcc, lzcnt as bsr), which costs a vector walk three times as much a code.
template <class B, class H>
inline bool fs_codes(B &b, H *blk, uint32_t i, uint32_t end, uint32_t &seen) {
    while (i < end) {
        if (b.n < kBatchBits && !b.refill()) return false;
        const uint64_t mask = ~(~0ull >> b.n);
        const uint32_t avail = static_cast<uint32_t>(std::popcount(b.acc & mask));
        if (avail == 0) [[unlikely]] {
            uint32_t high;
            if (!read_fs(b, high)) return false;
            seen |= high;
            blk[i++] = static_cast<H>(high);
            continue;
        }
        const uint32_t stop = end - i < avail ? end : i + avail;
        uint64_t a = b.acc;
        uint32_t used = 0;
        for (; i < stop; ++i) {
            const uint32_t z = static_cast<uint32_t>(std::countl_zero(a));
            a = (a << 1) << z;
            used += z + 1;
            seen |= z;
            blk[i] = static_cast<H>(z);
        }
        b.acc = a;
        b.n -= used;
    }
    return true;
}

// The largest split-sample k of 4-bit identifiers (the packet dialect's,
// and standard streams' of 9 to 16 bits): the narrow roads take up to it.
inline constexpr uint32_t kMaxK = 13;
static_assert(can_consume(kMaxK));

// Remainders i = s..J-1 of width k (1 to kRefillBits), combined with the
// high parts in hi.
template <class B, class H, class M>
inline bool remainders(B &b, const H *hi, M *blk, uint32_t s, uint32_t J, uint32_t k) {
    const uint32_t per_refill = kRefillBits / k;
    for (uint32_t i = s; i < J;) {
        if (b.n < kRefillBits && !b.refill()) return false;
        const uint32_t stop = J - i < per_refill ? J : i + per_refill;
        b.n -= (stop - i) * k;
        uint64_t a = b.acc;
        for (; i < stop; ++i) {
            const uint32_t low = static_cast<uint32_t>(a >> (64u - k));
            a <<= k;
            blk[i] = static_cast<M>((static_cast<uint32_t>(hi[i]) << k) | low);
        }
        b.acc = a;
    }
    return true;
}

// Fields of `width` bits (1 to kMaxFieldBits) side by side from the buffer's
// position: field i at i * width, each from one load, so that no field waits
// for the one before. Field i goes to blk[s + i] as (hi[s + i] << width) |
// field (hi null: the field alone). Falls back to one field at a time where
// a load would pass the end.
template <class B, class H, class M>
inline bool side_by_side(B &b, const H *hi, M *blk, uint32_t s, uint32_t J, uint32_t width) {
    const uint64_t base = b.consumed();
    const uint32_t m = J - s;
    if (m == 0) return true;
    // (7 + 32 bits from any byte fit one 64-bit load.)
    static_assert(7 + kMaxFieldBits <= 64);
    const uint64_t last = (base + static_cast<uint64_t>(m - 1) * width) >> 3;
    if (last + kLoadBytes > b.size) {
        if (hi) return remainders(b, hi, blk, s, J, width);
        for (uint32_t i = s; i < J; ++i) {
            uint32_t v;
            if (!read_field(b, width, v)) return false;
            blk[i] = static_cast<M>(v);
        }
        return true;
    }
    const uint32_t drop = 64u - width;
    for (uint32_t i = 0; i < m; ++i) {
        const uint64_t at = base + static_cast<uint64_t>(i) * width;
        const uint32_t v = static_cast<uint32_t>((load_be64(b.data + (at >> 3)) << (at & 7u)) >> drop);
        blk[s + i] = static_cast<M>(hi ? (static_cast<uint32_t>(hi[s + i]) << width) | v : v);
    }
    return b.seek(base + static_cast<uint64_t>(m) * width);
}

// A no-compression body: samples s..J-1 of width res (1 to kMaxFieldBits).
template <class B, class M>
inline bool nocomp_body(B &b, M *blk, uint32_t s, uint32_t J, uint32_t res) {
    for (uint32_t i = s; i < J; ++i) {
        uint32_t v;
        if (!read_field(b, res, v)) return false;
        blk[i] = static_cast<M>(v);
    }
    return true;
}

// A second-extension body: J / 2 pair codes, each held as a C (the packet
// dialect keeps their low 16 bits, as its careful reader does). Checked:
// false when a value of a pair exceeds limit.
template <bool Checked, class C, class B, class M>
inline bool second_body(B &b, M *blk, uint32_t J, uint32_t limit) {
    const uint32_t pairs = J / 2u;
    C codes[kMaxBlockSize / 2];
    uint32_t seen = 0;
    if (!fs_codes(b, codes, 0, pairs, seen)) return false;
    uint32_t over = 0;  // Checked: any value above limit
    for (uint32_t j = 0; j < pairs; ++j) {
        const uint32_t gamma = codes[j];
        uint32_t first, second;
        if (gamma < PairTable::kSize) [[likely]] {
            first = kPairs.d1[gamma];
            second = kPairs.d2[gamma];
        } else {
            uint32_t ms, beta;
            decorrelate_exact(gamma, ms, beta);
            first = beta + ms - gamma;
            second = gamma - ms;
        }
        if constexpr (Checked) over |= static_cast<uint32_t>(first > limit) | static_cast<uint32_t>(second > limit);
        blk[2 * j] = static_cast<M>(first);
        blk[2 * j + 1] = static_cast<M>(second);
    }
    return over == 0;
}

}  // namespace vorlix::fast
