// The tool's parsers and writers on their own: what they accept, what they
// refuse, and that no input of any shape makes them read out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "sample_files.hpp"
#include "space_packets.hpp"

using namespace cli;

namespace {

// The string's own length sets the byte count, so zeros inside it are kept. A plain literal ends
// at its first zero byte, which is why payloads with zeros are built from strings of explicit
// length.
std::vector<uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// Builds a .npy file around any payload. Nothing compares payload with descr or shape, so the
// tests can ask for files whose data is too short or too long for the header.
std::string npy(const std::string &descr, const std::string &shape, const std::string &payload, int version = 1) {
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    // Bytes before the dictionary: 6 of magic, 2 of version, then a length field of 2 bytes in
    // version 1 and 4 bytes otherwise.
    const size_t pre = version == 1 ? 10 : 12;
    while ((pre + dict.size() + 1) % 64) dict += ' ';
    // The loop above already counted this newline (the + 1), so prefix, dictionary and newline
    // together end on a multiple of 64.
    dict += '\n';
    std::string h = std::string("\x93NUMPY", 6) + char(version) + '\0';
    const size_t n = dict.size();
    h += char(n & 0xFF);
    h += char(n >> 8);
    // The wider length field needs two more bytes. They are zero because only the low 16 bits of n
    // are written, which is enough for these short dictionaries.
    if (version != 1) h += std::string(2, '\0');
    return h + dict + payload;
}

// Writes the low byte first by shifting, so the result is the same on every host: {7, 65535} gives
// 07 00 FF FF.
std::string le16s(std::initializer_list<uint16_t> v) {
    std::string s;
    for (uint16_t x : v) {
        s += char(x & 0xFF);
        s += char(x >> 8);
    }
    return s;
}

// The braces pick the initializer-list constructor, so the string has four bytes for every v,
// zeros included.
std::string u32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// Builds a WAV file with a fmt chunk of 16 bytes, or 40 when extensible. Data is taken as given,
// so a test can pass a size that is no whole number of frames; the rate is fixed at 8000.
std::string wav(uint16_t tag, uint16_t channels, uint16_t bits, const std::string &data, bool extensible = false) {
    // Bytes per frame, one sample of each channel: 2 channels of 16 bits give 4. The byte rate in
    // the fmt chunk is derived from it.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    std::string fmt = le16s({extensible ? uint16_t(0xFFFE) : tag, channels}) + u32(8000) + u32(8000u * align) +
                      le16s({align, bits});
    // The extensible form has 0xFFFE in the tag field and moves the real tag to the first two
    // bytes of the 16-byte sub-format. The 22 counts what follows it: 2 bytes of valid bits, 4 of
    // channel mask and 16 of sub-format.
    if (extensible) fmt += le16s({22, bits}) + u32(0) + le16s({tag}) + std::string(14, '\0');
    std::string body = "WAVEfmt " + u32(static_cast<uint32_t>(fmt.size())) + fmt + "data" +
                       u32(static_cast<uint32_t>(data.size())) + data;
    // The RIFF size counts what follows the size field itself, so it is the length of body and
    // leaves out these first 8 bytes.
    return "RIFF" + u32(static_cast<uint32_t>(body.size())) + body;
}

}  // namespace

TEST(ParseNumber, DecimalHexAndLimits) {
    struct Case { const char *text; uint64_t max; bool ok; uint64_t value; };
    // The limit is inclusive (1 passes with max 1) and holds for hex as for decimal: 0xA is 10 and
    // fails with max 9. The last decimal digit of UINT64_MAX plus one must be caught as overflow,
    // not wrap to 0.
    const Case cases[] = {
        {"0", 10, true, 0},          {"146", 255, true, 146},     {"0x92", 255, true, 146},
        {"0XfF", 255, true, 255},    {"256", 255, false, 0},      {"0x100", 255, false, 0},
        {"", 10, false, 0},          {"0x", 10, false, 0},        {"-1", 10, false, 0},
        {"12x", 100, false, 0},      {" 1", 10, false, 0},        {"0xFFFFFFFF", 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},   {"18446744073709551616", UINT64_MAX, false, 0},
        {"5", 1, false, 0},          {"1", 1, true, 1},           {"0xA", 9, false, 0},
    };
    for (const auto &c : cases) {
        auto r = parse_number(c.text, c.max);
        EXPECT_EQ(bool(r), c.ok) << c.text;
        // EXPECT_EQ does not end the test, so r is tested again before it is dereferenced.
        if (c.ok && r) {
            EXPECT_EQ(*r, c.value) << c.text;
        }
        if (!c.ok) {
            EXPECT_FALSE(r.error().empty()) << c.text;
        }
    }
}

