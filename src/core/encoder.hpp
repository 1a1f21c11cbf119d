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
// The per-block arithmetic runs on W 32-bit lanes (GCC/Clang vector
// extensions, which need no instruction-set flags): 4 in the portable
// body, 8 or 16 in the AVX2 and AVX-512 bodies where the block size is a
// multiple of them. Each variant's body is encode_blocks<W, V> built with
// the variant's instruction set (core/variants.hpp) by the two .cpp files.
// From AVX2 on the codes leave in units of up to 64 bits merged in vectors
// (per-lane shifts), a handful of writes per block instead of one a sample;
// the portable body packs them one by one. Both write the same bits.
#pragma once
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/bit_writer.hpp"
#include "core/cpu.hpp"
#include "core/zero_runs.hpp"

// Vectors pass only between helpers inlined into one variant's body: no
// call of another instruction set sees them.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace vorlix::enc {

// W lanes of 32 bits, and the same bytes as W/2 lanes of 64.
template <uint32_t W>
struct Vec {
    typedef uint32_t u32 __attribute__((vector_size(4 * W)));
    typedef int32_t i32 __attribute__((vector_size(4 * W)));
    typedef uint64_t u64 __attribute__((vector_size(4 * W)));
};

// N lanes of T (N at least 2: GCC makes one lane a plain T).
template <class T, size_t N>
struct Lanes {
    typedef T v __attribute__((vector_size(sizeof(T) * N)));
};

typedef Vec<4>::u32 u32x4;

