// Packets for the differential tests: well-formed random block streams (every
// option, long codes, runs of every kind, reference samples where a decoder
// expects them), plain random bytes, and damaged copies of both.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "packets.hpp"
#include "vorlix.h"

namespace difft {

// A small, fast generator (xorshift64*): the corpus is large.
struct Rng {
    using result_type = uint64_t;
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    static constexpr uint64_t min() { return 0; }
    static constexpr uint64_t max() { return ~0ull; }
    uint64_t operator()() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
};

inline uint32_t pick(Rng &rng, uint32_t lo, uint32_t hi) {
    return lo + static_cast<uint32_t>((rng() >> 16) % (static_cast<uint64_t>(hi) - lo + 1));
}
inline bool chance(Rng &rng, double p) { return static_cast<double>(rng() >> 11) * 0x1p-53 < p; }

// Mostly small values, now and then a long one.
inline uint32_t small_value(Rng &rng) {
    if (chance(rng, 0.01)) return pick(rng, 40, 300);
    if (chance(rng, 0.2)) return pick(rng, 4, 20);
    return pick(rng, 0, 3);
}

// Parameters the loop accepts, with the LCI geometries most often.
inline decode_params random_params(Rng &rng) {
    static constexpr int32_t sizes[] = {8, 16, 32, 64};
    static constexpr int32_t intervals[] = {32, 64, 128};
    decode_params p{16, 16, 64, 64, 0};
    p.block_size = chance(rng, 0.6) ? sizes[pick(rng, 0, 3)] : static_cast<int32_t>(pick(rng, 1, 64));
    p.ref_interval = chance(rng, 0.6) ? intervals[pick(rng, 0, 2)] : static_cast<int32_t>(pick(rng, 1, 9));
    p.segment_size = chance(rng, 0.7) ? p.ref_interval : static_cast<int32_t>(pick(rng, 1, 130));
    if (chance(rng, 0.15)) p.resolution = static_cast<int32_t>(pick(rng, 1, 15));
    return p;
}

// A stream of blocks as an encoder would lay them out for params (the
// reference samples follow the decoder's schedule), ending in zero fill.
inline std::vector<uint8_t> random_stream(Rng &rng, decode_params p, uint32_t max_blocks) {
    vtest::BitWriter w;
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t RI = static_cast<uint32_t>(p.ref_interval);
    const uint32_t SS = static_cast<uint32_t>(p.segment_size);
    const uint32_t res = static_cast<uint32_t>(p.resolution);
    uint64_t samples = 0, counter = 0;
    bool ref_due = true;
    const uint32_t style = pick(rng, 0, 3);  // favours one option per stream now and then
    for (uint32_t n = 0; n < max_blocks; ++n) {
        uint32_t opt = pick(rng, 0, 99);
        if (style == 1) opt = chance(rng, 0.8) ? 0 : opt;  // split-sample
        if (style == 2) opt = chance(rng, 0.5) ? 70 : opt;  // second extension
        const uint32_t s = ref_due ? 1 : 0;
        uint64_t blocks = 1;
        if (opt < 55) {
            const uint32_t k = pick(rng, 0, 13);
            w.put(k + 1, 4);
            if (ref_due) w.put(pick(rng, 0, 0xFFFFu), static_cast<int32_t>(res));
            for (uint32_t i = s; i < J; ++i) w.fs(small_value(rng));
            for (uint32_t i = s; i < J && k; ++i) w.put(pick(rng, 0, (1u << k) - 1), static_cast<int32_t>(k));
        } else if (opt < 65) {
            w.put(15, 4);
            if (ref_due) w.put(pick(rng, 0, 0xFFFFu), static_cast<int32_t>(res));
            for (uint32_t i = s; i < J; ++i) w.put(pick(rng, 0, 0xFFFFu), static_cast<int32_t>(res));
        } else if (opt < 82) {
            w.put(0, 4);
            w.put(1, 1);
            if (ref_due) w.put(pick(rng, 0, 0xFFFFu), static_cast<int32_t>(res));
            for (uint32_t j = 0; j < J / 2; ++j) {
                uint32_t g = small_value(rng);
                if (chance(rng, 0.02)) g = pick(rng, 2000, 3000);
                w.fs(g);
            }
        } else {
            w.put(0, 4);
            w.put(0, 1);
            if (ref_due) w.put(pick(rng, 0, 0xFFFFu), static_cast<int32_t>(res));
            uint32_t m = chance(rng, 0.3) ? 4 : pick(rng, 0, 12);
            if (chance(rng, 0.01)) m = pick(rng, 100, 3000);
            w.fs(m);
            if (m < 4) {
                blocks = m + 1;
            } else if (m == 4) {
                const uint64_t b = samples / J;
                const uint64_t a = RI - b % RI, c = SS - b % SS;
                blocks = a < c ? a : c;
            } else {
                blocks = m;
            }
        }
        samples += J * blocks;
        counter += blocks;
        ref_due = counter % RI == 0;
        if (samples > 40000) break;
    }
    return w.bytes();
}

inline std::vector<uint8_t> random_bytes(Rng &rng, size_t n, bool sparse) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) {
        b = static_cast<uint8_t>(pick(rng, 0, 255));
        if (sparse && !chance(rng, 0.15)) b = 0;
    }
    return v;
}

// A damaged copy: flipped bits, a cut, appended garbage or zeros.
inline std::vector<uint8_t> damage(Rng &rng, std::vector<uint8_t> v) {
    switch (pick(rng, 0, 3)) {
    case 0:
        for (uint32_t i = pick(rng, 1, 4); i && !v.empty(); --i)
            v[pick(rng, 0, static_cast<uint32_t>(v.size() - 1))] ^= static_cast<uint8_t>(1u << pick(rng, 0, 7));
        break;
    case 1:
        v.resize(pick(rng, 0, static_cast<uint32_t>(v.size())));
        break;
    case 2:
        for (uint32_t i = pick(rng, 1, 40); i; --i) v.push_back(static_cast<uint8_t>(pick(rng, 0, 255)));
        break;
    default:
        v.resize(v.size() + pick(rng, 1, 12), 0);
        break;
    }
    return v;
}

// One case: a packet and how to decode it.
struct Case {
    std::vector<uint8_t> packet;
    decode_params params;
    int32_t capacity;
};

// Capacities: the host's, a multiple of the block size, or one that cuts a block.
inline int32_t random_capacity(Rng &rng, decode_params p) {
    const uint32_t r = pick(rng, 0, 9);
    if (r < 5) return VORLIX_MAX_SAMPLES;
    if (r < 7) return static_cast<int32_t>(p.block_size * pick(rng, 0, 200));
    return static_cast<int32_t>(pick(rng, 0, 4000));
}

inline Case random_case(Rng &rng) {
    Case c;
    c.params = random_params(rng);
    const uint32_t kind = pick(rng, 0, 9);
    if (kind < 6) {
        c.packet = random_stream(rng, c.params, pick(rng, 1, 40));
        if (kind >= 3) c.packet = damage(rng, c.packet);
    } else {
        c.packet = random_bytes(rng, pick(rng, 0, 300), kind == 8);
        if (kind == 9) c.packet = damage(rng, c.packet);
    }
    c.capacity = random_capacity(rng, c.params);
    return c;
}

}  // namespace difft
