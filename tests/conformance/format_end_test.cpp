// How a standard stream ends, on every road that reads one: the buffer
// decode, inspect, the chunked decoder (one piece, single bytes), the index
// builder with range and threaded decoding by the index, and threads
// without one. Each case has one verdict (status and samples) that every
// road must give.
//
// - The padding of a padded interval is zero fill: a one there is damage
//   (VORLIX_ERR_DATA at the interval's last block), with a count or without.
// - Without a count the stream ends at its last complete block, and the bits
//   after it must be zero; with a count, the bits after the count's last
//   block are not read (they may be more of the stream).
// - A last block cut short gives the samples of a count whose bits are all
//   there (libaec writes such blocks); without a count it is a cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "format/model.hpp"
#include "format_harness.hpp"
#include "stream_support.hpp"

namespace vconf {
namespace {

using vstream::Pieces;
namespace fmt = vorlix::fmt;

constexpr uint64_t kToEnd = VORLIX_UNTIL_END;

struct Verdict {
    int32_t status = -99;
    size_t samples = 0;   // given out (before the fault)
    bool has_out = true;  // out holds them (inspect and a failed index build give none)
    Bytes out;
};

std::string text(const Verdict &v) {
    return std::string(vorlix_strerror(v.status)) + ", " + std::to_string(v.samples) + " samples";
}

// Every road on stream with count samples (kToEnd: to its end).
std::vector<std::pair<std::string, Verdict>> roads(const Bytes &stream, const vorlix_format &f, uint64_t count) {
    const size_t S = storage_of(f);
    std::vector<std::pair<std::string, Verdict>> got;
    auto add = [&](const char *name, int32_t status, const Bytes &out) {
        got.push_back({name, Verdict{status, out.size() / S, true, out}});
    };
    if (count != kToEnd) {
        const vstream::Decoded d = vstream::buffer_decode(stream, f, count * S);
        add("vorlix_format_decode", d.status, d.out);
        Bytes out(count * S);
        size_t w = 0;
        const int32_t st = vorlix_format_decode_threads(stream.data(), stream.size(), &f, nullptr, out.data(),
                                                        out.size(), &w, 3);
        out.resize(w);
        add("threads, no index", st, out);
    }
    {
        // Inspect walks as far as asked; to the end it ends at a fault, and
        // zero bits after the last complete block are a sound end.
        vorlix_format_report rep{};
        rep.size = sizeof rep;
        const int32_t st = vorlix_format_inspect(stream.data(), stream.size(), &f, count == kToEnd ? SIZE_MAX : count,
                                                 nullptr, nullptr, &rep);
        const bool sound_end = count == kToEnd && (st == VORLIX_ERR_TRUNCATED || st == VORLIX_ERR_DATA) && rep.zero_fill;
        got.push_back({"inspect", Verdict{sound_end ? VORLIX_OK : st, static_cast<size_t>(rep.samples), false, {}}});
    }
    const vstream::Chunked one = vstream::chunked_decode(stream, f, count, Pieces(SIZE_MAX, 1), Pieces(SIZE_MAX, 1));
    add("chunked, one piece", one.status, one.out);
    const vstream::Chunked bytes = vstream::chunked_decode(stream, f, count, Pieces(1, 2), Pieces(3, 3));
    add("chunked, single bytes", bytes.status, bytes.out);
    // Rooms of a sample or two: a room that ends inside a last block cut
    // short does not make it the stream's last.
    const vstream::Chunked rooms = vstream::chunked_decode(stream, f, count, Pieces(SIZE_MAX, 1), Pieces(2 * S, 4));
    add("chunked, rooms of a sample or two", rooms.status, rooms.out);
    vorlix_index *raw = nullptr;
    const int32_t built = vorlix_index_build(stream.data(), stream.size(), &f, count, 1, &raw);
    vstream::IndexPtr ix(raw);
    if (built != VORLIX_OK) {
        got.push_back({"vorlix_index_build", Verdict{built, 0, false, {}}});
        return got;
    }
    vorlix_index_info info{};
    EXPECT_EQ(vorlix_index_describe(ix.get(), &info), VORLIX_OK);
    Bytes out(info.samples * S);
    size_t w = 0;
    // A range: also with bytes after the stream, which are not its.
    Bytes longer = stream;
    longer.insert(longer.end(), 8, 0xFF);
    const int32_t range = vorlix_format_decode_range(ix.get(), &f, longer.data(), longer.size(), 0, 0, out.data(),
                                                     out.size(), &w);
    add("index build and range", range, Bytes(out.begin(), out.begin() + static_cast<long>(w)));
    w = 0;
    const int32_t threads = vorlix_format_decode_threads(stream.data(), stream.size(), &f, ix.get(), out.data(),
                                                         out.size(), &w, 3);
    add("threads by the index", threads, Bytes(out.begin(), out.begin() + static_cast<long>(w)));
    return got;
}

// Every road gives want: its status and its samples (those of x before it).
void agree(const Bytes &stream, const vorlix_format &f, uint64_t count, int32_t status, size_t samples,
           const Bytes &x) {
    for (const auto &[road, v] : roads(stream, f, count)) {
        SCOPED_TRACE(road + ": " + text(v));
        EXPECT_EQ(v.status, status);
        if (road == "vorlix_index_build") continue;  // a status alone
        EXPECT_EQ(v.samples, samples);
        if (v.has_out) {
            ASSERT_LE(v.out.size(), x.size());
            EXPECT_TRUE(std::equal(v.out.begin(), v.out.end(), x.begin()));
        }
    }
}

Bytes with_bit(Bytes s, uint64_t bit) {
    s[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    return s;
}

// Where each block of a whole stream begins (padding before it skipped).
struct Starts {
    const fmt::Rules &r;
    uint64_t pos = 0;
    bool first = true;
    std::vector<uint64_t> start, end;  // per block or run, end before any padding
    void block(const fmt::ModelBlock &m) {
        if (!first && m.block == 0 && r.pad_rsi) pos = (pos + 7) / 8 * 8;
        first = false;
        start.push_back(pos);
        pos += m.bits;
        end.push_back(pos);
    }
};

// The stream: 64 2-bit samples, intervals of one 16-sample block
// padded to the byte.
TEST(FormatEnd, PaddedIntervalsHoldZeroFillOnly) {
    const vorlix_format f{2, 16, 1, VORLIX_FMT_PREPROCESS | VORLIX_FMT_PAD_RSI};
    Values v(64);
    std::mt19937 rng(1);
    for (int64_t &s : v) s = rng() % 4;
    const Bytes x = store(v, f);
    const Bytes stream = our_encode(v, f);
    fmt::Rules r{};
    ASSERT_TRUE(fmt::make_rules(f, r));
    Starts where{r, 0, true, {}, {}};
    ASSERT_EQ(fmt::model_decode(stream.data(), stream.size(), r, nullptr, 64, where).status, VORLIX_OK);
    ASSERT_EQ(where.end.size(), 4u);
    {
        SCOPED_TRACE("sound");
        agree(stream, f, 64, VORLIX_OK, 64, x);
        agree(stream, f, kToEnd, VORLIX_OK, 64, x);
    }
    for (size_t b = 0; b < 4; ++b) {
        if (where.end[b] % 8 == 0) continue;
        // The last bit of block b's padding set: the fault of block b.
        const uint64_t pad_last = (where.end[b] + 7) / 8 * 8 - 1;
        SCOPED_TRACE("a one in the padding after block " + std::to_string(b));
        const Bytes bad = with_bit(stream, pad_last);
        agree(bad, f, 64, VORLIX_ERR_DATA, 16 * b, x);
        agree(bad, f, kToEnd, VORLIX_ERR_DATA, 16 * b, x);
        // A count that ends with that interval reads its padding too.
        agree(bad, f, 16 * (b + 1), VORLIX_ERR_DATA, 16 * b, x);
        // Cut after it: the same (the padding lies in the block's last byte).
        const Bytes cut(bad.begin(), bad.begin() + static_cast<long>((pad_last + 1) / 8));
        agree(cut, f, 16 * (b + 1), VORLIX_ERR_DATA, 16 * b, x);
        agree(cut, f, kToEnd, VORLIX_ERR_DATA, 16 * b, x);
        // And a count that stops before it never reads it.
        if (b > 0) agree(bad, f, 16 * b, VORLIX_OK, 16 * b, x);
    }
}

// Without padding the bits after the last block are the stream's fill when
// it is read to its end (a one there: no block, and no zero fill), and not
// read at all with a count.
TEST(FormatEnd, FinalFillOfAnUnpaddedStream) {
    const vorlix_format f{2, 16, 1, VORLIX_FMT_PREPROCESS};
    Values v(16);
    std::mt19937 rng(1);
    for (int64_t &s : v) s = rng() % 4;
    const Bytes x = store(v, f);
    const Bytes stream = our_encode(v, f);
    ASSERT_EQ(stream.size(), 5u);  // 35 bits: 5 of fill
    agree(stream, f, kToEnd, VORLIX_OK, 16, x);
    const Bytes bad = with_bit(stream, 39);
    agree(bad, f, 16, VORLIX_OK, 16, x);
    agree(bad, f, kToEnd, VORLIX_ERR_TRUNCATED, 16, x);
}

// libaec's stream of one 12-bit sample (-1) whose last block stops after the
// reference sample and two high parts: `aec -n 12 -j 16 -r 64 -s` of ff ff.
TEST(FormatEnd, LibaecsOneSampleStream) {
    const vorlix_format f{12, 16, 64, VORLIX_FMT_PREPROCESS | VORLIX_FMT_SIGNED};
    const Bytes stream = {0x7f, 0xff, 0xc0};
    const Bytes x = {0xff, 0xff};
    agree(stream, f, 1, VORLIX_OK, 1, x);
    agree(stream, f, 2, VORLIX_ERR_TRUNCATED, 0, x);
    agree(stream, f, kToEnd, VORLIX_ERR_TRUNCATED, 0, x);
}

// The bit after the bits of each sample of a stream's last block, from the
// layout of each option (the block read in full from the whole stream).
struct SampleEnds {
    const fmt::Rules &r;
    uint64_t pos = 0, sample = 0;
    bool first = true;
    uint64_t last_first = 0, last_start = 0;  // the last block's first sample and bit
    fmt::ModelBlock::Option option{};
    std::vector<uint64_t> ends;  // of the last block's samples
    void block(const fmt::ModelBlock &m) {
        using O = fmt::ModelBlock;
        if (!first && m.block == 0 && r.pad_rsi) pos = (pos + 7) / 8 * 8;
        first = false;
        const uint64_t start = pos;
        const uint32_t s = m.ref ? 1 : 0;
        const uint64_t head = start + r.id_len + (m.option == O::ZeroRun || m.option == O::Second ? 1 : 0) +
                              (m.ref ? r.n : 0);
        ends.assign(r.J, start + m.bits);  // a run: all of its code
        uint64_t at = head;
        if (m.option == O::NoComp) {
            for (uint32_t i = s; i < r.J; ++i) ends[i] = at += r.n;
        } else if (m.option == O::Split) {
            for (uint32_t i = s; i < r.J; ++i) at += (m.delta[i] >> m.k) + 1;
            for (uint32_t i = s; i < r.J; ++i) ends[i] = at += m.k;
        } else if (m.option == O::Second) {
            for (uint32_t i = 0; i < r.J; i += 2) {
                const uint64_t a = m.delta[i], b = m.delta[i + 1];
                ends[i] = ends[i + 1] = at += (a + b) * (a + b + 1) / 2 + b + 1;
            }
        }
        if (m.option != O::ZeroRun) {
            EXPECT_EQ(at, start + m.bits);  // the layout above is the block's
            if (m.ref) ends[0] = head;
        }
        option = m.option;
        last_start = start;
        last_first = sample;
        sample += uint64_t{m.blocks} * r.J;
        pos = start + m.bits;
    }
};

// A stream cut at every byte of its last block, with a count that ends
// inside it: every road decodes the count when the bits of its last sample
// are there, and reports the cut (the samples of the blocks before) when
// not. Each case's last block is of the option named.
TEST(FormatEnd, LastBlockCutShort) {
    using O = fmt::ModelBlock;
    struct Case {
        const char *what;
        vorlix_format f;
        O::Option option;  // of the last block
        int signal;        // 0 constant, 1 small noise, 2 full-range noise, 3 zeros and ones
        size_t count;
    };
    const uint32_t P = VORLIX_FMT_PREPROCESS;
    const Case cases[] = {
        {"split-sample, 12 bits", {12, 16, 64, P}, O::Split, 1, 16 * 5 + 7},
        {"split-sample, 16 bits, no preprocessor", {16, 8, 16, 0}, O::Split, 1, 8 * 3 + 5},
        {"split-sample, 32 bits, J 64", {32, 64, 2, P | VORLIX_FMT_SIGNED}, O::Split, 1, 64 * 3 + 40},
        {"no compression, 8 bits", {8, 16, 4, 0}, O::NoComp, 2, 16 * 2 + 9},
        {"no compression, 24 bits, preprocessor", {24, 32, 4, P | VORLIX_FMT_3BYTE}, O::NoComp, 2, 32 + 29},
        {"no compression, padded", {16, 8, 2, VORLIX_FMT_PAD_RSI}, O::NoComp, 2, 8 * 5 + 7},
        {"second extension, 4 bits", {4, 64, 8, 0}, O::Second, 3, 64 * 2 + 30},
        {"second extension, preprocessor", {8, 32, 4, P}, O::Second, 3, 32 * 2 + 11},
        {"zero block, reference sample only", {16, 16, 2, P}, O::ZeroRun, 0, 16 * 4 + 1},
        {"zero block", {16, 16, 8, 0}, O::ZeroRun, 0, 16 * 3 + 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(static_cast<uint32_t>(c.count));
        const int64_t lo = fmt_min(c.f), hi = fmt_max(c.f);
        Values v(c.count);
        for (size_t i = 0; i < v.size(); ++i) {
            const uint64_t u = rng();
            switch (c.signal) {
            case 0: v[i] = (c.f.flags & P) ? lo + 5 : lo; break;
            case 1: v[i] = ((c.f.flags & P) ? lo / 2 + hi / 2 : lo) + static_cast<int64_t>(u % 200); break;
            case 2: v[i] = lo + static_cast<int64_t>((u << 16 ^ rng()) % static_cast<uint64_t>(hi - lo + 1)); break;
            default: v[i] = lo + (u % 4 == 0 ? 1 : 0); break;
            }
        }
        const Bytes x = store(v, c.f);
        const Bytes stream = our_encode(v, c.f);
        fmt::Rules r{};
        ASSERT_TRUE(fmt::make_rules(c.f, r));
        SampleEnds ends{r, 0, 0, true, 0, 0, {}, {}};
        ASSERT_EQ(fmt::model_decode(stream.data(), stream.size(), r, nullptr, c.count, ends).status, VORLIX_OK);
        ASSERT_EQ(ends.option, c.option);
        // The bit after the last sample's bits (a run's: all of its code).
        const uint64_t need = ends.ends[std::min<uint64_t>(c.count - 1 - ends.last_first, c.f.block_size - 1)];
        const size_t before = ends.last_first;
        bool there_seen = false, cut_seen = false;
        for (size_t keep = (ends.last_start + 7) / 8; keep < stream.size(); ++keep) {
            SCOPED_TRACE("cut to " + std::to_string(keep) + " of " + std::to_string(stream.size()) + " bytes");
            const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(keep));
            const bool there = 8 * keep >= need;
            (there ? there_seen : cut_seen) = true;
            agree(cut, c.f, c.count, there ? VORLIX_OK : VORLIX_ERR_TRUNCATED, there ? c.count : before, x);
            // Asked for the whole block, the cut shows.
            if (c.count % c.f.block_size != 0)
                for (const auto &[road, v2] : roads(cut, c.f, ends.last_first + c.f.block_size)) {
                    SCOPED_TRACE(road);
                    EXPECT_EQ(v2.status, VORLIX_ERR_TRUNCATED);
                }
        }
        // Cuts of both kinds, but where a run's code ends the block.
        EXPECT_TRUE(cut_seen);
        EXPECT_EQ(there_seen, c.option != O::ZeroRun);
    }
}

}  // namespace
}  // namespace vconf