// The flag selects big-endian: the bytes 01 02 are 0x0201 without it and 0x0102 with it. Three
// bytes hold no whole number of 16-bit samples and are refused.
TEST(RawSamples, ByteOrderAndOddLength) {
    const auto b = bytes_of("\x01\x02\x03\x04");
    EXPECT_EQ(*read_raw(b, false), (std::vector<uint16_t>{0x0201, 0x0403}));
    EXPECT_EQ(*read_raw(b, true), (std::vector<uint16_t>{0x0102, 0x0304}));
    EXPECT_FALSE(read_raw(bytes_of("\x01\x02\x03"), false));
}

TEST(CsvSamples, SeparatorsHeaderCommentsAndErrors) {
    // Comma, semicolon, tab, space and both line endings separate values. A first line that is no
    // number passes as a header, and a line starting with # is skipped.
    EXPECT_EQ(*read_csv(bytes_of("time\n1,2;3\t4\r\n# note\n 0x10 65535\n")),
              (std::vector<uint16_t>{1, 2, 3, 4, 16, 65535}));
    EXPECT_EQ(*read_csv(bytes_of("0x10\n")), (std::vector<uint16_t>{16}));  // hex is no header
    // An empty file is a valid list of no samples, not an error.
    EXPECT_TRUE(read_csv(bytes_of(""))->empty());
    for (const char *bad : {"1\n65536\n", "1.5\n", "-3\n", "1\nabc\n"}) {
        auto r = read_csv(bytes_of(bad));
        EXPECT_FALSE(r) << bad;
        EXPECT_NE(r.error().find("line"), std::string::npos) << r.error();
    }
}

TEST(NpySamples, ElementTypesAndByteOrders) {
    struct Case { std::string file; bool ok; std::vector<uint16_t> values; };
    const std::string two_le = le16s({7, 65535});
    // What counts is the value, not the element type: a signed or wider type is read as long as
    // each element fits in 16 bits, so 65535 as <i4 passes and 65536 does not. The last <i8 case
    // has only its top bit set, the most negative 64-bit value. Shapes other than one dimension
    // and floating-point types are refused.
    const Case cases[] = {
        {npy("<u2", "(2,)", two_le), true, {7, 65535}},
        {npy("|u2", "(2,)", two_le), true, {7, 65535}},
        {npy(">u2", "(2,)", std::string("\x00\x07\xFF\xFF", 4)), true, {7, 65535}},
        {npy("<u2", "(2,)", two_le, 2), true, {7, 65535}},
        {npy("|u1", "(3,)", "\x01\x02\xFF"), true, {1, 2, 255}},
        {npy("<i2", "(2,)", le16s({5, 0x7FFF})), true, {5, 32767}},
        {npy("<i2", "(1,)", le16s({0xFFFF})), false, {}},                       // -1
        {npy("<i4", "(2,)", u32(65535) + u32(3)), true, {65535, 3}},
        {npy("<i4", "(1,)", u32(65536)), false, {}},
        {npy("<u8", "(1,)", u32(9) + u32(0)), true, {9}},
        {npy("<i8", "(1,)", u32(0) + u32(0x80000000)), false, {}},
        {npy("<u2", "(0,)", ""), true, {}},
        {npy("<u2", "(2, 1)", two_le), false, {}},
        {npy("<u2", "()", le16s({1})), false, {}},
        {npy("<f4", "(1,)", u32(0)), false, {}},
        {npy("<u2", "(3,)", two_le), false, {}},   // data too short
        {npy("<u2", "(1,)", two_le), false, {}},   // data too long
        {npy("<u2", "(2,)", two_le, 4), false, {}},
    };
    for (const auto &c : cases) {
        auto r = read_npy(bytes_of(c.file));
        // ASSERT ends the test here, before *r could be read from a failed result. The text from
        // byte 10 on skips the binary prefix and shows the dictionary.
        ASSERT_EQ(bool(r), c.ok) << c.file.substr(10, 60) << " -> " << r.error();
        if (c.ok) {
            EXPECT_EQ(*r, c.values);
        }
    }
}

