// What the format encoder writes, read back block by block through the model
// decoder: every block takes the fewest bits the format allows, zero-block
// runs take the shortest code their position allows, and every option of
// the coder occurs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "format_harness.hpp"
#include "format/model.hpp"

namespace vconf {
namespace {

using vorlix::fmt::ModelBlock;

// Identifier lengths as the standard lists them, written out again here.
uint32_t id_bits(const vorlix_format &f) {
    const int n = f.bits_per_sample;
    if (f.flags & VORLIX_FMT_RESTRICTED) return n <= 2 ? 1 : 2;
    return n <= 8 ? 3 : n <= 16 ? 4 : 5;
}

// Exact for every pair of 32-bit residuals.
unsigned __int128 pair_code(uint64_t a, uint64_t b) {
    const unsigned __int128 t = a + b;
    return t * (t + 1) / 2 + b;
}

struct Seen {
    uint64_t blocks = 0, runs = 0, ros = 0, second = 0, nocomp = 0;
    std::set<uint32_t> ks;
};

// Checks every block of one stream; the residuals come from the model.
class Checker {
  public:
    Checker(const vorlix_format &f, size_t count, Seen &seen) : f_(f), count_(count), seen_(seen) {
        vorlix::fmt::make_rules(f, rules_);
    }

    void block(const ModelBlock &b) {
        const uint32_t n = rules_.n, J = rules_.J, id = id_bits(f_);
        const uint64_t ref = b.ref ? n : 0;
        const uint32_t skip = b.ref ? 1 : 0;
        const uint64_t blocks_before = block_index_;
        block_index_ += b.blocks;
        const bool data_ends = block_index_ * J >= count_;
        if (b.option == ModelBlock::ZeroRun) {
            ++seen_.runs;
            seen_.ros += b.ros;
            // 1..4 blocks in 1..4 bits, the rest of the segment in 5, else
            // blocks + 1; the remainder-of-segment code only where the run
            // reaches the end of its segment or interval, or of the data.
            const uint32_t to_end = vorlix::fmt::remainder_of_segment(b.block, rules_.rsi);
            const bool may_ros = b.blocks == to_end || data_ends;
            uint64_t best = b.blocks <= 4 ? b.blocks : b.blocks + 1;
            if (may_ros) best = std::min<uint64_t>(best, 5);
            check(b.bits == id + 1 + ref + best, "zero-block run");
            if (b.ros) check(may_ros, "remainder of segment");
            // Runs are whole: one follows another only across a segment end.
            check(!(last_run_end_ == blocks_before && blocks_before % 64 != 0), "a run split in two");
            last_run_end_ = block_index_;
            return;
        }
        ++seen_.blocks;
        uint64_t sum_all = 0;
        for (uint32_t i = skip; i < J; ++i) sum_all += b.delta[i];
        check(sum_all != 0, "an all-zero block outside a run");
        uint64_t best = id + uint64_t{J - skip} * n;  // no compression
        for (int32_t k = 0; k <= static_cast<int32_t>((1u << id) - 3); ++k) {
            uint64_t bits = id + uint64_t{J - skip} * static_cast<uint64_t>(k + 1);
            for (uint32_t i = skip; i < J; ++i) bits += b.delta[i] >> k;
            best = std::min(best, bits);
        }
        unsigned __int128 second = id + 1;
        for (uint32_t i = 0; i < J; i += 2) second += pair_code(i < skip ? 0 : b.delta[i], b.delta[i + 1]) + 1;
        if (second < best) best = static_cast<uint64_t>(second);
        check(b.bits == best + ref, "fewest bits");
        if (b.option == ModelBlock::Split) seen_.ks.insert(b.k);
        if (b.option == ModelBlock::Second) ++seen_.second;
        if (b.option == ModelBlock::NoComp) ++seen_.nocomp;
    }

    int failures = 0;

  private:
    void check(bool ok, const char *what) {
        if (!ok && failures++ < 5) ADD_FAILURE() << what << " at block " << block_index_;
    }

