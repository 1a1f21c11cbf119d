// Streams that libaec writes and reads back, read on every decoding road:
// signed samples without the preprocessor handed to libaec in their units
// (it codes a negative sample's unit, sign extension included, so a
// split-sample value can pass n bits), and the restricted flag above 8 bits
// (libaec and ecCodes write it; it has no effect there). Codes past n bits
// that no encoder writes stay refused on every road. The sweeps print how
// many streams of each kind libaec wrote and how many were read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "aec_format_peer.hpp"
#include "format_harness.hpp"
#include "format/model.hpp"
#include "stream_support.hpp"
#include "unit_streams.hpp"

namespace vconf {
namespace {

constexpr uint32_t S = VORLIX_FMT_SIGNED, P = VORLIX_FMT_PREPROCESS, R = VORLIX_FMT_RESTRICTED;

// What one road made of a stream: its status, the bytes of samples it read
// (whole blocks before a fault), and those bytes when it writes samples.
struct Road {
    std::string name;
    int32_t status;
    size_t bytes;
    std::optional<Bytes> out;
};

Road buffer_road(const Bytes &stream, const vorlix_format &f, size_t count) {
    Bytes out(count * storage_of(f));
    size_t w = 0;
    const int32_t st = vorlix_format_decode(stream.data(), stream.size(), &f, out.data(), out.size(), &w);
    out.resize(w);
    return {"vorlix_format_decode", st, w, out};
}

Road threads_road(const Bytes &stream, const vorlix_format &f, size_t count, const vorlix_index *ix,
                  const char *name) {
    Bytes out(count * storage_of(f));
    size_t w = 0;
    const int32_t st =
        vorlix_format_decode_threads(stream.data(), stream.size(), &f, ix, out.data(), out.size(), &w, 3);
    out.resize(w);
    return {name, st, w, out};
}

// Every road that decodes a standard stream: the buffer function (the fast
// walk, under whichever variant runs), the plain model, the inspector, the
// chunked decoder in pieces of 1 and 61 bytes, the index builder with a
// range and a threaded decode from its index, and the threaded decode
// without one (its first pass).
std::vector<Road> every_road(const Bytes &stream, const vorlix_format &f, size_t count) {
    std::vector<Road> roads{buffer_road(stream, f, count)};
    vorlix::fmt::Rules r{};
    EXPECT_TRUE(vorlix::fmt::make_rules(f, r));
    Bytes model(count * r.storage + 1);
    const vorlix::fmt::ModelResult m = vorlix::fmt::model_decode(stream.data(), stream.size(), r, model.data(), count);
    model.resize(m.samples * r.storage);
    roads.push_back({"model", m.status, model.size(), model});

    vorlix_format_report rep{};
    rep.size = sizeof rep;
    const int32_t walked = vorlix_format_inspect(stream.data(), stream.size(), &f, count, nullptr, nullptr, &rep);
    // The walk counts the samples of the blocks it read, as far as the count.
    roads.push_back({"vorlix_format_inspect", walked, static_cast<size_t>(rep.samples) * r.storage, std::nullopt});

    for (size_t piece : {size_t{1}, size_t{61}}) {
        const vstream::Chunked c =
            vstream::chunked_decode(stream, f, count, vstream::Pieces(piece, 5), vstream::Pieces(4096, 1));
        roads.push_back({"chunked, pieces of " + std::to_string(piece), c.status, c.out.size(), c.out});
    }

    vorlix_index *raw = nullptr;
    const int32_t built = vorlix_index_build(stream.data(), stream.size(), &f, count, 1, &raw);
    const vstream::IndexPtr ix(raw);
    if (built == VORLIX_OK) {
        Bytes out(count * r.storage);
        size_t w = 0;
        const int32_t st =
            vorlix_format_decode_range(ix.get(), &f, stream.data(), stream.size(), 0, 0, out.data(), out.size(), &w);
        out.resize(w);
        roads.push_back({"range from the index", st, w, out});
        roads.push_back(threads_road(stream, f, count, ix.get(), "threads with the index"));
    } else {
        // No index of a stream that is not sound: the builder's status, and
        // the samples of the buffer road before it.
        roads.push_back({"vorlix_index_build", built, roads[0].bytes, std::nullopt});
    }
    roads.push_back(threads_road(stream, f, count, nullptr, "threads without an index"));
    return roads;
}

// Whether every road gives the status and the samples (bytes) asked for;
// the failures are reported with the road's name.
bool every_road_gives(const Bytes &stream, const vorlix_format &f, size_t count, int32_t status,
                      const Bytes &samples, const std::string &what) {
    bool all = true;
    for (const Road &road : every_road(stream, f, count)) {
        const bool ok = road.status == status && road.bytes == samples.size() && (!road.out || *road.out == samples);
        if (!ok)
            ADD_FAILURE() << what << ": " << road.name << " gives status " << road.status << " and " << road.bytes
                          << " bytes, not " << status << " and " << samples.size();
        all = all && ok;
    }
    return all;
}

// The rules of a format read as if no code could pass n bits: what every
// road did before sign extensions were read.
vorlix::fmt::Rules n_bit_rules(const vorlix_format &f) {
    vorlix::fmt::Rules r{};
    vorlix::fmt::make_rules(f, r);
    r.wide = false;
    r.top = r.mask;
    return r;
}

bool holds_codes_past_n_bits(const Bytes &stream, const vorlix_format &f, size_t count) {
    const vorlix::fmt::Rules r = n_bit_rules(f);
    return vorlix::fmt::model_decode(stream.data(), stream.size(), r, nullptr, count).status == VORLIX_ERR_DATA;
}

constexpr int32_t kBlockSizes[] = {8, 16, 32, 64};
constexpr int32_t kIntervals[] = {1, 4096, 2, 128, 32, 1000, 64, 7};

size_t count_for(int32_t J, int32_t rsi) {
    const size_t per = static_cast<size_t>(J) * static_cast<size_t>(rsi);
    return std::min(per * 2, static_cast<size_t>(J) * 40) + static_cast<size_t>(J) / 2 + 3;
}

// The test signals, and signals that hit sign extensions: large positive
// values with a few small negative ones (the k of the large values, with
// the high parts of the negative ones past n bits).
std::vector<FormatSignal> signed_signals(const vorlix_format &f, size_t count, uint32_t seed) {
    std::vector<FormatSignal> s = format_signals(f, count, seed);
    const int n = f.bits_per_sample;
    std::mt19937_64 rng(seed);
    for (int below : {2, 3, 5}) {
        if (n <= below) continue;
        Values x(count);
        for (int64_t &v : x)
            v = rng() % 16 == 0 ? -1 - static_cast<int64_t>(rng() % 4)
                                : static_cast<int64_t>(rng() % (uint64_t{1} << (n - below)));
        s.push_back({"large_rare_negative" + std::to_string(below), x});
    }
    return s;
}

struct Tally {
    size_t tried = 0, past_n = 0, read = 0, libaec_own = 0, ours_read = 0;
};

// libaec writes signed samples without the preprocessor from their units;
// every road reads them, as libaec does itself. Our streams stay plain
// n-bit fields, and libaec reads them.
class SignedWithoutPreprocessor : public testing::TestWithParam<int> {};

TEST_P(SignedWithoutPreprocessor, LibaecStreamsReadOnEveryRoad) {
    const int n = GetParam();
    const uint32_t layouts[] = {S, S | VORLIX_FMT_MSB, S | VORLIX_FMT_3BYTE, S | VORLIX_FMT_3BYTE | VORLIX_FMT_MSB};
    Tally t;
    int failures = 0;
    for (size_t ji = 0; ji < std::size(kBlockSizes); ++ji) {
        for (size_t ri = 0; ri < 2; ++ri) {
            const int32_t J = kBlockSizes[ji], rsi = kIntervals[(2 * ji + ri + static_cast<size_t>(n)) % 8];
            const vorlix_format f{n, J, rsi, layouts[(ji + ri) % 4]};
            const size_t count = count_for(J, rsi);
            for (const FormatSignal &s : signed_signals(f, count, static_cast<uint32_t>(n * 8 + ji * 2 + ri))) {
                const std::string what = describe(f, s.name, count);
                Bytes theirs;
                ASSERT_TRUE(aec_encode_units(s.x, f, theirs)) << what;
                ++t.tried;
                Values own;
                if (aec_decode_values(theirs, f, count, own) && own == s.x) ++t.libaec_own;
                if (holds_codes_past_n_bits(theirs, f, count)) ++t.past_n;
                if (every_road_gives(theirs, f, count, VORLIX_OK, store(s.x, f), what)) {
                    ++t.read;
                } else if (++failures > 5) {
                    return;
                }
                const Bytes ours = our_encode(s.x, f);
                EXPECT_FALSE(holds_codes_past_n_bits(ours, f, count)) << what;
                Values peer;
                if (aec_decode_values(ours, f, count, peer) && peer == s.x) ++t.ours_read;
            }
        }
    }
    std::printf("signed, no preprocessor, n=%2d: libaec wrote %3zu streams from units, %3zu with codes past n bits; "
                "we read %3zu, libaec itself %3zu; libaec read %3zu of our %3zu\n",
                n, t.tried, t.past_n, t.read, t.libaec_own, t.ours_read, t.tried);
    EXPECT_EQ(t.read, t.tried);
    EXPECT_EQ(t.libaec_own, t.tried);
    EXPECT_EQ(t.ours_read, t.tried);
    // Where a unit is one to three bits wider than the samples, a
    // split-sample code of a negative sample can beat no compression, and
    // the sweep does reach codes past n bits (wider units, rarely or never).
    if (n % 8 >= 5) {
        EXPECT_GT(t.past_n, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, SignedWithoutPreprocessor, testing::Range(1, 33), width_name);

// The restricted flag above 8 bits: libaec takes it and writes the stream
// it writes without it; we read its streams with the flag, write the same
// bytes as without it, and libaec reads ours. The masks ecCodes writes
// (24, 28, 30) among the flag sets.
TEST(RestrictedFlag, AboveEightBitsHasNoEffect) {
    const uint32_t flag_sets[] = {R | P, R | P | VORLIX_FMT_MSB, R | P | VORLIX_FMT_MSB | VORLIX_FMT_3BYTE,
                                  R,     R | S,                  R | S | P,
                                  R | P | VORLIX_FMT_PAD_RSI};
    size_t ours_tried = 0, ours_unchanged = 0, ours_read = 0;
    size_t theirs_tried = 0, theirs_unchanged = 0, theirs_read = 0, every = 0;
    int failures = 0;
    for (int n = 9; n <= 32; ++n) {
        for (size_t fi = 0; fi < std::size(flag_sets); ++fi) {
            const int32_t J = kBlockSizes[(fi + static_cast<size_t>(n)) % 4];
            const int32_t rsi = kIntervals[(fi + 3 * static_cast<size_t>(n)) % 8];
            const vorlix_format f{n, J, rsi, flag_sets[fi]};
            vorlix_format plain = f;
            plain.flags &= ~R;
            const size_t count = count_for(J, rsi);
            const std::vector<FormatSignal> signals = format_signals(f, count, static_cast<uint32_t>(n + 40 * fi));
            for (size_t si = 0; si < signals.size(); si += 3) {
                const FormatSignal &s = signals[si];
                const std::string what = describe(f, s.name, count);
                ++ours_tried;
                int32_t status = -99;
                const Bytes ours = our_encode(s.x, f, &status);
                ASSERT_EQ(status, VORLIX_OK) << what;
                if (ours == our_encode(s.x, plain)) ++ours_unchanged;
                Values peer;
                if (aec_decode_values(ours, f, count, peer) && peer == s.x) ++ours_read;
                // libaec writes no padding: its streams are the unpadded ones.
                if (f.flags & VORLIX_FMT_PAD_RSI) continue;
                ++theirs_tried;
                Bytes theirs, theirs_plain;
                ASSERT_TRUE(aec_encode_values(s.x, f, theirs)) << what;
                ASSERT_TRUE(aec_encode_values(s.x, plain, theirs_plain)) << what;
                if (theirs == theirs_plain) ++theirs_unchanged;
                if (our_decode(theirs, f, count).x == s.x) ++theirs_read;
                if (si == 0 && failures < 5) {
                    if (every_road_gives(theirs, f, count, VORLIX_OK, store(s.x, f), what))
                        ++every;
                    else
                        ++failures;
                }
            }
        }
    }
    std::printf("restricted flag, n 9..32: libaec wrote %zu streams (the bytes it writes without the flag: %zu), "
                "we read %zu (%zu on every road); we wrote %zu (the bytes we write without the flag: %zu), "
                "libaec read %zu\n",
                theirs_tried, theirs_unchanged, theirs_read, every, ours_tried, ours_unchanged, ours_read);
    EXPECT_EQ(theirs_unchanged, theirs_tried);
    EXPECT_EQ(theirs_read, theirs_tried);
    EXPECT_EQ(ours_unchanged, ours_tried);
    EXPECT_EQ(ours_read, ours_tried);
    EXPECT_EQ(failures, 0);
}

// Whether libaec's encoder and decoder both refuse a format. A refused init
// leaves libaec's state allocated; its end frees it.
bool aec_refuses(const vorlix_format &f) {
    aec_stream e = aec_format_setup(f), d = aec_format_setup(f);
    const bool refused = aec_encode_init(&e) == AEC_CONF_ERROR && aec_decode_init(&d) == AEC_CONF_ERROR;
    if (e.state) aec_encode_end(&e);
    if (d.state) aec_decode_end(&d);
    return refused;
}

// At 5 to 8 bits the flag names no set of options: libaec refuses it, and
// so does every entry here. Up to 4 bits it keeps its shorter identifiers.
TEST(RestrictedFlag, FiveToEightBitsRefusedEverywhere) {
    const Values x(100, 3);
    for (int n = 5; n <= 8; ++n) {
        for (uint32_t flags : {R, R | P, R | S | P}) {
            const vorlix_format f{n, 16, 32, flags};
            SCOPED_TRACE(describe(f));
            EXPECT_TRUE(aec_refuses(f));
            const Bytes in = store(x, f);
            Bytes out(4096);
            size_t w = 7;
            EXPECT_EQ(vorlix_format_encode(in.data(), in.size(), &f, out.data(), out.size(), &w), VORLIX_ERR_PARAMS);
            EXPECT_EQ(vorlix_format_encode_bound(in.size(), &f), 0u);
            EXPECT_EQ(vorlix_format_decode(out.data(), 64, &f, out.data() + 64, 100, &w), VORLIX_ERR_PARAMS);
            vorlix_format_report rep{};
            rep.size = sizeof rep;
            EXPECT_EQ(vorlix_format_inspect(out.data(), 64, &f, 100, nullptr, nullptr, &rep), VORLIX_ERR_PARAMS);
            vorlix_stream_decoder *d = nullptr;
            EXPECT_EQ(vorlix_stream_decoder_new(&f, 100, 0, &d), VORLIX_ERR_PARAMS);
            vorlix_stream_encoder *e = nullptr;
            EXPECT_EQ(vorlix_stream_encoder_new(&f, 0, &e), VORLIX_ERR_PARAMS);
            vorlix_index *ix = nullptr;
            EXPECT_EQ(vorlix_index_build(out.data(), 64, &f, 100, 1, &ix), VORLIX_ERR_PARAMS);
            EXPECT_EQ(vorlix_format_decode_threads(out.data(), 64, &f, nullptr, out.data() + 64, 100, &w, 2),
                      VORLIX_ERR_PARAMS);
            EXPECT_EQ(vorlix_format_encode_threads(in.data(), in.size(), &f, out.data(), out.size(), &w, 2, 0, &ix),
                      VORLIX_ERR_PARAMS);
        }
    }
    const vorlix_format restricted{4, 16, 32, R}, full{4, 16, 32, 0};
    EXPECT_NE(our_encode(Values(64, 3), restricted), our_encode(Values(64, 3), full));
}

// Hand-made streams of one split-sample block (n, J 8, no preprocessor
// unless said), each value given as coded: sign extensions an encoder
// writes from its units are read to their n-bit samples on every road;
// every other code past n bits is a fault on every road, as before.
TEST(CodesPastNBits, ReadOrRefusedOnEveryRoad) {
    const struct {
        const char *what;
        vorlix_format f;
        uint32_t k;
        uint64_t value;     // the block's last value; the others are 1
        int64_t sample;     // what it reads as (when read)
        bool read;
    } cases[] = {
        // 5 bits in a byte: -1 is 0xFF, -16 is 0xF0; k up to 5.
        {"n5 -1 as its byte, k 2", {5, 8, 1, S}, 2, 0xFF, -1, true},
        {"n5 -16 as its byte, k 0", {5, 8, 1, S}, 0, 0xF0, -16, true},
        {"n5 -1 as its byte, k 5 (low parts alone are 5 bits)", {5, 8, 1, S}, 5, 0xFF, -1, true},
        {"n5 -1 as its n-bit field", {5, 8, 1, S}, 2, 0x1F, -1, true},
        {"n5 bit 5 set, bit 4 clear: no sign extension", {5, 8, 1, S}, 2, 0xEF, 0, false},
        {"n5 bits 5, 6 set, bit 7 clear", {5, 8, 1, S}, 2, 0x70, 0, false},
        {"n5 2^5: past n bits", {5, 8, 1, S}, 2, 0x20, 0, false},
        {"n5 past its byte", {5, 8, 1, S}, 2, 0x1FF, 0, false},
        {"n5 unsigned: 0xFF", {5, 8, 1, 0}, 2, 0xFF, 0, false},
        {"n5 signed with the preprocessor: 0xFF", {5, 8, 2, S | P}, 2, 0xFF, 0, false},
        {"n8 signed: its byte is its field, 0x1FF", {8, 8, 1, S}, 2, 0x1FF, 0, false},
        // 12 bits in 2 bytes: -1 is 0xFFFF; a 32-bit extension is no unit of 12 bits.
        {"n12 -1 as its 2 bytes", {12, 8, 1, S | VORLIX_FMT_MSB}, 9, 0xFFFF, -1, true},
        {"n12 -2048 as its 2 bytes", {12, 8, 1, S}, 11, 0xF800, -2048, true},
        {"n12 -1 as 4 bytes", {12, 8, 1, S}, 13, 0xFFFFFFFF, 0, false},
        // 20 bits: units of 3 or 4 bytes, whichever layout the reader uses.
        {"n20 -1 as 3 bytes, read into 4", {20, 8, 1, S}, 17, 0xFFFFFF, -1, true},
        {"n20 -1 as 4 bytes, read into 4", {20, 8, 1, S}, 17, 0xFFFFFFFF, -1, true},
        {"n20 -1 as 3 bytes, read into 3", {20, 8, 1, S | VORLIX_FMT_3BYTE}, 17, 0xFFFFFF, -1, true},
        {"n20 -1 as 4 bytes, read into 3", {20, 8, 1, S | VORLIX_FMT_3BYTE}, 17, 0xFFFFFFFF, -1, true},
        {"n20 28 bits set: no unit", {20, 8, 1, S}, 17, 0xFFFFFFF, 0, false},
        {"n20 unsigned: 0xFFFFFF", {20, 8, 1, 0}, 17, 0xFFFFFF, 0, false},
        // 30 bits in 4 bytes: -1 as 0xFFFFFFFF at k 27 is a high part of 31.
        {"n30 -1 at k 27", {30, 8, 1, S}, 27, 0xFFFFFFFF, -1, true},
        {"n30 -2^29 at k 27", {30, 8, 1, S}, 27, 0xE0000000, -(int64_t{1} << 29), true},
        {"n30 bit 30 clear", {30, 8, 1, S}, 27, 0xBFFFFFFF, 0, false},
        {"n30 unsigned", {30, 8, 1, 0}, 27, 0xFFFFFFFF, 0, false},
        {"n30 with the preprocessor", {30, 8, 2, S | P}, 27, 0xFFFFFFFF, 0, false},
    };
    for (const auto &c : cases) {
        const uint32_t n = static_cast<uint32_t>(c.f.bits_per_sample);
        vtest::BitWriter w;
        std::vector<uint64_t> v(8, 1);
        v.back() = c.value;
        if (c.f.flags & P) {
            // The interval's reference sample (a sample of 1) takes the
            // first value's place.
            w.put(c.k + 1, static_cast<int>(vtest::full_id_bits(n))).put(1, static_cast<int>(n));
            for (size_t i = 1; i < 8; ++i) w.fs(static_cast<uint32_t>(v[i] >> c.k));
            for (size_t i = 1; i < 8 && c.k > 0; ++i) w.put(v[i] & ((uint64_t{1} << c.k) - 1), static_cast<int>(c.k));
        } else {
            vtest::split_block(w, n, c.k, v);
        }
        Values want(8, 1);
        want.back() = c.sample;
        every_road_gives(w.bytes(), c.f, 8, c.read ? VORLIX_OK : VORLIX_ERR_DATA,
                         c.read ? store(want, c.f) : Bytes{}, c.what);
    }
}

// A second-extension pair codes values of n bits only: libaec never writes
// a sign extension there (its pair code would be longer than the block),
// and none is read.
TEST(CodesPastNBits, NoSignExtensionInSecondExtensionPairs) {
    vtest::BitWriter w;
    w.put(0, 3).put(1, 1);
    vtest::second_body(w, {0, 0xFF, 0, 0, 0, 0, 0, 0});
    every_road_gives(w.bytes(), {5, 8, 1, S}, 8, VORLIX_ERR_DATA, {}, "pair (0, 0xFF) at 5 bits");
}

// Long streams from units through the independent writer, every k, against
// the samples: the walk folds the sign extensions itself (a block it gives
// back to the model would pass too, but slowly).
TEST(CodesPastNBits, UnitCodedStreamsOfEveryK) {
    for (const vorlix_format &f : {vorlix_format{7, 16, 64, S}, vorlix_format{13, 32, 4096, S | VORLIX_FMT_MSB},
                                   vorlix_format{22, 64, 1, S | VORLIX_FMT_3BYTE}, vorlix_format{30, 8, 128, S}}) {
        const uint32_t n = static_cast<uint32_t>(f.bits_per_sample);
        const uint32_t unit = 8 * storage_of(f);
        const size_t count = 20000;
        Values x = signed_signals(f, count, 3).back().x;
        const Bytes stream = vtest::unit_coded_stream(x, n, static_cast<uint32_t>(f.block_size), unit,
                                                      [&](size_t b) { return static_cast<uint32_t>(b % 32); });
        ASSERT_TRUE(holds_codes_past_n_bits(stream, f, count)) << describe(f);
        every_road_gives(stream, f, count, VORLIX_OK, store(x, f), describe(f));
    }
}

}  // namespace
}  // namespace vconf
