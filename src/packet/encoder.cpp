// The encoder: unit-delay prediction, the prediction error mapper and the
// adaptive entropy coder, producing packets that the decoder reads back to
// the same samples. Quiet: it never prints and never allocates.
//
// One pass over the blocks: each block's residuals are mapped into a small
// array, the cheapest option is chosen from per-block sums (no trial
// encoding), and all-zero blocks are gathered into runs that end at every
// reference-interval or segment boundary.
#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>

#include "packet/lci.hpp"
#include "packet/rules.hpp"
#include "vorlix.h"

namespace {

constexpr int kMaxK = 13;
constexpr uint32_t kIdNoComp = 15;
constexpr uint32_t kResolution = 16;
constexpr uint32_t kXmax = 65535;
// The decoder keeps 16 bits of a second-extension code value.
constexpr uint64_t kMaxPairCode = 65535;

// Sizing pass: counts bits, writes nothing.
struct BitCounter {
    uint64_t bits = 0;
    void put(uint32_t, unsigned nbits) { bits += nbits; }
    void fs(uint32_t m) { bits += static_cast<uint64_t>(m) + 1; }
};

inline uint32_t to_big_endian(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}

// MSB-first writer with a 64-bit accumulator. The caller guarantees room for
// the whole packet, so every flushed byte lies inside the buffer.
class BitWriter {
  public:
    explicit BitWriter(uint8_t *out) : out_(out) {}

    // nbits 0..32; value below 2^nbits.
    void put(uint32_t value, unsigned nbits) {
        acc_ = (acc_ << nbits) | value;
        n_ += nbits;
        if (n_ >= 32) {
            n_ -= 32;
            const uint32_t word = to_big_endian(static_cast<uint32_t>(acc_ >> n_));
            std::memcpy(out_ + pos_, &word, 4);
            pos_ += 4;
        }
    }

    // Fundamental-sequence code: m zeros, then a one.
    void fs(uint32_t m) {
        while (m >= 32) {
            put(0, 32);
            m -= 32;
        }
        put(1, m + 1);
    }

    // Zero fill to the byte; returns the packet length.
    size_t finish() {
        while (n_ >= 8) {
            n_ -= 8;
            out_[pos_++] = static_cast<uint8_t>(acc_ >> n_);
        }
        if (n_ > 0) {
            out_[pos_++] = static_cast<uint8_t>(acc_ << (8 - n_));
            n_ = 0;
        }
        return pos_;
    }

