// The format encoder: samples of any width to a standard stream, the option
// of fewest bits for every block. Quiet and allocation-free.
//
// One pass, block by block. Samples are moved into an unsigned offset
// domain (signed ones shifted by 2^(n-1)), where the prediction error mapper
// reads the same for both; the mapped residuals of a block then give the
// exact cost of every option from a few sums. All-zero blocks gather into
// runs, which end at every 64-block segment and interval boundary; a run
// that reaches such a boundary, or the end of the data, takes the
// remainder-of-segment code when that is shorter.
//
// The per-block arithmetic runs on four 32-bit lanes (GCC/Clang vector
// extensions, which need no instruction-set flags).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/bit_writer.hpp"
#include "format/rules.hpp"
#include "format/stream.hpp"
#include "vorlix.h"

namespace vorlix::fmt {
namespace {

typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint16_t u16x4 __attribute__((vector_size(8)));
typedef uint8_t u8x4 __attribute__((vector_size(4)));

VORLIX_HOT_INLINE u32x4 load4(const uint32_t *p) {
    u32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

VORLIX_HOT_INLINE uint64_t lanes_sum(u32x4 v) {
    uint64_t s = 0;
    for (int i = 0; i < 4; ++i) s += v[i];
    return s;
}

struct Coder {
    Rules r{};
    int32_t kcap;   // largest useful k: k >= n - 1 never beats no compression
    uint32_t half;  // 2^(n-1): the offset of signed samples
};

Coder make_coder(const Rules &r) {
    Coder c{r, 0, 1u << (r.n - 1)};
    const int32_t useful = static_cast<int32_t>(r.n) - 2;
    c.kcap = r.kmax < useful ? r.kmax : useful;
    return c;
}

// ---- Samples in, offset domain out ---------------------------------------

template <uint32_t S, bool Msb>
VORLIX_HOT_INLINE uint32_t load_raw(const uint8_t *p) {
    if constexpr (S == 1) {
        return p[0];
    } else if constexpr (S == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        if constexpr (Msb == (std::endian::native == std::endian::little)) v = __builtin_bswap16(v);
        return v;
    } else if constexpr (S == 3) {
        return Msb ? (uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2])
                   : (uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        if constexpr (Msb == (std::endian::native == std::endian::little)) v = __builtin_bswap32(v);
        return v;
    }
}

// The sample as an offset from xmin; a value outside the n-bit range leaves
// bits above n set (the caller collects them).
template <uint32_t S, bool Signed>
VORLIX_HOT_INLINE uint32_t to_offset(uint32_t raw, uint32_t half) {
    if constexpr (!Signed) {
        return raw;
    } else {
        constexpr uint32_t shift = 32 - 8 * S;
        const int32_t x = static_cast<int32_t>(raw << shift) >> shift;
        return static_cast<uint32_t>(x) + half;
    }
}

// Four samples from memory into the offset domain.
template <uint32_t S, bool Msb, bool Signed>
VORLIX_HOT_INLINE u32x4 load_samples(const uint8_t *p, uint32_t half) {
    constexpr bool swap = Msb == (std::endian::native == std::endian::little);
    u32x4 v;
    if constexpr (S == 1) {
        u8x4 b;
        std::memcpy(&b, p, 4);
        v = __builtin_convertvector(b, u32x4);
    } else if constexpr (S == 2) {
        u16x4 h;
        std::memcpy(&h, p, 8);
        if constexpr (swap) h = (h << 8) | (h >> 8);
        v = __builtin_convertvector(h, u32x4);
    } else if constexpr (S == 3) {
        v = u32x4{load_raw<3, Msb>(p), load_raw<3, Msb>(p + 3), load_raw<3, Msb>(p + 6), load_raw<3, Msb>(p + 9)};
    } else {
        std::memcpy(&v, p, 16);
        if constexpr (swap) v = (v << 24) | ((v << 8) & 0xFF0000u) | ((v >> 8) & 0xFF00u) | (v >> 24);
    }
    if constexpr (Signed) {
        constexpr uint32_t shift = 32 - 8 * S;
        v = reinterpret_cast<u32x4>(reinterpret_cast<i32x4>(v << shift) >> shift) + half;
    }
    return v;
}

// The mapper in the offset domain (xmin 0, xmax mask), four at a time, in
// unsigned 32-bit lanes: |x - p|, theta and the folded value all fit there
// at every width up to 32.
VORLIX_HOT_INLINE u32x4 map4(u32x4 x, u32x4 p, uint32_t mask) {
    const u32x4 up = mask - p;
    const u32x4 lower = reinterpret_cast<u32x4>(p < up);
    const u32x4 theta = (p & lower) | (up & ~lower);  // min(p, mask - p)
    const u32x4 below = reinterpret_cast<u32x4>(x < p);
    const u32x4 ad = ((p - x) & below) | ((x - p) & ~below);
    const u32x4 inside = reinterpret_cast<u32x4>(ad <= theta);
    const u32x4 folded = ad + ad + below;  // 2|d|, or 2|d| - 1 below the prediction
    return (folded & inside) | ((theta + ad) & ~inside);
}

// ---- Option choice ----------------------------------------------------------

enum class Kind { Split, NoComp, Second };

struct Choice {
    Kind kind;
    uint32_t k;     // split-sample only
    uint64_t bits;  // identifier and body, reference sample excluded
};

// Sum of d >> k over a block (d[0] = 0 at a reference position), exact:
// a lane adds sixteen values, so values of more than 27 bits are summed in
// two 16-bit halves.
VORLIX_HOT_INLINE uint64_t shifted_sum(const uint32_t *d, uint32_t J, uint32_t k, bool narrow) {
    u32x4 lo = {};
    if (narrow) {
        for (uint32_t i = 0; i < J; i += 4) lo += load4(d + i) >> k;
        return lanes_sum(lo);
    }
    u32x4 hi = {};
    for (uint32_t i = 0; i < J; i += 4) {
        const u32x4 v = load4(d + i) >> k;
        lo += v & 0xFFFFu;
        hi += v >> 16;
    }
    return (lanes_sum(hi) << 16) + lanes_sum(lo);
}

inline uint64_t pair_code(uint64_t a, uint64_t b) { return (a + b) * (a + b + 1) / 2 + b; }

// d: J mapped residuals, d[0] = 0 at a reference position; s = 1 there
// (split-sample and no compression skip it, the second extension pairs it).
Choice choose(const uint32_t *d, uint32_t s, uint64_t sum, const Coder &c) {
    const Rules &r = c.r;
    const uint32_t ns = r.J - s;
    Choice best{Kind::NoComp, 0, r.id_len + static_cast<uint64_t>(ns) * r.n};
    // floor(log2(v / ns)) for v >= ns, without a division; 0 below.
    auto log2_ratio = [ns](uint64_t v) {
        if (v < ns) return 0;
        int32_t k = std::countl_zero(static_cast<uint64_t>(ns)) - std::countl_zero(v);
        if ((static_cast<uint64_t>(ns) << k) > v) --k;
        return k;
    };
    // Without a pass over the block: floor(d / 2^k) >= (d + 1) / 2^k - 1
    // bounds the split-sample cost from below by ns k + (sum + ns) / 2^k,
    // whose least (over the k allowed) no compression may already match,
    // as it does on noise.
    bool split_may_win = c.kcap >= 0;
    if (split_may_win) {
        int32_t kb = log2_ratio(sum + ns);
        if (kb > c.kcap) kb = c.kcap;
        const uint64_t nocomp_body = static_cast<uint64_t>(ns) * r.n;
        split_may_win = ((static_cast<uint64_t>(ns) * static_cast<uint64_t>(kb)) << kb) + sum + ns <
                        (nocomp_body << kb);
    }
    if (split_may_win) {
        // The split-sample cost ns (k + 1) + sum(d >> k) is convex in k: from
        // the estimate floor(log2(mean)) walk to the lowest k of least cost.
        int32_t k = log2_ratio(sum);
        if (k > c.kcap) k = c.kcap;
        auto cost = [&](int32_t kk) {
            const uint64_t body =
                kk == 0 ? sum : shifted_sum(d, r.J, static_cast<uint32_t>(kk), r.n - static_cast<uint32_t>(kk) <= 27);
            return static_cast<uint64_t>(ns) * static_cast<uint64_t>(kk + 1) + body;
        };
        uint64_t at = cost(k);
        bool moved = false;
        while (k > 0) {
            const uint64_t below = cost(k - 1);
            if (below > at) break;
            at = below;
            --k;
            moved = true;
        }
        while (!moved && k < c.kcap) {
            const uint64_t above = cost(k + 1);
            if (above >= at) break;
            at = above;
            ++k;
        }
        if (r.id_len + at < best.bits) best = {Kind::Split, static_cast<uint32_t>(k), r.id_len + at};
    }
    // A pair code is at least the pair's sum: a bound before any code is formed
    // (and one that keeps the codes far from overflow).
    if (r.id_len + 1 + sum + r.J / 2 < best.bits) {
        uint64_t bits = r.id_len + 1;
        for (uint32_t i = 0; i < r.J; i += 2) bits += pair_code(d[i], d[i + 1]) + 1;
        if (bits < best.bits) best = {Kind::Second, 0, bits};
    }
    return best;
}

// Fundamental-sequence codes of v[i] >> k, gathered into words of up to 56
// bits before they go out.
VORLIX_HOT_INLINE void fs_codes(BitStream &w, const uint32_t *v, uint32_t count, uint32_t k) {
    uint64_t word = 0;
    unsigned len = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t q = v[i] >> k;
        if (len + q + 1 > 56) {
            w.put(word, len);
            word = 0;
            len = 0;
            if (q >= 56) {
                w.fs(q);
                continue;
            }
        }
        word = word << (q + 1) | 1u;
        len += static_cast<unsigned>(q) + 1;
    }
    w.put(word, len);
}

VORLIX_HOT_INLINE void emit_block(BitStream &w, const Choice &ch, const uint32_t *d, uint32_t s, bool ref,
                                  uint32_t ref_field, const Rules &r) {
    switch (ch.kind) {
    case Kind::Second:
        w.put(0, r.id_len);
        w.put(1, 1);
        if (ref) w.put(ref_field, r.n);
        for (uint32_t i = 0; i < r.J; i += 2) w.fs(pair_code(d[i], d[i + 1]));
        return;
    case Kind::NoComp:
        w.put(r.id_nocomp(), r.id_len);
        if (ref) w.put(ref_field, r.n);
        w.fields(d + s, r.J - s, r.n);
        return;
    case Kind::Split: {
        const uint32_t k = ch.k;
        w.put(k + 1, r.id_len);
        if (ref) w.put(ref_field, r.n);
        fs_codes(w, d + s, r.J - s, k);
        if (k > 0) {
            alignas(32) uint32_t lows[64];
            const uint32_t low = (1u << k) - 1;
            for (uint32_t i = 0; i < r.J; i += 4) {
                const u32x4 v = load4(d + i) & low;
                std::memcpy(lows + i, &v, sizeof v);
            }
            w.fields(lows + s, r.J - s, k);
        }
        return;
    }
    }
}

// ---- Zero-block runs ----------------------------------------------------------

struct Run {
    uint32_t blocks = 0;  // 0: none pending
    bool ref = false;     // its first block carries the reference sample
    uint32_t ref_field = 0;
};

// ros: the run reaches the end of its segment or interval, or of the data,
// so the remainder-of-segment code covers it.
VORLIX_HOT_INLINE void flush_run(BitStream &w, Run &run, bool ros, const Rules &r) {
    if (run.blocks == 0) return;
    uint64_t m;
    if (run.blocks <= 4)
        m = run.blocks - 1;  // 1..4 bits
    else
        m = ros ? 4 : run.blocks;  // 5 bits against blocks + 1
    w.put(0, r.id_len);
    w.put(0, 1);
    if (run.ref) w.put(run.ref_field, r.n);
    w.fs(m);
    run.blocks = 0;
}

// ---- The stream ------------------------------------------------------------

struct Outcome {
    uint32_t bad;   // bits above n of any sample
    size_t size;    // bytes of the stream, also beyond the capacity
    uint64_t bits;  // the stream's bits, before the zero fill
    bool overflow;
};

// interval_bits (may be null): the bit offset of every interval's start.
template <uint32_t S, bool Msb, bool Signed, bool Pre>
Outcome encode_stream(const uint8_t *in, size_t count, const Coder &c, uint8_t *out, size_t capacity,
                      uint64_t *interval_bits, Lead lead) {
    const Rules &r = c.r;
    const uint32_t J = r.J;
    // The block's lanes, four at a time: a block size that is no multiple
    // of four (the even sizes szip takes) is filled like a last block.
    const uint32_t lanes = (J + 3) & ~3u;
    const uint32_t mask = static_cast<uint32_t>(r.mask);
    ByteSink sink(out, capacity);
    BitStream w;
    w.acc = lead.bits ? lead.byte >> (8 - lead.bits) : 0;
    w.cnt = lead.bits;
    alignas(16) uint32_t d[64];            // the block's mapped residuals
    alignas(16) uint8_t tail[64 * 4 + 16];  // a block to fill
    u32x4 high = {};                        // any bit above n of any sample
    uint32_t prev = 0;
    size_t pos = 0;
    while (pos < count) {
        if (interval_bits) *interval_bits++ = sink.bits(w);
        Run run;
        for (uint32_t b = 0; b < r.rsi && pos < count; ++b) {
            const uint32_t avail = count - pos < J ? static_cast<uint32_t>(count - pos) : J;
            const uint8_t *src = in + pos * S;
            pos += avail;
            if (avail < lanes) {
                // Filled so that the residuals past the data are 0, the
                // cheapest fill for every option: the last sample repeated,
                // or raw zeros.
                std::memcpy(tail, src, size_t{avail} * S);
                for (uint32_t i = avail; i < lanes; ++i) {
                    if (Pre) std::memcpy(tail + i * S, src + (avail - 1) * S, S);
                    else std::memset(tail + i * S, 0, S);
                }
                src = tail;
            }
            const bool ref = Pre && b == 0;
            const uint32_t s = ref ? 1 : 0;
            uint32_t ref_field = 0;
            if (ref) {
                prev = to_offset<S, Signed>(load_raw<S, Msb>(src), c.half) & mask;
                ref_field = Signed ? (prev ^ c.half) & mask : prev;
            }
            // The prediction of each sample is the one before it; at a
            // reference sample the prediction is the sample (residual 0).
            // Out-of-range samples fail the call; masked to n bits, they
            // cannot make a block's codes any longer than in-range ones.
            u32x4 before = {prev, prev, prev, prev};
            u32x4 lo = {}, hi = {};
            for (uint32_t i = 0; i < lanes; i += 4) {
                u32x4 v = load_samples<S, Msb, Signed>(src + i * S, c.half);
                high |= v;
                v &= mask;
                u32x4 m;
                if constexpr (Pre) {
                    m = map4(v, __builtin_shufflevector(before, v, 3, 4, 5, 6), mask);
                    before = v;
                } else {
                    m = Signed ? (v ^ c.half) & mask : v;  // raw: the n-bit field
                }
                std::memcpy(d + i, &m, sizeof m);
                lo += m & 0xFFFFu;
                hi += m >> 16;
            }
            prev = before[3];
            const uint64_t sum = (lanes_sum(hi) << 16) + lanes_sum(lo);
            const bool segment_end = (b + 1) % kSegmentBlocks == 0 || b + 1 == r.rsi || pos == count;
            sink.begin(w);
            if (sum == 0) {
                if (run.blocks == 0) run = {0, ref, ref_field};
                ++run.blocks;
                if (segment_end) flush_run(w, run, true, r);
            } else {
                flush_run(w, run, false, r);
                emit_block(w, choose(d, s, sum, c), d, s, ref, ref_field, r);
            }
            if (r.pad_rsi && b + 1 == r.rsi && pos < count) w.align();
            sink.end(w);
        }
    }
    const uint64_t bits = sink.bits(w);
    const size_t size = sink.finish(w);
    return {lanes_sum(high & ~mask) != 0 ? 1u : 0u, size, bits, sink.overflow()};
}

using EncodeFn = Outcome (*)(const uint8_t *, size_t, const Coder &, uint8_t *, size_t, uint64_t *, Lead);

template <uint32_t S, bool Msb, bool Signed>
EncodeFn pick_mode(const Rules &r) {
    return r.preprocess ? encode_stream<S, Msb, Signed, true> : encode_stream<S, Msb, Signed, false>;
}

template <uint32_t S>
EncodeFn pick_storage(const Rules &r) {
    if (r.msb) return r.is_signed ? pick_mode<S, true, true>(r) : pick_mode<S, true, false>(r);
    return r.is_signed ? pick_mode<S, false, true>(r) : pick_mode<S, false, false>(r);
}

EncodeFn pick(const Rules &r) {
    switch (r.storage) {
    case 1: return pick_storage<1>(r);
    case 2: return pick_storage<2>(r);
    case 3: return pick_storage<3>(r);
    default: return pick_storage<4>(r);
    }
}

}  // namespace

// No block costs more than no compression (a run of zero blocks included);
// padding adds at most 7 bits per interval.
bool bound_bytes(size_t count, const Rules &r, size_t &bytes) {
    using U = unsigned __int128;
    const U blocks = (static_cast<U>(count) + r.J - 1) / r.J;
    const U intervals = (blocks + r.rsi - 1) / r.rsi;
    U bits = blocks * (r.id_len + static_cast<U>(r.J) * r.n);
    if (r.pad_rsi) bits += intervals * 7;
    const U total = (bits + 7) / 8;
    if (total > SIZE_MAX) return false;
    bytes = static_cast<size_t>(total);
    return true;
}

int32_t encode_samples(const void *in, size_t count, const Rules &r, uint8_t *out, size_t capacity, Piece &piece,
                       uint64_t *interval_bits, Lead lead) {
    const Outcome o =
        pick(r)(static_cast<const uint8_t *>(in), count, make_coder(r), out, capacity, interval_bits, lead);
    if (o.bad != 0) return VORLIX_ERR_RANGE;
    if (o.overflow) return VORLIX_ERR_BUFFER;
    piece.bytes = o.size;
    piece.bits = o.bits;
    return VORLIX_OK;
}

void join_bits(uint8_t *dst, uint64_t dst_bit, const uint8_t *src, uint64_t src_bits) {
    if (src_bits == 0) {
        if (dst_bit % 8) dst[dst_bit / 8] &= static_cast<uint8_t>(0xFF00u >> (dst_bit % 8));
        return;
    }
    uint8_t *to = dst + dst_bit / 8;
    const uint32_t shift = static_cast<uint32_t>(dst_bit % 8);
    const uint64_t bytes = (src_bits + 7) / 8;
    const uint32_t tail_bits = static_cast<uint32_t>((src_bits - 1) % 8 + 1);  // of the last source byte
    const uint8_t tail_mask = static_cast<uint8_t>(0xFF00u >> tail_bits);
    if (shift == 0) {
        std::memcpy(to, src, static_cast<size_t>(bytes));
        to[bytes - 1] &= tail_mask;
        return;
    }
    // Each source byte splits over two destination bytes.
    uint32_t carry = to[0] & (0xFF00u >> shift);
    for (uint64_t i = 0; i < bytes; ++i) {
        uint8_t b = src[i];
        if (i + 1 == bytes) b &= tail_mask;
        to[i] = static_cast<uint8_t>(carry | (b >> shift));
        carry = static_cast<uint32_t>(b << (8 - shift)) & 0xFFu;
    }
    if (tail_bits + shift > 8) to[bytes] = static_cast<uint8_t>(carry);
}

}  // namespace vorlix::fmt

extern "C" {

VORLIX_API size_t vorlix_format_encode_bound(size_t in_size, const vorlix_format *fmt) {
    vorlix::fmt::Rules r{};
    if (!fmt || !vorlix::fmt::make_rules(*fmt, r) || in_size % r.storage != 0) return 0;
    size_t bytes = 0;
    return vorlix::fmt::bound_bytes(in_size / r.storage, r, bytes) ? bytes : 0;
}

VORLIX_API int32_t vorlix_format_encode(const void *in, size_t in_size, const vorlix_format *fmt,
                                        uint8_t *out, size_t out_capacity, size_t *out_written) {
    using namespace vorlix::fmt;
    if (out_written) *out_written = 0;
    if (!fmt || !out_written || (in_size > 0 && !in) || (out_capacity > 0 && !out)) return VORLIX_ERR_ARGUMENT;
    Rules r{};
    if (!make_rules(*fmt, r)) return VORLIX_ERR_PARAMS;
    if (in_size % r.storage != 0) return VORLIX_ERR_ARGUMENT;
    Piece piece;
    const int32_t status = encode_samples(in, in_size / r.storage, r, out, out_capacity, piece);
    if (status == VORLIX_OK) *out_written = piece.bytes;
    return status;
}

}  // extern "C"
