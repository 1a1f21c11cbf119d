// The four block readers and decorrelate, called directly as a host would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console.hpp"
#include "packets.hpp"
#include "vorlix.h"

namespace {

using vtest::BitWriter;
using vtest::Bytes;

// Runs each block reader on worked or generated bodies and checks the stored entries, sample
// count, cursor and console text, then checks decorrelate against an independent search. Bench
// holds the state that successive reader calls share: the cursor, the count and a buffer with
// guard entries behind it. The coded readers store entries and advance the count, while the
// zero-block reader only advances the count and so relies on the buffer already holding zeros.
// decorrelate yields the two numbers from which a pair of values is recovered.
constexpr uint16_t kGuard = 0xA5A5;
constexpr uint16_t kKept = 0xBEAD;  // a value the reader must leave alone

// A packet, a cursor and a mapped buffer of exactly `room` entries followed
// by guard entries that no reader may touch.
struct Bench {
    Bytes packet;
    uint8_t cur = 0;
    uint32_t left = 0;
    int32_t index = 0;
    uint32_t count = 0;
    std::vector<uint16_t> buf;
    size_t room;
    // buf is sized from the parameter room_, because the member room is declared after it and is
    // not yet set at that point. The 16 entries past room keep the guard value.
    Bench(Bytes p, size_t room_, uint16_t fill = 0) : packet(std::move(p)), buf(room_ + 16, kGuard), room(room_) {
        std::fill(buf.begin(), buf.begin() + static_cast<long>(room), fill);
    }
    int32_t size() const { return static_cast<int32_t>(packet.size()); }
    std::vector<uint16_t> block() const { return {buf.begin(), buf.begin() + static_cast<long>(room)}; }
    bool guard_intact() const {
        for (size_t i = room; i < buf.size(); ++i)
            if (buf[i] != kGuard) return false;
        return true;
    }
    int32_t ksplit(int32_t k, uint32_t len, decode_params p, int32_t ref) {
        return read_ksplit_block(packet.data(), k, buf.data(), &count, &cur, &left, len, 32768, p, ref, size(), &index);
    }
    int32_t second(uint32_t len, decode_params p, int32_t ref) {
        return read_second_block(packet.data(), buf.data(), &count, &cur, &left, len, 32768, p, ref, size(), &index);
    }
    int32_t nocomp(uint32_t len, decode_params p, int32_t ref) {
        return read_nocomp_block(packet.data(), buf.data(), &count, &cur, &left, len, 32768, p, ref, size(), &index);
    }
    int32_t zero(int32_t capacity, decode_params p) {
        return read_zero_block(packet.data(), buf.data(), &count, &cur, &left, capacity, p, size(), &index);
    }
};

const decode_params kJ8 = vtest::params(8, 32);

// ---- coded blocks: worked bodies --------------------------------------------

enum class Reader { KSplit, Second, NoComp };

struct CodedCase {
    const char *name;
    Reader reader;
    int32_t k;
    int32_t ref_flag;
    uint32_t block_len;
    Bytes body;
    std::vector<uint16_t> expect;  // the `block_len` entries of the block
    uint32_t bits_left;
    int32_t byte_index;
    std::string err = "";
};

void PrintTo(const CodedCase &c, std::ostream *os) { *os << c.name; }

class CodedBlock : public ::testing::TestWithParam<CodedCase> {};

// Each case starts from count 0 with kKept in all entries, so a skipped reference position shows
// as kKept, and the count must still include it.
TEST_P(CodedBlock, WritesOnlyTheBlockAndLeavesTheCursorAfterTheBody) {
    const CodedCase &c = GetParam();
    // The buffer is exactly block_len long: a cut block must not write beyond.
    Bench b(c.body, c.block_len, kKept);
    int32_t status = -1;
    const vtest::Console con = vtest::capture([&] {
        switch (c.reader) {
        case Reader::KSplit: status = b.ksplit(c.k, c.block_len, kJ8, c.ref_flag); break;
        case Reader::Second: status = b.second(c.block_len, kJ8, c.ref_flag); break;
        case Reader::NoComp: status = b.nocomp(c.block_len, kJ8, c.ref_flag); break;
        }
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(b.block(), c.expect);
    EXPECT_TRUE(b.guard_intact());
    EXPECT_EQ(b.count, c.block_len);
    EXPECT_EQ(b.left, c.bits_left);
    EXPECT_EQ(b.index, c.byte_index);
    EXPECT_EQ(con.out, "");
    EXPECT_EQ(con.err, c.err);
}

std::string diags(int n, const std::string &line) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
}

// In the first row the unary high parts come first, 01 1 1 001 01 001 1 1, then one low bit per
// value, 10100101: the first value is 1 * 2 + 1 = 3, the fourth 2 * 2 + 0 = 4. The first Second
// row holds the codes 7, 0, 13 and 5; 7 is 6 + 1 with beta 3, so its pair is (3 - 1, 1) = (2, 1).
// With 0x40 and k 2, one code is found, seven fail and all eight low parts fail, so the byte index
// ends at 1 + 7 + 8 = 16.
const CodedCase kCoded[] = {
    {"ksplit_k1", Reader::KSplit, 1, 0, 8, {0x72, 0x9E, 0x94}, {3, 0, 1, 4, 2, 5, 0, 1}, 2, 3},
    {"ksplit_k1_reference_position_kept", Reader::KSplit, 1, 1, 8, {0xCA, 0x74, 0xA0},
     {kKept, 0, 1, 4, 2, 5, 0, 1}, 5, 3},
    // Any ref_flag other than 1 means no reference position.
    {"ksplit_ref_flag_2_is_none", Reader::KSplit, 1, 2, 8, {0x72, 0x9E, 0x94}, {3, 0, 1, 4, 2, 5, 0, 1}, 2, 3},
    // Cut block: the whole body is read, only block_len entries are stored.
    {"ksplit_cut_to_3", Reader::KSplit, 1, 0, 3, {0x72, 0x9E, 0x94}, {3, 0, 1}, 2, 3},
    {"ksplit_k0_codes_only", Reader::KSplit, 0, 0, 8, {0xBB, 0x03}, {0, 1, 0, 0, 1, 0, 6, 0}, 0, 2},
    {"ksplit_cut_by_the_end", Reader::KSplit, 2, 0, 8, {0x40}, std::vector<uint16_t>(8, 0xFFFF), 0, 16,
     diags(8, "feob=1, to_read=2, read_value=0\n")},
    {"second", Reader::Second, 0, 0, 8, {0x01, 0x80, 0x02, 0x08}, {2, 1, 0, 0, 1, 3, 0, 2}, 3, 4},
    {"second_reference_flag_changes_nothing", Reader::Second, 0, 1, 8, {0x01, 0x80, 0x02, 0x08},
     {2, 1, 0, 0, 1, 3, 0, 2}, 3, 4},
    // Odd cut: the odd member of the last pair lies outside the block.
    {"second_cut_to_5", Reader::Second, 0, 0, 5, {0x01, 0x80, 0x02, 0x08}, {2, 1, 0, 0, 1}, 3, 4},
    {"second_cut_to_1", Reader::Second, 0, 0, 1, {0x01, 0x80, 0x02, 0x08}, {2}, 3, 4},
    // An exhausted code reads as 65535, the pair (167, 194).
    {"second_cut_by_the_end", Reader::Second, 0, 0, 8, {0x80}, {0, 0, 167, 194, 167, 194, 167, 194}, 0, 4},
    {"nocomp_reference_position_kept", Reader::NoComp, 0, 1, 3, {0x12, 0x34, 0xBE, 0xEF},
     {kKept, 0x1234, 0xBEEF}, 0, 4},
    {"nocomp_reads_only_block_len", Reader::NoComp, 0, 0, 2, {0x12, 0x34, 0xBE, 0xEF, 0x55}, {0x1234, 0xBEEF}, 0, 4},
    {"nocomp_cut_by_the_end", Reader::NoComp, 0, 0, 3, {0x12, 0x34, 0xAB}, {0x1234, 0xFFFF, 0xFFFF}, 8, 5,
     "feob=1, to_read=8, read_value=0xab\nfeob=1, to_read=8, read_value=0xab\n"},
};

INSTANTIATE_TEST_SUITE_P(Bodies, CodedBlock, ::testing::ValuesIn(kCoded),
                         [](const auto &info) { return std::string(info.param.name); });

// Every k from 0 to 13 with residuals that use the full 16 bits.
TEST(KSplit, EveryKRoundTrips) {
    std::mt19937 rng(7);
    for (int32_t k = 0; k <= 13; ++k) {
        SCOPED_TRACE("k=" + std::to_string(k));
        std::vector<uint32_t> res(8);
        // At k 13 only 8 high parts fit, and 7 << 13 | 8191 is 65535; up to k 10 the bound is 40,
        // which keeps the unary codes short.
        const uint32_t highs = std::min(40u, 65536u >> k);  // residuals stay within 16 bits
        for (auto &r : res) r = (rng() % highs) << k | (rng() & ((1u << k) - 1u));
        BitWriter w;
        vtest::ksplit_body(w, k, res, 0);
        Bench b(w.bytes(), 8);
        ASSERT_EQ(b.ksplit(k, 8, kJ8, 0), 0);
        EXPECT_EQ(b.block(), std::vector<uint16_t>(res.begin(), res.end()));
        // index counts fetched bytes and left the unread bits of the last one, so this is the
        // number of bits consumed. For the ksplit_k1 body above it is 3 * 8 - 2 = 22: 14 code bits
        // and 8 low bits.
        EXPECT_EQ(static_cast<size_t>(b.index) * 8 - b.left, w.bits());
    }
}

// A direct call may pass a block size above 64: nothing may be overrun.
TEST(BlockSizeAbove64, ReadersStayInsideTheBlock) {
    const decode_params big = vtest::params(100, 32);
    std::vector<uint32_t> res(100);
    for (size_t i = 0; i < res.size(); ++i) res[i] = static_cast<uint32_t>(i % 13);
    {
        BitWriter w;
        vtest::ksplit_body(w, 2, res, 0);
        Bench b(w.bytes(), 100);
        ASSERT_EQ(b.ksplit(2, 100, big, 0), 0);
        EXPECT_EQ(b.block(), std::vector<uint16_t>(res.begin(), res.end()));
        EXPECT_TRUE(b.guard_intact());
    }
    {
        BitWriter w;
        vtest::second_body(w, res);
        Bench b(w.bytes(), 100);
        ASSERT_EQ(b.second(100, big, 0), 0);
        EXPECT_EQ(b.block(), std::vector<uint16_t>(res.begin(), res.end()));
        EXPECT_TRUE(b.guard_intact());
    }
}

// A cut block leaves the zeros that a following zero-block run relies on.
TEST(CutBlock, LeavesZerosForAFollowingRun) {
    BitWriter w;
    vtest::ksplit_body(w, 0, {9, 9, 9, 9, 9, 9, 9, 9}, 0);
    w.put(0, 0).fs(0);  // a one-block run follows the body
    Bench b(w.bytes(), 16);
    // Stores 3 of the 8 nines but must read all 8 codes, or the run's code would not be next in
    // the packet.
    ASSERT_EQ(b.ksplit(0, 3, kJ8, 0), 0);
    ASSERT_EQ(b.zero(32768, kJ8), 0);
    // 3 stored entries plus one block of 8. Entries 3 to 7 belong to the cut block, yet the run
    // counts them as samples, so a nine left there would show up as data.
    EXPECT_EQ(b.count, 11u);
    const std::vector<uint16_t> expect = {9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(b.block(), expect);
    EXPECT_TRUE(b.guard_intact());
}

// ---- zero-block runs ----------------------------------------------------------

struct RunCase {
    const char *name;
    decode_params p;
    uint32_t start;     // sample_count on entry
    uint32_t code;      // run-length code m
    int32_t capacity;
    int32_t status;
    uint32_t count;     // sample_count on return
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class ZeroRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ZeroRun, AdvancesByTheRun) {
    const RunCase &c = GetParam();
    BitWriter w;
    w.fs(c.code);
    Bench b(w.bytes(), 4, kKept);
    b.count = c.start;
    int32_t status = 0;
    const vtest::Console con = vtest::capture([&] { status = b.zero(c.capacity, c.p); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(b.count, c.count);
    EXPECT_EQ(b.block(), std::vector<uint16_t>(4, kKept));  // a run writes nothing
    EXPECT_EQ(static_cast<size_t>(b.index) * 8 - b.left, w.bits());  // the code is consumed
    EXPECT_EQ(con.out + con.err, "");
}

constexpr int32_t kBig = 1 << 24;
const decode_params kJ16 = vtest::params(16, 64);

// Codes 0 and 3 give 1 and 4 blocks, codes 5 and 8 give 5 and 8, and code 4 runs to the nearer end
// of the reference interval or the segment, both counted in blocks. Sample 80 with blocks of 16 is
// block 5, so 64 - 5 = 59 blocks follow. Sample 1127 rounds down to block 70, 70 % 64 = 6, and 58
// blocks are added to 1127 itself. With lengths 32 and 64 the nearer end is 32 - 6 = 26 blocks
// away.
const RunCase kRuns[] = {
    {"code0_one_block", kJ16, 32, 0, kBig, 0, 48},
    {"code3_four_blocks", kJ16, 32, 3, kBig, 0, 96},
    {"code5_five_blocks", kJ16, 32, 5, kBig, 0, 112},
    {"code8_eight_blocks", kJ16, 32, 8, kBig, 0, 160},
    {"ros_from_0", kJ16, 0, 4, kBig, 0, 1024},
    {"ros_from_block_5", kJ16, 80, 4, kBig, 0, 80 + 59 * 16},
    {"ros_from_block_63", kJ16, 1008, 4, kBig, 0, 1024},
    {"ros_from_block_64", kJ16, 1024, 4, kBig, 0, 2048},
    {"ros_mid_block", kJ16, 1127, 4, kBig, 0, 1127 + 58 * 16},
    {"ros_interval_nearer", vtest::params(16, 32, 64), 1120, 4, kBig, 0, 1120 + 26 * 16},
    {"ros_segment_nearer", vtest::params(16, 64, 32), 1120, 4, kBig, 0, 1120 + 26 * 16},
    // Cut at the capacity, compared as unsigned, never wrapping.
    {"cut_at_capacity", kJ16, 32, 8, 100, 0, 100},
    {"starts_at_capacity", kJ16, 100, 8, 100, 0, 100},
    {"starts_beyond_capacity", kJ16, 120, 0, 100, 0, 120},
    {"negative_capacity_is_huge", kJ16, 0xFFFFFFF0u, 8, -1, 0, 0xFFFFFFFFu},
    {"no_wrap_near_the_top", vtest::params(64, 128), 0xFFFFFF00u, 30, -1, 0, 0xFFFFFFFFu},
    // Remainder-of-segment with a zero divisor: refused, count unchanged.
    {"ros_block_size_0", vtest::params(0, 64), 32, 4, kBig, -1, 32},
    {"ros_interval_0", vtest::params(16, 0, 64), 32, 4, kBig, -1, 32},
    {"ros_segment_0", vtest::params(16, 64, 0), 32, 4, kBig, -1, 32},
};

INSTANTIATE_TEST_SUITE_P(Runs, ZeroRun, ::testing::ValuesIn(kRuns),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ZeroRunEnd, CodeOfOnlyZerosAddsNothingSilently) {
    Bench b({0x00, 0x00}, 4);
    b.count = 16;
    const vtest::Console con = vtest::capture([&] { EXPECT_EQ(b.zero(kBig, kJ16), 0); });
    EXPECT_EQ(b.count, 16u);
    // The search for a 1 bit ran past both bytes; the index shows that the code was cut off, while
    // status and console do not.
    EXPECT_GT(b.index, b.size());
    EXPECT_EQ(con.out + con.err, "");
}

// ---- decorrelate --------------------------------------------------------------

// The definition: the smallest beta with beta(beta+1)/2 + beta >= gamma.
uint32_t beta_by_definition(uint32_t gamma) {
    // 2^17 meets the condition for every 32-bit gamma, as 131072 * 131075 / 2 is above 2^32, so
    // the search always has an answer; 64-bit values keep the product from wrapping.
    uint64_t lo = 0, hi = 1u << 17;
    while (lo < hi) {
        const uint64_t mid = (lo + hi) / 2;
        // beta(beta+1)/2 + beta equals beta(beta+3)/2. For gamma 7, beta 2 gives 5 and beta 3
        // gives 9, so the result is 3.
        if (mid * (mid + 3) / 2 >= gamma) hi = mid; else lo = mid + 1;
    }
    return static_cast<uint32_t>(lo);
}

// The ASSERT_ macros need a void function, and a failure leaves only this one, so the caller's
// loop goes on with the next gamma.
void expect_decorrelate(uint32_t gamma) {
    // Nonzero starting values expose an output that is never written, for instance at gamma 0,
    // where both must become 0.
    uint32_t ms = 0xDEAD, beta = 0xBEEF;
    decorrelate(gamma, &ms, &beta);
    const uint32_t b = beta_by_definition(gamma);
    ASSERT_EQ(beta, b) << "gamma " << gamma;
    ASSERT_EQ(ms, static_cast<uint32_t>(uint64_t{b} * (b + 1) / 2)) << "gamma " << gamma;
}

TEST(Decorrelate, WorkedValues) {
    struct { uint32_t gamma, ms, beta; } rows[] = {
        {0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {7, 6, 3}, {13, 10, 4}, {65535, 65341, 361},
        {0xFFFFFFFFu, 4294930221u, 92681},
    };
    for (const auto &r : rows) {
        uint32_t ms = 0, beta = 0;
        decorrelate(r.gamma, &ms, &beta);
        EXPECT_EQ(ms, r.ms) << r.gamma;
        EXPECT_EQ(beta, r.beta) << r.gamma;
    }
}

// Every 16-bit value, both sides of every step of beta over the whole 32-bit
// range, and random values: exact, no wrap, no endless loop.
TEST(Decorrelate, ExactForEvery32BitGamma) {
    for (uint32_t g = 0; g <= 65535; ++g) expect_decorrelate(g);
    for (uint64_t b = 0;; ++b) {
        const uint64_t top = b * (b + 3) / 2;  // largest gamma with this beta
        // Reached at beta 92681, whose top is past the 32-bit range; the last step tested is from
        // 92680 to 92681.
        if (top > 0xFFFFFFFFu) break;
        expect_decorrelate(static_cast<uint32_t>(top));
        if (top < 0xFFFFFFFFu) expect_decorrelate(static_cast<uint32_t>(top + 1));
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 100000; ++i) expect_decorrelate(rng());
    expect_decorrelate(0xFFFFFFFFu);
    expect_decorrelate(0xFFFFFFFEu);
}

// A code is the triangular number of d1 + d2, plus d2. Thus (1, 3) gives 10 + 3 = 13, and
// decorrelate returns ms 10 and beta 4, from which d2 = 13 - 10 and d1 = 4 - 3. Sums up to 400
// take the codes past 65535.
TEST(Decorrelate, PairsRoundTrip) {
    for (uint32_t sum = 0; sum <= 400; ++sum)
        for (uint32_t d2 = 0; d2 <= sum; ++d2) {
            const uint32_t d1 = sum - d2;
            uint32_t ms = 0, beta = 0;
            decorrelate(vtest::pair_code(d1, d2), &ms, &beta);
            ASSERT_EQ(beta + ms - vtest::pair_code(d1, d2), d1);
            ASSERT_EQ(vtest::pair_code(d1, d2) - ms, d2);
        }
}

}  // namespace
