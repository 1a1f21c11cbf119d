// Test signals shared by the conformance tests and the ratio benchmark: each
// drives particular options of the coder. All are deterministic.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vconf {

using Samples = std::vector<uint16_t>;

struct Signal {
    std::string name;
    Samples x;
};

inline uint16_t clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

// Constant: zero-block runs, the remainder-of-segment code included.
inline Samples constant(size_t n, uint16_t v) { return Samples(n, v); }

// A slow ramp (steps of 0 or 1): small pairs, the second extension's ground.
inline Samples ramp(size_t n, uint16_t start, int step_every) {
    Samples x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<uint16_t>(start + i / step_every);
    return x;
}

// A random walk with steps up to +-amp around mid: residuals near amp, so
// each amplitude favours its own split-sample k.
inline Samples walk(size_t n, int amp, uint32_t seed, int64_t mid = 32768) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> step(-amp, amp);
    Samples x(n);
    int64_t v = mid;
    for (size_t i = 0; i < n; ++i) {
        v += step(rng);
        if (v < 0 || v > 65535) v = mid;
        x[i] = static_cast<uint16_t>(v);
    }
    return x;
}

// Uniform noise over the whole range: no compression.
inline Samples white(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Samples x(n);
    for (auto &v : x) v = static_cast<uint16_t>(rng() >> 16);
    return x;
}

// The ends of the mapper's range: stretches at 0 and 65535, full-range jumps
// and small noise pressed against either end.
inline Samples extremes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Samples x(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t phase = (i / 97) % 6;
        const uint32_t r = rng() % 5;
        switch (phase) {
        case 0: x[i] = 0; break;
        case 1: x[i] = 65535; break;
        case 2: x[i] = (i & 1) ? 0 : 65535; break;
        case 3: x[i] = static_cast<uint16_t>(r); break;
        case 4: x[i] = static_cast<uint16_t>(65535 - r); break;
        default: x[i] = (r & 1) ? 65535 : 0; break;
        }
    }
    return x;
}

// Instrument-like: a quiet baseline with slow drift, occasional pulses and
// flat stretches where the sensor saturates or idles.
inline Samples instrument(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 3.0);
    Samples x(n);
    double drift = 1000;
    size_t pulse_left = 0;
    for (size_t i = 0; i < n; ++i) {
        drift += 0.01;
        if (pulse_left == 0 && rng() % 997 == 0) pulse_left = 40;
        double v = drift + noise(rng);
        if (pulse_left > 0) v += 8000.0 * static_cast<double>(pulse_left--) / 40.0;
        if ((i / 2048) % 4 == 3) v = 1000;  // idle
        x[i] = clamp16(static_cast<int64_t>(v));
    }
    return x;
}

// Stretches of constant value and noise, changing at arbitrary places: zero
// runs of every length, ending inside and at interval boundaries.
inline Samples patchwork(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Samples x(n);
    size_t i = 0;
    uint16_t level = 20000;
    while (i < n) {
        const size_t len = 1 + rng() % 3000;
        const bool flat = rng() % 2 == 0;
        for (size_t j = 0; j < len && i < n; ++j, ++i)
            x[i] = flat ? level : static_cast<uint16_t>(level + rng() % 64);
        level = static_cast<uint16_t>(rng() % 60000);
    }
    return x;
}

// 16-bit PCM from a WAV file, offset by 32768 to unsigned. Empty when the
// file is absent or not 16-bit PCM.
inline Samples read_wav(const std::string &path) {
    Samples x;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return x;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    std::fclose(f);
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(&bytes[8], "WAVE", 4))
        return x;
    bool pcm16 = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (size > bytes.size() - body) break;
        if (!std::memcmp(&bytes[at], "fmt ", 4) && size >= 16)
            pcm16 = u16(body) == 1 && u16(body + 14) == 16;
        if (!std::memcmp(&bytes[at], "data", 4) && pcm16) {
            for (size_t i = 0; i + 1 < size; i += 2)
                x.push_back(static_cast<uint16_t>(static_cast<int16_t>(u16(body + i)) + 32768));
            return x;
        }
        at = body + size + (size & 1);
    }
    return x;
}

inline const char *kRecording = "/usr/share/sounds/alsa/Front_Center.wav";

// The signals every round trip runs over, n samples each.
inline std::vector<Signal> corpus(size_t n) {
    std::vector<Signal> c;
    c.push_back({"constant", constant(n, 4321)});
    c.push_back({"constant0", constant(n, 0)});
    c.push_back({"ramp", ramp(n, 100, 3)});
    c.push_back({"ramp_slow", ramp(n, 60000, 17)});
    for (int bits = 0; bits <= 15; ++bits)
        c.push_back({"walk" + std::to_string(bits), walk(n, 1 << bits, 100 + bits)});
    c.push_back({"white", white(n, 7)});
    c.push_back({"extremes", extremes(n, 8)});
    c.push_back({"instrument", instrument(n, 9)});
    c.push_back({"patchwork", patchwork(n, 10)});
    return c;
}

}  // namespace vconf
