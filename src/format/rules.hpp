// The rules of a standard stream that follow from a vorlix_format: option
// identifier length, the split-sample k range, sample storage and the n-bit
// range. Shared by the format encoder and decoders; depends on vorlix.h and
// core/block_code.hpp only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/block_code.hpp"
#include "vorlix.h"

namespace vorlix::fmt {

inline constexpr uint32_t kKnownFlags = VORLIX_FMT_SIGNED | VORLIX_FMT_3BYTE | VORLIX_FMT_MSB |
                                        VORLIX_FMT_PREPROCESS | VORLIX_FMT_RESTRICTED |
                                        VORLIX_FMT_PAD_RSI;
inline constexpr uint32_t kMaxRsi = 4096;
// A zero-block run never crosses the end of a 64-block segment (counted from
// the start of its reference sample interval) or of the interval.
inline constexpr uint32_t kSegmentBlocks = 64;

struct Rules {
    uint32_t n;        // bits per sample, 1..32
    uint32_t J;        // samples per block
    uint32_t rsi;      // blocks per reference sample interval
    uint32_t id_len;   // option identifier bits
    int32_t kmax;      // largest k an identifier can name (-1: no split-sample option)
    uint32_t storage;  // bytes per sample in memory
    bool is_signed, msb, preprocess, pad_rsi;
    uint64_t mask;     // 2^n - 1, the largest mapped value
    int64_t xmin, xmax;
    // Signed samples without the preprocessor whose storage unit is wider
    // than n bits: a split-sample code may carry a sign extension (see
    // split_value), up to top, 2^32 - 1 at most; else top is mask.
    bool wide;
    uint64_t top;

