// post_processing: reference positions, the inverse mapper at the ends of the
// range, unusual records, and exhaustive round trips of the mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "console.hpp"
#include "packets.hpp"
#include "vorlix.h"

namespace {

// Feeds mapped values and reference samples to post_processing and checks the samples it rebuilds.
// Most tests go through run, which allocates the output with guard entries behind it, captures the
// console and expects no text. The expected values come from worked tables, from small records
// with unusual parameters, and from map_sample, the forward mapping, whose result post_processing
// must undo.
constexpr uint16_t kGuard = 0xA5A5;

struct Result {
    int32_t status;
    std::vector<uint16_t> out;  // count entries, then the guard must be intact
    bool guard_intact;
};

Result run(const std::vector<uint16_t> &mapped, const std::vector<uint16_t> &refs, int32_t count,
           decode_params p) {
    // A negative count must not reach the size conversion, where it would become a huge length.
    // With no samples the buffer is all guard, so any write near its start shows.
    std::vector<uint16_t> out(static_cast<size_t>(count > 0 ? count : 0) + 8, kGuard);
    Result r;
    const vtest::Console c = vtest::capture([&] {
        r.status = post_processing(mapped.data(), out.data(), refs.data(), count, p);
    });
    EXPECT_EQ(c.out + c.err, "");
    const size_t n = static_cast<size_t>(count > 0 ? count : 0);
    r.out.assign(out.begin(), out.begin() + static_cast<long>(n));
    r.guard_intact = std::all_of(out.begin() + static_cast<long>(n), out.end(), [](uint16_t v) { return v == kGuard; });
    return r;
}

// One reference covers 8 times 32, that is 256 samples.
const decode_params kJ8 = vtest::params(8, 32);

TEST(PostProcessing, WorkedExample) {
    const Result r = run(vtest::worked_mapped(), {4096}, 40, kJ8);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, vtest::worked_samples());
    EXPECT_TRUE(r.guard_intact);
}

TEST(PostProcessing, SegmentSizeAndModeChangeNothing) {
    // Only the last two fields, 0 and 1 here, are meant to differ from the record in
    // WorkedExample.
    const Result r = run(vtest::worked_mapped(), {4096}, 40, decode_params{8, 16, 32, 0, 1});
    EXPECT_EQ(r.out, vtest::worked_samples());
}

// One sample predicted from p by the mapped value d.
struct EndRow { uint16_t p, d, x; };

TEST(PostProcessing, EndsOfTheRange) {
    const EndRow rows[] = {
        {0, 0, 0}, {0, 9, 9}, {3, 5, 0}, {3, 6, 6}, {3, 7, 7}, {32767, 65533, 0}, {32767, 65535, 65535},
        {32768, 65534, 65535}, {32768, 65535, 0}, {65533, 3, 65531}, {65533, 4, 65535}, {65533, 5, 65530},
        {65535, 9, 65526},
    };
    for (const EndRow &row : rows) {
        // The first sample is the reference itself, so out[1] shows a single step from p. For p 3
        // the nearer end is 3 away: d 5 is odd and within 6, giving 3 - 3 = 0, while d 7 is beyond
        // 6 and gives 3 + (7 - 3) = 7. For p 65533 the distance is 2, and d 5 goes down by 3 to
        // 65530.
        const Result r = run({0, row.d}, {row.p}, 2, kJ8);
        EXPECT_EQ(r.out[1], row.x) << "p " << row.p << " d " << row.d;
    }
}

TEST(PostProcessing, SecondReferenceInterval) {
    // A mapped 7 means minus 4, so the samples fall from 1000 to 0 at index 250. From 0 only
    // upward steps exist and 7 gives 7; then 7 goes to 3, and 3 back to 7. Index 256 takes the
    // second reference and ignores its mapped value.
    const Result r = run(std::vector<uint16_t>(258, 7), {1000, 50000}, 258, kJ8);
    const std::vector<uint16_t> tail(r.out.begin() + 250, r.out.end());
    EXPECT_EQ(tail, (std::vector<uint16_t>{0, 7, 3, 7, 3, 7, 50000, 49996}));
    for (int j = 1; j < 240; ++j) ASSERT_EQ(r.out[j], 1000 - 4 * j) << j;
}

struct SmallCase {
    const char *name;
    decode_params p;
    std::vector<uint16_t> mapped;
    std::vector<uint16_t> refs;
    std::vector<uint16_t> out;
};

void PrintTo(const SmallCase &c, std::ostream *os) { *os << c.name; }

class PostSmall : public ::testing::TestWithParam<SmallCase> {};

