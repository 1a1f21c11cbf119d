// Vorlix_decoder: every way a packet ends, reference samples and re-arming,
// option identifiers, the capacity cut, and the console text byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console.hpp"
#include "packets.hpp"
#include "vorlix.h"

namespace {

using vtest::BitWriter;
using vtest::Bytes;
using vtest::Opt;

constexpr uint16_t kGuard = 0xA5A5;

struct Decoded {
    int32_t result;
    vtest::Console console;
    std::vector<uint16_t> mapped;  // capacity entries
    std::vector<uint16_t> refs;    // the entries written before the first guard
    bool mapped_guard_intact;
};

// mapped holds exactly `capacity` zeros followed by guard entries.
Decoded decode(const Bytes &packet, int32_t data_size, int32_t capacity, decode_params p) {
    std::vector<uint16_t> mapped(static_cast<size_t>(capacity) + 64, kGuard);
    std::fill(mapped.begin(), mapped.begin() + capacity, 0);
    std::vector<uint16_t> refs(64, kGuard);
    Decoded r;
    r.console = vtest::capture([&] {
        r.result = Vorlix_decoder(packet.data(), data_size, capacity, mapped.data(), refs.data(), "", p);
    });
    r.mapped.assign(mapped.begin(), mapped.begin() + capacity);
    r.mapped_guard_intact = std::all_of(mapped.begin() + capacity, mapped.end(), [](uint16_t v) { return v == kGuard; });
    size_t n = 0;
    while (n < refs.size() && refs[n] != kGuard) ++n;
    r.refs.assign(refs.begin(), refs.begin() + static_cast<long>(n));
    return r;
}

Decoded decode(const Bytes &packet, int32_t capacity, decode_params p) {
    return decode(packet, static_cast<int32_t>(packet.size()), capacity, p);
}

std::string lines(int32_t size, int32_t decoded) {
    return "Input File Size: " + std::to_string(size) + "\n\n\tPacket Decompressed: decoded " +
           std::to_string(decoded) + " samples\n";
}
std::string diag(int to_read, const char *value = "0") {
    return "feob=1, to_read=" + std::to_string(to_read) + ", read_value=" + value + "\n";
}

const decode_params kJ8 = vtest::params(8, 32);

// The diagnostic of an ordinary end after `bits` bits of blocks: f fill bits
// are read as the start of one more block or run.
std::string end_diag(size_t bits, bool ref_due) {
    const int f = static_cast<int>((8 - bits % 8) % 8);
    if (f <= 3) return diag(4 - f);
    if (f == 4) return diag(1);
    return ref_due ? diag(16 - (f - 5)) : "";
}

// A k = 0 block with a reference sample whose 32 bits end on a byte boundary.
const Bytes kAligned = {0x10, 0x00, 0x10, 0x7F};

Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct EndCase {
    const char *name;
    Bytes packet;
    int32_t data_size;
    int32_t capacity;
    decode_params p;
    int32_t result;
    std::string err;
    std::vector<uint16_t> refs;
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class PacketEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(PacketEnd, ResultConsoleAndReferences) {
    const EndCase &c = GetParam();
    const Decoded r = decode(c.packet, c.data_size, c.capacity, c.p);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.console.out, lines(c.data_size, c.result));
    EXPECT_EQ(r.console.err, c.err);
    EXPECT_EQ(r.refs, c.refs);
    EXPECT_TRUE(r.mapped_guard_intact);
}

const decode_params kEveryBlock = vtest::params(8, 1);  // a reference sample before every block

const EndCase kEnds[] = {
    {"worked_example", vtest::kWorked, 12, 32768, kJ8, 40, diag(2), {4096}},
    {"capacity_reached_mid_block", vtest::kWorked, 12, 36, kJ8, 36, "", {4096}},
    {"capacity_0_reads_nothing", vtest::kWorked, 12, 0, kJ8, 0, "", {}},
    {"negative_size_reads_nothing", vtest::kWorked, -1, 32768, kJ8, 0, "", {}},
    {"empty_packet", {}, 0, 32768, kJ8, 0, diag(4), {}},
    {"fill_only_with_reference_due", {0x00}, 1, 32768, kJ8, 0, diag(13), {0xFFFF}},
    {"ends_on_a_byte_boundary", kAligned, 4, 32768, kJ8, 8, diag(4), {1}},
    {"four_fill_bits", {0x11, 0x00, 0x03, 0x63, 0x10}, 5, 32768, kJ8, 8, diag(1), {4096}},
    {"many_zero_bits_no_reference_due", {0x11, 0x00, 0x03, 0x63, 0x10, 0x00, 0x00}, 7, 32768, kJ8, 8, "", {4096}},
    {"interval_ends_then_short_fill", cat(kAligned, {0x00}), 5, 32768, kEveryBlock, 8, diag(13), {1, 0xFFFF}},
    {"interval_ends_then_21_zero_bits", cat(kAligned, {0x00, 0x00, 0x00}), 7, 32768, kEveryBlock, 8, "", {1, 0}},
    {"run_with_reference_and_ros", vtest::kRunThenRaw, 20, 32768, kJ8, 264, diag(2), {2048, 2053}},
};

INSTANTIATE_TEST_SUITE_P(Ends, PacketEnd, ::testing::ValuesIn(kEnds),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PacketLoop, WorkedExampleResiduals) {
    const Decoded r = decode(vtest::kWorked, 32768, kJ8);
    ASSERT_EQ(r.result, 40);
    std::vector<uint16_t> expect = vtest::worked_mapped();
    expect.resize(32768, 0);
    EXPECT_EQ(r.mapped, expect);
}

TEST(PacketLoop, CapacityCutReadsTheWholeLastBody) {
    const Decoded r = decode(vtest::kWorked, 36, kJ8);
    std::vector<uint16_t> expect = vtest::worked_mapped();
    expect.resize(36);
    EXPECT_EQ(r.mapped, expect);  // mapped[32..35] = 0, 0, 1, 0 and nothing beyond
    EXPECT_TRUE(r.mapped_guard_intact);
}

TEST(PacketLoop, RunWithReferenceThenUncompressedBlock) {
    const Decoded r = decode(vtest::kRunThenRaw, 32768, kJ8);
    ASSERT_EQ(r.result, 264);
    for (int i = 0; i < 257; ++i) ASSERT_EQ(r.mapped[i], 0) << i;
    for (int i = 1; i <= 7; ++i) EXPECT_EQ(r.mapped[256 + i], i);
}

// A coded block cut by the end of the packet still counts its block_len, and
// each failed fixed-width read prints its diagnostic.
TEST(PacketLoop, BlockCutByTheEndCountsWhole) {
    BitWriter w;
    vtest::block_head(w, Opt::NoComp, 0, 0x1234);
    w.put(1, 16).put(2, 16);
    const Decoded r = decode(w.bytes(), 32768, kJ8);
    EXPECT_EQ(r.result, 8);
    EXPECT_EQ(r.console.err, diag(12) + diag(12) + diag(12) + diag(12) + diag(12));
    const std::vector<uint16_t> head(r.mapped.begin(), r.mapped.begin() + 9);
    EXPECT_EQ(head, (std::vector<uint16_t>{0, 1, 2, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0}));
    EXPECT_EQ(r.refs, std::vector<uint16_t>{0x1234});
}

// Each option identifier selects its reader and k; the residuals come back.
TEST(PacketLoop, EveryOptionIdentifier) {
    const std::vector<uint32_t> res = {0, 3, 1, 4, 1, 5, 9, 2};
    for (int id = 0; id <= 15; ++id) {
        SCOPED_TRACE("option identifier " + std::to_string(id));
        BitWriter w;
        if (id == 0) {
            vtest::block_head(w, Opt::Second, 0, 777);
            vtest::second_body(w, res);
        } else if (id == 15) {
            vtest::block_head(w, Opt::NoComp, 0, 777);
            for (size_t i = 1; i < res.size(); ++i) w.put(res[i], 16);
        } else {
            vtest::block_head(w, Opt::KSplit, id - 1, 777);
            vtest::ksplit_body(w, id - 1, res, 1);
        }
        const Decoded r = decode(w.bytes(), 32768, kJ8);
        ASSERT_EQ(r.result, 8);
        EXPECT_EQ(r.refs, std::vector<uint16_t>{777});
        for (size_t i = 1; i < res.size(); ++i) EXPECT_EQ(r.mapped[i], res[i]) << i;
    }
}

// Re-arming follows block_counter: a run that jumps over a multiple of the
// interval does not re-arm; landing on one does, also through a run.
TEST(PacketLoop, ReferenceSamplesFollowTheBlockCounter) {
    const decode_params p = vtest::params(8, 4);
    const std::vector<uint32_t> res = {0, 1, 2, 3, 4, 5, 6, 7};
    BitWriter w;
    vtest::block_head(w, Opt::KSplit, 0, 100);  // block 1, reference
    vtest::ksplit_body(w, 0, res, 1);
    vtest::block_head(w, Opt::Zero, 0, -1);  // blocks 2 to 6: over 4, not on it
    w.fs(5);
    vtest::block_head(w, Opt::KSplit, 1, -1);  // block 7, no reference
    vtest::ksplit_body(w, 1, res, 0);
    vtest::block_head(w, Opt::Zero, 0, -1);  // block 8: lands on 8
    w.fs(0);
    vtest::block_head(w, Opt::Zero, 0, 200);  // blocks 9 to 12 by remainder-of-segment
    w.fs(4);
    vtest::block_head(w, Opt::KSplit, 0, 300);  // block 13, reference again
    vtest::ksplit_body(w, 0, res, 1);
    const Decoded r = decode(w.bytes(), 32768, p);
    EXPECT_EQ(r.result, 13 * 8);
    EXPECT_EQ(r.refs, (std::vector<uint16_t>{100, 200, 300}));
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.mapped[48 + i], res[i]) << i;
        if (i > 0) {
            EXPECT_EQ(r.mapped[96 + i], res[i]) << i;
        }
    }
    EXPECT_EQ(r.console.err, end_diag(w.bits(), false));
}

