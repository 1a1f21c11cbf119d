// read_bits and read_fs: values, cursor after every read, and the exhaustion
// diagnostic, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.hpp"
#include "packets.hpp"
#include "vorlix.h"

namespace {

using vtest::Bytes;

// Replays scripted sequences of read_fs and read_bits calls on small packets and checks each
// result, the text on both console streams and, where a row states them, the three cursor parts.
// The current byte, its count of unread bits and the index of the next byte are shared by all
// reads of a script, so each expectation depends on the reads before it. Rows are built with
// bits() and fs(), one parameterized test walks them, and a last test pins the packet bound on its
// own.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Marks a cursor field as unchecked; no row expects a negative cursor value, so -1 is free for
// this.
constexpr int kAny = -1;

struct Read {
    bool fs;         // read_fs (arg = max_zeros) or read_bits (arg = nbits)
    uint32_t arg;
    uint32_t value;
    int bits_left = kAny;
    int byte_index = kAny;
    int cur_byte = kAny;
    std::string err = "";
};

// Takes a signed width so that a row can say -1; it is stored unsigned and cast back before the
// call. A failing read passes its expected diagnostic last.
Read bits(int32_t n, uint32_t v, int bl = kAny, int bi = kAny, int cb = kAny, std::string err = "") {
    return Read{false, static_cast<uint32_t>(n), v, bl, bi, cb, std::move(err)};
}
// Has no err parameter because read_fs is expected to stay silent even when the packet ends,
// unlike read_bits.
Read fs(uint32_t max, uint32_t v, int bl = kAny, int bi = kAny, int cb = kAny) {
    return Read{true, max, v, bl, bi, cb, ""};
}
// value is ready-made text: zero appears as 0 without a prefix, other values in hex with 0x.
std::string diag(int to_read, const char *value) {
    return "feob=1, to_read=" + std::to_string(to_read) + ", read_value=" + value + "\n";
}

struct Script {
    const char *name;
    Bytes packet;
    int32_t data_size;
    std::vector<Read> reads;
};

void PrintTo(const Script &c, std::ostream *os) { *os << c.name; }

class BitReader : public ::testing::TestWithParam<Script> {};

TEST_P(BitReader, ValuesCursorAndDiagnostics) {
    const Script &s = GetParam();
    uint8_t cur = 0;
    uint32_t left = 0;
    int32_t index = 0;
    for (size_t i = 0; i < s.reads.size(); ++i) {
        const Read &r = s.reads[i];
        SCOPED_TRACE("read " + std::to_string(i));
        uint32_t got = 0;
        const vtest::Console c = vtest::capture([&] {
            got = r.fs ? read_fs(s.packet.data(), r.arg, &cur, &left, s.data_size, &index)
                       : read_bits(s.packet.data(), static_cast<int32_t>(r.arg), &cur, &left,
                                   s.data_size, &index);
        });
        EXPECT_EQ(got, r.value);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, r.err);
        if (r.bits_left != kAny) {
            EXPECT_EQ(left, static_cast<uint32_t>(r.bits_left));
        }
        if (r.byte_index != kAny) {
            EXPECT_EQ(index, r.byte_index);
        }
        if (r.cur_byte != kAny) {
            EXPECT_EQ(cur, r.cur_byte);
        }
    }
}