    vorlix_format f_;
    vorlix::fmt::Rules rules_{};
    size_t count_;
    Seen &seen_;
    uint64_t block_index_ = 0;   // the stream lies within one interval
    uint64_t last_run_end_ = 0;  // where the last run ended (0: none yet)
};

// Our stream of x (within one interval), every block checked.
Seen walk(const Values &x, const vorlix_format &f, const std::string &what) {
    Seen seen;
    const Bytes stream = our_encode(x, f);
    vorlix::fmt::Rules r{};
    vorlix::fmt::make_rules(f, r);
    Checker checker(f, x.size(), seen);
    Bytes out(x.size() * r.storage);
    const auto res = vorlix::fmt::model_decode(stream.data(), stream.size(), r, out.data(), x.size(), checker);
    EXPECT_EQ(res.status, VORLIX_OK) << what;
    EXPECT_EQ(checker.failures, 0) << what;
    return seen;
}

class Choice : public testing::TestWithParam<int> {};

TEST_P(Choice, FewestBitsAndEveryOption) {
    const int n = GetParam();
    Seen all;
    for (uint32_t flags : {0u, 1u, 8u, 9u, 16u, 24u}) {
        if ((flags & VORLIX_FMT_RESTRICTED) && n > 4) continue;
        for (int32_t J : {8, 16, 32, 64}) {
            // One interval, so that the checker's block count is the model's.
            const vorlix_format f{n, J, 4096, flags};
            for (const FormatSignal &s : format_signals(f, static_cast<size_t>(J) * 90 + 5, 11)) {
                const Seen seen = walk(s.x, f, describe(f, s.name, s.x.size()));
                all.blocks += seen.blocks;
                all.runs += seen.runs;
                all.ros += seen.ros;
                all.second += seen.second;
                all.nocomp += seen.nocomp;
                all.ks.insert(seen.ks.begin(), seen.ks.end());
            }
        }
    }
    EXPECT_GT(all.runs, 0u);
    EXPECT_GT(all.ros, 0u);
    EXPECT_GT(all.second, 0u);
    EXPECT_GT(all.nocomp, 0u);
    // Every k from 0 to the largest useful one (k >= n - 1 never beats no
    // compression).
    const int kmax = std::min(n <= 8 ? 5 : n <= 16 ? 13 : 29, n - 2);
    for (int k = 0; k <= kmax; ++k) EXPECT_TRUE(all.ks.count(static_cast<uint32_t>(k))) << "k " << k;
}

INSTANTIATE_TEST_SUITE_P(Widths, Choice, testing::Values(1, 2, 3, 4, 5, 8, 12, 16, 17, 24, 31, 32), width_name);

// Data that ends in r zero blocks: from five on the run takes the
// remainder-of-segment code although the segment goes on; below five its
// explicit length is shorter.
TEST(FinalRun, ShortCodeAtTheEndOfTheData) {
    for (uint32_t flags : {0u, 8u}) {
        for (uint32_t r = 1; r <= 12; ++r) {
            const vorlix_format f{16, 16, 128, flags};
            Values x(16 * 3);
            for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int64_t>(i * 37 % 1000);
            // Zero residuals to the end, which lies inside the last block.
            x.resize(16 * (3 + r) - 5, flags ? x.back() : 0);
            struct Last {
                ModelBlock b{};
                void block(const ModelBlock &m) { b = m; }
            } last;
            vorlix::fmt::Rules rules{};
            vorlix::fmt::make_rules(f, rules);
            const Bytes s = our_encode(x, f);
            Bytes out(x.size() * 2);
            ASSERT_EQ(vorlix::fmt::model_decode(s.data(), s.size(), rules, out.data(), x.size(), last).status,
                      VORLIX_OK);
            EXPECT_EQ(last.b.option, ModelBlock::ZeroRun) << r;
            EXPECT_EQ(last.b.ros, r >= 5) << r;
            if (r < 5) {
                EXPECT_EQ(last.b.blocks, r);
            }
            EXPECT_EQ(load(out, f), x);
        }
    }
}

}  // namespace
}  // namespace vconf
