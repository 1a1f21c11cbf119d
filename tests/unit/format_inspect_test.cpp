// vorlix_format_inspect: each block of a standard stream as the decoder reads
// it (option, k, run, reference, position, bits, padding, interval), and a
// report whose counts add up to the stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "packets.hpp"
#include "vorlix.h"

namespace {

using vtest::BitWriter;
using vtest::Bytes;

constexpr uint32_t P = VORLIX_FMT_PREPROCESS;

struct Walk {
    int32_t status;
    vorlix_format_report rep;
    std::vector<vorlix_format_block> blocks;
};

int32_t collect(const vorlix_format_block *b, void *user) {
    EXPECT_EQ(b->size, sizeof(vorlix_format_block));
    static_cast<std::vector<vorlix_format_block> *>(user)->push_back(*b);
    return 0;
}

Walk walk(const Bytes &s, const vorlix_format &f, size_t count) {
    Walk w{};
    std::memset(&w.rep, 0x5A, sizeof w.rep);
    w.rep.size = sizeof w.rep;
    w.status = vorlix_format_inspect(s.data(), s.size(), &f, count, collect, &w.blocks, &w.rep);
    return w;
}

// The sums every walk must satisfy, whatever the stream.
void expect_adds_up(const Walk &w, size_t stream_bytes, size_t J) {
    uint64_t bits = 0, pad = 0, samples = 0, blocks = 0, refs = 0, next = 0;
    for (const auto &b : w.blocks) {
        EXPECT_EQ(b.bit_offset, next + b.pad_bits) << "block at sample " << b.first_sample;
        EXPECT_EQ(b.first_sample, samples);
        next = b.bit_offset + b.bits;
        bits += b.bits;
        pad += b.pad_bits;
        samples += b.samples;
        blocks += b.option == VORLIX_OPT_ZERO ? static_cast<uint64_t>(b.run_blocks) : 1;
        refs += static_cast<uint64_t>(b.has_ref);
        EXPECT_LE(b.samples, (b.option == VORLIX_OPT_ZERO ? static_cast<uint64_t>(b.run_blocks) : 1) * J);
    }
    EXPECT_EQ(w.rep.version, static_cast<uint32_t>(VORLIX_FORMAT_REPORT_VERSION));
    EXPECT_EQ(w.rep.entries, w.blocks.size());
    EXPECT_EQ(w.rep.samples, samples);
    EXPECT_EQ(w.rep.blocks, blocks);
    EXPECT_EQ(w.rep.references, refs);
    EXPECT_EQ(w.rep.pad_bits, pad);
    EXPECT_EQ(w.rep.bits_used, bits + pad);
    EXPECT_EQ(w.rep.bits_used + w.rep.fill_bits, 8 * stream_bytes);
    EXPECT_EQ(w.rep.intervals, w.blocks.empty() ? 0 : w.blocks.back().interval + 1);
}

// One block as expected: option, k, run blocks, ros, reference (or none:
// kNoRef), first sample, samples, bit offset, bits, padding, interval, block.
constexpr int64_t kNoRef = INT64_MIN;
struct Expect {
    int32_t option, k, run, ros;
    int64_t ref;
    uint64_t first, samples, offset, bits;
    uint32_t pad;
    uint64_t interval;
    uint32_t block;
};

struct Case {
    std::string name;
    vorlix_format f;
    Bytes stream;
    size_t count;
    int32_t status;
    std::vector<Expect> blocks;
    bool zero_fill;
};

std::vector<Case> hand_made() {
    std::vector<Case> cases;
    {
        // n = 8: 3-bit identifiers. k = 0 with a reference, then k = 2.
        BitWriter w;
        w.put(1, 3).put(200, 8);
        for (uint32_t m : {0, 1, 2, 0, 0, 3, 1}) w.fs(m);  // 7 residuals: 3 + 8 + 14 bits
        w.put(3, 3);
        for (int i = 0; i < 8; ++i) w.fs(1);  // high parts
        for (int i = 0; i < 8; ++i) w.put(2, 2);
        cases.push_back({"split_with_reference", {8, 8, 2, P}, w.bytes(), 16, VORLIX_OK,
                         {{VORLIX_OPT_KSPLIT, 0, 0, 0, 200, 0, 8, 0, 25, 0, 0, 0},
                          {VORLIX_OPT_KSPLIT, 2, 0, 0, kNoRef, 8, 8, 25, 3 + 16 + 16, 0, 0, 1}},
                         true});
    }
    {
        // Zero-block runs without the preprocessor: 2 blocks (fs 1), then the
        // remainder of the 8-block interval (fs 4), then one block of the next.
        BitWriter w;
        w.put(0, 3).put(0, 1).fs(1);
        w.put(0, 3).put(0, 1).fs(4);
        w.put(0, 3).put(0, 1).fs(0);
        cases.push_back({"zero_runs_and_remainder", {8, 16, 8, 0}, w.bytes(), 9 * 16, VORLIX_OK,
                         {{VORLIX_OPT_ZERO, -1, 2, 0, kNoRef, 0, 32, 0, 6, 0, 0, 0},
                          {VORLIX_OPT_ZERO, -1, 6, 1, kNoRef, 32, 96, 6, 9, 0, 0, 2},
                          {VORLIX_OPT_ZERO, -1, 1, 0, kNoRef, 128, 16, 15, 5, 0, 1, 0}},
                         true});
    }
    {
        // Second extension at n = 12 (4-bit identifiers): 4 pair codes.
        BitWriter w;
        w.put(0, 4).put(1, 1);
        for (uint32_t g : {0, 2, 1, 5}) w.fs(g);  // 1 + 3 + 2 + 6 bits
        cases.push_back({"second_extension", {12, 8, 4, 0}, w.bytes(), 8, VORLIX_OK,
                         {{VORLIX_OPT_SECOND, -1, 0, 0, kNoRef, 0, 8, 0, 17, 0, 0, 0}},
                         true});
    }
    {
        // Signed 20-bit samples (5-bit identifiers), no compression, the
        // reference read as its signed value; the count ends inside the block.
        BitWriter w;
        w.put(31, 5).put(0xFFFFE, 20);  // -2
        for (int i = 1; i < 8; ++i) w.put(static_cast<uint64_t>(i), 20);
        cases.push_back({"no_compression_signed_reference", {20, 8, 1, P | VORLIX_FMT_SIGNED}, w.bytes(), 5, VORLIX_OK,
                         {{VORLIX_OPT_NOCOMP, -1, 0, 0, -2, 0, 5, 0, 5 + 160, 0, 0, 0}},
                         true});
    }
    {
        // Restricted set at n = 2: 1-bit identifiers (1 = no compression).
        BitWriter w;
        w.put(1, 1).put(0xAAAA, 16);  // 8 samples of 2 bits
        w.put(0, 1).put(0, 1).fs(0);  // one zero block
        cases.push_back({"restricted_two_bits", {2, 8, 64, VORLIX_FMT_RESTRICTED}, w.bytes(), 16, VORLIX_OK,
                         {{VORLIX_OPT_NOCOMP, -1, 0, 0, kNoRef, 0, 8, 0, 17, 0, 0, 0},
                          {VORLIX_OPT_ZERO, -1, 1, 0, kNoRef, 8, 8, 17, 3, 0, 0, 1}},
                         true});
    }
    {
        // Padded intervals of one block each: 67 bits, then 5 padding bits.
        BitWriter w;
        w.put(7, 3).put(0x0102030405060708, 64);
        w.zeros(5);
        w.put(7, 3).put(0x1112131415161718, 64);
        cases.push_back({"padded_intervals", {8, 8, 1, VORLIX_FMT_PAD_RSI}, w.bytes(), 16, VORLIX_OK,
                         {{VORLIX_OPT_NOCOMP, -1, 0, 0, kNoRef, 0, 8, 0, 67, 0, 0, 0},
                          {VORLIX_OPT_NOCOMP, -1, 0, 0, kNoRef, 8, 8, 72, 67, 5, 1, 0}},
                         true});
    }
    {
        // Cut inside the second block: its bits (a 1 among them) are not fill.
        BitWriter w;
        w.put(7, 3).put(0x0102030405060708, 64);
        w.put(7, 3).put(0xFF, 8);
        cases.push_back({"cut_in_the_second_block", {8, 8, 4, 0}, w.bytes(), 16, VORLIX_ERR_TRUNCATED,
                         {{VORLIX_OPT_NOCOMP, -1, 0, 0, kNoRef, 0, 8, 0, 67, 0, 0, 0}},
                         false});
    }
    {
        // The end of a sound stream read past the count: the zero fill begins
        // a block that never ends, and every bit after the last block is 0.
        BitWriter w;
        w.put(7, 3).put(0x0102030405060708, 64);
        cases.push_back({"walk_to_the_end", {8, 8, 4, 0}, w.bytes(), SIZE_MAX, VORLIX_ERR_TRUNCATED,
                         {{VORLIX_OPT_NOCOMP, -1, 0, 0, kNoRef, 0, 8, 0, 67, 0, 0, 0}},
                         true});
    }
    {
        // A run of 3 blocks where 2 remain in the interval: no encoder writes it.
        BitWriter w;
        w.put(7, 3).put(0, 64);
        w.put(0, 3).put(0, 1).fs(2);
        w.put(7, 3).put(0, 64);
        cases.push_back({"run_past_the_interval", {8, 8, 3, 0}, w.bytes(), 24, VORLIX_ERR_DATA,
                         {{VORLIX_OPT_NOCOMP, -1, 0, 0, kNoRef, 0, 8, 0, 67, 0, 0, 0}},
                         false});
    }
    {
        // A split-sample value beyond the 8-bit range.
        BitWriter w;
        w.put(1, 3);
        w.fs(256);
        cases.push_back({"value_beyond_the_range", {8, 8, 4, 0}, w.bytes(), 8, VORLIX_ERR_DATA, {}, false});
    }
    return cases;
}

TEST(FormatInspect, HandMadeStreamsBlockByBlock) {
    for (const Case &c : hand_made()) {
        SCOPED_TRACE(c.name);
        const Walk w = walk(c.stream, c.f, c.count);
        EXPECT_EQ(w.status, c.status);
        ASSERT_EQ(w.blocks.size(), c.blocks.size());
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            SCOPED_TRACE("block " + std::to_string(i));
            const vorlix_format_block &b = w.blocks[i];
            const Expect &e = c.blocks[i];
            EXPECT_EQ(b.option, e.option);
            EXPECT_EQ(b.k, e.k);
            EXPECT_EQ(b.run_blocks, e.run);
            EXPECT_EQ(b.ros, e.ros);
            EXPECT_EQ(b.has_ref, e.ref != kNoRef ? 1 : 0);
            EXPECT_EQ(b.ref_value, e.ref != kNoRef ? e.ref : 0);
            EXPECT_EQ(b.first_sample, e.first);
            EXPECT_EQ(b.samples, e.samples);
            EXPECT_EQ(b.bit_offset, e.offset);
            EXPECT_EQ(b.bits, e.bits);
            EXPECT_EQ(b.pad_bits, e.pad);
            EXPECT_EQ(b.interval, e.interval);
            EXPECT_EQ(b.block, e.block);
        }
        EXPECT_EQ(w.rep.zero_fill, c.zero_fill ? 1u : 0u);
        expect_adds_up(w, c.stream.size(), static_cast<size_t>(c.f.block_size));
    }
}

