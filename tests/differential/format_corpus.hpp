// Standard streams for the differential tests: well-formed random streams of
// any format (every option, reference samples and padding where a decoder
// expects them, long codes, runs of every kind), now and then a code that no
// encoder writes, and formats of every width, block size, interval and flag.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "corpus.hpp"
#include "format/rules.hpp"
#include "packets.hpp"
#include "vorlix.h"

namespace difft {

// Formats the decoder takes: the public block sizes mostly, and the even
// sizes the internal entry takes.
inline vorlix_format random_format(Rng &rng) {
    static constexpr int32_t sizes[] = {8, 16, 32, 64, 8, 16, 32, 64, 2, 4, 6, 10, 24, 30, 62};
    static constexpr int32_t intervals[] = {1, 2, 3, 5, 32, 64, 100, 128, 4096};
    vorlix_format f;
    f.bits_per_sample = static_cast<int32_t>(pick(rng, 1, 32));
    f.block_size = sizes[pick(rng, 0, static_cast<uint32_t>(std::size(sizes) - 1))];
    f.rsi = intervals[pick(rng, 0, static_cast<uint32_t>(std::size(intervals) - 1))];
    f.flags = pick(rng, 0, 63);
    // The restricted flag is refused at 5 to 8 bits (and has no effect above).
    if (f.bits_per_sample > 4 && f.bits_per_sample <= 8) f.flags &= ~VORLIX_FMT_RESTRICTED;
    return f;
}

inline vorlix::fmt::Rules rules_of(const vorlix_format &f) {
    vorlix::fmt::Rules r{};
    vorlix::fmt::make_rules(f, r, vorlix::fmt::BlockSizes::AnyEven);
    return r;
}

// A value of up to `bits` bits: small ones mostly, the whole range now and then.
inline uint64_t value_below(Rng &rng, uint64_t limit) {
    if (limit == 0) return 0;
    if (chance(rng, 0.2)) return (rng() >> 3) % (limit + 1);
    const uint64_t v = small_value(rng);
    return v <= limit ? v : v % (limit + 1);
}

struct FormatStream {
    std::vector<uint8_t> bytes;
    size_t samples = 0;  // what its blocks hold, up to the first faulty one
    uint64_t end = 0;    // the bit after its last block (and that block's padding)
};

// About max_blocks blocks as an encoder of format r would lay them out;
// `faults` is the chance of a code that no encoder writes (which makes the
// rest of the stream noise to a decoder).
inline FormatStream random_format_stream(Rng &rng, const vorlix::fmt::Rules &r, uint32_t max_blocks,
                                         double faults) {
    vtest::BitWriter w;
    FormatStream out;
    const uint32_t J = r.J, n = r.n;
    const uint64_t mask = r.mask;
    const uint32_t style = pick(rng, 0, 3);  // favours one option per stream now and then
    uint32_t written = 0;
    bool faulty = false;
    while (written < max_blocks) {
        for (uint32_t b = 0; b < r.rsi && written < max_blocks;) {
            const bool ref = r.preprocess && b == 0;
            const uint32_t s = ref ? 1 : 0;
            bool fault = chance(rng, faults);
            uint32_t opt = pick(rng, 0, 99);
            if (style == 1) opt = chance(rng, 0.8) ? 0 : opt;
            if (style == 2) opt = chance(rng, 0.5) ? 70 : opt;
            if (style == 3) opt = chance(rng, 0.5) ? 90 : opt;
            if (opt < 55 && r.kmax < 0) opt = 60;  // no split-sample option in the smallest restricted set
            uint32_t blocks = 1;
            auto put_ref = [&] {
                if (ref) w.put(value_below(rng, mask), static_cast<int>(n));
            };
            if (opt < 55) {
                // Split-sample; k beyond n now and then (a wasteful but valid code).
                uint32_t k = pick(rng, 0, static_cast<uint32_t>(r.kmax));
                if (!chance(rng, 0.1) && k > n) k = pick(rng, 0, n);
                w.put(k + 1, static_cast<int>(r.id_len));
                put_ref();
                const uint64_t high_limit = k >= n ? 0 : mask >> k;
                std::vector<uint64_t> hi(J), lo(J);
                for (uint32_t i = s; i < J; ++i) {
                    hi[i] = std::min<uint64_t>(chance(rng, 0.01) ? pick(rng, 300, 3000) : small_value(rng), high_limit);
                    lo[i] = k == 0 ? 0 : rng() & ((uint64_t{1} << k) - 1);
                    if (k > n) lo[i] &= mask;
                }
                // Signed samples without the preprocessor in units wider
                // than n bits: now and then values sign-extended to the unit,
                // as an encoder coding the units writes them.
                if (r.wide && (r.top >> k) <= 4096 && chance(rng, 0.3))
                    for (uint32_t i = s; i < J; ++i) {
                        if (!chance(rng, 0.3)) continue;
                        const uint64_t v = r.top - value_below(rng, mask >> 1);
                        hi[i] = v >> k;
                        lo[i] = v & ((uint64_t{1} << k) - 1);
                    }
                if (fault && s < J) {
                    const uint32_t at = pick(rng, s, J - 1);
                    // A value beyond n bits: in a wide format 2^n, which is
                    // no sign extension either.
                    const uint64_t beyond = r.wide ? 0 : small_value(rng);
                    if (high_limit < 100000) {
                        hi[at] = high_limit + 1 + beyond;  // a high part beyond n bits
                        if (r.wide) lo[at] = 0;
                    } else if (k > n) {
                        lo[at] = mask + 1;  // a low part beyond n bits
                    } else {
                        fault = false;
                    }
                }
                for (uint32_t i = s; i < J; ++i) w.fs(static_cast<uint32_t>(hi[i]));
                for (uint32_t i = s; i < J && k > 0; ++i) w.put(lo[i], static_cast<int>(k));
            } else if (opt < 65) {
                fault = false;  // every n-bit field is a sample
                w.put((uint64_t{1} << r.id_len) - 1, static_cast<int>(r.id_len));
                put_ref();
                for (uint32_t i = s; i < J; ++i) w.put(value_below(rng, mask), static_cast<int>(n));
            } else if (opt < 82) {
                w.put(0, static_cast<int>(r.id_len)).put(1, 1);
                put_ref();
                if (mask >= 300) fault = false;
                const uint64_t limit = fault ? mask + 3 : mask;
                for (uint32_t j = 0; j < J / 2; ++j) {
                    // Small pairs (a pair code grows with the square of their sum).
                    auto small = [&] { return std::min<uint64_t>(chance(rng, 0.1) ? pick(rng, 4, 30) : pick(rng, 0, 3), limit); };
                    uint64_t a = small(), c = small();
                    if (chance(rng, 0.02)) a = std::min<uint64_t>(pick(rng, 40, 90), limit);  // a longer code
                    w.fs(static_cast<uint32_t>((a + c) * (a + c + 1) / 2 + c));
                }
            } else {
                w.put(0, static_cast<int>(r.id_len)).put(0, 1);
                put_ref();
                const uint32_t ros = vorlix::fmt::remainder_of_segment(b, r.rsi);
                uint32_t m = chance(rng, 0.3) ? 4 : pick(rng, 0, ros < 4 ? ros - 1 : (ros < 12 ? ros : 12));
                if (m == 4 && ros < 4) m = ros - 1;
                if (fault) m = chance(rng, 0.5) ? ros + 1 + pick(rng, 0, 3) : pick(rng, 65, 80);
                if (m >= 5 && m < 64 && chance(rng, 0.1) && ros >= 5) m = pick(rng, 5, ros);
                w.fs(m);
                blocks = m < 4 ? m + 1 : m == 4 ? ros : m;
            }
            if (fault) faulty = true;
            if (!faulty) out.samples += static_cast<size_t>(blocks) * J;
            b += blocks;
            written += blocks;
            if (b >= r.rsi && r.pad_rsi) w.align();
            out.end = w.bits();
        }
        if (r.pad_rsi) w.align();
    }
    out.bytes = w.bytes();
    return out;
}

}  // namespace difft