TEST(NpySamples, WrittenHeaderIsFixedSizeAndReadsBack) {
    // Counts of one digit and of nine give headers of equal length, so one header can replace
    // another without moving the samples behind it.
    for (uint64_t n : {0ull, 3ull, 123456789ull}) {
        const std::string h = npy_header(n);
        EXPECT_EQ(h.size(), kNpyHeaderSize);
        EXPECT_EQ(h.back(), '\n');
    }
    std::string file = npy_header(3);
    const uint16_t v[3] = {0, 1, 65535};
    // The samples are appended straight behind the header in little-endian order, and the read
    // below shows that the header declares them so.
    append_samples(file, v, SampleFormat::RawLE);
    EXPECT_EQ(*read_npy(bytes_of(file)), (std::vector<uint16_t>{0, 1, 65535}));
}

TEST(WavSamples, MonoStereoExtensibleAndRefusals) {
    const std::string mono = le16s({0x8000, 0xFFFF, 0, 0x7FFF});  // -32768, -1, 0, 32767
    // Signed PCM is moved up by 32768 to the unsigned range: -32768 becomes 0, -1 becomes 32767
    // and 0 becomes 32768. The -1 argument names no channel, which is enough for a mono file.
    EXPECT_EQ(*read_wav(bytes_of(wav(1, 1, 16, mono)), -1), (std::vector<uint16_t>{0, 32767, 32768, 65535}));
    EXPECT_EQ(*read_wav(bytes_of(wav(1, 1, 16, mono, true)), -1), (std::vector<uint16_t>{0, 32767, 32768, 65535}));
    const std::string stereo = le16s({0, 100, 1, 200});
    // With two channels the caller has to choose one. Channels count from 0, so 1 picks the second
    // sample of each frame, 100 and 200, read as 32868 and 32968, and 2 is out of range.
    EXPECT_FALSE(read_wav(bytes_of(wav(1, 2, 16, stereo)), -1));
    EXPECT_EQ(*read_wav(bytes_of(wav(1, 2, 16, stereo)), 1), (std::vector<uint16_t>{32868, 32968}));
    EXPECT_FALSE(read_wav(bytes_of(wav(1, 2, 16, stereo)), 2));
    EXPECT_FALSE(read_wav(bytes_of(wav(3, 1, 16, mono)), -1));        // float
    EXPECT_FALSE(read_wav(bytes_of(wav(1, 1, 8, "\x01\x02")), -1));
    EXPECT_FALSE(read_wav(bytes_of(wav(1, 1, 16, "\x01\x02\x03")), -1));  // half a frame
    std::string cut = wav(1, 1, 16, mono);
    // The data chunk still claims 8 bytes while only 6 are left.
    cut.resize(cut.size() - 2);
    EXPECT_FALSE(read_wav(bytes_of(cut), -1));
    EXPECT_FALSE(read_wav(bytes_of("RIFF\x04\0\0\0WAVE"), -1));
}

TEST(WavSamples, WrittenFileReadsBackAndNamesItsRate) {
    const std::vector<uint16_t> v = {0, 1, 32767, 32768, 65535};
    std::string file = wav_header(v.size(), 44100);
    ASSERT_EQ(file.size(), kWavHeaderSize);
    append_samples(file, v, SampleFormat::Wav);
    // The reverse of the shift in reading: 0 is stored as 0x8000, 32767 as 0xFFFF (-1) and 32768
    // as 0. The samples start at byte 44, right after the header.
    EXPECT_EQ(file.substr(44), le16s({0x8000, 0x8001, 0xFFFF, 0, 0x7FFF}));  // signed PCM
    EXPECT_EQ(file.substr(24, 4), u32(44100));
    // Five samples of 2 bytes are 10 data bytes. The RIFF size checked next adds the 36 header
    // bytes that follow its own field.
    EXPECT_EQ(file.substr(40, 4), u32(10));
    EXPECT_EQ(file.substr(4, 4), u32(36 + 10));
    EXPECT_EQ(*read_wav(bytes_of(file), -1), v);
    EXPECT_FALSE(read_wav(bytes_of(file), 0));  // one channel: nothing to choose
    // Without a layout, sample_header gives the same bytes as the writer of each format, and
    // nothing for CSV, which has no header.
    EXPECT_EQ(sample_header(SampleFormat::Wav, 5, 44100), wav_header(5, 44100));
    EXPECT_EQ(sample_header(SampleFormat::Npy, 5, 0), npy_header(5));
    EXPECT_EQ(sample_header(SampleFormat::Csv, 5, 0), "");
}

