// The bytes both encoders write, held still: a hash of every stream, per
// group of cases, against encoder_bytes.txt beside this file. A change to
// the encoders that keeps their output (a refactoring, a faster variant)
// passes; one that changes a single bit of a single case fails, naming the
// group. The cases are the encoders' hard places: every LCI word, every
// block size, interval and segment size of the packet dialect around its
// boundaries, every format width with every flag set, the even block sizes
// of the internal entry, pieces that start within a byte, lengths at every
// edge, zero-block runs of every length in every position, short buffers and
// out-of-range samples, and the fuzz seeds of the round-trip target. Inputs
// are made with integer arithmetic only, so that every build (the aarch64
// one too) makes the same ones.
//
// The file is made by the same program: VORLIX_WRITE_ENCODER_BYTES=PATH
// writes every group's hash to PATH instead of comparing (do that only for
// a change of output that is meant, and say why in its commit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "format/stream.hpp"
#include "format_signals.hpp"
#include "signals.hpp"
#include "vorlix.h"

namespace vconf {
namespace {

// FNV-1a, 64 bits, shown as 16 hex digits.
struct Hash {
    uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    }
    void word(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            const uint8_t b = static_cast<uint8_t>(v >> (8 * i));
            bytes(&b, 1);
        }
    }
    std::string hex() const {
        char s[17];
        std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
        return s;
    }
};

using Groups = std::map<std::string, std::string>;

// ---- Packets --------------------------------------------------------------

// A packet and its status into h; for a short buffer, also that the buffer
// is left alone.
void packet(Hash &h, const Samples &x, decode_params p, int32_t capacity = -1) {
    const int32_t count = static_cast<int32_t>(x.size());
    const int32_t bound = vorlix_encode_bound(count, p);
    h.word(static_cast<uint64_t>(static_cast<int64_t>(bound)));
    if (bound < 0) return;
    const int32_t cap = capacity < 0 ? bound : capacity;
    std::vector<uint8_t> out(static_cast<size_t>(cap) + 1, 0xA5);
    int32_t size = -1;
    const int32_t status = vorlix_encode_params(x.data(), count, p, out.data(), cap, &size);
    h.word(static_cast<uint64_t>(static_cast<int64_t>(status)));
    if (status == VORLIX_OK) {
        h.word(static_cast<uint64_t>(size));
        h.bytes(out.data(), static_cast<size_t>(size));
    } else {
        h.bytes(out.data(), out.size());
    }
}

// Integer-only signals of the conformance corpus (the floating-point
// instrument signal is left out), and one in which blocks of noise and
// zero-block runs of every length alternate.
std::vector<Samples> packet_signals(size_t n, uint32_t seed) {
    std::vector<Samples> s = {constant(n, 4321), constant(n, 0), ramp(n, 100, 3), ramp(n, 60000, 17)};
    for (int bits : {0, 1, 3, 5, 8, 11, 13, 15}) s.push_back(walk(n, 1 << bits, seed + bits));
    s.push_back(white(n, seed));
    s.push_back(extremes(n, seed + 1));
    s.push_back(patchwork(n, seed + 2));
    return s;
}

// Zero-block runs of r blocks (1..70) after one noisy block, each at its
// own offset, the last run ending the data.
Samples runs_of_every_length(uint32_t J, uint32_t seed) {
    difft::Rng rng(seed);
    Samples x;
    for (uint32_t r = 1; r <= 70; ++r) {
        for (uint32_t i = 0; i < J + (r * 7) % J; ++i) x.push_back(static_cast<uint16_t>(rng() >> 48));
        x.insert(x.end(), static_cast<size_t>(r) * J, x.back());
        if (x.size() > VORLIX_MAX_SAMPLES) break;
    }
    x.resize(std::min<size_t>(x.size(), VORLIX_MAX_SAMPLES));
    return x;
}

// Lengths at the edges of a block, an interval and a segment.
std::vector<size_t> edge_lengths(decode_params p) {
    const size_t J = static_cast<size_t>(p.block_size);
    const size_t I = J * static_cast<size_t>(p.ref_interval), S = J * static_cast<size_t>(p.segment_size);
    std::vector<size_t> v = {1, 2, 3, J - 1, J, J + 1, 2 * J + 1, I - 1, I, I + 1, S - 1, S, S + 1,
                             64 * J, 64 * J + 1, 2 * I, VORLIX_MAX_SAMPLES};
    std::vector<size_t> out;
    for (size_t n : v)
        if (n >= 1 && n <= VORLIX_MAX_SAMPLES) out.push_back(n);
    return out;
}

