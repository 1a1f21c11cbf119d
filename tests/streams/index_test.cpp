// The index of a stream: the same index from the encoder, from a decoder's
// pass and from the threaded encoder; ranges of samples decoded from it
// equal to the buffer decode (ranges that cut intervals at both ends, the
// last interval, empty ones, ranges past the end); its serialised form; and
// every way an index can fail to match its stream, each a clear error and
// never a wrong sample.
#include <gtest/gtest.h>

#include <cstring>

#include "stream_support.hpp"

namespace {

using namespace vstream;

// CRC-32C bit by bit, as docs/streams.md defines the sums.
uint32_t crc32c(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return ~c;
}

uint64_t le(const Bytes &b, size_t at, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = bytes; i-- > 0;) v = v << 8 | b[at + i];
    return v;
}
void put_le(Bytes &b, size_t at, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// The trailer of an edited index made right again.
void reseal(Bytes &b) { put_le(b, b.size() - 4, crc32c(b.data(), b.size() - 4), 4); }

struct Case {
    vorlix_format f;
    size_t count;
    Bytes samples, stream;
    IndexPtr index;
};

Case make_case(const vorlix_format &f, size_t count, uint32_t stride, uint32_t seed = 3) {
    Case c{f, count, vconf::store(mixed_signal(f, count, seed), f), {}, {}};
    c.stream = encode(c.samples, f);
    vorlix_index *ix = nullptr;
    EXPECT_EQ(vorlix_index_build(c.stream.data(), c.stream.size(), &f, count, stride, &ix), VORLIX_OK);
    c.index.reset(ix);
    return c;
}

struct Range {
    int32_t status;
    Bytes out;
};

Range range(const vorlix_index *ix, const vorlix_format *f, const Bytes &stream, uint64_t first, uint64_t n,
            uint32_t storage, uint64_t in_offset = 0, size_t in_size = SIZE_MAX) {
    Range r{-99, Bytes(n * storage, 0xEE)};
    size_t w = 1;
    const size_t size = std::min(in_size, stream.size() - in_offset);
    r.status = vorlix_format_decode_range(ix, f, stream.data() + in_offset, size, in_offset, first, r.out.data(),
                                          r.out.size(), &w);
    EXPECT_EQ(w, r.status == VORLIX_OK ? r.out.size() : 0u);
    return r;
}

Bytes slice(const Bytes &b, uint64_t first, uint64_t n, uint32_t storage) {
    return Bytes(b.begin() + long(first * storage), b.begin() + long((first + n) * storage));
}

TEST(StreamIndex, RangesEqualTheBufferDecode) {
    for (const vorlix_format &f : kFormats)
        for (uint32_t stride : {1u, 2u, VORLIX_INDEX_AUTO}) {
            const uint64_t per = per_interval(f);
            const size_t count = size_t(std::min<uint64_t>(per * 7 + f.block_size + 5, 300000));
            SCOPED_TRACE(name_of(f) + " stride " + std::to_string(stride));
            const Case c = make_case(f, count, stride);
            const uint32_t st = vconf::storage_of(f);
            vorlix_index_info info{};
            ASSERT_EQ(vorlix_index_describe(c.index.get(), &info), VORLIX_OK);
            EXPECT_EQ(info.samples, count);
            EXPECT_EQ(info.stream_bytes, c.stream.size());
            const uint64_t span = per * info.stride;
            // First and last samples, ranges cutting a span at both ends, a
            // span exactly, the last interval, the whole stream.
            const uint64_t ranges[][2] = {
                {0, 1},         {count - 1, 1},   {span / 2, span},       {span, span},
                {1, count - 2}, {0, count},       {count - per / 3 - 1, per / 3 + 1},
                {span - 1, 2},  {count / 2, count / 3},
            };
            for (const auto &rg : ranges) {
                const uint64_t first = std::min<uint64_t>(rg[0], count), n = std::min<uint64_t>(rg[1], count - first);
                const Range r = range(c.index.get(), &f, c.stream, first, n, st);
                EXPECT_EQ(r.status, VORLIX_OK) << first << "+" << n;
                EXPECT_TRUE(r.out == slice(c.samples, first, n, st)) << first << "+" << n;
            }
            // Empty ranges, at the end too; ranges past the end.
            EXPECT_EQ(range(c.index.get(), &f, c.stream, 0, 0, st).status, VORLIX_OK);
            EXPECT_EQ(range(c.index.get(), &f, c.stream, count, 0, st).status, VORLIX_OK);
            EXPECT_EQ(range(c.index.get(), &f, c.stream, count + 1, 0, st).status, VORLIX_ERR_LENGTH);
            EXPECT_EQ(range(c.index.get(), &f, c.stream, count - 5, 6, st).status, VORLIX_ERR_LENGTH);
            EXPECT_EQ(range(c.index.get(), &f, c.stream, UINT64_MAX, 1, st).status, VORLIX_ERR_LENGTH);
            // The format may be left to the index.
            EXPECT_EQ(range(c.index.get(), nullptr, c.stream, 3, 10, st).out, slice(c.samples, 3, 10, st));
        }
}

// A range reads only the bytes vorlix_index_range_bytes names: a window of
// exactly those decodes it; a window that starts later or ends sooner does
// not.
TEST(StreamIndex, WindowsOfTheStream) {
    const vorlix_format f{16, 16, 8, VORLIX_FMT_PREPROCESS};
    const Case c = make_case(f, 40000, 4);
    const uint64_t first = 5000, n = 1234;
    uint64_t a = 0, b = 0;
    ASSERT_EQ(vorlix_index_range_bytes(c.index.get(), first, n, &a, &b), VORLIX_OK);
    EXPECT_GT(a, 0u);
    EXPECT_LT(b, c.stream.size());
    EXPECT_LT(b - a, c.stream.size() / 4);
    const Range r = range(c.index.get(), &f, c.stream, first, n, 2, a, size_t(b - a));
    EXPECT_EQ(r.status, VORLIX_OK);
    EXPECT_EQ(r.out, slice(c.samples, first, n, 2));
    EXPECT_EQ(range(c.index.get(), &f, c.stream, first, n, 2, a + 1, size_t(b - a - 1)).status, VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(range(c.index.get(), &f, c.stream, first, n, 2, a, size_t(b - a - 1)).status, VORLIX_ERR_TRUNCATED);
    EXPECT_EQ(vorlix_index_range_bytes(c.index.get(), 40000, 1, &a, &b), VORLIX_ERR_LENGTH);
    EXPECT_EQ(vorlix_index_range_bytes(c.index.get(), 40000, 0, &a, &b), VORLIX_OK);
    EXPECT_EQ(b, a);
}

// Whoever makes it, the index of a stream is the same, byte for byte.
TEST(StreamIndex, TheSameFromEveryMaker) {
    for (const vorlix_format &f : kFormats)
        for (uint32_t stride : {1u, 3u, VORLIX_INDEX_AUTO}) {
            SCOPED_TRACE(name_of(f) + " stride " + std::to_string(stride));
            const size_t count = size_t(std::min<uint64_t>(per_interval(f) * 5 + 7, 200000));
            const Case c = make_case(f, count, stride);
            const Bytes built = serialised(c.index.get());
            const Chunked enc = chunked_encode(c.samples, f, Pieces(5000, 1), Pieces(700, 2), stride);
            ASSERT_EQ(enc.status, VORLIX_OK);
            EXPECT_EQ(serialised(enc.index.get()), built);
            const Chunked dec = chunked_decode(c.stream, f, count, Pieces(333, 1), Pieces(5000, 2), stride);
            ASSERT_EQ(dec.status, VORLIX_OK);
            EXPECT_EQ(serialised(dec.index.get()), built);
            Bytes out(c.stream.size() + 16);
            size_t w = 0;
            vorlix_index *ix = nullptr;
            ASSERT_EQ(vorlix_format_encode_threads(c.samples.data(), c.samples.size(), &f, out.data(), out.size(), &w, 3,
                                                   stride, &ix),
                      VORLIX_OK);
            IndexPtr threaded(ix);
            EXPECT_EQ(serialised(threaded.get()), built);
            // Read back, it is the same index.
            EXPECT_EQ(serialised(read_index(built).get()), built);
        }
}

// The serialised form as docs/streams.md lays it out, with spans of two
// intervals and of the automatic 65536 samples or more.
TEST(StreamIndex, SerialisedForm) {
    const vorlix_format f{12, 32, 16, VORLIX_FMT_PREPROCESS | VORLIX_FMT_MSB};
    for (uint32_t stride : {2u, VORLIX_INDEX_AUTO}) {
        const Case c = make_case(f, 300000, stride);
        const Bytes b = serialised(c.index.get());
        const uint8_t magic[8] = {'V', 'X', 'I', 'X', 0x0D, 0x0A, 0x1A, 0x0A};
        EXPECT_EQ(std::memcmp(b.data(), magic, 8), 0);
        EXPECT_EQ(le(b, 8, 4), uint64_t(VORLIX_INDEX_VERSION));
        EXPECT_EQ(le(b, 12, 4), 64u);
        EXPECT_EQ(le(b, 16, 4), 12u);
        EXPECT_EQ(le(b, 20, 4), 32u);
        EXPECT_EQ(le(b, 24, 4), 16u);
        EXPECT_EQ(le(b, 28, 4), f.flags);
        const uint64_t spans = stride == 2 ? 2 : 128;  // intervals of 512 samples
        EXPECT_EQ(le(b, 32, 4), spans);
        const size_t width = b[36];
        EXPECT_EQ(le(b, 40, 8), 300000u);
        const uint64_t intervals = (300000 + 511) / 512, entries = le(b, 56, 8);
        EXPECT_EQ(entries, (intervals + spans - 1) / spans);
        ASSERT_EQ(b.size(), 64 + entries * (width + 4) + 4);
        EXPECT_EQ(le(b, b.size() - 4, 4), crc32c(b.data(), b.size() - 4));
        // Each entry: the span's length in bits, the CRC-32C of its first
        // bit (8 bytes) and of the bytes that hold its bits.
        uint64_t at = 0;
        for (uint64_t e = 0; e < entries; ++e) {
            const size_t p = size_t(64 + e * (width + 4));
            const uint64_t len = le(b, p, width);
            uint64_t bit = 0, first = 0;
            ASSERT_EQ(vorlix_index_entry(c.index.get(), e, &bit, &first), VORLIX_OK);
            EXPECT_EQ(bit, at);
            EXPECT_EQ(first, e * spans * 512);
            const size_t from = size_t(at / 8), to = size_t((at + len + 7) / 8);
            Bytes summed(8);
            put_le(summed, 0, at, 8);
            summed.insert(summed.end(), c.stream.begin() + long(from), c.stream.begin() + long(to));
            EXPECT_EQ(le(b, p + width, 4), crc32c(summed.data(), summed.size())) << e;
            at += len;
        }
        // The spans end where the stream's last block ends.
        EXPECT_EQ(le(b, 48, 8), at);
        EXPECT_EQ((at + 7) / 8, c.stream.size());
        uint64_t bit, first;
        EXPECT_EQ(vorlix_index_entry(c.index.get(), entries, &bit, &first), VORLIX_ERR_LENGTH);
    }
}

// A damaged or cut index is VORLIX_ERR_INDEX, whatever byte is hit; so is
// one whose fields contradict each other even with a right trailer.
TEST(StreamIndex, DamagedIndexes) {
    const vorlix_format f{8, 16, 4, VORLIX_FMT_PREPROCESS | VORLIX_FMT_PAD_RSI};
    const Case c = make_case(f, 5000, 1);
    const Bytes good = serialised(c.index.get());
    for (size_t n = 0; n < good.size(); ++n) read_index(Bytes(good.begin(), good.begin() + long(n)), VORLIX_ERR_INDEX);
    Bytes longer = good;
    longer.push_back(0);
    read_index(longer, VORLIX_ERR_INDEX);
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes b = good;
        b[i] ^= 0x10;
        read_index(b, VORLIX_ERR_INDEX);
    }
    const size_t width = good[36];
    struct Edit {
        const char *what;
        size_t at, bytes;
        uint64_t value;
    };
    const Edit edits[] = {
        {"version 2", 8, 4, 2},         {"header size", 12, 4, 72},
        {"17 bits", 16, 4, 33},         {"block size", 20, 4, 12},
        {"unknown flag", 28, 4, f.flags | 64},
        {"stride 0", 32, 4, 0},          {"stride 2", 32, 4, 2},
        {"width 0", 36, 1, 0},           {"width 9", 36, 1, 9},
        {"more samples", 40, 8, 5000 + 64},
        {"end bit", 48, 8, le(good, 48, 8) + 8},
        {"unpadded end", 48, 8, le(good, 48, 8) - 1},
        {"entries", 56, 8, le(good, 56, 8) - 1},
        {"unpadded span", 64, width, le(good, 64, width) + 1},
        {"empty span", 64, width, 0},
    };
    for (const Edit &e : edits) {
        Bytes b = good;
        put_le(b, e.at, e.value, e.bytes);
        reseal(b);
        SCOPED_TRACE(e.what);
        read_index(b, VORLIX_ERR_INDEX);
    }
    vorlix_index *ix = reinterpret_cast<vorlix_index *>(1);
    EXPECT_EQ(vorlix_index_read(nullptr, 10, &ix), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(ix, nullptr);
    uint8_t small[8];
    size_t w = 0;
    EXPECT_EQ(vorlix_index_write(c.index.get(), small, sizeof small, &w), VORLIX_ERR_BUFFER);
    EXPECT_EQ(w, 0u);
}

// An index that is whole but not of this stream: every decode from it is an
// error or the stream's own samples, never other ones.
TEST(StreamIndex, IndexesOfOtherStreams) {
    const vorlix_format f{16, 16, 16, VORLIX_FMT_PREPROCESS};
    const uint32_t st = 2;
    const size_t count = 60000;
    const uint64_t span = 256;
    const Case c = make_case(f, count, 1);
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    const Ranges ranges = {{0, 700}, {5 * span + 7, 700}, {count / 2, 700}, {count - 300, 300}};
    // The statuses of the ranges; a range that decodes has the stream's own
    // samples.
    auto statuses = [&](const vorlix_index *ix, const vorlix_format *fmt, const Bytes &stream, const Bytes &truth,
                        const Ranges &rs) {
        std::vector<int32_t> got;
        for (const auto &[first, n] : rs) {
            const Range r = range(ix, fmt, stream, first, n, st);
            if (r.status == VORLIX_OK) {
                EXPECT_LE((first + n) * st, truth.size());
                if ((first + n) * st <= truth.size()) {
                    EXPECT_EQ(r.out, slice(truth, first, n, st)) << first;
                }
            }
            got.push_back(r.status);
        }
        return got;
    };
    using S = std::vector<int32_t>;
    const int32_t ok = VORLIX_OK, mismatch = VORLIX_ERR_MISMATCH;
    // Another stream of the same format and length: the samples backwards.
    Case other{f, count, {}, {}, {}};
    vconf::Values backwards = mixed_signal(f, count, 3);
    std::reverse(backwards.begin(), backwards.end());
    other.samples = vconf::store(backwards, f);
    other.stream = encode(other.samples, f);
    // The last range: cut when this stream ends before the bytes the index
    // names for it, else a mismatch.
    uint64_t a = 0, b = 0;
    ASSERT_EQ(vorlix_index_range_bytes(c.index.get(), count - 300, 300, &a, &b), VORLIX_OK);
    const int32_t last = b > other.stream.size() ? VORLIX_ERR_TRUNCATED : mismatch;
    EXPECT_EQ(statuses(c.index.get(), &f, other.stream, other.samples, ranges),
              (S{mismatch, mismatch, mismatch, last}));
    // The same samples without the preprocessor.
    const vorlix_format raw{16, 16, 16, 0};
    EXPECT_EQ(statuses(c.index.get(), &f, encode(c.samples, raw), c.samples, ranges), S(4, mismatch));
    // The caller expects another format.
    const vorlix_format j32{16, 32, 16, VORLIX_FMT_PREPROCESS};
    EXPECT_EQ(statuses(c.index.get(), &j32, c.stream, c.samples, ranges), S(4, mismatch));
    // The caller stores samples the other way round: the same stream, so its
    // samples in that layout.
    const vorlix_format msb{16, 16, 16, VORLIX_FMT_PREPROCESS | VORLIX_FMT_MSB};
    Bytes swapped = c.samples;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(statuses(c.index.get(), &msb, c.stream, swapped, ranges), S(4, ok));
    // The restricted flag, without effect at 16 bits: the same stream.
    const vorlix_format restricted{16, 16, 16, VORLIX_FMT_PREPROCESS | VORLIX_FMT_RESTRICTED};
    EXPECT_EQ(statuses(c.index.get(), &restricted, c.stream, c.samples, ranges), S(4, ok));
    // One bit flipped in span 5: the range that reads it.
    uint64_t b5 = 0, b6 = 0, first = 0;
    vorlix_index_entry(c.index.get(), 5, &b5, &first);
    vorlix_index_entry(c.index.get(), 6, &b6, &first);
    Bytes flipped = c.stream;
    flipped[size_t((b5 + b6) / 16)] ^= 0x04;
    EXPECT_EQ(statuses(c.index.get(), &f, flipped, c.samples, ranges), (S{ok, mismatch, ok, ok}));
    // Span starts moved, the index resealed so that it reads: span 11 by one
    // bit, three bits, a byte either way.
    const Bytes good = serialised(c.index.get());
    const size_t width = good[36];
    for (int shift : {1, 3, 8, -8}) {
        Bytes b = good;
        const size_t p = 64 + 10 * (width + 4), q = p + width + 4;
        put_le(b, p, le(b, p, width) + uint64_t(shift), width);
        put_le(b, q, le(b, q, width) - uint64_t(shift), width);
        reseal(b);
        const IndexPtr moved = read_index(b);
        ASSERT_TRUE(moved);
        SCOPED_TRACE("shift " + std::to_string(shift));
        EXPECT_EQ(statuses(moved.get(), &f, c.stream, c.samples,
                           {{11 * span + 3, 100}, {10 * span + 200, 10}, {100, 100}, {12 * span, 600}}),
                  (S{mismatch, mismatch, ok, ok}));
    }
    // The index of a longer stream of the same samples and more, and of a
    // shorter one.
    Bytes more = c.samples;
    const Bytes extra = vconf::store(mixed_signal(f, 5000, 8), f);
    more.insert(more.end(), extra.begin(), extra.end());
    const Bytes more_stream = encode(more, f);
    vorlix_index *ix = nullptr;
    ASSERT_EQ(vorlix_index_build(more_stream.data(), more_stream.size(), &f, count + 5000, 1, &ix), VORLIX_OK);
    const IndexPtr longer(ix);
    // The last span of this stream ends inside an interval, where the longer
    // one goes on.
    EXPECT_EQ(statuses(longer.get(), &f, c.stream, c.samples, ranges), (S{ok, ok, ok, VORLIX_ERR_TRUNCATED}));
    // (It ends inside an interval of a random walk, which goes on here.)
    const size_t few = 40003;
    const Bytes fewer(c.samples.begin(), c.samples.begin() + 2 * few);
    const Bytes fewer_stream = encode(fewer, f);
    ASSERT_EQ(vorlix_index_build(fewer_stream.data(), fewer_stream.size(), &f, few, 1, &ix), VORLIX_OK);
    const IndexPtr shorter(ix);
    EXPECT_EQ(statuses(shorter.get(), &f, c.stream, c.samples,
                       {{0, 700}, {count / 2, 700}, {few - 10, 10}, {count - 300, 300}}),
              (S{ok, ok, mismatch, VORLIX_ERR_LENGTH}));
    // Threads with a wrong index: an error too, and nothing claimed. 60000
    // samples are one range of work, which first checks that the stream
    // holds its last byte: the last range's error.
    Bytes out(c.samples.size());
    size_t w = 1;
    const int32_t s = vorlix_format_decode_threads(other.stream.data(), other.stream.size(), &f, c.index.get(),
                                                   out.data(), out.size(), &w, 4);
    EXPECT_EQ(s, last);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(vorlix_format_decode_threads(c.stream.data(), c.stream.size(), &j32, c.index.get(), out.data(),
                                           out.size(), &w, 4),
              VORLIX_ERR_MISMATCH);
    EXPECT_EQ(vorlix_format_decode_threads(c.stream.data(), c.stream.size(), &msb, c.index.get(), out.data(),
                                           out.size(), &w, 4),
              VORLIX_OK);
    EXPECT_EQ(out, swapped);
    EXPECT_EQ(vorlix_format_decode_threads(c.stream.data(), c.stream.size(), &f, shorter.get(), out.data(),
                                           out.size(), &w, 4),
              VORLIX_ERR_LENGTH);
}

// Building the index reads the stream as vorlix_format_decode does: a cut
// or damaged stream has no index.
TEST(StreamIndex, BuildingFromCutAndDamagedStreams) {
    const vorlix_format f{16, 16, 16, VORLIX_FMT_PREPROCESS};
    const Case c = make_case(f, 20000, 1);
    vorlix_index *ix = reinterpret_cast<vorlix_index *>(1);
    const Bytes cut(c.stream.begin(), c.stream.end() - 10);
    EXPECT_EQ(vorlix_index_build(cut.data(), cut.size(), &f, 20000, 1, &ix), VORLIX_ERR_TRUNCATED);
    EXPECT_EQ(ix, nullptr);
    Bytes damaged = c.stream;
    std::memset(damaged.data() + 100, 0, 20);
    EXPECT_EQ(vorlix_index_build(damaged.data(), damaged.size(), &f, 20000, 1, &ix),
              buffer_decode(damaged, f, 40000).status);
    EXPECT_EQ(vorlix_index_build(c.stream.data(), c.stream.size(), &f, 20000, 0, &ix), VORLIX_ERR_ARGUMENT);
    // Until the end: every complete block, as the chunked decoder reads it.
    ASSERT_EQ(vorlix_index_build(c.stream.data(), c.stream.size(), &f, VORLIX_UNTIL_END, 1, &ix), VORLIX_OK);
    IndexPtr until(ix);
    vorlix_index_info info{};
    vorlix_index_describe(until.get(), &info);
    EXPECT_EQ(info.samples, 20000u);
    EXPECT_EQ(info.intervals, (20000 + 255) / 256);
    EXPECT_EQ(info.entries, info.intervals);
}

}  // namespace
