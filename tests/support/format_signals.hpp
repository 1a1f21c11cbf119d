// Samples for the standard-stream tests: signals of any width as plain
// values, and their storage as vorlix_format lays it out. All deterministic.
#pragma once
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vorlix.h"

namespace vconf {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<int64_t>;

inline int64_t fmt_min(const vorlix_format &f) {
    return (f.flags & VORLIX_FMT_SIGNED) ? -(int64_t{1} << (f.bits_per_sample - 1)) : 0;
}
inline int64_t fmt_max(const vorlix_format &f) {
    return (f.flags & VORLIX_FMT_SIGNED) ? (int64_t{1} << (f.bits_per_sample - 1)) - 1
                                         : (int64_t{1} << f.bits_per_sample) - 1;
}

inline uint32_t storage_of(const vorlix_format &f) {
    const int32_t n = f.bits_per_sample;
    if (n <= 8) return 1;
    if (n <= 16) return 2;
    if (n <= 24 && (f.flags & VORLIX_FMT_3BYTE)) return 3;
    return 4;
}

// Values in their storage units, sign-extended, in the format's byte order.
inline Bytes store(const Values &x, const vorlix_format &f) {
    const uint32_t st = storage_of(f);
    const bool msb = (f.flags & VORLIX_FMT_MSB) != 0;
    Bytes b(x.size() * st);
    for (size_t i = 0; i < x.size(); ++i) {
        const uint64_t u = static_cast<uint64_t>(x[i]);
        for (uint32_t k = 0; k < st; ++k) b[i * st + k] = static_cast<uint8_t>(u >> (8 * (msb ? st - 1 - k : k)));
    }
    return b;
}

inline Values load(const Bytes &b, const vorlix_format &f) {
    const uint32_t st = storage_of(f);
    const bool msb = (f.flags & VORLIX_FMT_MSB) != 0;
    Values x(b.size() / st);
    for (size_t i = 0; i < x.size(); ++i) {
        uint64_t u = 0;
        for (uint32_t k = 0; k < st; ++k) u |= uint64_t{b[i * st + k]} << (8 * (msb ? st - 1 - k : k));
        if (f.flags & VORLIX_FMT_SIGNED) {
            const uint64_t sign = uint64_t{1} << (8 * st - 1);
            x[i] = static_cast<int64_t>((u ^ sign) - sign);
        } else {
            x[i] = static_cast<int64_t>(u);
        }
    }
    return x;
}

struct FormatSignal {
    std::string name;
    Values x;
};

// The signals every format is tried with, count values each. Each drives
// particular options: constants and sparse data the zero-block runs and the
// remainder-of-segment code, ramps the second extension and small k, walks
// of several step sizes the split-sample k range, full-range data no
// compression and the ends of the mapper.
inline std::vector<FormatSignal> format_signals(const vorlix_format &f, size_t count, uint32_t seed) {
    const int n = f.bits_per_sample;
    const int64_t lo = fmt_min(f), hi = fmt_max(f);
    const int64_t zero = std::clamp<int64_t>(0, lo, hi);
    std::mt19937_64 rng(seed * 7919u + static_cast<uint32_t>(n));
    auto uniform = [&](int64_t a, int64_t b) {
        return a + static_cast<int64_t>(rng() % static_cast<uint64_t>(b - a + 1));
    };
    auto clamp = [&](int64_t v) { return std::clamp(v, lo, hi); };
    std::vector<FormatSignal> s;

    s.push_back({"constant", Values(count, lo + (hi - lo) / 3)});
    s.push_back({"constant_max", Values(count, hi)});

    Values ramp(count);
    for (size_t i = 0; i < count; ++i) ramp[i] = lo + static_cast<int64_t>((i / 3) % static_cast<uint64_t>(hi - lo + 1));
    s.push_back({"ramp_slow", ramp});
    const int64_t step = int64_t{1} << (n / 2);
    for (size_t i = 0; i < count; ++i) ramp[i] = lo + static_cast<int64_t>((i * static_cast<uint64_t>(step)) % static_cast<uint64_t>(hi - lo + 1));
    s.push_back({"ramp_steep", ramp});

    for (int a : {0, n / 4, n / 2, n - 1}) {
        const int64_t amp = int64_t{1} << a;
        Values w(count);
        int64_t v = lo + (hi - lo) / 2;
        for (size_t i = 0; i < count; ++i) w[i] = v = clamp(v + uniform(-amp, amp));
        s.push_back({"walk" + std::to_string(a), w});
    }

    Values ends(count);
    for (size_t i = 0; i < count; ++i) {
        switch ((i / 29) % 4) {
        case 0: ends[i] = (i & 1) ? hi : lo; break;
        case 1: ends[i] = uniform(lo, hi); break;
        case 2: ends[i] = clamp(hi - uniform(0, 3)); break;
        default: ends[i] = clamp(lo + uniform(0, 3)); break;
        }
    }
    s.push_back({"extremes", ends});

    Values sparse(count, zero);
    for (size_t i = 0; i < count; ++i)
        if (rng() % 97 == 0) sparse[i] = uniform(lo, hi);
    s.push_back({"sparse", sparse});

    Values around(count);
    for (size_t i = 0; i < count; ++i) around[i] = clamp(uniform(-3, 3));
    s.push_back({"around_zero", around});
    return s;
}

}  // namespace vconf