void packet_geometry(Hash &h, decode_params p, size_t count, uint32_t seed) {
    for (const Samples &x : packet_signals(count, seed)) packet(h, x, p);
    // Edge lengths on a walk, a constant and noise.
    const Samples w = walk(VORLIX_MAX_SAMPLES, 8, seed + 3), c = constant(VORLIX_MAX_SAMPLES, 77),
                  n = white(VORLIX_MAX_SAMPLES, seed + 4);
    for (size_t len : edge_lengths(p))
        for (const Samples *src : {&w, &c, &n}) packet(h, Samples(src->begin(), src->begin() + len), p);
    packet(h, runs_of_every_length(static_cast<uint32_t>(p.block_size), seed + 5), p);
}

void packet_groups(Groups &g) {
    // The records of the LCI words, on the whole corpus.
    for (int32_t J : {8, 16, 32, 64})
        for (int32_t RI : {32, 64, 128}) {
            Hash h;
            packet_geometry(h, decode_params{J, 16, RI, RI, 0}, 5000, static_cast<uint32_t>(J * RI));
            g["packet/J" + std::to_string(J) + "/I" + std::to_string(RI)] = h.hex();
        }
    // Every LCI word, usable or not, through vorlix_encode; short buffers.
    {
        Hash h;
        const Samples x = walk(3000, 20, 5);
        for (int32_t lci = 0; lci < 256; ++lci) {
            std::vector<uint8_t> out(8192, 0xA5);
            int32_t size = -1;
            const int32_t status = vorlix_encode(x.data(), 3000, lci, out.data(), 8192, &size);
            h.word(static_cast<uint64_t>(static_cast<int64_t>(status)));
            if (status == VORLIX_OK) h.bytes(out.data(), static_cast<size_t>(size));
        }
        for (int32_t cap : {0, 1, 100, 1000, 2000, 4000}) packet(h, x, decode_params{16, 16, 64, 64, 0}, cap);
        g["packet/lci-words"] = h.hex();
    }
    // Any block size with intervals and segments of every kind: the lone
    // zero block (J 1, 2), segments that do not divide the interval, the
    // 64-block segments inside longer intervals that end with the
    // remainder-of-segment code.
    const int32_t intervals[] = {1, 2, 3, 5, 31, 32, 64, 65, 100, 128, 200, 4096};
    const int32_t segments[] = {1, 2, 3, 4, 5, 7, 63, 64, 65, 100, 128, 129};
    for (int32_t J = 1; J <= 64; ++J) {
        Hash h;
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t RI = intervals[static_cast<size_t>(J + 5 * i) % std::size(intervals)];
            const int32_t SS = i == 0 ? RI : segments[static_cast<size_t>(J * 3 + i) % std::size(segments)];
            packet_geometry(h, decode_params{J, 16, RI, SS, i & 1}, 1500, static_cast<uint32_t>(J * 100 + i));
        }
        g["packet/any/J" + std::to_string(J)] = h.hex();
    }
    // Runs longer than the encoder's steps: intervals and segments of
    // thousands of one- and two-sample blocks, runs of up to 12000 blocks cut
    // by a noisy sample or ending the data.
    {
        Hash h;
        difft::Rng rng(11);
        Samples x;
        for (size_t len : {1023u, 1024u, 1025u, 2047u, 3000u, 6000u, 1u, 5u, 2100u}) {
            x.push_back(static_cast<uint16_t>(rng() >> 48));
            x.insert(x.end(), len * 2, x.back());
        }
        for (int32_t J : {1, 2})
            for (int32_t RI : {4096, 5000, 20000})
                for (int32_t SS : {RI, 3000, 64, 1 << 30})
                    for (size_t len : {x.size(), size_t{1 + 2 * 1023 + 1 + 2 * 1024}, size_t{1 + 2 * 1023}})
                        packet(h, Samples(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(len)),
                               decode_params{J, 16, RI, SS, 0});
        g["packet/long-runs"] = h.hex();
    }
    for (int32_t J : {8, 16, 32, 64}) {
        Hash h;
        for (int32_t RI : {65, 100, 128, 129, 4096}) packet_geometry(h, decode_params{J, 16, RI, 64, 0}, 3000, 9);
        g["packet/segment64/J" + std::to_string(J)] = h.hex();
    }
}