// A run reaching past the capacity is cut there; the result never exceeds it.
TEST(PacketLoop, RunCutAtTheCapacity) {
    BitWriter w;
    vtest::block_head(w, Opt::Zero, 0, 5);
    w.fs(30);  // 240 samples
    for (int32_t capacity : {100, 104, 240, 17, 1000}) {
        SCOPED_TRACE(capacity);
        const Decoded r = decode(w.bytes(), capacity, kJ8);
        EXPECT_EQ(r.result, std::min(capacity, 240));
        EXPECT_EQ(r.refs, std::vector<uint16_t>{5});
        EXPECT_EQ(r.console.err, capacity <= 240 ? "" : end_diag(w.bits(), false));
        EXPECT_TRUE(r.mapped_guard_intact);
    }
}

// A record the loop cannot divide by is refused before any bit is read.
TEST(PacketLoop, UnusableRecordIsRefused) {
    const decode_params bad[] = {vtest::params(0, 32), vtest::params(65, 32), vtest::params(-8, 32),
                                 vtest::params(8, 0), vtest::params(8, 32, 0), vtest::params(8, -32)};
    for (const decode_params &p : bad) {
        SCOPED_TRACE(std::to_string(p.block_size) + "/" + std::to_string(p.ref_interval) + "/" +
                     std::to_string(p.segment_size));
        const Decoded r = decode(vtest::kWorked, 64, p);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.console.out, "Input File Size: 12\n");
        EXPECT_EQ(r.console.err, "  Error: unusable decoding parameters\n");
        EXPECT_TRUE(r.refs.empty());
        EXPECT_EQ(r.mapped, std::vector<uint16_t>(64, 0));
    }
}