TEST(FormatChoice, NamesMagicAndExtensions) {
    EXPECT_EQ(*parse_format("LE"), SampleFormat::RawLE);
    EXPECT_EQ(*parse_format("raw"), SampleFormat::RawLE);
    EXPECT_EQ(*parse_format("be"), SampleFormat::RawBE);
    EXPECT_FALSE(parse_format("tiff"));
    // Case does not matter, neither in extensions nor in format names. A bare npy further down has
    // no extension and stays Auto.
    EXPECT_EQ(format_from_name("a/B.NPY"), SampleFormat::Npy);
    EXPECT_EQ(format_from_name("x.csv"), SampleFormat::Csv);
    EXPECT_EQ(format_from_name("x.wav"), SampleFormat::Wav);
    EXPECT_EQ(format_from_name("npy"), SampleFormat::Auto);
    EXPECT_EQ(format_from_magic(bytes_of(npy("<u2", "(0,)", ""))), SampleFormat::Npy);
    EXPECT_EQ(format_from_magic(bytes_of(wav(1, 1, 16, ""))), SampleFormat::Wav);
    // The four letters RIFF alone do not make a WAV file; the choice stays open.
    EXPECT_EQ(format_from_magic(bytes_of("RIFF")), SampleFormat::Auto);
}

TEST(SpacePackets, SplitFollowsLengthFieldsAndNamesDamage) {
    std::string stream;
    const std::string a = "\x11\x22\x33\x44\x55", b = "\x66\x77\x88";
    ASSERT_TRUE(append_space_packet(stream, 0x7FF, 0x3FFF, bytes_of(a)));
    ASSERT_TRUE(append_space_packet(stream, 5, 1, bytes_of(b)));
    // The identifier 0x7FF fills the low 11 bits of the first two bytes. The next two hold 0x3FFF
    // below two set flag bits. The length field holds the data size minus one, so 5 bytes are
    // written as 4.
    EXPECT_EQ(stream.substr(0, 6), std::string("\x07\xFF\xFF\xFF\x00\x04", 6));
    auto p = split_space_packets(bytes_of(stream), 0);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_TRUE(p[0].error.empty());
    EXPECT_EQ(p[0].apid, 0x7FF);
    EXPECT_EQ(p[0].sequence, 0x3FFF);
    EXPECT_EQ(p[0].data_offset, 6u);
    EXPECT_EQ(p[0].data_size, 5u);
    // The second packet starts where the first one's length field ends it: 6 header bytes plus 5
    // data bytes.
    EXPECT_EQ(p[1].offset, 11u);
    EXPECT_EQ(p[1].data_size, 3u);

    // A secondary header is skipped only where the header's flag says so.
    EXPECT_EQ(split_space_packets(bytes_of(stream), 2)[0].data_offset, 6u);
    std::string flagged = stream;
    // Bit 0x08 of a packet's first byte is the secondary header flag. The second packet's first
    // byte stands at 11.
    flagged[0] = static_cast<char>(flagged[0] | 0x08);
    flagged[11] = static_cast<char>(flagged[11] | 0x08);
    auto s = split_space_packets(bytes_of(flagged), 2);
    EXPECT_TRUE(s[0].secondary_flag);
    // The 2 skipped bytes come out of the data field: the offset goes from 6 to 8 and the size
    // from 5 to 3, and for the second packet from 3 to 1.
    EXPECT_EQ(s[0].data_offset, 8u);
    EXPECT_EQ(s[0].data_size, 3u);
    EXPECT_EQ(s[1].data_size, 1u);
    // Three skipped bytes leave 2 of the first packet's 5 but none of the second's 3, and a packet
    // left without data is reported as an error.
    auto none = split_space_packets(bytes_of(flagged), 3);  // eats all of packet 1
    EXPECT_TRUE(none[0].error.empty());
    EXPECT_FALSE(none[1].error.empty());

    // The last packet's header promises 3 data bytes and only 2 are there. The packet stays in the
    // list with an error, and the one before it is not affected.
    auto cut = split_space_packets(bytes_of(stream.substr(0, stream.size() - 1)), 0);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_NE(cut[1].error.find("only 2 remain"), std::string::npos) << cut[1].error;
    // Two bytes are too few for a 6-byte header, so the rest becomes an entry of its own that
    // carries an error.
    auto tail = split_space_packets(bytes_of(stream + std::string("\x00\x01", 2)), 0);
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_FALSE(tail[2].error.empty());
    std::string v1 = stream;
    // Sets the lowest of the three version bits, which makes it version 1. The length field is
    // untouched, so the next packet is still found.
    v1[0] = static_cast<char>(v1[0] | 0x20);
    auto bad = split_space_packets(bytes_of(v1), 0);
    ASSERT_EQ(bad.size(), 2u);  // framing goes on past a bad version
    EXPECT_FALSE(bad[0].error.empty());
    EXPECT_TRUE(bad[1].error.empty());

    std::string big;
    EXPECT_FALSE(append_space_packet(big, 0, 0, std::vector<uint8_t>(kSpacePacketMaxData + 1)));
    EXPECT_TRUE(append_space_packet(big, 0, 0, std::vector<uint8_t>(kSpacePacketMaxData)));
    // Empty data is refused: a length field that holds the size minus one cannot express zero.
    EXPECT_FALSE(append_space_packet(big, 0, 0, {}));
}

