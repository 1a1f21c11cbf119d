// The fast decoder of standard streams against the model, inside the core:
// the status, the samples written and every byte of them, on random,
// damaged and cut streams of every format (every width, block size,
// interval and flag combination, the even block sizes of the internal
// entry), with counts that end inside blocks and intervals, for every
// variant of the fast walk that the processor runs. Buffers are of exact
// size, so that the sanitizers see any access outside them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "format/fast_walk.hpp"
#include "format_corpus.hpp"
#include "format/model.hpp"
#include "format/stream.hpp"

namespace {

using vorlix::fmt::Rules;

struct Result {
    int32_t status = 0;
    size_t samples = 0;
    std::vector<uint8_t> out;  // the samples written
};

// An exact copy of the stream on the heap (nullptr when empty), as callers pass it.
std::unique_ptr<uint8_t[]> exact(const std::vector<uint8_t> &v) {
    if (v.empty()) return nullptr;
    std::unique_ptr<uint8_t[]> p(new uint8_t[v.size()]);
    std::copy(v.begin(), v.end(), p.get());
    return p;
}

Result by_model(const std::vector<uint8_t> &stream, const Rules &r, size_t count) {
    const auto in = exact(stream);
    std::unique_ptr<uint8_t[]> out(new uint8_t[count * r.storage + 1]);
    const vorlix::fmt::ModelResult m = vorlix::fmt::model_decode(in.get(), stream.size(), r, out.get(), count);
    return {m.status, m.samples, std::vector<uint8_t>(out.get(), out.get() + m.samples * r.storage)};
}

Result by_fast(const std::vector<uint8_t> &stream, const Rules &r, size_t count, vorlix::Isa v) {
    const auto in = exact(stream);
    std::unique_ptr<uint8_t[]> out(new uint8_t[count * r.storage + 1]);
    vorlix::fmt::StreamState st;
    size_t written = 99;
    const int32_t status = vorlix::fmt::decode_samples(in.get(), stream.size(), r, st, out.get(), count, written, v);
    return {status, written, std::vector<uint8_t>(out.get(), out.get() + written * r.storage)};
}

std::string describe(const vorlix_format &f, size_t size, size_t count) {
    return "n " + std::to_string(f.bits_per_sample) + " J " + std::to_string(f.block_size) + " rsi " +
           std::to_string(f.rsi) + " flags " + std::to_string(f.flags) + " bytes " + std::to_string(size) +
           " count " + std::to_string(count);
}

// Every variant this processor runs against the model.
void expect_same(const std::vector<uint8_t> &stream, const vorlix_format &f, size_t count, const char *what) {
    const Rules r = difft::rules_of(f);
    const Result want = by_model(stream, r, count);
    for (vorlix::Isa v : vorlix::kIsas) {
        if (!vorlix::runs(v)) continue;
        const Result got = by_fast(stream, r, count, v);
        SCOPED_TRACE(testing::Message() << what << ": variant " << vorlix::isa_name(v) << " "
                                        << describe(f, stream.size(), count));
        ASSERT_EQ(got.status, want.status);
        ASSERT_EQ(got.samples, want.samples);
        ASSERT_EQ(got.out, want.out);
    }
}

// Counts: what the stream holds, fewer (ending inside a block or an
// interval), more (the bits run out), or any.
size_t random_count(difft::Rng &rng, size_t holds, const Rules &r) {
    switch (difft::pick(rng, 0, 5)) {
    case 0: return holds;
    case 1: return holds > 0 ? difft::pick(rng, 0, static_cast<uint32_t>(holds)) : 0;
    case 2: return holds + difft::pick(rng, 1, 3 * r.J);
    case 3: return holds > r.J ? holds - difft::pick(rng, 1, r.J) : holds;
    default: return difft::pick(rng, 0, 20000);
    }
}

// 120 000 cases in four shards that CTest can run side by side.
class FormatShard : public testing::TestWithParam<int> {};

TEST_P(FormatShard, AgreesWithModelOnRandomAndDamagedStreams) {
    difft::Rng rng(9090 + static_cast<uint64_t>(GetParam()));
    for (int i = 0; i < 30000; ++i) {
        const vorlix_format f = difft::random_format(rng);
        const Rules r = difft::rules_of(f);
        const uint32_t kind = difft::pick(rng, 0, 9);
        std::vector<uint8_t> stream;
        size_t holds = 0;
        if (kind < 7) {
            const difft::FormatStream s =
                difft::random_format_stream(rng, r, difft::pick(rng, 1, 50), kind < 4 ? 0.0 : 0.02);
            stream = s.bytes;
            holds = s.samples;
            if (kind >= 5) stream = difft::damage(rng, stream);
        } else {
            stream = difft::random_bytes(rng, difft::pick(rng, 0, 400), kind == 8);
            holds = difft::pick(rng, 0, 3000);
        }
        expect_same(stream, f, random_count(rng, holds, r), "random");
        if (HasFatalFailure()) return;
    }
}
INSTANTIATE_TEST_SUITE_P(FormatFast, FormatShard, testing::Range(0, 4));

// Every width with every flag combination it takes, each block size and
// interval in turn: clean streams, streams with faults, and counts around
// what they hold.
TEST(FormatFast, EveryWidthAndFlagCombination) {
    difft::Rng rng(31);
    const int32_t sizes[] = {8, 16, 32, 64};
    const int32_t intervals[] = {1, 2, 32, 64, 128, 4096};
    for (int32_t n = 1; n <= 32; ++n)
        for (uint32_t flags = 0; flags < 64; ++flags) {
            if ((flags & VORLIX_FMT_RESTRICTED) && n > 4 && n <= 8) continue;
            const vorlix_format f{n, sizes[flags % 4], intervals[(flags / 4 + n) % 6], flags};
            const Rules r = difft::rules_of(f);
            for (double faults : {0.0, 0.05}) {
                const difft::FormatStream s = difft::random_format_stream(rng, r, 40, faults);
                for (size_t count : {s.samples, s.samples + 1, s.samples - s.samples / 3, size_t{r.J} + 1})
                    expect_same(s.bytes, f, count, faults > 0 ? "with faults" : "clean");
                if (HasFatalFailure()) return;
            }
        }
}

// A stream from the encoder, and one from the generator, cut at every
// length and extended by zeros: each cut decodes as the model decodes it.
TEST(FormatFast, AgreesWhenCutAtEveryLength) {
    difft::Rng rng(77);
    const vorlix_format formats[] = {
        {1, 8, 3, VORLIX_FMT_RESTRICTED | VORLIX_FMT_PREPROCESS}, {3, 16, 2, VORLIX_FMT_RESTRICTED},
        {8, 8, 4, VORLIX_FMT_PREPROCESS | VORLIX_FMT_PAD_RSI},     {12, 32, 2, VORLIX_FMT_PREPROCESS | VORLIX_FMT_SIGNED},
        {16, 16, 3, 0},                                           {24, 64, 1, VORLIX_FMT_PREPROCESS | VORLIX_FMT_3BYTE},
        {32, 16, 5, VORLIX_FMT_PREPROCESS | VORLIX_FMT_MSB},       {17, 10, 3, VORLIX_FMT_PAD_RSI}};
    for (const vorlix_format &f : formats) {
        const Rules r = difft::rules_of(f);
        const difft::FormatStream s = difft::random_format_stream(rng, r, 12, 0.0);
        for (size_t len = 0; len <= s.bytes.size() + 12; ++len) {
            std::vector<uint8_t> cut(s.bytes.begin(), s.bytes.begin() + std::min(len, s.bytes.size()));
            cut.resize(len, 0);
            expect_same(cut, f, s.samples, "cut");
            if (HasFatalFailure()) return;
        }
    }
}

// Every count from none to past what the stream holds: ending inside
// blocks, inside runs and inside intervals.
TEST(FormatFast, EveryCount) {
    difft::Rng rng(5);
    const vorlix_format formats[] = {{9, 8, 3, VORLIX_FMT_PREPROCESS}, {20, 16, 2, VORLIX_FMT_PAD_RSI},
                                     {2, 6, 4, VORLIX_FMT_PREPROCESS | VORLIX_FMT_SIGNED}};
    for (const vorlix_format &f : formats) {
        const Rules r = difft::rules_of(f);
        const difft::FormatStream s = difft::random_format_stream(rng, r, 25, 0.0);
        for (size_t count = 0; count <= s.samples + 2 * r.J; ++count) {
            expect_same(s.bytes, f, count, "count");
            if (HasFatalFailure()) return;
        }
    }
}

// One stretch of the walk, whatever the entries' width.
void walk(vorlix::Isa v, vorlix::StreamLoop &s, const Rules &r, std::vector<uint16_t> &b16,
          std::vector<uint32_t> &b32) {
    switch (r.id_len) {
    case 1: vorlix::walk_stream<uint16_t, 1>(v, s, b16.data()); break;
    case 2: vorlix::walk_stream<uint16_t, 2>(v, s, b16.data()); break;
    case 3: vorlix::walk_stream<uint16_t, 3>(v, s, b16.data()); break;
    case 4: vorlix::walk_stream<uint16_t, 4>(v, s, b16.data()); break;
    default: vorlix::walk_stream<uint32_t, 5>(v, s, b32.data()); break;
    }
}

// The comparisons above mean little if the model does the work: on a valid
// stream (asked for more samples than it holds) the walk gives back only
// the block at the exact end of the stream's bits, every variant, sign
// extensions of wide formats included.
TEST(FormatFast, GivesBackOnlyWhereTheBitsEnd) {
    difft::Rng rng(11);
    constexpr uint32_t kRoom = 4096;
    for (int i = 0; i < 400; ++i) {
        const vorlix_format f = difft::random_format(rng);
        const Rules r = difft::rules_of(f);
        const difft::FormatStream s = difft::random_format_stream(rng, r, difft::pick(rng, 1, 300), 0.0);
        const auto in = exact(s.bytes);
        for (vorlix::Isa v : vorlix::kIsas) {
            if (!vorlix::runs(v)) continue;
            SCOPED_TRACE(testing::Message() << vorlix::isa_name(v) << " " << describe(f, s.bytes.size(), s.samples));
            std::vector<uint16_t> b16(kRoom);
            std::vector<uint32_t> b32(kRoom);
            vorlix::StreamLoop loop{in.get(), s.bytes.size(), r.J, r.rsi, r.n, r.preprocess, r.pad_rsi, 0, 0,
                                    2048, kRoom, 0, false};
            loop.wide = r.wide ? &r : nullptr;
            size_t samples = 0;
            do {
                walk(v, loop, r, b16, b32);
                samples += loop.filled;
            } while (!loop.gave_back && loop.filled > 0);
            ASSERT_TRUE(loop.gave_back);
            ASSERT_EQ(by_model(s.bytes, r, s.samples).status, VORLIX_OK);  // the stream is valid
            ASSERT_EQ(loop.bit, s.end);
            ASSERT_EQ(samples, s.samples);
        }
    }
}

}  // namespace
