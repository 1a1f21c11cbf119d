// The quiet interface: the same samples as uncompress_data, no console text,
// the report, and argument errors.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console.hpp"
#include "packets.hpp"
#include "vorlix.h"

namespace {

using vtest::Bytes;

// Checks the decoder calls that return a status and fill a report instead of printing. The
// parameterised test runs the rows of kWorkedCases and a second test runs random packets; both use
// host_decode to get the samples of uncompress_data and a count of its diagnostics to compare
// with. vtest::capture wraps the calls whose console text matters. The remaining tests cover a
// hand-built packet with a segment size of its own, the status returned for bad arguments, the
// status texts, and the block list that vorlix_inspect gives for kWorked.
constexpr uint16_t kGuard = 0xA5A5;

struct Worked {
    const char *name;
    Bytes packet;
    int32_t lci;
    // Counted in samples, not bytes. The value 32768 also turns on the comparison with
    // host_decode.
    int32_t capacity;
    vorlix_report report;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a failing
// row; without it the message would show the raw bytes of the object.
void PrintTo(const Worked &c, std::ostream *os) { *os << c.name; }

// The host interface's samples and diagnostics for the same packet.
struct Host {
    std::vector<uint16_t> samples;
    // Occurrences of "feob=" in the captured error text; the report's exhaustion_events must equal
    // it.
    size_t diagnostics;
};

Host host_decode(const Bytes &packet, int32_t lci) {
    std::vector<uint16_t> dst(32768);
    int32_t out_size = 0, result = -1;
    const vtest::Console c = vtest::capture([&] {
        result = uncompress_data(packet.data(), static_cast<int32_t>(packet.size()), lci, dst.data(), &out_size);
    });
    EXPECT_EQ(result, 0);
    // out_size is in bytes and a sample takes two, so 80 bytes leave 40 samples.
    dst.resize(static_cast<size_t>(out_size) / 2);
    return {dst, vtest::count_of(c.err, "feob=")};
}

// The TEST_P cases register as Packets/QuietDecode and the plain TEST cases below as QuietDecode,
// so the two kinds can share the name without a fixture mismatch.
class QuietDecode : public ::testing::TestWithParam<Worked> {};

TEST_P(QuietDecode, SameSamplesNoTextAndTheReport) {
    const Worked &w = GetParam();
    // The 16 entries past the capacity keep kGuard unless the decoder writes beyond the limit it
    // was given.
    std::vector<uint16_t> out(static_cast<size_t>(w.capacity) + 16, kGuard);
    vorlix_report rep;
    // A non-zero pattern makes a report field that the decoder leaves unwritten fail its
    // comparison, even where the expected value is 0.
    std::memset(&rep, 0x77, sizeof rep);
    int32_t status = -99;
    const vtest::Console c = vtest::capture([&] {
        status = vorlix_decode(w.packet.data(), static_cast<int32_t>(w.packet.size()), w.lci, out.data(), w.capacity, &rep);
    });
    ASSERT_EQ(status, VORLIX_OK);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(rep.samples, w.report.samples);
    EXPECT_EQ(rep.refs_read, w.report.refs_read);
    EXPECT_EQ(rep.blocks, w.report.blocks);
    EXPECT_EQ(rep.bytes_consumed, w.report.bytes_consumed);
    EXPECT_EQ(rep.bits_consumed, w.report.bits_consumed);
    EXPECT_EQ(rep.end, w.report.end);
    EXPECT_EQ(rep.exhaustion_events, w.report.exhaustion_events);
    // This must come before out is resized to rep.samples below, which would cut the guard entries
    // off.
    for (size_t i = static_cast<size_t>(w.capacity); i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << i;

    // uncompress_data is given no capacity, so the results are comparable only when the quiet call
    // has the same 32768 entries as the buffer in host_decode.
    if (w.capacity == 32768) {
        const Host h = host_decode(w.packet, w.lci);
        out.resize(rep.samples);
        EXPECT_EQ(out, h.samples);
        EXPECT_EQ(rep.exhaustion_events, h.diagnostics);
    }
}

constexpr int32_t kEx = VORLIX_END_EXHAUSTED;
constexpr int32_t kCap = VORLIX_END_CAPACITY;

// Bytes are the bits rounded up: 94 bits make 12 bytes and 158 make 20. With capacity 36 the fifth
// block is still read whole, so all 94 bits count though only 4 of its 8 samples are delivered,
// and no exhaustion is recorded because the decoder stops at the capacity first. In run_then_raw,
// 264 samples pass the 256 of one interval (8 times 32), hence two references. An empty packet
// still counts one exhaustion, but a capacity of 0 ends before anything is read.
const Worked kWorkedCases[] = {
    {"worked", vtest::kWorked, 17, 32768, {40, 1, 5, 12, 94, kEx, 1}},
    {"worked_mode_bit", vtest::kWorked, 145, 32768, {40, 1, 5, 12, 94, kEx, 1}},
    {"worked_cut_at_36", vtest::kWorked, 17, 36, {36, 1, 5, 12, 94, kCap, 0}},
    {"capacity_0", vtest::kWorked, 17, 0, {0, 0, 0, 0, 0, kCap, 0}},
    {"run_then_raw", vtest::kRunThenRaw, 17, 32768, {264, 2, 33, 20, 158, kEx, 1}},
    {"fill_only", {0x00}, 17, 32768, {0, 1, 0, 1, 8, kEx, 1}},
    {"empty", {}, 17, 32768, {0, 0, 0, 0, 0, kEx, 1}},
};

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Packets, QuietDecode, ::testing::ValuesIn(kWorkedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Arbitrary bytes: the quiet decoder gives the host interface's samples and
// counts exactly the diagnostics that the host interface prints.
TEST(QuietDecode, AgreesWithTheHostOnArbitraryPackets) {
    // The fixed seed gives the same packets on every run, so the index in the trace is enough to
    // find a failing one again.
    std::mt19937 rng(2024);
    for (int i = 0; i < 200; ++i) {
        Bytes packet(rng() % 300);
        // At least about one byte in three is zero, which makes long runs of zero bits much more
        // frequent than in uniform noise.
        for (auto &b : packet) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        // The low four bits are 1 to 15 and the next three 1 to 7. Neither field can be 0, which
        // the decoder refuses with VORLIX_ERR_PARAMS.
        const int32_t lci = static_cast<int32_t>((rng() % 15 + 1) | ((rng() % 7 + 1) << 4));
        SCOPED_TRACE("packet " + std::to_string(i) + ", lci " + std::to_string(lci));
        std::vector<uint16_t> out(32768);
        vorlix_report rep{};
        ASSERT_EQ(vorlix_decode(packet.data(), static_cast<int32_t>(packet.size()), lci, out.data(), 32768, &rep),
                  VORLIX_OK);
        const Host h = host_decode(packet, lci);
        out.resize(rep.samples);
        ASSERT_EQ(out, h.samples);
        ASSERT_EQ(rep.exhaustion_events, h.diagnostics);
    }
}

TEST(QuietDecode, WorkedSamples) {
    std::vector<uint16_t> out(40);
    ASSERT_EQ(vorlix_decode(vtest::kWorked.data(), 12, 17, out.data(), 40, nullptr), VORLIX_OK);
    EXPECT_EQ(out, vtest::worked_samples());
}

// A record no LCI word gives: 64-block segments with a 128-block interval.
TEST(QuietDecode, ParamsRecordWithOwnSegment) {
    // The first block opens a zero run with reference 500, and the run must stop after 64 blocks,
    // at sample 512. The next block carries no reference; its eight mapped values of 2 each add 1,
    // giving 501 to 508. Had the run gone on to the interval of 128 blocks, it would have filled
    // all 1024 entries with 500.
    vtest::BitWriter w;
    vtest::block_head(w, vtest::Opt::Zero, 0, 500);
    w.fs(4);  // to the segment boundary (64 blocks), not the interval (128)
    vtest::block_head(w, vtest::Opt::KSplit, 0, -1);
    vtest::ksplit_body(w, 0, {2, 2, 2, 2, 2, 2, 2, 2}, 0);
    const Bytes packet = w.bytes();
    std::vector<uint16_t> out(1024, kGuard);
    vorlix_report rep{};
    ASSERT_EQ(vorlix_decode_params(packet.data(), static_cast<int32_t>(packet.size()), vtest::params(8, 128, 64),
                                   out.data(), 1024, &rep),
              VORLIX_OK);
    EXPECT_EQ(rep.samples, 64u * 8 + 8);
    EXPECT_EQ(rep.refs_read, 1u);
    EXPECT_EQ(out[511], 500);
    EXPECT_EQ(out[512], 501);
    EXPECT_EQ(out[519], 508);
}

TEST(QuietDecode, ArgumentErrors) {
    std::vector<uint16_t> out(64, kGuard);
    const uint8_t *data = vtest::kWorked.data();
    const decode_params ok = vtest::params(8, 32);
    // The calls run while this table is being initialised; the loop below only compares the stored
    // results. The last two rows show that a null pointer is accepted when the matching size or
    // capacity is 0.
    struct Case {
        const char *name;
        int32_t status;
        int32_t got;
    } cases[] = {
        {"null data", VORLIX_ERR_ARGUMENT, vorlix_decode(nullptr, 12, 17, out.data(), 64, nullptr)},
        {"negative size", VORLIX_ERR_ARGUMENT, vorlix_decode(data, -1, 17, out.data(), 64, nullptr)},
        {"negative capacity", VORLIX_ERR_ARGUMENT, vorlix_decode(data, 12, 17, out.data(), -1, nullptr)},
        {"null out", VORLIX_ERR_ARGUMENT, vorlix_decode(data, 12, 17, nullptr, 64, nullptr)},
        {"lci without block size", VORLIX_ERR_PARAMS, vorlix_decode(data, 12, 0x10, out.data(), 64, nullptr)},
        {"lci without interval", VORLIX_ERR_PARAMS, vorlix_decode(data, 12, 0x01, out.data(), 64, nullptr)},
        {"block size 0", VORLIX_ERR_PARAMS, vorlix_decode_params(data, 12, vtest::params(0, 32), out.data(), 64, nullptr)},
        {"block size 65", VORLIX_ERR_PARAMS, vorlix_decode_params(data, 12, vtest::params(65, 32), out.data(), 64, nullptr)},
        {"interval 0", VORLIX_ERR_PARAMS, vorlix_decode_params(data, 12, vtest::params(8, 0), out.data(), 64, nullptr)},
        {"segment 0", VORLIX_ERR_PARAMS, vorlix_decode_params(data, 12, vtest::params(8, 32, 0), out.data(), 64, nullptr)},
        {"resolution 0", VORLIX_ERR_PARAMS, vorlix_decode_params(data, 12, vtest::params(8, 32, 32, 0), out.data(), 64, nullptr)},
        {"resolution 17", VORLIX_ERR_PARAMS, vorlix_decode_params(data, 12, vtest::params(8, 32, 32, 17), out.data(), 64, nullptr)},
        {"empty packet, null data", VORLIX_OK, vorlix_decode_params(nullptr, 0, ok, out.data(), 64, nullptr)},
        {"capacity 0, null out", VORLIX_OK, vorlix_decode_params(data, 12, ok, nullptr, 0, nullptr)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.status) << c.name;
}

TEST(QuietDecode, ErrorLeavesOutputAndClearsReport) {
    std::vector<uint16_t> out(64, kGuard);
    vorlix_report rep;
    std::memset(&rep, 0x77, sizeof rep);
    // An LCI of 0 has neither a block size nor an interval. The output must stay untouched, while
    // the 0x77 pattern in the report must be replaced.
    EXPECT_EQ(vorlix_decode(vtest::kWorked.data(), 12, 0, out.data(), 64, &rep), VORLIX_ERR_PARAMS);
    EXPECT_EQ(out, std::vector<uint16_t>(64, kGuard));
    EXPECT_EQ(rep.samples, 0u);
    EXPECT_EQ(rep.end, VORLIX_END_NONE);
}

TEST(QuietParams, FromLci) {
    decode_params p{};
    // 36 is 0x24: the low digit 4 gives blocks of 32 and the high digit 2 an interval of 64. The
    // segment size comes out equal to the interval.
    EXPECT_EQ(vorlix_params_from_lci(36, &p), VORLIX_OK);
    EXPECT_EQ(p.block_size, 32);
    EXPECT_EQ(p.ref_interval, 64);
    EXPECT_EQ(p.segment_size, 64);
    EXPECT_EQ(vorlix_params_from_lci(17, nullptr), VORLIX_ERR_ARGUMENT);
}

TEST(QuietStrerror, EveryStatusHasItsOwnText) {
    std::set<std::string> texts;
    for (int32_t s : {VORLIX_OK, VORLIX_ERR_PARAMS, VORLIX_ERR_ARGUMENT, VORLIX_ERR_NOMEM, VORLIX_ERR_BUFFER,
                      VORLIX_ERR_LENGTH}) {
        const char *t = vorlix_strerror(s);
        ASSERT_NE(t, nullptr);
        EXPECT_GT(std::strlen(t), 0u);
        texts.insert(t);
    }
    // The set drops duplicates, so six entries prove that no two statuses share a text.
    EXPECT_EQ(texts.size(), 6u);
    // Unknown codes must still give a string, and one that cannot be mistaken for a real status.
    for (int32_t s : {-100, 7, INT32_MIN}) {
        ASSERT_NE(vorlix_strerror(s), nullptr);
        EXPECT_EQ(texts.count(vorlix_strerror(s)), 0u) << s;
    }
}

TEST(QuietInspect, BlocksOfTheWorkedPacket) {
    vorlix_block_info blocks[8];
    int32_t n = -1;
    vorlix_report rep{};
    int32_t status = -99;
    const vtest::Console c = vtest::capture([&] {
        status = vorlix_inspect(vtest::kWorked.data(), 12, vtest::params(8, 32), 32768, blocks, 8, &n, &rep);
    });
    ASSERT_EQ(status, VORLIX_OK);
    EXPECT_EQ(c.out + c.err, "");
    ASSERT_EQ(n, 4);
    struct Expect { int32_t option, k, run_blocks; uint32_t first, samples; uint64_t offset; uint32_t bits; int32_t has_ref; };
    // Each offset is the previous offset plus its bits: 0, 36, 43, 75, and the end at 94. The zero
    // run is one entry covering two blocks, so there are four entries here where the decode report
    // counts five blocks. A k of -1 marks the entries without a split parameter.
    const Expect e[] = {
        {VORLIX_OPT_KSPLIT, 0, 0, 0, 8, 0, 36, 1},
        {VORLIX_OPT_ZERO, -1, 2, 8, 16, 36, 7, 0},
        {VORLIX_OPT_KSPLIT, 2, 0, 24, 8, 43, 32, 0},
        {VORLIX_OPT_SECOND, -1, 0, 32, 8, 75, 19, 0},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].option, e[i].option);
        EXPECT_EQ(blocks[i].k, e[i].k);
        EXPECT_EQ(blocks[i].run_blocks, e[i].run_blocks);
        EXPECT_EQ(blocks[i].first_sample, e[i].first);
        EXPECT_EQ(blocks[i].samples, e[i].samples);
        EXPECT_EQ(blocks[i].bit_offset, e[i].offset);
        EXPECT_EQ(blocks[i].bits, e[i].bits);
        EXPECT_EQ(blocks[i].has_ref, e[i].has_ref);
    }
    EXPECT_EQ(blocks[0].ref_value, 4096);
    EXPECT_EQ(rep.samples, 40u);

    // Fewer slots than blocks: the count still covers the whole packet.
    vorlix_block_info two[2];
    EXPECT_EQ(vorlix_inspect(vtest::kWorked.data(), 12, vtest::params(8, 32), 32768, two, 2, &n, nullptr), VORLIX_OK);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(two[1].option, VORLIX_OPT_ZERO);
    EXPECT_EQ(vorlix_inspect(vtest::kWorked.data(), 12, vtest::params(8, 32), 32768, nullptr, 1, &n, nullptr),
              VORLIX_ERR_ARGUMENT);
}

}  // namespace