TEST(SpacePackets, LookTellsAChainOfHeadersFromOtherBytes) {
    std::string one, three;
    ASSERT_TRUE(append_space_packet(one, 5, 9, bytes_of("abcdef")));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_space_packet(three, 5, static_cast<uint16_t>(i), bytes_of("xyz")));
    struct Case { std::string file; bool found; size_t packets; bool tiles; };
    // packets counts the whole packets from the start of the file, and tiles is true only if they
    // end exactly at its end. A first packet that is not valid and whole means that nothing is
    // found.
    const Case cases[] = {
        {one, true, 1, true},
        {three, true, 3, true},
        {three + "\x01", true, 3, false},             // a stray byte after the chain
        {three.substr(0, three.size() - 1), true, 2, false},  // the last one cut
        {std::string("\x20") + one.substr(1), false, 0, false}, // version 1
        {one.substr(0, 6), false, 0, false},          // a header alone
        {"", false, 0, false},
    };
    for (const auto &c : cases) {
        auto look = look_for_space_packets(bytes_of(c.file));
        ASSERT_EQ(bool(look), c.found) << c.file.size();
        // The fields below exist only where a chain was found, and the ASSERT above has already
        // compared that with the table.
        if (!look) continue;
        EXPECT_EQ(look->packets, c.packets);
        EXPECT_EQ(look->tiles, c.tiles);
        EXPECT_EQ(look->first.apid, 5);
        EXPECT_EQ(look->first.data_offset, 6u);
    }
}

// Samples of every width: what each writer writes, each reader reads back.
TEST(Values, EveryLayoutRoundTripsThroughEveryFormat) {
    struct L { uint32_t bits; bool sgn, three, msb; std::string descr; };
    // descr is the expected .npy type. It is little-endian even for msb layouts, and 24-bit
    // samples held in 3 bytes are written as 4-byte elements, since .npy has no 3-byte integers.
    const L layouts[] = {{1, false, false, false, "|u1"},  {8, false, false, true, "|u1"},
                         {8, true, false, false, "|i1"},   {12, false, false, true, "<u2"},
                         {12, true, false, false, "<i2"},  {16, true, false, true, "<i2"},
                         {16, false, false, false, "<u2"}, {20, true, false, false, "<i4"},
                         {24, false, true, false, "<u4"},  {24, true, true, true, "<i4"},
                         {31, false, false, true, "<u4"},  {32, true, false, false, "<i4"},
                         {32, false, false, false, "<u4"}};
    std::mt19937_64 rng(3);
    for (const L &c : layouts) {
        const ValueLayout l = value_layout(c.bits, c.sgn, c.three, c.msb);
        SCOPED_TRACE(range_text(l) + " in " + std::to_string(l.storage) + " bytes");
        EXPECT_EQ(npy_descr(l), c.descr);
        std::vector<int64_t> v = {l.min(), l.max(), std::clamp<int64_t>(0, l.min(), l.max())};
        // The remainder is an offset of 0 to max - min, so each value is in range: for 8 signed
        // bits -128 plus 0 to 255. The 64-bit arithmetic holds the full count of 2^32 at 32 bits.
        for (int i = 0; i < 40; ++i) v.push_back(l.min() + static_cast<int64_t>(rng() % static_cast<uint64_t>(l.max() - l.min() + 1)));
        std::vector<uint8_t> stored(v.size() * l.storage);
        for (size_t i = 0; i < v.size(); ++i) store_value(stored.data() + i * l.storage, v[i], l);
        // Storing and loading are checked against each other first, because the file checks below
        // compare stored bytes and rest on them.
        for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(load_value(stored.data() + i * l.storage, l), v[i]);
        std::vector<SampleFormat> formats = {SampleFormat::RawLE, SampleFormat::RawBE, SampleFormat::Csv,
                                             SampleFormat::Npy};
        // wav_bits is 0 for a layout that WAV cannot hold, and such a layout skips this format.
        if (wav_bits(l)) formats.push_back(SampleFormat::Wav);
        for (SampleFormat f : formats) {
            SCOPED_TRACE(format_name(f));
            std::string file = sample_header(f, v.size(), 8000, l);
            append_values(file, stored.data(), v.size(), l, f);
            auto back = read_values(bytes_of(file), f, l);
            ASSERT_TRUE(back) << back.error();
            // The comparison is on storage bytes, so the reader must restore the layout's width
            // and byte order as well as the values.
            EXPECT_EQ(*back, stored);
        }
        // Raw in the layout's own order is the storage itself.
        std::string raw;
        append_values(raw, stored.data(), v.size(), l, l.msb ? SampleFormat::RawBE : SampleFormat::RawLE);
        EXPECT_EQ(bytes_of(raw), stored);
        // Auto finds no magic in these bytes and reads them as raw in the layout's own byte order.
        EXPECT_EQ(*read_values(bytes_of(raw), SampleFormat::Auto, l), stored);
    }
}

