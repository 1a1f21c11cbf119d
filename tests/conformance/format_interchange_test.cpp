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

}  // namespace
}  // namespace vconf