// Block sizes that do not divide the capacity: every block but the last is
// whole, the last is cut, and nothing lands beyond the capacity.
TEST(PacketLoop, CutLastBlockOfEveryOption) {
    const std::vector<uint32_t> res = {7, 6, 5, 4, 3, 2, 1, 0};
    for (Opt opt : {Opt::KSplit, Opt::Second, Opt::NoComp}) {
        BitWriter w;
        for (int blk = 0; blk < 3; ++blk) {
            vtest::block_head(w, opt, 2, blk == 0 ? 42 : -1);
            const size_t s = blk == 0 && opt != Opt::Second ? 1 : 0;
            if (opt == Opt::KSplit) vtest::ksplit_body(w, 2, res, s);
            if (opt == Opt::Second) vtest::second_body(w, res);
            if (opt == Opt::NoComp)
                for (size_t i = s; i < (blk == 2 ? 3 : 8); ++i) w.put(res[i], 16);
        }
        const Decoded r = decode(w.bytes(), 19, kJ8);
        EXPECT_EQ(r.result, 19);
        EXPECT_EQ(r.console.err, "");
        EXPECT_TRUE(r.mapped_guard_intact);
        for (size_t i = 16; i < 19; ++i) EXPECT_EQ(r.mapped[i], res[i - 16]) << i;
    }
}

}  // namespace
