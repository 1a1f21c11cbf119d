// The encoder, one body for both dialects (an encode policy says what
// differs): unit-delay prediction, the prediction error mapper and the
// adaptive entropy coder, the option of fewest bits for every block. Quiet
// and allocation-free. Included by packet/encoder.cpp and format/encode.cpp
// only, each with its policy.
//
// One pass, block by block. Samples are read into an unsigned offset domain
// (the policy's load; signed ones shifted by 2^(n-1)), where the mapper
// reads the same for both signs; the mapped residuals of a block then give
// the exact cost of every option from a few sums (no trial encoding).
// All-zero blocks gather into runs, which close where the policy says their
// segment ends; a run that closes there takes the rest-of-segment code when
// that is shorter.
//
// The per-block arithmetic runs on four 32-bit lanes (GCC/Clang vector
// extensions, which need no instruction-set flags). The hot parts are the
// mapping loop in encode_blocks, choose (shifted_sum) and emit_block
// (fs_codes, BitStream::fields): an instruction-set variant would give
// encode_blocks an Isa parameter, as the fast loop's walk has
// (core/fast_loop.cpp), and branch to its own versions of these three with
// `if constexpr`, built once per variant in the two .cpp files.
#pragma once
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/bit_writer.hpp"
#include "core/zero_runs.hpp"

namespace vorlix::enc {

typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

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

// The mapper in the offset domain (xmin 0, xmax mask), four at a time, in
// unsigned 32-bit lanes: |x - p|, theta and the folded value all fit there
// at every width up to 32. Branch-free: on noise the sign and the range
// test are unpredictable.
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

// ---- The options ------------------------------------------------------------

// What the option choice and the codes need of a format.
struct Coder {
    uint32_t J;       // samples per block, 1..64 (the second extension needs an even J)
    uint32_t n;       // bits per sample: no compression's fields, the reference sample
    uint32_t id_len;  // option identifier bits
    int32_t kcap;     // largest useful k: k >= n - 1 never beats no compression
    uint32_t mask;    // 2^n - 1, the largest mapped value