TEST(Values, PcmOffsetsAndWidths) {
    // 8-bit PCM is unsigned, wider PCM signed: the other kind moves by half its range.
    const ValueLayout s8 = value_layout(8, true, false, false), u16 = value_layout(16, false, false, false);
    EXPECT_EQ(*read_values(bytes_of(wav(1, 1, 8, std::string("\x00\x80\xFF", 3))), SampleFormat::Wav, s8),
              (std::vector<uint8_t>{0x80, 0x00, 0x7F}));  // -128, 0, 127
    EXPECT_EQ(*read_values(bytes_of(wav(1, 1, 16, le16s({0x8000, 0}))), SampleFormat::Wav, u16),
              bytes_of(le16s({0, 32768})));
    const ValueLayout s24 = value_layout(24, true, true, false);
    // Signed 24-bit samples are already in the form PCM uses, so the six bytes go into the file
    // unchanged.
    std::string file = wav_header(2, 100, 24);
    const uint8_t two[6] = {0xFE, 0xFF, 0xFF, 0x05, 0x00, 0x00};  // -2, 5
    append_values(file, two, 2, s24, SampleFormat::Wav);
    EXPECT_EQ(file.substr(34, 2), std::string("\x18\x00", 2));  // 24 bits a sample
    EXPECT_EQ(file.substr(44), std::string("\xFE\xFF\xFF\x05\x00\x00", 6));
    // No PCM width matches these, and 0 is the answer that tells callers so.
    for (uint32_t bits : {1u, 4u, 12u, 20u, 31u}) EXPECT_EQ(wav_bits(value_layout(bits, true, false, false)), 0u);
    // The sample 1 would fit in 12 bits. The file is refused for its width, before any value
    // matters, and so is the 24-bit layout below.
    auto r = read_values(bytes_of(wav(1, 1, 16, le16s({1}))), SampleFormat::Wav, value_layout(12, false, false, false));
    EXPECT_NE(r.error().find("these are 12-bit samples"), std::string::npos) << r.error();
    r = read_values(bytes_of(wav(1, 1, 16, le16s({1}))), SampleFormat::Wav, s24);
    EXPECT_NE(r.error().find("WAV holds 16-bit samples; 24-bit PCM is needed"), std::string::npos) << r.error();
}