  private:
    uint8_t *out_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    unsigned n_ = 0;  // bits pending in acc_, below 32 between calls
};

enum class Kind { KSplit, Second, NoComp };

struct Choice {
    Kind kind;
    int k;          // split-sample only
    uint64_t bits;  // identifier and body, reference sample excluded
};

// Branch-free: noise makes the sign and the range test unpredictable.
inline uint32_t map_residual(uint32_t x, uint32_t p) {
    const int32_t theta = static_cast<int32_t>(p < kXmax - p ? p : kXmax - p);
    const int32_t d = static_cast<int32_t>(x) - static_cast<int32_t>(p);
    const int32_t ad = d < 0 ? -d : d;
    const int32_t inside = 2 * ad - (d < 0 ? 1 : 0);
    return static_cast<uint32_t>(ad <= theta ? inside : theta + ad);
}

inline uint64_t pair_code(uint32_t a, uint32_t b) {
    const uint64_t t = static_cast<uint64_t>(a) + b;
    return t * (t + 1) / 2 + b;
}

inline uint32_t shifted_sum(const uint32_t *d, uint32_t n, int k) {
    uint32_t sum = 0;  // at most 64 * 65535: no overflow
    for (uint32_t i = 0; i < n; ++i) sum += d[i] >> k;
    return sum;
}

// Split-sample bits without the identifier: high parts, stop bits, remainders.
inline uint64_t ksplit_bits(const uint32_t *d, uint32_t n, int k) {
    return shifted_sum(d, n, k) + static_cast<uint64_t>(n) * (k + 1);
}

// Cheapest coded option for one block. d holds J residuals, d[0] being 0 at a
// reference position; split-sample and no compression skip the first s.
Choice choose(const uint32_t *d, uint32_t J, uint32_t s) {
    const uint32_t n = J - s;
    const uint32_t *body = d + s;
    const uint32_t sum = shifted_sum(body, n, 0);
    // The split-sample cost is convex in k (each step up saves the halved
    // high parts, a saving that only shrinks, and costs n bits), so a walk
    // from an estimate finds the lowest k of least cost.
    int k = 0;
    if (n > 0)
        while (k < kMaxK && (static_cast<uint64_t>(n) << (k + 1)) <= sum) ++k;
    uint64_t at = ksplit_bits(body, n, k);
    while (k > 0) {
        const uint64_t below = ksplit_bits(body, n, k - 1);
        if (below > at) break;
        at = below;
        --k;
    }
    while (k < kMaxK) {
        const uint64_t above = ksplit_bits(body, n, k + 1);
        if (above >= at) break;
        at = above;
        ++k;
    }
    Choice best{Kind::NoComp, -1, 4 + static_cast<uint64_t>(kResolution) * n};
    if (4 + at < best.bits) best = {Kind::KSplit, k, 4 + at};
    // A pair code is never below the pair's sum, which bounds the cost from
    // below before any code is formed.
    if (J % 2 == 0 && 5 + static_cast<uint64_t>(sum) + J / 2 < best.bits) {
        uint64_t bits = 5;
        bool usable = true;
        for (uint32_t i = 0; i < J && usable; i += 2) {
            const uint64_t g = pair_code(d[i], d[i + 1]);
            usable = g <= kMaxPairCode;
            bits += g + 1;
        }
        if (usable && bits < best.bits) best = {Kind::Second, -1, bits};
    }
    return best;
}

template <class W>
void emit_block(W &w, const Choice &c, const uint32_t *d, uint32_t J, uint32_t s, bool ref,
                uint32_t ref_value) {
    switch (c.kind) {
    case Kind::Second:
        w.put(0x1, 5);  // identifier 0, extension bit 1
        if (ref) w.put(ref_value, kResolution);
        for (uint32_t i = 0; i < J; i += 2) w.fs(static_cast<uint32_t>(pair_code(d[i], d[i + 1])));
        return;
    case Kind::NoComp:
        w.put(kIdNoComp, 4);
        if (ref) w.put(ref_value, kResolution);
        for (uint32_t i = s; i < J; ++i) w.put(d[i], kResolution);
        return;
    case Kind::KSplit: {
        const unsigned k = static_cast<unsigned>(c.k);
        w.put(k + 1, 4);
        if (ref) w.put(ref_value, kResolution);
        for (uint32_t i = s; i < J; ++i) w.fs(d[i] >> k);
        if (k > 0) {
            const uint32_t mask = (1u << k) - 1;
            for (uint32_t i = s; i < J; ++i) w.put(d[i] & mask, k);
        }
        return;
    }
    }
}

// A pending run of all-zero blocks.
struct Run {
    uint32_t first = 0;   // block index of its first block
    uint32_t blocks = 0;  // 0: no run pending
    bool ref = false;     // its first block carries a reference sample
    uint32_t ref_value = 0;
};

struct Geometry {
    uint32_t J, interval, segment, blocks;
    bool boundary(uint32_t b) const { return b % interval == 0 || b % segment == 0; }
    // 64-block segments inside longer intervals are the standard's reading,
    // for packets that other decoders read with the count known: there data
    // that ends in zero blocks ends with the remainder-of-segment code, as
    // the standard allows. Elsewhere (every LCI geometry) a packet decodes to
    // exactly its padded count, so a final run keeps its explicit length.
    bool standard_end() const { return segment == 64 && interval > 64; }
};

template <class W>
void flush_run(W &w, Run &run, const Geometry &g, bool last = false) {
    if (run.blocks == 0) return;
    const uint32_t s = run.ref ? 1 : 0;
    if (run.blocks == 1) {
        // A lone zero block may be cheaper coded: with few residuals the
        // fundamental sequence beats the six bits of a one-block run.
        static const uint32_t zeros[64] = {};
        const Choice c = choose(zeros, g.J, s);
        if (c.bits < 6) {
            emit_block(w, c, zeros, g.J, s, run.ref, run.ref_value);
            run.blocks = 0;
            return;
        }
    }
    const uint32_t end = run.first + run.blocks;
    uint32_t m;
    if (run.blocks >= 5 && (g.boundary(end) || (last && g.standard_end())))
        m = 4;  // remainder of segment
    else if (run.blocks <= 4)
        m = run.blocks - 1;
    else
        m = run.blocks;
    w.put(0, 5);  // identifier 0, extension bit 0
    if (run.ref) w.put(run.ref_value, kResolution);
    w.fs(m);
    run.blocks = 0;
}

template <class W>
void encode(W &w, const uint16_t *x, uint32_t count, const Geometry &g) {
    uint32_t d[64];
    Run run;
    uint32_t prev = 0;
    for (uint32_t b = 0; b < g.blocks; ++b) {
        const bool ref = b % g.interval == 0;
        const uint32_t s = ref ? 1 : 0;
        const uint32_t base = b * g.J;
        // The last block repeats the last sample, which costs zero residuals.
        auto sample = [&](uint32_t i) -> uint32_t { return x[i < count ? i : count - 1]; };
        uint32_t ref_value = 0;
        uint32_t nonzero = 0;
        if (ref) {
            ref_value = sample(base);
            prev = ref_value;
            d[0] = 0;
        }
        if (base + g.J <= count) {
            for (uint32_t i = s; i < g.J; ++i) {
                const uint32_t v = x[base + i];
                d[i] = map_residual(v, prev);
                nonzero |= d[i];
                prev = v;
            }
        } else {
            for (uint32_t i = s; i < g.J; ++i) {
                const uint32_t v = sample(base + i);
                d[i] = map_residual(v, prev);
                nonzero |= d[i];
                prev = v;
            }
        }
        if (g.boundary(b)) flush_run(w, run, g);
        if (nonzero == 0) {
            if (run.blocks == 0) run = {b, 0, ref, ref_value};
            ++run.blocks;
            continue;
        }
        flush_run(w, run, g);
        emit_block(w, choose(d, g.J, s), d, g.J, s, ref, ref_value);
    }
    flush_run(w, run, g, true);
}

Geometry geometry(int32_t count, decode_params p) {
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    return {J, static_cast<uint32_t>(p.ref_interval), static_cast<uint32_t>(p.segment_size),
            (static_cast<uint32_t>(count) + J - 1) / J};
}

// No option costs more than no compression, a lone zero block included.
uint64_t bound_bytes(const Geometry &g) {
    return (static_cast<uint64_t>(g.blocks) * (4 + kResolution * g.J) + 7) / 8;
}

}  // namespace