    uint32_t id_nocomp() const { return (1u << id_len) - 1u; }
};

// Identifier values 1 .. 2^len - 2 name split-sample k = value - 1.
inline Coder make_coder(uint32_t n, uint32_t J, uint32_t id_len) {
    Coder c{J, n, id_len, 0, static_cast<uint32_t>((uint64_t{1} << n) - 1u)};
    const int32_t kmax = static_cast<int32_t>((1u << id_len) - 3u);
    const int32_t useful = static_cast<int32_t>(n) - 2;
    c.kcap = kmax < useful ? kmax : useful;
    return c;
}

// Every code of a block that the option choice takes for the second
// extension lies below this: such a block is shorter than no compression.
constexpr uint64_t max_chosen_pair_code(uint32_t id_len, uint32_t J, uint32_t n) {
    return uint64_t{id_len} + uint64_t{J} * n;
}

// No block costs more than no compression (a run of zero blocks included);
// padding adds at most 7 bits per interval. Bytes, for count samples.
inline unsigned __int128 bound_bytes(uint64_t count, const Coder &c, uint32_t rsi, bool pad) {
    using U = unsigned __int128;
    const U blocks = (static_cast<U>(count) + c.J - 1) / c.J;
    U bits = blocks * (c.id_len + static_cast<U>(c.J) * c.n);
    if (pad) bits += (blocks + rsi - 1) / rsi * 7;
    return (bits + 7) / 8;
}

// ---- What differs per dialect -------------------------------------------------

// An encode policy: the samples, the option set's limits and where zero-
// block runs end. The walk reads blocks of J samples from an interval's
// start, rsi blocks to an interval; with the preprocessor each interval
// opens with a reference sample.
template <class P>
concept EncodePolicy = requires(const P p, const uint8_t *src, uint32_t b, uint64_t block, bool last) {
    // Compile-time: bytes per sample in memory; the preprocessor; signed
    // samples (offset by half(), their fields the n-bit two's complement);
    // a lone zero block coded as a block when that is shorter than its run;
    // run codes longer than a step (segments of any size).
    typename std::integral_constant<uint32_t, P::kStorage>;
    typename std::bool_constant<P::kPreprocess>;
    typename std::bool_constant<P::kSigned>;
    typename std::bool_constant<P::kLoneZeroBlock>;
    typename std::bool_constant<P::kLongRuns>;
    { p.coder() } -> std::same_as<const Coder &>;
    { p.rsi() } -> std::same_as<uint32_t>;   // blocks per interval
    { p.half() } -> std::same_as<uint32_t>;  // the offset of signed samples
    { p.pad() } -> std::same_as<bool>;       // zero fill to the byte after every interval but the last
    // Four samples from src into the offset domain; a value outside the
    // n-bit range keeps bits above n set (the walk collects them).
    { p.load(src) } -> std::same_as<u32x4>;
    // Whether a run whose last block is block b of its interval (block of
    // the data) ends there its segment; last: the data ends with it.
    { p.run_closes(b, block, last) } -> std::same_as<bool>;
};

enum class Kind { Split, NoComp, Second };

struct Choice {
    Kind kind;
    uint32_t k;     // split-sample only
    uint64_t bits;  // identifier and body, reference sample excluded
};

// Sum of d >> k over a block (d[0] = 0 at a reference position, the lanes
// past J 0), exact: a lane adds sixteen values, so values of more than 27
// bits are summed in two 16-bit halves.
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

// The cheapest option for one block. d: J mapped residuals (sum their sum),
// d[0] = 0 at a reference position; s = 1 there (split-sample and no
// compression skip it, the second extension pairs it).
VORLIX_HOT_INLINE Choice choose(const uint32_t *d, uint32_t s, uint64_t sum, const Coder &c) {
    const uint32_t ns = c.J - s;
    Choice best{Kind::NoComp, 0, c.id_len + static_cast<uint64_t>(ns) * c.n};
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
        const uint64_t nocomp_body = static_cast<uint64_t>(ns) * c.n;
        split_may_win = ((static_cast<uint64_t>(ns) * static_cast<uint64_t>(kb)) << kb) + sum + ns <
                        (nocomp_body << kb);
    }
    if (split_may_win) {
        // The split-sample cost ns (k + 1) + sum(d >> k) is convex in k (each
        // step up saves the halved high parts, a saving that only shrinks,
        // and costs ns bits): from the estimate floor(log2(mean)) walk to the
        // lowest k of least cost.
        int32_t k = log2_ratio(sum);
        if (k > c.kcap) k = c.kcap;
        auto cost = [&](int32_t kk) {
            const uint64_t body =
                kk == 0 ? sum : shifted_sum(d, c.J, static_cast<uint32_t>(kk), c.n - static_cast<uint32_t>(kk) <= 27);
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
        if (c.id_len + at < best.bits) best = {Kind::Split, static_cast<uint32_t>(k), c.id_len + at};
    }
    // A pair code is at least the pair's sum: a bound before any code is formed
    // (and one that keeps the codes far from overflow). A block coded so is
    // shorter than no compression, so none of its codes exceeds
    // max_chosen_pair_code.
    if (c.J % 2 == 0 && c.id_len + 1 + sum + c.J / 2 < best.bits) {
        uint64_t bits = c.id_len + 1;
        for (uint32_t i = 0; i < c.J; i += 2) bits += pair_code(d[i], d[i + 1]) + 1;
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

// One coded block: identifier, reference sample (ref), body.
VORLIX_HOT_INLINE void emit_block(BitStream &w, const Choice &ch, const uint32_t *d, uint32_t s, bool ref,
                                  uint32_t ref_field, const Coder &c) {
    switch (ch.kind) {
    case Kind::Second:
        w.put(0, c.id_len);
        w.put(1, 1);
        if (ref) w.put(ref_field, c.n);
        for (uint32_t i = 0; i < c.J; i += 2) w.fs(pair_code(d[i], d[i + 1]));
        return;
    case Kind::NoComp:
        w.put(c.id_nocomp(), c.id_len);
        if (ref) w.put(ref_field, c.n);
        w.fields(d + s, c.J - s, c.n);
        return;
    case Kind::Split: {
        const uint32_t k = ch.k;
        w.put(k + 1, c.id_len);
        if (ref) w.put(ref_field, c.n);
        fs_codes(w, d + s, c.J - s, k);
        if (k > 0) {
            alignas(32) uint32_t lows[64];
            const uint32_t low = (1u << k) - 1;
            for (uint32_t i = 0; i < c.J; i += 4) {
                const u32x4 v = load4(d + i) & low;
                std::memcpy(lows + i, &v, sizeof v);
            }
            w.fields(lows + s, c.J - s, k);
        }
        return;
    }
    }
}

// ---- Zero-block runs ----------------------------------------------------------

struct Run {
    uint64_t blocks = 0;  // 0: none pending
    bool ref = false;     // its first block carries the reference sample
    uint32_t ref_field = 0;
};

// Within a step begun on sink. to_end: the run ends where its segment does.
template <EncodePolicy P, StepSink S>
VORLIX_HOT_INLINE void flush_run(S &sink, BitStream &w, Run &run, bool to_end, const Coder &c) {
    if (run.blocks == 0) return;
    const uint32_t s = run.ref ? 1 : 0;
    if constexpr (P::kLoneZeroBlock) {
        // With one or two residuals a block of zeros coded as a block is
        // shorter than the two bits of a one-block run.
        if (run.blocks == 1) {
            alignas(16) static const uint32_t zeros[64] = {};
            const Choice ch = choose(zeros, s, 0, c);
            if (ch.bits < c.id_len + 2) {
                emit_block(w, ch, zeros, s, run.ref, run.ref_field, c);
                run.blocks = 0;
                return;
            }
        }
    }
    w.put(0, c.id_len);
    w.put(0, 1);
    if (run.ref) w.put(run.ref_field, c.n);
    const uint64_t m = run_code(run.blocks, to_end);
    if constexpr (P::kLongRuns) long_fs(sink, w, m);
    else w.fs(m);
    run.blocks = 0;
}

// ---- The walk ------------------------------------------------------------------

struct Outcome {
    uint32_t bad;   // bits above n of any sample
    size_t size;    // bytes of the stream, also beyond the sink's capacity
    uint64_t bits;  // the stream's bits, before the zero fill
    bool overflow;
};

// count samples of in (count * P::kStorage bytes) from an interval's start
// onto w (which may hold bits before them) through sink, zero-filled to the
// byte. interval_bits (may be null): the bit offset of every interval's
// start.
template <EncodePolicy P, StepSink S>
Outcome encode_blocks(const P &p, const uint8_t *in, size_t count, S &sink, BitStream &w, uint64_t *interval_bits) {
    constexpr uint32_t St = P::kStorage;
    const Coder &c = p.coder();
    const uint32_t J = c.J, rsi = p.rsi(), mask = c.mask;
    // The block's lanes, four at a time: a block size that is no multiple
    // of four is filled like a last block.
    const uint32_t lanes = (J + 3) & ~3u;
    alignas(16) uint32_t d[64];              // the block's mapped residuals
    alignas(16) uint8_t tail[64 * St + 16];  // a block to fill
    u32x4 high = {};                         // any bit above n of any sample
    uint32_t prev = 0;
    size_t pos = 0;
    uint64_t block = 0;
    Run run;
    while (pos < count) {
        if (interval_bits) *interval_bits++ = sink.bits(w);
        for (uint32_t b = 0; b < rsi && pos < count; ++b, ++block) {
            const uint32_t avail = count - pos < J ? static_cast<uint32_t>(count - pos) : J;
            const uint8_t *src = in + pos * St;
            pos += avail;
            if (avail < lanes) {
                // Filled so that the residuals past the data are 0, the
                // cheapest fill for every option: the last sample repeated,
                // or raw zeros.
                std::memcpy(tail, src, size_t{avail} * St);
                for (uint32_t i = avail; i < lanes; ++i) {
                    if (P::kPreprocess) std::memcpy(tail + i * St, src + (avail - 1) * St, St);
                    else std::memset(tail + i * St, 0, St);
                }
                src = tail;
            }
            const bool ref = P::kPreprocess && b == 0;
            const uint32_t s = ref ? 1 : 0;
            uint32_t ref_field = 0;
            if (ref) {
                prev = p.load(src)[0] & mask;
                ref_field = P::kSigned ? (prev ^ p.half()) & mask : prev;
            }
            // The prediction of each sample is the one before it; at a
            // reference sample the prediction is the sample (residual 0).
            // Out-of-range samples fail the call; masked to n bits, they
            // cannot make a block's codes any longer than in-range ones.
            u32x4 before = {prev, prev, prev, prev};
            u32x4 lo = {}, hi = {};
            for (uint32_t i = 0; i < lanes; i += 4) {
                u32x4 v = p.load(src + i * St);
                high |= v;
                v &= mask;
                u32x4 m;
                if constexpr (P::kPreprocess) {
                    m = map4(v, __builtin_shufflevector(before, v, 3, 4, 5, 6), mask);
                    before = v;
                } else {
                    m = P::kSigned ? (v ^ p.half()) & mask : v;  // raw: the n-bit field
                }
                std::memcpy(d + i, &m, sizeof m);
                lo += m & 0xFFFFu;
                hi += m >> 16;
            }
            prev = before[3];
            const uint64_t sum = (lanes_sum(hi) << 16) + lanes_sum(lo);
            const bool last = pos == count;
            sink.begin(w);
            if (sum == 0) {
                if (run.blocks == 0) run = {0, ref, ref_field};
                ++run.blocks;
                if (p.run_closes(b, block, last)) flush_run<P>(sink, w, run, true, c);
            } else {
                flush_run<P>(sink, w, run, false, c);
                emit_block(w, choose(d, s, sum, c), d, s, ref, ref_field, c);
            }
            if (p.pad() && b + 1 == rsi && !last) w.align();
            sink.end(w);
        }
    }
    // A run that the end of the data does not close keeps its length.
    if (run.blocks != 0) {
        sink.begin(w);
        flush_run<P>(sink, w, run, false, c);
        sink.end(w);
    }
    const uint64_t bits = sink.bits(w);
    const size_t size = sink.finish(w);
    return {lanes_sum(high & ~mask) != 0 ? 1u : 0u, size, bits, sink.overflow()};
}

}  // namespace vorlix::enc
