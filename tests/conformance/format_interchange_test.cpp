// Standard streams against libaec, both ways, at every width: libaec reads
// our streams to the same samples, we read libaec's, and ours are no larger
// in total. One test per width, every flag combination at every block size,
// the interval rotating through 1, 2, 32, 64, 128 and 4096 blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "aec_format_peer.hpp"
#include "format_harness.hpp"

namespace vconf {
namespace {

constexpr int32_t kBlockSizes[] = {8, 16, 32, 64};
constexpr int32_t kIntervals[] = {1, 2, 32, 64, 128, 4096};

// Two intervals where they are short, else 40 blocks, then one block and a
// half more: the data ends inside a block and (rsi > 1) inside an interval.
size_t count_for(int32_t J, int32_t rsi) {
    const size_t per = static_cast<size_t>(J) * static_cast<size_t>(rsi);
    const size_t body = per * 2 < static_cast<size_t>(J) * 40 ? per * 2 : static_cast<size_t>(J) * 40;
    return body + static_cast<size_t>(J) + static_cast<size_t>(J) / 2 + 3;
}

struct Totals {
    size_t streams = 0, ours = 0, theirs = 0, larger = 0;
};

class Interchange : public testing::TestWithParam<int> {};

TEST_P(Interchange, EveryFlagCombinationBothWays) {
    const int n = GetParam();
    Totals totals;
    int failures = 0;
    auto fail = [&](const std::string &what) {
        if (failures++ < 20) ADD_FAILURE() << what;
    };
    const std::vector<uint32_t> flags = flag_sets(n);
    for (size_t fi = 0; fi < flags.size(); ++fi) {
        for (size_t ji = 0; ji < std::size(kBlockSizes); ++ji) {
            const int32_t J = kBlockSizes[ji];
            const int32_t rsi = kIntervals[(fi + ji) % std::size(kIntervals)];
            const vorlix_format f{n, J, rsi, flags[fi]};
            const size_t count = count_for(J, rsi);
            for (const FormatSignal &s : format_signals(f, count, static_cast<uint32_t>(fi * 4 + ji))) {
                const std::string what = describe(f, s.name, count);
                int32_t status = -99;
                const Bytes ours = our_encode(s.x, f, &status);
                if (status != VORLIX_OK) {
                    fail(what + ": encode status " + std::to_string(status));
                    continue;
                }
                const Decoded back = our_decode(ours, f, count);
                if (back.status != VORLIX_OK || back.x != s.x) fail(what + ": our round trip");
                Values peer;
                if (!aec_decode_values(ours, f, count, peer) || peer != s.x) fail(what + ": libaec reads ours");

                // libaec writes no padding, so only unpadded streams come back.
                if (f.flags & VORLIX_FMT_PAD_RSI) continue;
                Bytes theirs;
                if (!aec_encode_values(s.x, f, theirs)) {
                    fail(what + ": libaec refused");
                    continue;
                }
                const Decoded read = our_decode(theirs, f, count);
                if (read.status != VORLIX_OK || read.x != s.x) fail(what + ": we read libaec's");
                ++totals.streams;
                totals.ours += ours.size();
                totals.theirs += theirs.size();
                if (ours.size() > theirs.size()) ++totals.larger;
            }
        }
    }
    std::printf("n=%2d: %zu unpadded streams, ours %zu bytes, libaec %zu bytes (%+.3f%%), ours larger in %zu\n", n,
                totals.streams, totals.ours, totals.theirs,
                100.0 * (static_cast<double>(totals.ours) - static_cast<double>(totals.theirs)) /
                    static_cast<double>(totals.theirs),
                totals.larger);
    EXPECT_LE(totals.ours, totals.theirs);
}

INSTANTIATE_TEST_SUITE_P(Widths, Interchange, testing::Range(1, 33), width_name);

// Streams of the lengths real files hold, both ways: an HDF5 chunk of 10^6
// 16-bit samples, a GRIB2 field of 65160 values (options mask 14: 3-byte,
// MSB first, preprocessor) at 24 and at 13 bits, 32-bit samples without the
// preprocessor.
TEST(Interchange, LongStreams) {
    const struct {
        vorlix_format f;
        size_t count;
    } cases[] = {{{16, 32, 128, VORLIX_FMT_PREPROCESS}, 1000000},
                 {{24, 32, 128, 14}, 65160},
                 {{13, 16, 64, 14}, 65160},
                 {{32, 64, 4096, VORLIX_FMT_SIGNED}, 300001}};
    for (const auto &c : cases) {
        for (const FormatSignal &s : format_signals(c.f, c.count, 21)) {
            std::string walk = "walk";
            walk += std::to_string(c.f.bits_per_sample / 4);
            if (s.name != walk && s.name != "sparse") continue;
            SCOPED_TRACE(describe(c.f, s.name, c.count));
            const Bytes ours = our_encode(s.x, c.f);
            Values peer;
            ASSERT_TRUE(aec_decode_values(ours, c.f, c.count, peer));
            EXPECT_EQ(peer, s.x);
            Bytes theirs;
            ASSERT_TRUE(aec_encode_values(s.x, c.f, theirs));
            EXPECT_EQ(our_decode(theirs, c.f, c.count).x, s.x);
            EXPECT_LE(ours.size(), theirs.size());
        }
    }
}

// Where libaec is no oracle of itself. Signed data with the preprocessor,
// handed to libaec sign-extended as vorlix_format stores it, and padded
// intervals: libaec's own round trip fails for many of them (printed), ours
// holds and libaec reads ours.
TEST(Interchange, WhereLibaecDoesNotRoundTripItself) {
    const uint32_t kinds[] = {VORLIX_FMT_SIGNED | VORLIX_FMT_PREPROCESS, VORLIX_FMT_PAD_RSI | VORLIX_FMT_PREPROCESS,
                              VORLIX_FMT_PAD_RSI};
    std::string fails[3];
    size_t padded = 0, padded_unchanged = 0;
    for (int n = 1; n <= 32; ++n) {
        for (size_t kind = 0; kind < 3; ++kind) {
            const uint32_t flags = kinds[kind];
            const vorlix_format f{n, 16, 2, flags};
            const Values x = format_signals(f, 1000, 4)[5].x;  // a walk of n/4-bit steps
            const Bytes in = store(x, f);
            aec_stream s = aec_format_setup(f);
            Bytes stream(in.size() * 2 + 1024), back(in.size());
            s.next_in = in.data();
            s.avail_in = in.size();
            s.next_out = stream.data();
            s.avail_out = stream.size();
            ASSERT_EQ(aec_buffer_encode(&s), AEC_OK);
            stream.resize(s.total_out);
            aec_stream d = aec_format_setup(f);
            d.next_in = stream.data();
            d.avail_in = stream.size();
            d.next_out = back.data();
            d.avail_out = back.size();
            const bool own = aec_buffer_decode(&d) == AEC_OK && back == in;
            if (!own) {
                fails[kind] += ' ';
                fails[kind] += std::to_string(n);
            }
            if (flags & VORLIX_FMT_PAD_RSI) {
                // libaec writes the same bytes as without the flag.
                vorlix_format plain = f;
                plain.flags &= ~VORLIX_FMT_PAD_RSI;
                Bytes unpadded;
                ASSERT_TRUE(aec_encode_values(x, plain, unpadded));
                ++padded;
                padded_unchanged += unpadded == stream;
            }
            const Bytes ours = our_encode(x, f);
            EXPECT_EQ(our_decode(ours, f, x.size()).x, x) << describe(f);
            Values peer;
            EXPECT_TRUE(aec_decode_values(ours, f, x.size(), peer) && peer == x) << describe(f);
        }
    }
    std::printf("libaec's own round trip fails: signed with the preprocessor at n =%s\n", fails[0].c_str());
    std::printf("  padded intervals (rsi 2) with the preprocessor at n =%s\n", fails[1].c_str());
    std::printf("  padded intervals (rsi 2) without it at n =%s\n", fails[2].c_str());
    std::printf("  its padded streams are its unpadded ones in %zu of %zu cases\n", padded_unchanged, padded);
}

}  // namespace
}  // namespace vconf