    uint32_t id_nocomp() const { return (1u << id_len) - 1u; }
};

// Option identifiers: 3 bits up to 8 bits per sample, 4 up to 16, 5 beyond.
// The restricted set, for n <= 4 only, shortens them to 1 bit (n <= 2) or
// 2 bits (n 3, 4); make_rules passes the flag here only up to 4 bits.
// Identifier values 1 .. 2^len - 2 name split-sample k = value - 1, all
// ones is no compression, 0 the low-entropy options.
inline uint32_t id_length(uint32_t n, bool restricted) {
    if (restricted) return n <= 2 ? 1u : 2u;
    return n <= 8 ? 3u : n <= 16 ? 4u : 5u;
}

inline uint32_t storage_bytes(uint32_t n, bool three_byte) {
    if (n <= 8) return 1;
    if (n <= 16) return 2;
    if (n <= 24 && three_byte) return 3;
    return 4;
}

// Block sizes: the public functions take the standard's 8, 16, 32 and 64;
// the coder itself takes any even size from 2 to 64, as szip's
// pixels_per_block (2..32, even) needs for HDF5 files.
enum class BlockSizes { Standard, AnyEven };

inline bool block_size_usable(int32_t J, BlockSizes sizes) {
    if (sizes == BlockSizes::AnyEven) return J >= 2 && J <= 64 && J % 2 == 0;
    return J == 8 || J == 16 || J == 32 || J == 64;
}

// The restricted flag: the shorter identifiers up to 4 bits; refused at 5
// to 8 bits, where it names no set of options (libaec refuses it there
// too, so no stream has it); above 8 bits accepted and without effect, as
// libaec takes it and ecCodes writes it in GRIB2 options masks (24, 28, 30).
inline bool restricted_usable(int32_t n, uint32_t flags) {
    return (flags & VORLIX_FMT_RESTRICTED) == 0 || n <= 4 || n > 8;
}

// The widest storage unit value a signed n-bit sample can have in memory:
// 8 bits up to 8, 16 up to 16, else 32 (17..24-bit samples take 3 bytes or
// 4, whichever layout the writer used).
inline uint64_t unit_top(uint32_t n) { return n <= 8 ? 0xFFu : n <= 16 ? 0xFFFFu : 0xFFFFFFFFu; }

// The 3-byte flag changes the storage of 17..24-bit samples only; it is
// accepted at every width so that a GRIB2 options mask passes through as is.
inline bool make_rules(const vorlix_format &f, Rules &r, BlockSizes sizes = BlockSizes::Standard) {
    if (f.bits_per_sample < 1 || f.bits_per_sample > 32) return false;
    if (!block_size_usable(f.block_size, sizes)) return false;
    if (f.rsi < 1 || static_cast<uint32_t>(f.rsi) > kMaxRsi) return false;
    if ((f.flags & ~kKnownFlags) != 0) return false;
    if (!restricted_usable(f.bits_per_sample, f.flags)) return false;
    r.n = static_cast<uint32_t>(f.bits_per_sample);
    r.J = static_cast<uint32_t>(f.block_size);
    r.rsi = static_cast<uint32_t>(f.rsi);
    r.id_len = id_length(r.n, (f.flags & VORLIX_FMT_RESTRICTED) != 0 && r.n <= 4);
    r.kmax = static_cast<int32_t>((1u << r.id_len) - 3u);
    r.storage = storage_bytes(r.n, (f.flags & VORLIX_FMT_3BYTE) != 0);
    r.is_signed = (f.flags & VORLIX_FMT_SIGNED) != 0;
    r.msb = (f.flags & VORLIX_FMT_MSB) != 0;
    r.preprocess = (f.flags & VORLIX_FMT_PREPROCESS) != 0;
    r.pad_rsi = (f.flags & VORLIX_FMT_PAD_RSI) != 0;
    r.mask = (uint64_t{1} << r.n) - 1u;
    if (r.is_signed) {
        r.xmin = -(int64_t{1} << (r.n - 1));
        r.xmax = (int64_t{1} << (r.n - 1)) - 1;
    } else {
        r.xmin = 0;
        r.xmax = static_cast<int64_t>(r.mask);
    }
    r.wide = r.is_signed && !r.preprocess && unit_top(r.n) > r.mask;
    r.top = r.wide ? unit_top(r.n) : r.mask;
    return true;
}

// A split-sample code's value v (high part << k | low part) as the n-bit
// field it stands for; false for a value no encoder writes. An n-bit field
// stands for itself. In a wide format (signed, no preprocessor) an encoder
// that codes each sample by its storage unit, as libaec does, writes a
// negative sample sign-extended to the unit: bits n-1 up to the unit's top
// bit all set (n = 30 in 4 bytes: -1 as 0xFFFFFFFF). That value, for units
// of 8, 16, 24 or 32 bits that hold n bits, stands for its low n bits;
// every other value past n bits is a fault, as in every other format.
inline bool split_value(uint64_t v, const Rules &r, uint64_t &field) {
    field = v;
    if (v <= r.mask) return true;
    if (!r.wide || v > r.top) return false;
    const uint64_t above = v >> (r.n - 1);  // bit n-1 and the bits over it
    const bool unit24 = r.n > 16 && r.n < 24 && above == (uint64_t{1} << (25 - r.n)) - 1;
    if (above != r.top >> (r.n - 1) && !unit24) return false;
    field = v & r.mask;
    return true;
}

// Blocks from block b of an interval to the end of its segment or interval:
// what the remainder-of-segment code covers.
inline uint32_t remainder_of_segment(uint32_t b, uint32_t rsi) {
    return vorlix::remainder_of_segment(b, rsi, kSegmentBlocks);
}

// The inverse of the prediction error mapper: the sample from its mapped
// residual delta (at most xmax - xmin) and its prediction p. With
// theta = min(p - xmin, xmax - p), residuals within theta either way were
// folded to 2d (above p) and 2|d| - 1 (below); a larger one can only lie on
// the side away from the nearer end, and was mapped to theta + |d|.
inline int64_t unmap_residual(uint64_t delta, int64_t p, int64_t xmin, int64_t xmax) {
    const int64_t below = p - xmin, above = xmax - p;
    const int64_t theta = below < above ? below : above;
    const int64_t dv = static_cast<int64_t>(delta);
    if (dv <= 2 * theta) return (dv & 1) ? p - (dv + 1) / 2 : p + dv / 2;
    return below < above ? p + (dv - theta) : p - (dv - theta);
}

// An n-bit two's complement field as a signed value.
inline int64_t sign_extend(uint64_t field, uint32_t n) {
    const uint64_t sign = uint64_t{1} << (n - 1);
    return static_cast<int64_t>((field ^ sign) - sign);
}

// Samples in memory: n <= 8 one byte, <= 16 two, 17..24 three with the 3-byte
// flag, else four; signed values sign-extended in their unit.
inline int64_t load_sample(const uint8_t *p, const Rules &r) {
    uint64_t u = 0;
    if (r.msb)
        for (uint32_t i = 0; i < r.storage; ++i) u = u << 8 | p[i];
    else
        for (uint32_t i = r.storage; i-- > 0;) u = u << 8 | p[i];
    if (!r.is_signed) return static_cast<int64_t>(u);
    return sign_extend(u, 8 * r.storage);
}

inline void store_sample(uint8_t *p, int64_t x, const Rules &r) {
    const uint64_t u = static_cast<uint64_t>(x);
    if (r.msb)
        for (uint32_t i = 0; i < r.storage; ++i) p[i] = static_cast<uint8_t>(u >> (8 * (r.storage - 1 - i)));
    else
        for (uint32_t i = 0; i < r.storage; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace vorlix::fmt