template <uint32_t W>
VORLIX_HOT_INLINE typename Vec<W>::u32 loadw(const uint32_t *p) {
    typename Vec<W>::u32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

VORLIX_HOT_INLINE u32x4 load4(const uint32_t *p) { return loadw<4>(p); }

// Sum of the lanes. Four lanes add in 64 bits; wider vectors fold their
// halves down to one lane in 32 bits, for sums known to stay below 2^32
// (the callers': at most 64 values below 2^26).
template <uint32_t W>
VORLIX_HOT_INLINE uint64_t lanes_sum(typename Vec<W>::u32 v) {
    if constexpr (W == 4) {
        uint64_t s = 0;
        for (uint32_t i = 0; i < 4; ++i) s += v[i];
        return s;
    } else {
        typename Lanes<uint32_t, 4>::v q = [&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
            if constexpr (W == 8) {
                return __builtin_shufflevector(v, v, I...) + __builtin_shufflevector(v, v, (I + 4)...);
            } else {
                const auto h = __builtin_shufflevector(v, v, I..., (I + 4)...) +
                               __builtin_shufflevector(v, v, (I + 8)..., (I + 12)...);
                return __builtin_shufflevector(h, h, I...) + __builtin_shufflevector(h, h, (I + 4)...);
            }
        }(std::make_index_sequence<4>{});
        q += __builtin_shufflevector(q, q, 2, 3, 0, 1);
        q += __builtin_shufflevector(q, q, 1, 0, 3, 2);
        return q[0];
    }
}

// The lanes of a and b as one vector of twice as many.
template <class V>
VORLIX_HOT_INLINE auto concat(V a, V b) {
    constexpr size_t n = sizeof(V) / sizeof(a[0]);
    return [&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
        return __builtin_shufflevector(a, b, I...);
    }(std::make_index_sequence<2 * n>{});
}

// The last lane of a, then all but the last of b: each sample's predecessor.
template <uint32_t W>
VORLIX_HOT_INLINE typename Vec<W>::u32 shift_in(typename Vec<W>::u32 a, typename Vec<W>::u32 b) {
    return [&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
        return __builtin_shufflevector(a, b, (I + W - 1)...);
    }(std::make_index_sequence<W>{});
}

// The mapper in the offset domain (xmin 0, xmax mask), W at a time, in
// unsigned 32-bit lanes: |x - p|, theta and the folded value all fit there
// at every width up to 32. Branch-free: on noise the sign and the range
// test are unpredictable.
template <class U>
VORLIX_HOT_INLINE U map_lanes(U x, U p, uint32_t mask) {
    const U up = mask - p;
    const U lower = reinterpret_cast<U>(p < up);
    const U theta = (p & lower) | (up & ~lower);  // min(p, mask - p)
    const U below = reinterpret_cast<U>(x < p);
    const U ad = ((p - x) & below) | ((x - p) & ~below);
    const U inside = reinterpret_cast<U>(ad <= theta);
    const U folded = ad + ad + below;  // 2|d|, or 2|d| - 1 below the prediction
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
    // W samples (4, 8 or 16) from src into the offset domain; a value
    // outside the n-bit range keeps bits above n set (the walk collects
    // them).
    { p.template load<4>(src) } -> std::same_as<u32x4>;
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
// past J 0), exact: values of more than 26 bits are summed in two 16-bit
// halves (lanes_sum).
template <uint32_t W>
VORLIX_HOT_INLINE uint64_t shifted_sum(const uint32_t *d, uint32_t J, uint32_t k, bool narrow) {
    typedef typename Vec<W>::u32 U;
    U lo = {};
    if (narrow) {
        for (uint32_t i = 0; i < J; i += W) lo += loadw<W>(d + i) >> k;
        return lanes_sum<W>(lo);
    }
    U hi = {};
    for (uint32_t i = 0; i < J; i += W) {
        const U v = loadw<W>(d + i) >> k;
        lo += v & 0xFFFFu;
        hi += v >> 16;
    }
    return (lanes_sum<W>(hi) << 16) + lanes_sum<W>(lo);
}

// The sums of d >> a, d >> (a + step) and d >> (a + step + 1) in one pass,
// exact as shifted_sum (narrow: d >> a below 2^26).
template <uint32_t W>
VORLIX_HOT_INLINE void neighbour_sums(const uint32_t *d, uint32_t J, uint32_t a, uint32_t step, bool narrow,
                                      uint64_t *sums) {
    typedef typename Vec<W>::u32 U;
    U s0 = {}, s1 = {}, s2 = {};
    if (narrow) {
        for (uint32_t i = 0; i < J; i += W) {
            const U t = loadw<W>(d + i) >> a, u = t >> step;
            s0 += t;
            s1 += u;
            s2 += u >> 1;
        }
        sums[0] = lanes_sum<W>(s0);
        sums[1] = lanes_sum<W>(s1);
        sums[2] = lanes_sum<W>(s2);
        return;
    }
    U h0 = {}, h1 = {}, h2 = {};
    for (uint32_t i = 0; i < J; i += W) {
        const U t = loadw<W>(d + i) >> a, u = t >> step, v = u >> 1;
        s0 += t & 0xFFFFu;
        h0 += t >> 16;
        s1 += u & 0xFFFFu;
        h1 += u >> 16;
        s2 += v & 0xFFFFu;
        h2 += v >> 16;
    }
    sums[0] = (lanes_sum<W>(h0) << 16) + lanes_sum<W>(s0);
    sums[1] = (lanes_sum<W>(h1) << 16) + lanes_sum<W>(s1);
    sums[2] = (lanes_sum<W>(h2) << 16) + lanes_sum<W>(s2);
}

inline uint64_t pair_code(uint64_t a, uint64_t b) { return (a + b) * (a + b + 1) / 2 + b; }

// The cheapest option for one block. d: J mapped residuals (sum their sum),
// d[0] = 0 at a reference position; s = 1 there (split-sample and no
// compression skip it, the second extension pairs it). W: the lanes of the
// block's sums (J a multiple of W, or d zero up to a multiple of W).
template <uint32_t W = 4>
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
        const uint32_t lanes = (c.J + W - 1) / W * W;
        int32_t k = log2_ratio(sum);
        if (k > c.kcap) k = c.kcap;
        auto cost = [&](int32_t kk) {
            const uint64_t body =
                kk == 0 ? sum
                        : shifted_sum<W>(d, lanes, static_cast<uint32_t>(kk), c.n - static_cast<uint32_t>(kk) <= 26);
            return static_cast<uint64_t>(ns) * static_cast<uint64_t>(kk + 1) + body;
        };
        uint64_t at;
        if constexpr (W >= 8) {
            // The costs at k - 1, k and k + 1 from one pass (the first step
            // of the walk, which is often one), the rest as below.
            const uint32_t a = k > 0 ? static_cast<uint32_t>(k) - 1 : 0;
            uint64_t sums[3];
            neighbour_sums<W>(d, lanes, a, static_cast<uint32_t>(k) - a, c.n - a <= 26, sums);
            const uint64_t here = static_cast<uint64_t>(ns) * static_cast<uint64_t>(k + 1) + sums[1];
            const uint64_t below = static_cast<uint64_t>(ns) * static_cast<uint64_t>(k) + sums[0];
            const uint64_t above = static_cast<uint64_t>(ns) * static_cast<uint64_t>(k + 2) + sums[2];
            if (k > 0 && below <= here) {
                at = below;
                --k;
                while (k > 0) {
                    const uint64_t next = cost(k - 1);
                    if (next > at) break;
                    at = next;
                    --k;
                }
            } else if (k < c.kcap && above < here) {
                at = above;
                ++k;
                while (k < c.kcap) {
                    const uint64_t next = cost(k + 1);
                    if (next >= at) break;
                    at = next;
                    ++k;
                }
            } else {
                at = here;
            }
        } else {
            at = cost(k);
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

// ---- Codes in vector units (AVX2 and wider) --------------------------------

// Whether any lane is non-zero: halves folded down to one 64-bit word.
template <class V>
VORLIX_HOT_INLINE bool any_lane(V v) {
    if constexpr (sizeof(V) <= 8) {
        uint64_t r;
        std::memcpy(&r, &v, 8);
        return r != 0;
    } else {
        typedef uint64_t D __attribute__((vector_size(sizeof(V))));
        const D d = reinterpret_cast<D>(v);
        constexpr size_t h = sizeof(V) / 16;
        return any_lane([&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
            return __builtin_shufflevector(d, d, I...) | __builtin_shufflevector(d, d, (I + h)...);
        }(std::make_index_sequence<h>{}));
    }
}

// The even and the odd lanes of v, each as a vector of half as many.
template <class V>
VORLIX_HOT_INLINE auto evens(V v) {
    constexpr size_t n = sizeof(V) / sizeof(v[0]);
    return [&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
        return __builtin_shufflevector(v, v, (2 * I)...);
    }(std::make_index_sequence<n / 2>{});
}

template <class V>
VORLIX_HOT_INLINE auto odds(V v) {
    constexpr size_t n = sizeof(V) / sizeof(v[0]);
    return [&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
        return __builtin_shufflevector(v, v, (2 * I + 1)...);
    }(std::make_index_sequence<n / 2>{});
}

// Units of up to 64 bits (u below 2^l) onto w in lane order, neighbours
// merged while every merged unit still fits 64 bits.
template <class V>
VORLIX_HOT_INLINE void put_units(BitStream &w, V u, V l) {
    constexpr size_t n = sizeof(V) / sizeof(u[0]);
    if constexpr (n >= 2) {
        const auto lo = odds(l), sum = evens(l) + lo;
        if (!any_lane(sum > 64)) {
            // A shift by 64 comes only with an empty earlier unit.
            put_units(w, (evens(u) << (lo & 63)) | odds(u), sum);
            return;
        }
    }
    for (size_t i = 0; i < n; ++i) w.put_wide(u[i], static_cast<unsigned>(l[i]));
}

// W codes (code below 2^len, len at most 32) onto w in lane order. The
// lanes are little-endian: the earlier code of a pair is the low half of
// its 64-bit lane.
template <uint32_t W>
VORLIX_HOT_INLINE void put_lanes(BitStream &w, typename Vec<W>::u32 code, typename Vec<W>::u32 len) {
    typedef typename Vec<W>::u64 U;
    const U c = reinterpret_cast<U>(code), l = reinterpret_cast<U>(len);
    put_units(w, ((c & 0xFFFFFFFFu) << (l >> 32)) | (c >> 32), (l & 0xFFFFFFFFu) + (l >> 32));
}

// The body of a block in units: J a multiple of W, d[0] skipped when s is
// 1. Split-sample k: the fundamental-sequence codes of d >> k, then the k
// low bits; no compression: the n-bit fields.
template <uint32_t W>
VORLIX_HOT_INLINE void split_body(BitStream &w, const uint32_t *d, uint32_t s, uint32_t J, uint32_t k) {
    typedef typename Vec<W>::u32 U;
    U keep0 = ~U{};
    keep0[0] = s ? 0u : ~0u;  // the reference sample's lane carries no code
    for (uint32_t i = 0; i < J; i += W) {
        const U keep = i == 0 ? keep0 : ~U{};
        const U q = loadw<W>(d + i) >> k;
        if (any_lane(q > 31u)) {
            // A long code (rare where k is the cheapest): one by one.
            const uint32_t skip = i == 0 ? s : 0;
            fs_codes(w, d + i + skip, W - skip, k);
            continue;
        }
        put_lanes<W>(w, keep & 1u, (q + 1u) & keep);
    }
    if (k == 0) return;
    if (k % 8 == 0) {
        // Fields of whole bytes: d's low bits as they are.
        if (k == 8) byte_fields<W, 1>(w, d + s, J - s, 0xFFu);
        else if (k == 16) byte_fields<W, 2>(w, d + s, J - s, 0xFFFFu);
        else byte_fields<W, 3>(w, d + s, J - s, 0xFFFFFFu);
        return;
    }
    const uint32_t low = (1u << k) - 1u;
    for (uint32_t i = 0; i < J; i += W) {
        const U keep = i == 0 ? keep0 : ~U{};
        put_lanes<W>(w, loadw<W>(d + i) & (keep & low), keep & k);
    }
}

// Fields of FB whole bytes (8, 16, 24 or 32 bits), (d[i] & keep) for count
// values from d, in registers: one byte shuffle turns the fields of W lanes
// into big-endian 64-bit words (W FB / 8 of them), which a funnel shift
// across the lanes moves past the pending bits; a store a step. Writes up
// to 64 bytes past the fields (within the step's room).
template <uint32_t W, uint32_t FB>
VORLIX_HOT_INLINE void byte_fields(BitStream &w, const uint32_t *d, uint32_t count, uint32_t keep) {
    constexpr uint32_t m = W * FB / 8;                               // words a step
    constexpr uint32_t L = m < 2 ? 2 : m == 3 ? 4 : m == 6 ? 8 : m;  // their lanes
    static_assert(8 * L <= 4 * W);
    typedef typename Lanes<uint8_t, 4 * W>::v S;
    typedef typename Lanes<uint64_t, L>::v D;
    typedef typename Lanes<uint8_t, 8 * L>::v Y;
    // Byte t of word j (least significant first) is byte q = 8 j + 7 - t of
    // the fields, byte q % FB (most significant first) of field q / FB.
    constexpr auto from = [](size_t i) {
        const size_t q = i / 8 * 8 + 7 - i % 8;
        return q < 4 * W && q / FB < W ? 4 * (q / FB) + FB - 1 - q % FB : 0;
    };
    const unsigned cnt = w.cnt;
    uint64_t carry = w.acc;  // its low cnt bits go first
    uint8_t *out = w.ptr;
    for (uint32_t i = 0; i < count; i += W) {
        const S f = reinterpret_cast<S>(loadw<W>(d + i) & keep);
        const D words = reinterpret_cast<D>([&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
            return __builtin_shufflevector(f, f, from(I)...);
        }(std::make_index_sequence<8 * L>{}));
        const D before = [&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
            const D c = carry + D{};
            return __builtin_shufflevector(c, words, (I + L - 1)...);
        }(std::make_index_sequence<L>{});
        const D shifted = (words >> cnt) | ((before << (63 - cnt)) << 1);
        const Y o = [&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
            const Y y = reinterpret_cast<Y>(shifted);
            return __builtin_shufflevector(y, y, (I / 8 * 8 + 7 - I % 8)...);
        }(std::make_index_sequence<8 * L>{});
        std::memcpy(out, &o, sizeof o);
        out += 8 * m;
        carry = words[m - 1];
    }
    // The pending bits: the low cnt bits of the last field.
    w.ptr += count * FB;
    w.acc = d[count - 1] & keep;
}

template <uint32_t W>
VORLIX_HOT_INLINE void nocomp_body(BitStream &w, const uint32_t *d, uint32_t s, uint32_t J, uint32_t n) {
    typedef typename Vec<W>::u32 U;
    if (n % 8 == 0) {
        const uint32_t keep = static_cast<uint32_t>((uint64_t{1} << n) - 1);
        if (n == 8) byte_fields<W, 1>(w, d + s, J - s, keep);
        else if (n == 16) byte_fields<W, 2>(w, d + s, J - s, keep);
        else if (n == 24) byte_fields<W, 3>(w, d + s, J - s, keep);
        else byte_fields<W, 4>(w, d + s, J - s, keep);
        return;
    }
    U keep0 = ~U{};
    keep0[0] = s ? 0u : ~0u;
    for (uint32_t i = 0; i < J; i += W) {
        const U keep = i == 0 ? keep0 : ~U{};
        put_lanes<W>(w, loadw<W>(d + i) & keep, keep & n);
    }
}

// One coded block: identifier, reference sample (ref), body. Units: the
// body in vector units (J a multiple of W).
template <uint32_t W = 4, bool Units = false>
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
        if constexpr (Units) nocomp_body<W>(w, d, s, c.J, c.n);
        else w.fields(d + s, c.J - s, c.n);
        return;
    case Kind::Split: {
        const uint32_t k = ch.k;
        w.put(k + 1, c.id_len);
        if (ref) w.put(ref_field, c.n);
        if constexpr (Units) {
            split_body<W>(w, d, s, c.J, k);
        } else {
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
// start. W lanes a step (J a multiple of W, or W 4); V: the variant it is
// built for (from AVX2 on, the codes leave in vector units where W is wider
// than 4).
template <uint32_t W, Isa V, EncodePolicy P, StepSink S>
VORLIX_HOT_INLINE Outcome encode_blocks(const P &p, const uint8_t *in, size_t count, S &sink, BitStream &w, uint64_t *interval_bits) {
    typedef typename Vec<W>::u32 U;
    constexpr uint32_t St = P::kStorage;
    constexpr bool kUnits = (V == Isa::Avx2 || V == Isa::Avx512) && W >= 8;
    const Coder &c = p.coder();
    const uint32_t J = c.J, rsi = p.rsi(), mask = c.mask;
    // Sums of whole values fit 32 bits below 2^26 (lanes_sum).
    const bool narrow = c.n <= 26;
    // The block's lanes, W at a time: a block size that is no multiple of
    // W (W is 4 then) is filled like a last block.
    const uint32_t lanes = (J + W - 1) / W * W;
    alignas(64) uint32_t d[64 + 16];             // the block's mapped residuals
    alignas(64) uint8_t tail[(64 + 16) * St + 16];  // a block to fill
    U high = {};                                  // any bit above n of any sample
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
                prev = p.template load<4>(src)[0] & mask;
                ref_field = P::kSigned ? (prev ^ p.half()) & mask : prev;
            }
            // The prediction of each sample is the one before it; at a
            // reference sample the prediction is the sample (residual 0).
            // Out-of-range samples fail the call; masked to n bits, they
            // cannot make a block's codes any longer than in-range ones.
            U before = prev + U{};
            U lo = {}, hi = {};
            for (uint32_t i = 0; i < lanes; i += W) {
                U v = p.template load<W>(src + i * St);
                high |= v;
                v &= mask;
                U m;
                if constexpr (P::kPreprocess) {
                    m = map_lanes(v, shift_in<W>(before, v), mask);
                    before = v;
                } else {
                    m = P::kSigned ? (v ^ p.half()) & mask : v;  // raw: the n-bit field
                }
                std::memcpy(d + i, &m, sizeof m);
                if (narrow) {
                    lo += m;
                } else {
                    lo += m & 0xFFFFu;
                    hi += m >> 16;
                }
            }
            prev = before[W - 1];
            const uint64_t sum = narrow ? lanes_sum<W>(lo) : (lanes_sum<W>(hi) << 16) + lanes_sum<W>(lo);
            const bool last = pos == count;
            sink.begin(w);
            if (sum == 0) {
                if (run.blocks == 0) run = {0, ref, ref_field};
                ++run.blocks;
                if (p.run_closes(b, block, last)) flush_run<P>(sink, w, run, true, c);
            } else {
                flush_run<P>(sink, w, run, false, c);
                emit_block<W, kUnits>(w, choose<W>(d, s, sum, c), d, s, ref, ref_field, c);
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
    return {any_lane(high & ~mask) ? 1u : 0u, size, bits, sink.overflow()};
}

// The walk for variant V: the widest lanes that the block size allows (W
// 16 needs AVX-512, 8 AVX2), else the portable walk of four lanes (every
// other variant's).
template <Isa V, EncodePolicy P, StepSink S>
VORLIX_HOT_INLINE Outcome encode_walk(const P &p, const uint8_t *in, size_t count, S &sink, BitStream &w,
                                      uint64_t *interval_bits) {
    const uint32_t J = p.coder().J;
    if constexpr (V == Isa::Avx512)
        if (J % 16 == 0) return encode_blocks<16, V>(p, in, count, sink, w, interval_bits);
    if constexpr (V == Isa::Avx2 || V == Isa::Avx512)
        if (J % 8 == 0) return encode_blocks<8, V>(p, in, count, sink, w, interval_bits);
    return encode_blocks<4, V>(p, in, count, sink, w, interval_bits);
}

}  // namespace vorlix::enc