// The fuzz seeds of the round-trip target: their bytes as samples, under
// the record of each LCI geometry.
Groups seed_groups(const std::vector<std::string> &names) {
    Groups g;
    const std::filesystem::path dir = std::filesystem::path(VORLIX_SOURCE_DIR) / "fuzz/corpus/roundtrip";
    for (const std::string &name : names) {
        std::ifstream f(dir / name, std::ios::binary);
        const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!f && b.empty()) continue;
        Samples x;
        for (size_t i = 0; i + 1 < b.size() && x.size() < VORLIX_MAX_SAMPLES; i += 2)
            x.push_back(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
        if (x.empty()) x.push_back(b.empty() ? 0 : b[0]);
        Hash h;
        for (int32_t J : {8, 16, 32, 64})
            for (int32_t RI : {32, 64, 128}) packet(h, x, decode_params{J, 16, RI, RI, 0});
        g["seed/roundtrip/" + name] = h.hex();
    }
    return g;
}

// ---- Standard streams -----------------------------------------------------

void stream(Hash &h, const Bytes &in, const vorlix_format &f) {
    const size_t bound = vorlix_format_encode_bound(in.size(), &f);
    h.word(bound);
    std::vector<uint8_t> out(bound + 1, 0xA5);
    size_t written = 0;
    const int32_t status = vorlix_format_encode(in.data(), in.size(), &f, out.data(), bound, &written);
    h.word(static_cast<uint64_t>(static_cast<int64_t>(status)));
    h.word(written);
    h.bytes(out.data(), written);
    if (status != VORLIX_OK || written < 2) return;
    // A buffer short by one byte and by half: what goes into it, to the byte.
    for (size_t cap : {written - 1, written / 2}) {
        std::vector<uint8_t> part(cap + 1, 0x5A);
        size_t got = 99;
        h.word(static_cast<uint64_t>(static_cast<int64_t>(
            vorlix_format_encode(in.data(), in.size(), &f, part.data(), cap, &got))));
        h.word(got);
        h.bytes(part.data(), part.size());
    }
}

// The internal entry: any even block size, a lead of bits before the
// piece, the offsets of its intervals.
void piece(Hash &h, const Bytes &in, const vorlix_format &f, uint32_t lead_bits) {
    vorlix::fmt::Rules r{};
    if (!vorlix::fmt::make_rules(f, r, vorlix::fmt::BlockSizes::AnyEven)) return;
    const size_t count = in.size() / r.storage;
    const size_t intervals = (count + size_t{r.J} * r.rsi - 1) / (size_t{r.J} * r.rsi);
    std::vector<uint64_t> offsets(intervals + 1, 7);
    std::vector<uint8_t> out(count * r.storage * 2 + 64 + intervals, 0xA5);
    vorlix::fmt::Piece pc;
    const vorlix::fmt::Lead lead{0xB6, lead_bits};
    const int32_t status =
        vorlix::fmt::encode_samples(in.data(), count, r, out.data(), out.size(), pc, offsets.data(), lead);
    h.word(static_cast<uint64_t>(static_cast<int64_t>(status)));
    h.word(pc.bytes);
    h.word(pc.bits);
    h.bytes(out.data(), pc.bytes);
    for (uint64_t o : offsets) h.word(o);
}

const int32_t kBlockSizes[] = {8, 16, 32, 64};
const int32_t kRsis[] = {1, 2, 3, 5, 64, 65, 100, 128, 4096};