TEST(Values, TheFirstSampleOutsideTheRangeIsNamed) {
    const ValueLayout u12 = value_layout(12, false, false, false), s12 = value_layout(12, true, false, false);
    const ValueLayout s20 = value_layout(20, true, true, true);
    struct Case { std::string file; SampleFormat f; ValueLayout l; std::string message; };
    const Case cases[] = {
        {le16s({1, 4095, 4096, 9999}), SampleFormat::RawLE, u12,
         "sample 2 is 4096, outside the 12-bit sample range 0 to 4095"},
        {le16s({0xF800, 0x0FFF}), SampleFormat::RawLE, s12,
         "sample 1 is 4095, outside the 12-bit signed sample range -2048 to 2047 (as a bare 12-bit field it would be -1"},
        {std::string("\x08\x00\x00", 3), SampleFormat::RawBE, s20, "sample 0 is 524288, outside the 20-bit signed"},
        {"1\n2,-2048\n2048\n", SampleFormat::Csv, s12, "line 3: sample 3 is 2048, not a sample value from -2048 to 2047"},
        {"5,-1\n", SampleFormat::Csv, u12, "line 1: '-1' is not a sample value from 0 to 4095"},
        {"5\n1e3\n", SampleFormat::Csv, s12, "line 2: '1e3' is not a sample value"},
        {npy("<i4", "(2,)", u32(7) + u32(5000)), SampleFormat::Npy, u12,
         ".npy element 1 is 5000, outside the 12-bit sample range 0 to 4095"},
        {npy("<u8", "(1,)", u32(0) + u32(0x80000000)), SampleFormat::Npy, s12, ".npy element 0 is 9223372036854775808"},
        {std::string("\x01\x02\x03\x04", 4), SampleFormat::RawLE, s20, "need a multiple of 3 bytes, the file has 4"},
    };
    for (const Case &c : cases) {
        auto r = read_values(bytes_of(c.file), c.f, c.l);
        ASSERT_FALSE(r) << c.message;
        // The expected text may be only the start of the message, hence a search and not a
        // comparison.
        EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
    }
    // Within the range, signed CSV and .npy read as they are.
    EXPECT_EQ(*read_values(bytes_of("-2048, 2047 -0x10"), SampleFormat::Csv, s12), bytes_of(le16s({0xF800, 0x07FF, 0xFFF0})));
    // The 1-byte elements -1 and 5 are widened with their sign to 3 bytes, high byte first as the
    // layout asks.
    EXPECT_EQ(*read_values(bytes_of(npy("|i1", "(2,)", "\xFF\x05")), SampleFormat::Npy, s20),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x05}));
}

// Raw pieces are checked many samples at a time: at every width, signedness,
// storage and byte order, a single sample just outside the range (or at
// either end of the storage) is found wherever it stands, in the vector body
// or the tail, among random samples and among zeros (where a sample read from
// the wrong bytes would pass too), and named with its place in the file; the
// range's own ends pass, and the piece is left in the layout's byte order.
TEST(Values, RawPiecesFindTheSampleOutsideTheRangeAtEveryPlace) {
    std::vector<ValueLayout> layouts;
    for (uint32_t bits = 1; bits <= 32; ++bits)
        for (int sgn = 0; sgn < 2; ++sgn)
            for (int msb = 0; msb < 2; ++msb) {
                layouts.push_back(value_layout(bits, sgn, false, msb));
                // Widths of 17 to 24 bits can be stored in 3 or in 4 bytes, so both are tried.
                if (bits >= 17 && bits <= 24) layouts.push_back(value_layout(bits, sgn, true, msb));
            }
    std::mt19937_64 rng(5);
    const size_t count = 83;  // vectors of 16 bytes, two at a time, and a tail
    // These places stand on both sides of multiples of 8, 16, 32 and 64, where a block can begin
    // or end at the various sample sizes, and at the last sample.
    const size_t places[] = {0, 7, 8, 15, 16, 31, 32, 63, 64, count - 1};
    for (const ValueLayout &l : layouts) {
        SCOPED_TRACE(range_text(l) + " in " + std::to_string(l.storage) + (l.msb ? " bytes, MSB" : " bytes, LSB"));
        const uint32_t w = 8 * l.storage;
        // The limits of the storage, not of the sample: 12 signed bits in 2 bytes can hold -32768
        // to 32767, while the range is only -2048 to 2047.
        const int64_t lowest = l.is_signed ? -(int64_t{1} << (w - 1)) : 0;
        const int64_t highest = l.is_signed ? (int64_t{1} << (w - 1)) - 1 : static_cast<int64_t>((uint64_t{1} << w) - 1);
        std::vector<int64_t> outside;
        // Keeps the candidates that the storage can hold and the range cannot: for 12 signed bits
        // in 2 bytes -2049, 2048, -32768 and 32767. Where the width fills the storage none is
        // left, and only the accepting checks below run.
        for (int64_t x : {l.min() - 1, l.max() + 1, lowest, highest})
            if (x >= lowest && x <= highest && (x < l.min() || x > l.max())) outside.push_back(x);
        for (int zeros = 0; zeros < 2; ++zeros)
            for (int big = 0; big < 2; ++big) {
                // The byte order of the piece may differ from that of the layout. file describes
                // the bytes going in, l the bytes expected to come out.
                ValueLayout file = l;
                file.msb = big;
                auto stored = [&](const std::vector<int64_t> &values, const ValueLayout &as) {
                    std::vector<uint8_t> b(values.size() * l.storage);
                    for (size_t i = 0; i < values.size(); ++i) store_value(b.data() + i * l.storage, values[i], as);
                    return b;
                };
                std::vector<int64_t> v(count, 0);
                if (!zeros) {
                    for (int64_t &x : v) x = l.min() + static_cast<int64_t>(rng() % static_cast<uint64_t>(l.max() - l.min() + 1));
                    // Places 3 and 4 hold the two ends of the range, which have to pass. No bad
                    // sample is ever put over them.
                    v[3] = l.min();
                    v[4] = l.max();
                }
                std::vector<uint8_t> piece = stored(v, file);
                // An empty message means that every sample passed. The call rewrites the piece in
                // place, which the next check relies on.
                EXPECT_EQ(take_raw_piece(piece.data(), piece.size(), big, l, 0), "");
                EXPECT_EQ(piece, stored(v, l)) << "not in the layout's byte order";
                for (int64_t x : outside)
                    for (size_t at : places) {
                        // Alone, and with a later one outside too: the first is named.
                        std::vector<int64_t> bad = v;
                        bad[at] = x;
                        for (int twice = 0; twice < 2; ++twice) {
                            // For the last place there is no room 5 samples further on, and the
                            // second round repeats the first.
                            if (twice && at + 5 < count) bad[at + 5] = x;
                            // Encoded anew for each call, since the call before may have changed
                            // the bytes.
                            piece = stored(bad, file);
                            // The last argument is the position of the piece's first sample in the
                            // file, so place 7 must be reported as sample 1007.
                            const std::string m = take_raw_piece(piece.data(), piece.size(), big, l, 1000);
                            // rfind with position 0 finds the text only at the very start of the
                            // message, so this checks how it begins.
                            EXPECT_EQ(m.rfind("sample " + std::to_string(1000 + at) + " is " + std::to_string(x) +
                                                  ", outside " + range_text(l), 0),
                                      0u)
                                << m;
                        }
                    }
            }
    }
}