// Samples in the format's storage (LSB first), a walk with flat stretches.
Bytes samples_of(const vorlix_format &f, size_t count, uint32_t seed) {
    const int n = f.bits_per_sample;
    const bool sgn = (f.flags & VORLIX_FMT_SIGNED) != 0;
    const int64_t lo = sgn ? -(int64_t{1} << (n - 1)) : 0, hi = sgn ? (int64_t{1} << (n - 1)) - 1 : (int64_t{1} << n) - 1;
    const size_t st = n <= 8 ? 1 : n <= 16 ? 2 : n <= 24 && (f.flags & VORLIX_FMT_3BYTE) ? 3 : 4;
    std::mt19937_64 rng(seed);
    Bytes b(count * st);
    int64_t v = lo + (hi - lo) / 2;
    const int64_t step = std::max<int64_t>(1, (hi - lo) >> 6);
    for (size_t i = 0; i < count; ++i) {
        if ((i / 300) % 3 != 1) v = std::clamp(v + static_cast<int64_t>(rng() % (2 * step + 1)) - step, lo, hi);
        for (size_t k = 0; k < st; ++k) b[i * st + k] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k));
    }
    return b;
}

TEST(FormatInspect, AgreesWithTheDecoderOnEncodedAndCutStreams) {
    const vorlix_format formats[] = {
        {8, 8, 2, P}, {12, 16, 64, P}, {16, 32, 128, P | VORLIX_FMT_SIGNED}, {24, 64, 3, P | VORLIX_FMT_3BYTE},
        {32, 16, 32, 0}, {3, 8, 5, P | VORLIX_FMT_RESTRICTED}, {10, 8, 7, P | VORLIX_FMT_PAD_RSI},
        {17, 16, 1, VORLIX_FMT_PAD_RSI | VORLIX_FMT_SIGNED}};
    for (const vorlix_format &f : formats) {
        SCOPED_TRACE("n " + std::to_string(f.bits_per_sample) + " J " + std::to_string(f.block_size) + " rsi " +
                     std::to_string(f.rsi) + " flags " + std::to_string(f.flags));
        const size_t count = 1500;  // ends inside a block
        const Bytes in = samples_of(f, count, static_cast<uint32_t>(f.bits_per_sample));
        const size_t st = in.size() / count;
        Bytes stream(vorlix_format_encode_bound(in.size(), &f));
        size_t size = 0;
        ASSERT_EQ(vorlix_format_encode(in.data(), in.size(), &f, stream.data(), stream.size(), &size), VORLIX_OK);
        stream.resize(size);

        const Walk whole = walk(stream, f, count);
        EXPECT_EQ(whole.status, VORLIX_OK);
        EXPECT_EQ(whole.rep.samples, count);
        EXPECT_EQ(whole.rep.zero_fill, 1u);
        EXPECT_LT(whole.rep.fill_bits, 8u);
        expect_adds_up(whole, stream.size(), static_cast<size_t>(f.block_size));
        // Past the count: at least the rest of the last block, then the end.
        const Walk all = walk(stream, f, SIZE_MAX);
        EXPECT_EQ(all.status, VORLIX_ERR_TRUNCATED);
        EXPECT_GE(all.rep.samples, count);
        EXPECT_EQ(all.rep.zero_fill, 1u);
        expect_adds_up(all, stream.size(), static_cast<size_t>(f.block_size));

        // Every cut: the same status and complete samples as the decoder.
        Bytes out(in.size());
        for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 16) {
            const Bytes part(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
            size_t written = 0;
            const int32_t st_dec = vorlix_format_decode(part.data(), part.size(), &f, out.data(), out.size(), &written);
            const Walk w = walk(part, f, count);
            ASSERT_EQ(w.status, st_dec) << "cut " << cut;
            EXPECT_EQ(w.rep.samples * st, written) << "cut " << cut;
            expect_adds_up(w, part.size(), static_cast<size_t>(f.block_size));
        }
    }
}