void format_groups(Groups &g) {
    for (int32_t n = 1; n <= 32; ++n) {
        // The signals depend on the width and the sign only: made once for
        // each block size, and one long sparse signal whose prefixes end in
        // zero-block runs.
        std::vector<FormatSignal> signals[2][std::size(kBlockSizes)];
        Values sparse[2];
        for (uint32_t sign = 0; sign < 2; ++sign) {
            const vorlix_format f{n, 8, 1, sign ? uint32_t{VORLIX_FMT_SIGNED} : 0u};
            for (size_t j = 0; j < std::size(kBlockSizes); ++j)
                signals[sign][j] = format_signals(f, 640 + j, static_cast<uint32_t>(j + 4 * sign));
            sparse[sign] = format_signals(f, 20000, 3)[9].x;
        }
        for (uint32_t flags = 0; flags < 64; ++flags) {
            if ((flags & VORLIX_FMT_RESTRICTED) && n > 4 && n <= 8) continue;
            const uint32_t sign = (flags & VORLIX_FMT_SIGNED) ? 1 : 0;
            Hash h;
            for (size_t j = 0; j < std::size(kBlockSizes); ++j) {
                const int32_t J = kBlockSizes[j];
                const int32_t rsi = kRsis[(static_cast<size_t>(n) + flags + j) % std::size(kRsis)];
                const vorlix_format f{n, J, rsi, flags};
                for (const FormatSignal &s : signals[sign][j]) stream(h, store(s.x, f), f);
                // Edge lengths of the sparse signal (zero-block runs to the end).
                const size_t I = static_cast<size_t>(J) * static_cast<size_t>(rsi);
                for (size_t len : {size_t{1}, size_t(J - 1), size_t(J), size_t(J + 1), I - 1, I, I + 1, 2 * I + 1})
                    if (len >= 1 && len <= sparse[sign].size())
                        stream(h, store(Values(sparse[sign].begin(), sparse[sign].begin() + static_cast<std::ptrdiff_t>(len)), f), f);
            }
            // Samples out of range (in units wider than n bits): refused.
            const vorlix_format f{n, 16, 4, flags};
            if (8 * storage_of(f) > static_cast<uint32_t>(n)) {
                Values x(100, 0);
                x[57] = fmt_max(f) + 1;
                stream(h, store(x, f), f);
            }
            char name[32];
            std::snprintf(name, sizeof name, "format/n%d/flags%02x", n, flags);
            g[name] = h.hex();
        }
    }
    // The even block sizes the internal entry takes, pieces after a lead.
    for (int32_t n : {1, 2, 3, 4, 7, 8, 9, 12, 16, 17, 20, 24, 25, 31, 32}) {
        Hash h;
        uint32_t i = 0;
        for (int32_t J : {2, 4, 6, 10, 12, 24, 30, 62})
            for (uint32_t flags : {0u, 9u, 12u, 13u, 33u, 46u, 63u}) {
                uint32_t fl = flags;
                if ((fl & VORLIX_FMT_RESTRICTED) && n > 4 && n <= 8) fl &= ~uint32_t{VORLIX_FMT_RESTRICTED};
                const vorlix_format f{n, J, kRsis[i % std::size(kRsis)], fl};
                for (const FormatSignal &s : format_signals(f, 300 + i, i)) piece(h, store(s.x, f), f, i % 8);
                ++i;
            }
        g["piece/n" + std::to_string(n)] = h.hex();
    }
}

// ---- The file -------------------------------------------------------------

const char *kFile = VORLIX_SOURCE_DIR "/tests/conformance/encoder_bytes.txt";

Groups read_file(const std::string &path) {
    Groups g;
    std::ifstream f(path);
    std::string name, hash;
    while (f >> name >> hash) g[name] = hash;
    return g;
}

std::vector<std::string> seed_names(const Groups &g) {
    std::vector<std::string> names;
    const std::string prefix = "seed/roundtrip/";
    for (const auto &[name, hash] : g)
        if (name.rfind(prefix, 0) == 0) names.push_back(name.substr(prefix.size()));
    return names;
}

TEST(EncoderBytes, SameAsRecorded) {
    Groups now;
    packet_groups(now);
    format_groups(now);
    if (const char *path = std::getenv("VORLIX_WRITE_ENCODER_BYTES")) {
        // Every seed there is now, by name.
        std::vector<std::string> names;
        for (const auto &e :
             std::filesystem::directory_iterator(std::filesystem::path(VORLIX_SOURCE_DIR) / "fuzz/corpus/roundtrip"))
            names.push_back(e.path().filename().string());
        for (auto &[name, hash] : seed_groups(names)) now[name] = hash;
        std::ofstream f(path);
        for (const auto &[name, hash] : now) f << name << ' ' << hash << '\n';
        ASSERT_TRUE(f.good()) << path;
        GTEST_SKIP() << now.size() << " groups written to " << path;
    }
    const Groups recorded = read_file(kFile);
    ASSERT_FALSE(recorded.empty()) << kFile;
    // The seeds the file names (a seed added since is not held still yet).
    const std::vector<std::string> seeds = seed_names(recorded);
    const Groups seeded = seed_groups(seeds);
    EXPECT_EQ(seeded.size(), seeds.size()) << "a recorded fuzz seed is missing";
    for (const auto &[name, hash] : seeded) now[name] = hash;
    size_t differ = 0;
    for (const auto &[name, hash] : now) {
        const auto it = recorded.find(name);
        if (it == recorded.end()) {
            ADD_FAILURE() << name << ": not in " << kFile;
        } else if (it->second != hash) {
            ++differ;
            ADD_FAILURE() << name << ": the encoder writes other bytes than recorded";
        }
    }
    for (const auto &[name, hash] : recorded)
        EXPECT_TRUE(now.count(name)) << name << ": recorded but no longer made";
    EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace vconf