TEST(Robustness, EveryPrefixAndRandomBytes) {
    // Cut and scrambled versions of valid files through every reader: the
    // sanitizer build turns any stray read into a failure.
    const std::string seeds[] = {npy("<u2", "(4,)", le16s({1, 2, 3, 4})), npy("<i4", "(1,)", u32(1), 2),
                                 wav(1, 2, 16, le16s({1, 2, 3, 4}), true), "1,2\n3\n"};
    std::mt19937 rng(5);
    for (const auto &seed : seeds) {
        for (size_t n = 0; n <= seed.size(); ++n) {
            for (int round = 0; round < 20; ++round) {
                // The buffer is exactly as long as the prefix, so a read past the cut leaves the
                // allocation, where a sanitizer can see it.
                std::vector<uint8_t> buf(seed.begin(), seed.begin() + static_cast<ptrdiff_t>(n));
                // Round 0 reads the plain prefix. The other 19 rounds overwrite one byte at a
                // random place, and the fixed seed makes each run try the same inputs.
                if (round && !buf.empty()) buf[rng() % buf.size()] = static_cast<uint8_t>(rng());
                for (SampleFormat f : {SampleFormat::Auto, SampleFormat::RawBE, SampleFormat::Csv, SampleFormat::Npy,
                                       SampleFormat::Wav})
                    (void)read_samples(buf, f, ReadOptions{round % 3 - 1});
                // Across the rounds the layout takes 8, 16, 24 and 32 bits, signed and unsigned.
                // Results are dropped, because either outcome is fine for such input.
                for (SampleFormat f : {SampleFormat::Auto, SampleFormat::Csv, SampleFormat::Npy, SampleFormat::Wav})
                    (void)read_values(buf, f, value_layout(static_cast<uint32_t>(8 * (1 + round % 4)), round % 2, true, false),
                                      ReadOptions{round % 3 - 1});
                for (size_t sec : {0, 1, 7}) (void)split_space_packets(buf, sec);
                (void)look_for_space_packets(buf);
            }
        }
    }
}