extern "C" {

VORLIX_API int32_t vorlix_encode_bound(int32_t count, decode_params params) {
    if (count < 1 || count > VORLIX_MAX_SAMPLES) return VORLIX_ERR_LENGTH;
    if (!vorlix::encode_params_usable(params)) return VORLIX_ERR_PARAMS;
    return static_cast<int32_t>(bound_bytes(geometry(count, params)));
}

VORLIX_API int32_t vorlix_encode_params(const uint16_t *samples, int32_t count, decode_params params,
                                        uint8_t *out, int32_t out_capacity, int32_t *out_size) {
    if (!samples || !out || !out_size || out_capacity < 0) return VORLIX_ERR_ARGUMENT;
    if (count < 1 || count > VORLIX_MAX_SAMPLES) return VORLIX_ERR_LENGTH;
    if (!vorlix::encode_params_usable(params)) return VORLIX_ERR_PARAMS;
    const Geometry g = geometry(count, params);
    const uint32_t n = static_cast<uint32_t>(count);
    // A buffer below the bound gets a sizing pass first, so that nothing is
    // written when the packet would not fit.
    if (static_cast<uint64_t>(out_capacity) < bound_bytes(g)) {
        BitCounter counter;
        encode(counter, samples, n, g);
        if ((counter.bits + 7) / 8 > static_cast<uint64_t>(out_capacity)) return VORLIX_ERR_BUFFER;
    }
    BitWriter writer(out);
    encode(writer, samples, n, g);
    *out_size = static_cast<int32_t>(writer.finish());
    return VORLIX_OK;
}

VORLIX_API int32_t vorlix_encode(const uint16_t *samples, int32_t count, int32_t lci, uint8_t *out,
                                 int32_t out_capacity, int32_t *out_size) {
    if (!samples || !out || !out_size || out_capacity < 0) return VORLIX_ERR_ARGUMENT;
    if (count < 1 || count > VORLIX_MAX_SAMPLES) return VORLIX_ERR_LENGTH;
    if (!vorlix::lci_usable(lci)) return VORLIX_ERR_PARAMS;
    return vorlix_encode_params(samples, count, vorlix::params_from_lci(lci), out, out_capacity,
                                out_size);
}

}  // extern "C"
