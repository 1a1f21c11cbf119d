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
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format_bitwriter.hpp"
#include "format_rules.hpp"
#include "vorlix.h"

namespace vorlix::fmt {
namespace {

struct Coder {
    Rules r;
    int32_t kcap;     // largest useful k: k >= n - 1 never beats no compression
    uint32_t half;    // 2^(n-1): the offset of signed samples
};

Coder make_coder(const Rules &r) {
    Coder c{r, 0, 1u << (r.n - 1)};
    const int32_t useful = static_cast<int32_t>(r.n) - 2;
    c.kcap = r.kmax < useful ? r.kmax : useful;
    return c;
}

// ---- Samples in, offset domain out ---------------------------------------

template <uint32_t S, bool Msb>
inline uint32_t load_raw(const uint8_t *p) {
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
inline uint32_t to_offset(uint32_t raw, uint32_t half) {
    if constexpr (!Signed) {
        return raw;
    } else {
        constexpr uint32_t shift = 32 - 8 * S;
        const int32_t x = static_cast<int32_t>(raw << shift) >> shift;
        return static_cast<uint32_t>(x) + half;
    }
}

// The mapper in the offset domain (xmin 0, xmax mask). Below 32 bits every
// quantity fits in 32-bit arithmetic.
template <bool Wide>
inline uint32_t map_offset(uint32_t x, uint32_t p, uint32_t mask) {
    if constexpr (!Wide) {
        const int32_t d = static_cast<int32_t>(x) - static_cast<int32_t>(p);
        const int32_t up = static_cast<int32_t>(mask - p);
        const int32_t theta = static_cast<int32_t>(p) < up ? static_cast<int32_t>(p) : up;
        const int32_t ad = d < 0 ? -d : d;
        return static_cast<uint32_t>(ad <= theta ? 2 * ad - (d < 0 ? 1 : 0) : theta + ad);
    } else {
        const int64_t d = static_cast<int64_t>(x) - static_cast<int64_t>(p);
        const int64_t up = static_cast<int64_t>(mask - p);
        const int64_t theta = static_cast<int64_t>(p) < up ? static_cast<int64_t>(p) : up;
        const int64_t ad = d < 0 ? -d : d;
        return static_cast<uint32_t>(ad <= theta ? 2 * ad - (d < 0 ? 1 : 0) : theta + ad);
    }
}

// ---- Option choice ----------------------------------------------------------

enum class Kind { Split, NoComp, Second };

struct Choice {
    Kind kind;
    uint32_t k;     // split-sample only
    uint64_t bits;  // identifier and body, reference sample excluded
};

inline uint64_t shifted_sum(const uint32_t *d, uint32_t n, uint32_t k) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += d[i] >> k;
    return sum;
}

inline uint64_t pair_code(uint64_t a, uint64_t b) { return (a + b) * (a + b + 1) / 2 + b; }

// d: J mapped residuals, d[0] = 0 at a reference position; s = 1 there
// (split-sample and no compression skip it, the second extension pairs it).
Choice choose(const uint32_t *d, uint32_t s, uint64_t sum, const Coder &c) {
    const Rules &r = c.r;
    const uint32_t ns = r.J - s;
    const uint32_t *body = d + s;
    Choice best{Kind::NoComp, 0, r.id_len + static_cast<uint64_t>(ns) * r.n};
    if (c.kcap >= 0) {
        // The split-sample cost ns (k + 1) + sum(d >> k) is convex in k: from
        // the estimate floor(log2(mean)) walk to the lowest k of least cost.
        const uint64_t mean = sum / ns;
        int32_t k = mean == 0 ? 0 : 63 - std::countl_zero(mean);
        if (k > c.kcap) k = c.kcap;
        auto cost = [&](int32_t kk) {
            return static_cast<uint64_t>(ns) * static_cast<uint64_t>(kk + 1) +
                   shifted_sum(body, ns, static_cast<uint32_t>(kk));
        };
        uint64_t at = k == 0 ? sum + ns : cost(k);
        while (k > 0) {
            const uint64_t below = k == 1 ? sum + ns : cost(k - 1);
            if (below > at) break;
            at = below;
            --k;
        }
        while (k < c.kcap) {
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

void emit_block(BitWriter &w, const Choice &ch, const uint32_t *d, uint32_t s, bool ref,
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
        for (uint32_t i = s; i < r.J; ++i) w.put(d[i], r.n);
        return;
    case Kind::Split: {
        const uint32_t k = ch.k;
        w.put(k + 1, r.id_len);
        if (ref) w.put(ref_field, r.n);
        for (uint32_t i = s; i < r.J; ++i) w.fs(d[i] >> k);
        if (k > 0) {
            const uint32_t low = (1u << k) - 1;
            for (uint32_t i = s; i < r.J; ++i) w.put(d[i] & low, k);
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
void flush_run(BitWriter &w, Run &run, bool ros, const Rules &r) {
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

template <uint32_t S, bool Msb, bool Signed, bool Pre, bool Wide>
uint32_t encode_stream(const uint8_t *in, size_t count, const Coder &c, BitWriter &w) {
    const Rules &r = c.r;
    const uint32_t J = r.J;
    const uint32_t mask = static_cast<uint32_t>(r.mask);
    uint32_t u[64];
    uint32_t d[64];
    uint32_t bad = 0;  // bits above n of any sample
    uint32_t prev = 0;
    size_t pos = 0;
    while (pos < count) {
        Run run;
        for (uint32_t b = 0; b < r.rsi && pos < count; ++b) {
            const uint32_t avail = count - pos < J ? static_cast<uint32_t>(count - pos) : J;
            const uint8_t *src = in + pos * S;
            for (uint32_t i = 0; i < avail; ++i) u[i] = to_offset<S, Signed>(load_raw<S, Msb>(src + i * S), c.half);
            for (uint32_t i = 0; i < avail; ++i) bad |= u[i] & ~mask;
            pos += avail;
            const bool ref = Pre && b == 0;
            const uint32_t s = ref ? 1 : 0;
            uint32_t ref_field = 0;
            if constexpr (Pre) {
                if (ref) {
                    prev = u[0];
                    ref_field = Signed ? (u[0] ^ c.half) & mask : u[0];
                    d[0] = 0;
                }
                for (uint32_t i = s; i < avail; ++i) {
                    d[i] = map_offset<Wide>(u[i], prev, mask);
                    prev = u[i];
                }
            } else {
                // Raw: the coder sees the n-bit field itself.
                for (uint32_t i = 0; i < avail; ++i) d[i] = Signed ? (u[i] ^ c.half) & mask : u[i];
            }
            // Past the data the block is filled with zero residuals, the
            // cheapest fill for every option.
            for (uint32_t i = avail; i < J; ++i) d[i] = 0;
            uint64_t sum = 0;
            for (uint32_t i = s; i < J; ++i) sum += d[i];
            const bool segment_end = (b + 1) % kSegmentBlocks == 0 || b + 1 == r.rsi || pos == count;
            if (sum == 0) {
                if (run.blocks == 0) run = {0, ref, ref_field};
                ++run.blocks;
                if (segment_end) flush_run(w, run, true, r);
                continue;
            }
            flush_run(w, run, false, r);
            emit_block(w, choose(d, s, sum, c), d, s, ref, ref_field, r);
        }
        flush_run(w, run, true, r);
        if (r.pad_rsi && pos < count) w.align();
    }
    return bad;
}

using EncodeFn = uint32_t (*)(const uint8_t *, size_t, const Coder &, BitWriter &);

template <uint32_t S, bool Msb, bool Signed>
EncodeFn pick_mode(const Rules &r) {
    if (r.preprocess) return r.n == 32 ? encode_stream<S, Msb, Signed, true, true> : encode_stream<S, Msb, Signed, true, false>;
    return encode_stream<S, Msb, Signed, false, false>;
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

}  // namespace
}  // namespace vorlix::fmt

extern "C" {

VORLIX_API size_t vorlix_format_encode_bound(size_t in_size, const vorlix_format *fmt) {
    vorlix::fmt::Rules r;
    if (!fmt || !vorlix::fmt::make_rules(*fmt, r) || in_size % r.storage != 0) return 0;
    size_t bytes = 0;
    return vorlix::fmt::bound_bytes(in_size / r.storage, r, bytes) ? bytes : 0;
}

VORLIX_API int32_t vorlix_format_encode(const void *in, size_t in_size, const vorlix_format *fmt,
                                        uint8_t *out, size_t out_capacity, size_t *out_written) {
    using namespace vorlix::fmt;
    if (out_written) *out_written = 0;
    if (!fmt || !out_written || (in_size > 0 && !in) || (out_capacity > 0 && !out)) return VORLIX_ERR_ARGUMENT;
    Rules r;
    if (!make_rules(*fmt, r)) return VORLIX_ERR_PARAMS;
    if (in_size % r.storage != 0) return VORLIX_ERR_ARGUMENT;
    const Coder c = make_coder(r);
    BitWriter w(out, out_capacity);
    const uint32_t bad = pick(r)(static_cast<const uint8_t *>(in), in_size / r.storage, c, w);
    const size_t size = w.finish();
    if (bad != 0) return VORLIX_ERR_RANGE;
    if (w.overflow()) return VORLIX_ERR_BUFFER;
    *out_written = size;
    return VORLIX_OK;
}

}  // extern "C"