// In the first row 0xB4 is 101 10100, giving 5 and 0x14, and 0x5C is 0101 11 00, giving 5, 3 and
// 0. The next fetch fails, yet it still raises the byte index to 3. A limited read_fs returns the
// limit plus one once it has taken that many zeros: 0x10 with limit 3 gives 4 and leaves the 1 bit
// on top of the current byte, 0x80.
const Script kScripts[] = {
    {"mixed_widths_then_exhaustion", {0xB4, 0x5C}, 2,
     {bits(3, 5), bits(0, 0), bits(5, 0x14, 0, 1), bits(4, 5, 4, 2), bits(2, 3), bits(2, 0, 0, 2),
      bits(4, kAllOnes, 0, 3, kAny, diag(4, "0")), bits(4, kAllOnes, 0, 4, kAny, diag(4, "0"))}},
    {"sixteen_bits_over_three_bytes", {0xE0, 0xAB, 0xCD}, 3,
     {bits(3, 7), bits(16, 0x055E, 5, 3, 0x68)}},
    // The bits gathered before the failed fetch stay in hand and serve a
    // later short read without a fetch.
    {"failed_read_keeps_its_bits", {0xE0, 0xAB}, 2,
     {bits(3, 7), bits(16, kAllOnes, 8, 3, 0xAB, diag(3, "0xab")), bits(4, 0xA, 4, 3, 0xB0),
      bits(8, kAllOnes, 4, 4, 0xB0, diag(4, "0xb"))}},
    {"zero_width_at_the_end_changes_nothing", {0xB4}, 1,
     {bits(8, 0xB4, 0, 1, 0), bits(0, 0, 0, 1, 0), fs(0, 1, 0, 1, 0)}},
    {"empty_packet", {0x00}, 0, {bits(5, kAllOnes, 0, 1, 0, diag(5, "0")), fs(kAllOnes, kAllOnes, 0, 2)}},
    {"negative_size_is_empty", {0xFF}, -3, {fs(kAllOnes, kAllOnes, 0, 1), bits(1, kAllOnes, 0, 2, 0, diag(1, "0"))}},
    {"thirty_two_bits", {0x12, 0x34, 0x56, 0x78, 0x9A}, 5, {bits(4, 1), bits(32, 0x23456789, 4, 5, 0xA0)}},
    {"wider_than_32_keeps_the_last_32", {0x12, 0x34, 0x56, 0x78, 0x9A}, 5, {bits(36, 0x23456789, 4, 5, 0xA0)}},
    // A negative width counts as a huge unsigned one: it takes the rest.
    {"negative_width_reads_to_the_end", {0x5A}, 1, {bits(-1, kAllOnes, 8, 2, 0x5A, diag(-9, "0x5a"))}},
    {"fs_codes_across_bytes", {0x28, 0x01, 0x80}, 3,
     {fs(kAllOnes, 2), fs(kAllOnes, 1, 3, 1), fs(kAllOnes, 10, 0, 2), fs(kAllOnes, 0, 7, 3),
      fs(kAllOnes, kAllOnes, 0, 4)}},
    {"fs_limit_stops_before_the_one", {0x10}, 1, {fs(3, 4, 5, 1, 0x80), fs(kAllOnes, 0, 4, 1, 0)}},
    {"fs_limit_not_reached", {0x20}, 1, {fs(3, 2, 5, 1)}},
    // The limit also holds inside a byte of zeros.
    {"fs_limit_inside_a_zero_byte", {0x00, 0x80}, 2, {fs(3, 4, 5, 1, 0), fs(kAllOnes, 5, 7, 2, 0)}},
    {"fs_limit_zero_loads_nothing", {0x00}, 0, {fs(0, 1, 0, 0, 0)}},
    {"fs_on_zeros_then_bits", {0x00}, 1,
     {fs(kAllOnes, kAllOnes, 0, 2), bits(4, kAllOnes, 0, 3, kAny, diag(4, "0"))}},
    {"fs_then_bits_interleaved", {0x4B, 0xFF}, 2,
     {fs(kAllOnes, 1, 6, 1), bits(3, 1, 3, 1), fs(kAllOnes, 1, 1, 1), bits(6, 0x3F, 3, 2)}},
};

INSTANTIATE_TEST_SUITE_P(Scripts, BitReader, ::testing::ValuesIn(kScripts),
                         [](const auto &info) { return std::string(info.param.name); });

// The reader never looks at a byte at or beyond data_size, even when the
// caller's buffer holds more.
TEST(BitReaderBounds, NoByteBeyondTheSizeIsUsed) {
    const Bytes packet = {0x80, 0xFF, 0xFF};
    uint8_t cur = 0;
    uint32_t left = 0;
    int32_t index = 0;
    EXPECT_EQ(read_fs(packet.data(), kAllOnes, &cur, &left, 1, &index), 0u);
    vtest::Console c = vtest::capture([&] {
        // Seven zero bits remain of 0x80, so the read is one bit short and fails; using packet[1]
        // would give 1 instead.
        EXPECT_EQ(read_bits(packet.data(), 8, &cur, &left, 1, &index), kAllOnes);
    });
    EXPECT_EQ(c.err, diag(1, "0"));
    EXPECT_EQ(index, 2);
    // The seven zeros survived the failed read, and no 1 bit follows them within the size, so a
    // further fetch is tried and counted.
    EXPECT_EQ(read_fs(packet.data(), kAllOnes, &cur, &left, 1, &index), kAllOnes);
    EXPECT_EQ(index, 3);
}

}  // namespace