struct StopAfter {
    int seen = 0, limit;
};

int32_t stop_after(const vorlix_format_block *, void *user) {
    auto *s = static_cast<StopAfter *>(user);
    return ++s->seen == s->limit ? 7 : 0;
}

TEST(FormatInspect, ArgumentsRecordSizeAndStopping) {
    const vorlix_format f{8, 8, 4, 0};
    BitWriter w;
    for (int i = 0; i < 6; ++i) w.put(7, 3).put(0x0102030405060708, 64);
    const Bytes s = w.bytes();

    // The report is written up to its size only.
    struct Padded {
        vorlix_format_report rep;
        unsigned char canary[16];
    } padded;
    std::memset(&padded, 0xA5, sizeof padded);
    padded.rep.size = sizeof padded.rep;
    EXPECT_EQ(vorlix_format_inspect(s.data(), s.size(), &f, 48, nullptr, nullptr, &padded.rep), VORLIX_OK);
    EXPECT_EQ(padded.rep.samples, 48u);
    EXPECT_EQ(padded.rep.size, sizeof padded.rep);
    for (unsigned char c : padded.canary) EXPECT_EQ(c, 0xA5);

    vorlix_format_report rep{};
    rep.size = sizeof rep;
    EXPECT_EQ(vorlix_format_inspect(s.data(), s.size(), nullptr, 48, nullptr, nullptr, &rep), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_format_inspect(nullptr, 4, &f, 48, nullptr, nullptr, &rep), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_format_inspect(s.data(), s.size(), &f, 48, nullptr, nullptr, nullptr), VORLIX_ERR_ARGUMENT);
    rep.size = sizeof rep - 1;
    EXPECT_EQ(vorlix_format_inspect(s.data(), s.size(), &f, 48, nullptr, nullptr, &rep), VORLIX_ERR_ARGUMENT);
    rep.size = sizeof rep;
    rep.samples = 99;
    const vorlix_format bad[] = {{0, 8, 4, 0}, {33, 8, 4, 0}, {8, 7, 4, 0}, {8, 8, 0, 0}, {8, 8, 4097, 0},
                                 {5, 8, 4, VORLIX_FMT_RESTRICTED}, {8, 8, 4, 64}};
    for (const vorlix_format &b : bad) {
        EXPECT_EQ(vorlix_format_inspect(s.data(), s.size(), &b, 48, nullptr, nullptr, &rep), VORLIX_ERR_PARAMS);
        EXPECT_EQ(rep.samples, 0u);
        EXPECT_EQ(rep.version, static_cast<uint32_t>(VORLIX_FORMAT_REPORT_VERSION));
    }
    // An empty stream and no samples asked: nothing to walk, and sound.
    EXPECT_EQ(vorlix_format_inspect(nullptr, 0, &f, 0, nullptr, nullptr, &rep), VORLIX_OK);
    EXPECT_EQ(rep.entries, 0u);
    EXPECT_EQ(rep.zero_fill, 1u);

    // A visitor that stops: its value comes back, and the walk ends there.
    StopAfter stop{0, 3};
    EXPECT_EQ(vorlix_format_inspect(s.data(), s.size(), &f, 48, stop_after, &stop, &rep), 7);
    EXPECT_EQ(stop.seen, 3);
    EXPECT_EQ(rep.entries, 3u);
    EXPECT_EQ(rep.samples, 24u);
}

}  // namespace