TEST_P(PostSmall, Samples) {
    const SmallCase &c = GetParam();
    // The expected output sets the count, so mapped needs at least as many entries as out.
    const Result r = run(c.mapped, c.refs, static_cast<int32_t>(c.out.size()), c.p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.guard_intact);
}

// A block size or interval of 0 leaves only the first reference in use. With resolution 8 the
// maximum is 255, so reference 300 lies 45 above it: mapped 10 gives 300 - (10 + 45) = 245, and
// mapped 300 gives -45, kept as the 16-bit value 65491.
const SmallCase kSmall[] = {
    {"one_sample_ignores_mapped", kJ8, {999}, {4321}, {4321}},
    {"block_size_0_one_reference", vtest::params(0, 32), {0, 2, 2, 1}, {100, 7}, {100, 101, 102, 101}},
    {"interval_0_one_reference", vtest::params(8, 0), {0, 2, 2, 1}, {100, 7}, {100, 101, 102, 101}},
    {"resolution_8_above_range_small", vtest::params(8, 32, 32, 8), {0, 10}, {300}, {300, 245}},
    {"resolution_8_above_range_large", vtest::params(8, 32, 32, 8), {0, 300}, {300}, {300, 65491}},
    {"resolution_0", vtest::params(8, 32, 32, 0), {0, 3, 0}, {5}, {5, 65533, 0}},
    {"resolution_30", vtest::params(8, 32, 32, 30), {0, 65535, 65534}, {65535}, {65535, 32767, 65534}},
    {"zero_run_repeats", kJ8, {0, 4, 0, 0, 0}, {10}, {10, 12, 12, 12, 12}},
};

INSTANTIATE_TEST_SUITE_P(Records, PostSmall, ::testing::ValuesIn(kSmall),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PostProcessing, NoSamplesTouchNothing) {
    for (int32_t count : {0, -1, INT32_MIN}) {
        const Result r = run({1}, {1}, count, kJ8);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.guard_intact);
    }
}

TEST(PostProcessing, ResolutionOutsideRangeIsRefused) {
    // The accepted range is 0 to 30, whose two ends appear in kSmall. A refusal must leave the
    // output as it was.
    for (int32_t n : {-1, 31, 32, 64, INT32_MIN, INT32_MAX}) {
        std::vector<uint16_t> out(8, kGuard);
        const std::vector<uint16_t> mapped(8, 1), refs(2, 9);
        EXPECT_NE(post_processing(mapped.data(), out.data(), refs.data(), 8, vtest::params(8, 32, 32, n)), 0) << n;
        EXPECT_EQ(out, std::vector<uint16_t>(8, kGuard)) << n;
    }
}

// The coding side's mapper, applied to a chain of samples, is undone exactly
// for every prediction and sample value that the chain visits.
uint16_t map_sample(int32_t x, int32_t p, int32_t xmax) {
    // theta is the distance from p to the nearer end of the range. Up to theta both directions are
    // possible, so even values code steps up and odd values steps down; beyond it only one
    // direction is left and theta plus the distance is enough. With p 3, x 0 gives 5 and x 7 gives
    // 7. p must lie within 0 to xmax.
    const int32_t theta = std::min(p, xmax - p);
    const int32_t d = x - p;
    if (d >= 0 && d <= theta) return static_cast<uint16_t>(2 * d);
    if (d < 0 && -d <= theta) return static_cast<uint16_t>(-2 * d - 1);
    return static_cast<uint16_t>(theta + (d < 0 ? -d : d));
}

TEST(PostProcessing, InverseOfTheMapperForEveryValue) {
    // Alternating p, x0, p, x1, ... checks p -> x and x -> p for every x.
    for (uint16_t p : {0, 1, 2, 3, 255, 256, 32766, 32767, 32768, 32769, 65533, 65534, 65535}) {
        std::vector<uint16_t> samples;
        // The counter is wider than the samples because a uint16_t would wrap from 65535 to 0 and
        // the loop would not end.
        for (uint32_t x = 0; x <= 65535; ++x) {
            samples.push_back(p);
            samples.push_back(static_cast<uint16_t>(x));
        }
        std::vector<uint16_t> mapped(samples.size(), 0);
        // Entry 0 stays 0, since the first sample is taken from the reference.
        for (size_t j = 1; j < samples.size(); ++j) mapped[j] = map_sample(samples[j], samples[j - 1], 65535);
        // One reference sample: the interval is longer than the chain.
        const Result r = run(mapped, {p}, static_cast<int32_t>(samples.size()), vtest::params(64, 1 << 20));
        ASSERT_EQ(r.out, samples) << "p " << p;
    }
}

}  // namespace
