// The chunked decoder and encoder against the buffer functions: the same
// bytes for every way of cutting the input and the output (single bytes
// included), the same statuses and samples for cut and damaged streams, the
// end of a stream without a count, and the limits of the window.
#include <gtest/gtest.h>

#include <cstring>

#include "stream_support.hpp"

namespace {

using namespace vstream;

struct Cut {
    const char *name;
    size_t in, out;  // largest pieces (SIZE_MAX: all at once)
    bool small;      // a short stream: pieces this small make many calls
};

const Cut kCuts[] = {
    {"bytes", 1, 1, true},        {"bytes in", 1, 1 << 16, true}, {"bytes out", 1 << 16, 1, true},
    {"odd", 7, 13, true},         {"odd large", 777, 3, false},   {"pages", 4096, 65536, false},
    {"large", 1 << 20, 1 << 20, false}, {"whole", SIZE_MAX, SIZE_MAX, false},
};

size_t count_for(const vorlix_format &f, bool small) {
    const uint64_t per = per_interval(f);
    return small ? std::min<uint64_t>(2 * per + f.block_size + 3, 3000)
                 : std::min<uint64_t>(3 * per + f.block_size / 2 + 5, 200000);
}

// Both ways, whatever the pieces: the chunked decoder gives the samples that
// vorlix_format_decode gives, the chunked encoder (flushed now and then, or
// not) the stream that vorlix_format_encode writes.
TEST(ChunkedCoding, EqualsTheBufferFunctionsForEveryCut) {
    uint32_t seed = 1;
    for (const vorlix_format &f : kFormats)
        for (const Cut &cut : kCuts) {
            SCOPED_TRACE(name_of(f) + " " + cut.name);
            const size_t count = count_for(f, cut.small);
            const Bytes samples = vconf::store(mixed_signal(f, count, seed), f);
            const Bytes stream = encode(samples, f);
            const Chunked d = chunked_decode(stream, f, count, Pieces(cut.in, seed), Pieces(cut.out, seed + 1));
            ASSERT_EQ(d.status, VORLIX_OK);
            EXPECT_EQ(d.used, stream.size());
            EXPECT_TRUE(d.out == samples);
            const Chunked e = chunked_encode(samples, f, Pieces(cut.in, seed + 2), Pieces(cut.out, seed + 3), 0,
                                             seed % 3 == 0 ? 5 : 0);
            ASSERT_EQ(e.status, VORLIX_OK);
            EXPECT_EQ(e.used, samples.size());
            EXPECT_TRUE(e.out == stream) << e.out.size() << " bytes against " << stream.size();
            ++seed;
        }
}

// The decoder takes the stream's bytes and no more: what follows it in the
// input (another stream, or anything) is left to the caller.
TEST(ChunkedDecode, TakesTheStreamAndNoMore) {
    for (const vorlix_format &f : kFormats) {
        SCOPED_TRACE(name_of(f));
        const size_t count = count_for(f, true);
        const Bytes samples = vconf::store(mixed_signal(f, count, 9), f);
        Bytes stream = encode(samples, f);
        const size_t length = stream.size();
        stream.insert(stream.end(), {0xFF, 0x00, 0xA5, 0x5A, 0xFF});
        for (size_t in : {size_t{1}, size_t{300}, SIZE_MAX}) {
            const Chunked c = chunked_decode(stream, f, count, Pieces(in, 3), Pieces(100000, 4));
            ASSERT_EQ(c.status, VORLIX_OK);
            EXPECT_EQ(c.used, length);
            EXPECT_TRUE(c.out == samples);
        }
    }
}

// A block cut by the end of a piece, with little room when the next piece
// completes it: the samples decoded then wait in the decoder, and the feed
// after that, with all the room and all the rest, must go on from the
// caller's bytes. For sound streams (four bytes after them) it ends the
// stream in that feed and takes its bytes only; for cut streams it takes
// everything and end gives VORLIX_ERR_TRUNCATED with every complete block's
// samples. The streams are longer than the window, so that taking the rest
// into it would show as VORLIX_ERR_LIMIT.
TEST(ChunkedDecode, ABlockSplitAcrossPiecesWithLittleRoomAtTheSplit) {
    std::vector<vorlix_format> formats(std::begin(kFormats), std::end(kFormats));
    formats.push_back({16, 16, 128, VORLIX_FMT_PREPROCESS});
    const Bytes trailer = {0xAB, 0xAB, 0xAB, 0xAB};
    for (const vorlix_format &f : formats) {
        size_t count = 20000;
        Bytes samples, stream;
        do {
            count *= 2;
            samples = vconf::store(mixed_signal(f, count, 11), f);
            stream = encode(samples, f);
        } while (stream.size() < 3 * VORLIX_STREAM_WINDOW / 2 && count < (size_t{1} << 21));
        const size_t length = stream.size();
        for (const bool cut : {false, true}) {
            Bytes in = stream;
            if (cut) {
                in.resize(length - length / 7 - 3);
            } else {
                in.insert(in.end(), trailer.begin(), trailer.end());
            }
            const Decoded want = cut ? buffer_decode(in, f, samples.size()) : Decoded{VORLIX_OK, samples};
            if (cut) {
                ASSERT_EQ(want.status, VORLIX_ERR_TRUNCATED);
            }
            std::vector<size_t> splits;
            for (size_t s = 1; s <= 16; ++s) splits.push_back(s);
            for (size_t i = 1; i < 16; ++i) splits.push_back(i * (length / 7 * 5) / 16 + i % 5);
            Bytes out(samples.size());
            for (const size_t split : splits)
                for (const size_t room : {size_t{1}, size_t{3}, size_t{28}, size_t{100}}) {
                    SCOPED_TRACE(name_of(f) + (cut ? " cut" : " sound") + " split " + std::to_string(split) +
                                 " room " + std::to_string(room));
                    vorlix_stream_decoder *raw = nullptr;
                    ASSERT_EQ(vorlix_stream_decoder_new(&f, count, 0, &raw), VORLIX_OK);
                    DecoderPtr d(raw);
                    size_t at = 0, out_at = 0, used = 0, w = 0;
                    auto feed = [&](size_t n, size_t r) {
                        const int32_t st = vorlix_stream_decoder_feed(d.get(), in.data() + at, n, &used,
                                                                      out.data() + out_at, r, &w);
                        at += used;
                        out_at += w;
                        return st;
                    };
                    ASSERT_EQ(feed(split, out.size()), VORLIX_NEED_INPUT);
                    ASSERT_EQ(at, split);
                    ASSERT_EQ(feed(in.size() - at, room), VORLIX_OUTPUT_FULL);
                    const int32_t st = feed(in.size() - at, out.size() - out_at);
                    if (!cut) {
                        EXPECT_EQ(st, VORLIX_OK);
                        EXPECT_EQ(at, length);
                    } else {
                        EXPECT_EQ(st, VORLIX_NEED_INPUT);
                        EXPECT_EQ(at, in.size());
                        EXPECT_EQ(vorlix_stream_decoder_end(d.get(), out.data() + out_at, out.size() - out_at, &w),
                                  VORLIX_ERR_TRUNCATED);
                        out_at += w;
                    }
                    EXPECT_EQ(out_at, want.out.size());
                    EXPECT_TRUE(std::equal(want.out.begin(), want.out.end(), out.begin()));
                }
        }
    }
}

// Cut and damaged streams: the status and the samples given out are those
// of vorlix_format_decode, whatever the pieces; the progress counts the
// bytes the calls said they took, after an error too.
TEST(ChunkedDecode, CutAndDamagedStreamsAsTheBufferDecode) {
    std::mt19937_64 rng(77);
    for (const vorlix_format &f : kFormats) {
        const size_t count = count_for(f, true);
        const Bytes samples = vconf::store(mixed_signal(f, count, 5), f);
        const Bytes good = encode(samples, f);
        for (int trial = 0; trial < 24; ++trial) {
            Bytes stream = good;
            if (trial % 2 == 0) {
                stream.resize(rng() % stream.size());
            } else {
                for (int k = 0; k < 1 + trial % 4; ++k) stream[rng() % stream.size()] ^= uint8_t(1u << (rng() % 8));
            }
            SCOPED_TRACE(name_of(f) + " trial " + std::to_string(trial));
            const Decoded want = buffer_decode(stream, f, samples.size());
            for (size_t in : {size_t{1}, size_t{5}, size_t{200}, SIZE_MAX}) {
                const Chunked c = chunked_decode(stream, f, count, Pieces(in, trial), Pieces(in == 1 ? 3 : 5000, 1));
                EXPECT_EQ(c.status, want.status);
                EXPECT_TRUE(c.out == want.out) << c.out.size() << " bytes against " << want.out.size();
                EXPECT_EQ(c.progress.bytes_in, c.used);
                EXPECT_EQ(c.progress.bytes_out, c.out.size());
            }
        }
    }
}

// Without a count the decoder takes every complete block and ends where the
// bits left are zero fill; other bits there are a cut or damaged stream.
TEST(ChunkedDecode, UntilTheEnd) {
    for (const vorlix_format &f : kFormats) {
        SCOPED_TRACE(name_of(f));
        const size_t count = count_for(f, true);
        const Bytes samples = vconf::store(mixed_signal(f, count, 4), f);
        const Bytes stream = encode(samples, f);
        const Chunked whole = chunked_decode(stream, f, VORLIX_UNTIL_END, Pieces(SIZE_MAX, 1), Pieces(SIZE_MAX, 1));
        ASSERT_EQ(whole.status, VORLIX_OK);
        // Whole blocks: the samples and the last block's fill, or a final run
        // to its segment's end.
        ASSERT_GE(whole.out.size(), samples.size());
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.out.begin()));
        EXPECT_EQ(buffer_decode(stream, f, whole.out.size()).out, whole.out);
        EXPECT_EQ(buffer_decode(stream, f, whole.out.size()).status, VORLIX_OK);
        Bytes filled = stream;
        filled.resize(stream.size() + 100, 0);
        Bytes junk = stream;
        junk.push_back(0x80);
        for (size_t in : {size_t{1}, size_t{9}, SIZE_MAX}) {
            EXPECT_EQ(chunked_decode(stream, f, VORLIX_UNTIL_END, Pieces(in, 2), Pieces(in, 3)).out, whole.out);
            const Chunked z = chunked_decode(filled, f, VORLIX_UNTIL_END, Pieces(in, 2), Pieces(in, 3));
            EXPECT_EQ(z.status, VORLIX_OK);
            EXPECT_EQ(z.used, filled.size());
            EXPECT_EQ(z.out, whole.out);
            // A byte after the fill: more blocks, or an end that is not sound;
            // either way the stream's samples first.
            const Chunked j = chunked_decode(junk, f, VORLIX_UNTIL_END, Pieces(in, 2), Pieces(in, 3));
            ASSERT_GE(j.out.size(), whole.out.size());
            EXPECT_TRUE(std::equal(whole.out.begin(), whole.out.end(), j.out.begin()));
            EXPECT_EQ(buffer_decode(junk, f, j.out.size()).out, j.out);
            if (stream.size() > 3) {
                const Bytes cut(stream.begin(), stream.end() - 3);
                // Cut short: fewer blocks (the bits left after the last may
                // happen to be zeros, a sound end).
                const Chunked k = chunked_decode(cut, f, VORLIX_UNTIL_END, Pieces(in, 2), Pieces(in, 3));
                EXPECT_LT(k.out.size(), whole.out.size());
                EXPECT_TRUE(std::equal(k.out.begin(), k.out.end(), whole.out.begin()));
            }
        }
    }
}

// An end with no room says how the stream ends once every sample is out,
// as an end with room does: VORLIX_OK, or the cut. While samples are left it
// says VORLIX_OUTPUT_FULL, and they still come out after it.
TEST(ChunkedDecode, EndWithoutRoom) {
    struct Case {
        const char *name;
        bool counted;   // the decoder knows the count
        size_t cut;     // bytes cut off the stream's end
        long room;      // the feed's room: samples more (or fewer) than the stream gives
    };
    const Case cases[] = {
        {"room to spare", false, 0, 3},   {"room to spare, counted", true, 0, 3},
        {"cut, room to spare", false, 3, 3}, {"cut, counted", true, 3, 3},
        {"exact room", false, 0, 0},      {"exact room, counted", true, 0, 0},
        {"samples left", false, 0, -5},   {"cut, samples left", false, 3, -5},
    };
    for (const vorlix_format &f : kFormats)
        for (const Case &c : cases) {
            SCOPED_TRACE(name_of(f) + " " + c.name);
            const size_t count = count_for(f, true);
            const Bytes samples = vconf::store(mixed_signal(f, count, 9), f);
            Bytes stream = encode(samples, f);
            stream.resize(stream.size() - c.cut);
            const uint64_t n = c.counted ? count : VORLIX_UNTIL_END;
            const Chunked want = chunked_decode(stream, f, n, Pieces(SIZE_MAX, 1), Pieces(SIZE_MAX, 1));
            const long S = static_cast<long>(samples.size() / count);
            const size_t room = static_cast<size_t>(std::max(0L, static_cast<long>(want.out.size()) + c.room * S));
            vorlix_stream_decoder *raw = nullptr;
            ASSERT_EQ(vorlix_stream_decoder_new(&f, n, 0, &raw), VORLIX_OK);
            DecoderPtr d(raw);
            Bytes out(room);
            size_t used = 0, w = 0;
            const int32_t fed =
                vorlix_stream_decoder_feed(d.get(), stream.data(), stream.size(), &used, out.data(), room, &w);
            out.resize(w);
            const int32_t ended = vorlix_stream_decoder_end(d.get(), nullptr, 0, &w);
            EXPECT_EQ(w, 0u);
            if (out.size() == want.out.size()) {
                // A feed whose room ran out left the bytes after the last
                // block with the caller; an end without them finds the
                // stream ended there, soundly.
                EXPECT_EQ(ended, used == stream.size() ? want.status : VORLIX_OK) << "fed " << fed;
                EXPECT_EQ(out, want.out);
                continue;
            }
            // Samples left: they come out at the next end with room. A feed
            // that took every byte and had room left holds back only the
            // samples of a last block cut short, whose bits hold the count:
            // until the end, more bytes could complete the block.
            if (fed == VORLIX_NEED_INPUT) {
                EXPECT_TRUE(c.counted && c.cut > 0);
                EXPECT_EQ(used, stream.size());
                EXPECT_EQ(want.status, VORLIX_OK);
                EXPECT_LT(want.out.size() - out.size(), size_t(f.block_size * S));
            } else {
                ASSERT_EQ(fed, VORLIX_OUTPUT_FULL);
            }
            ASSERT_EQ(ended, VORLIX_OUTPUT_FULL);
            const Chunked rest = decode_rest(d.get(), stream, used, Pieces(SIZE_MAX, 1), Pieces(SIZE_MAX, 1));
            EXPECT_EQ(rest.status, want.status);
            out.insert(out.end(), rest.out.begin(), rest.out.end());
            EXPECT_EQ(out, want.out);
        }
}

// A valid block too long for the window: read in one piece it decodes, as
// vorlix_format_decode reads it; across pieces it is VORLIX_ERR_LIMIT after
// the samples before it. (No encoder writes such a block: a fundamental
// sequence of 600000 zeros at n = 32.)
TEST(ChunkedDecode, ABlockLongerThanTheWindow) {
    const vorlix_format f{32, 8, 2, 0};
    // A block of zeros (a run of one block: 0000 0 1), then k = 0 with a
    // first high part of 600000 and seven of 0.
    std::vector<bool> bits = {0, 0, 0, 0, 0, 0, 1};
    for (bool b : {0, 0, 0, 0, 1}) bits.push_back(b);
    bits.insert(bits.end(), 600000, false);
    bits.insert(bits.end(), 8, true);
    Bytes stream((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) stream[i / 8] |= uint8_t(0x80u >> (i % 8));
    const Decoded want = buffer_decode(stream, f, 16 * 4);
    ASSERT_EQ(want.status, VORLIX_OK);
    uint32_t first_of_second_block;
    std::memcpy(&first_of_second_block, want.out.data() + 32, 4);
    EXPECT_EQ(first_of_second_block, 600000u);
    EXPECT_EQ(chunked_decode(stream, f, 16, Pieces(SIZE_MAX, 1), Pieces(7, 1)).out, want.out);
    const Chunked c = chunked_decode(stream, f, 16, Pieces(1000, 1), Pieces(7, 1));
    EXPECT_EQ(c.status, VORLIX_ERR_LIMIT);
    EXPECT_EQ(c.out, Bytes(want.out.begin(), want.out.begin() + 32));
    // The block at fault, and the bytes the calls took.
    EXPECT_EQ(c.progress.bit, 7u);
    EXPECT_EQ(c.progress.bytes_in, c.used);
}

TEST(ChunkedDecode, ArgumentsAndErrorsThatStay) {
    const vorlix_format f{16, 16, 32, VORLIX_FMT_PREPROCESS};
    vorlix_stream_decoder *d = reinterpret_cast<vorlix_stream_decoder *>(1);
    const vorlix_format bad{16, 16, 32, 1u << 10};
    EXPECT_EQ(vorlix_stream_decoder_new(&bad, 10, 0, &d), VORLIX_ERR_PARAMS);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(vorlix_stream_decoder_new(nullptr, 10, 0, &d), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_stream_decoder_new(&f, 10, 0, nullptr), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_stream_decoder_new(&f, UINT64_MAX / 2, 0, &d), VORLIX_ERR_ARGUMENT);
    ASSERT_EQ(vorlix_stream_decoder_new(&f, 1000, 0, &d), VORLIX_OK);
    DecoderPtr owner(d);
    uint8_t buf[64] = {};
    size_t used = 9, w = 9;
    EXPECT_EQ(vorlix_stream_decoder_feed(d, nullptr, 4, &used, buf, 64, &w), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(vorlix_stream_decoder_feed(d, buf, 4, &used, nullptr, 64, &w), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_stream_decoder_feed(d, buf, 4, nullptr, buf, 64, &w), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_stream_decoder_feed(nullptr, buf, 4, &used, buf, 64, &w), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_stream_decoder_end(d, buf, 64, nullptr), VORLIX_ERR_ARGUMENT);
    // A zero-block run of more than 64 blocks: damage, which stays.
    const uint8_t damaged[16] = {0x00, 0x00};
    EXPECT_EQ(vorlix_stream_decoder_feed(d, damaged, 16, &used, buf, 64, &w), VORLIX_ERR_DATA);
    EXPECT_EQ(vorlix_stream_decoder_feed(d, damaged, 16, &used, buf, 64, &w), VORLIX_ERR_DATA);
    EXPECT_EQ(vorlix_stream_decoder_end(d, buf, 64, &w), VORLIX_ERR_DATA);
    vorlix_stream_progress p{};
    EXPECT_EQ(vorlix_stream_decoder_progress(d, &p), VORLIX_OK);
    EXPECT_EQ(p.samples, 0u);
    EXPECT_EQ(p.bit, 0u);
    vorlix_index *ix = nullptr;
    EXPECT_EQ(vorlix_stream_decoder_index(d, &ix), VORLIX_ERR_ARGUMENT);  // none built
    EXPECT_EQ(ix, nullptr);
    // Every status has its own text.
    for (int32_t s : {VORLIX_NEED_INPUT, VORLIX_OUTPUT_FULL, VORLIX_ERR_INDEX, VORLIX_ERR_MISMATCH, VORLIX_ERR_LIMIT})
        EXPECT_STRNE(vorlix_strerror(s), vorlix_strerror(-12345)) << s;
}

// The counts the decoder reports while it goes.
TEST(ChunkedDecode, Progress) {
    const vorlix_format f{16, 16, 32, VORLIX_FMT_PREPROCESS};
    const size_t count = 5000;
    const Bytes samples = vconf::store(mixed_signal(f, count, 2), f);
    const Bytes stream = encode(samples, f);
    vorlix_stream_decoder *d = nullptr;
    ASSERT_EQ(vorlix_stream_decoder_new(&f, count, 0, &d), VORLIX_OK);
    DecoderPtr owner(d);
    Bytes out(samples.size());
    size_t used = 0, w = 0;
    // Half the stream; room for 1001 bytes (a sample split).
    EXPECT_EQ(vorlix_stream_decoder_feed(d, stream.data(), stream.size() / 2, &used, out.data(), 1001, &w),
              VORLIX_OUTPUT_FULL);
    EXPECT_EQ(w, 1001u);
    vorlix_stream_progress p{};
    vorlix_stream_decoder_progress(d, &p);
    EXPECT_EQ(p.samples, 500u);
    EXPECT_EQ(p.bytes_out, 1001u);
    EXPECT_EQ(p.bytes_in, used);
    size_t at = used, out_at = w;
    EXPECT_EQ(vorlix_stream_decoder_feed(d, stream.data() + at, stream.size() - at, &used, out.data() + out_at,
                                         out.size() - out_at, &w),
              VORLIX_OK);
    EXPECT_EQ(at + used, stream.size());
    EXPECT_EQ(out_at + w, out.size());
    EXPECT_EQ(out, samples);
}

// The encoder with little room when a batch of intervals is coded (the
// first samples a part of an interval, one interval, or all of them; a
// flush with little room too), then with all the room: the stream of
// vorlix_format_encode, and every sample taken.
TEST(ChunkedEncode, LittleRoomThenAll) {
    for (const vorlix_format &f : kFormats) {
        const size_t count = count_for(f, false);
        const Bytes samples = vconf::store(mixed_signal(f, count, 21), f);
        const Bytes stream = encode(samples, f);
        const size_t interval = static_cast<size_t>(per_interval(f)) * vconf::storage_of(f);
        for (const size_t first : {size_t{1}, interval, interval + 3, samples.size()})
            for (const size_t room : {size_t{1}, size_t{3}, size_t{100}})
                for (const bool flush : {false, true}) {
                    SCOPED_TRACE(name_of(f) + " first " + std::to_string(first) + " room " + std::to_string(room) +
                                 (flush ? " flush" : ""));
                    vorlix_stream_encoder *raw = nullptr;
                    ASSERT_EQ(vorlix_stream_encoder_new(&f, 0, &raw), VORLIX_OK);
                    EncoderPtr e(raw);
                    Bytes out(stream.size() + 64);
                    size_t at = 0, out_at = 0, used = 0, w = 0;
                    int32_t st = vorlix_stream_encoder_feed(e.get(), samples.data(), std::min(first, samples.size()),
                                                            &used, out.data(), room, &w);
                    at += used;
                    out_at += w;
                    ASSERT_TRUE(st == VORLIX_NEED_INPUT || st == VORLIX_OUTPUT_FULL) << st;
                    if (flush) {
                        ASSERT_TRUE(vorlix_stream_encoder_flush(e.get(), out.data() + out_at, room, &w) >= 0);
                        out_at += w;
                    }
                    do {
                        st = vorlix_stream_encoder_feed(e.get(), samples.data() + at, samples.size() - at, &used,
                                                        out.data() + out_at, out.size() - out_at, &w);
                        at += used;
                        out_at += w;
                    } while (st == VORLIX_OUTPUT_FULL);
                    ASSERT_EQ(st, VORLIX_NEED_INPUT);
                    EXPECT_EQ(at, samples.size());
                    EXPECT_EQ(vorlix_stream_encoder_end(e.get(), out.data() + out_at, out.size() - out_at, &w),
                              VORLIX_OK);
                    out_at += w;
                    EXPECT_EQ(out_at, stream.size());
                    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), out.begin()));
                }
    }
}

// A copy goes on as its original, wherever it is made: before any byte,
// with a cut block's first bytes in the window, with samples held for want
// of room, or after the whole stream. The original is taken to the end
// first, then the copy in other pieces: both give out the rest of the
// samples, end alike and build the same index, and with what came before
// they are the whole decode.
TEST(ChunkedClone, ADecoderCopyGoesOnAsItsOriginal) {
    for (const vorlix_format &f : kFormats)
        for (const bool until_end : {false, true}) {
            const size_t n = count_for(f, true);
            const Bytes samples = vconf::store(mixed_signal(f, n, 6), f);
            const Bytes stream = encode(samples, f);
            const uint64_t count = until_end ? VORLIX_UNTIL_END : n;
            const Chunked whole = chunked_decode(stream, f, count, Pieces(SIZE_MAX, 1), Pieces(SIZE_MAX, 1), 1);
            ASSERT_EQ(whole.status, VORLIX_OK);
            const struct {
                size_t head, room;  // bytes fed before the copy, room for their samples
            } cuts[] = {{0, 7}, {stream.size() / 3 + 1, 1 << 22}, {stream.size() / 3 + 1, 7}, {stream.size(), 1 << 22}};
            for (const auto &cut : cuts) {
                SCOPED_TRACE(name_of(f) + (until_end ? " to the end" : " with a count") + " copied after " +
                             std::to_string(cut.head) + " bytes, room " + std::to_string(cut.room));
                vorlix_stream_decoder *raw = nullptr;
                ASSERT_EQ(vorlix_stream_decoder_new(&f, count, 1, &raw), VORLIX_OK);
                DecoderPtr d(raw);
                Bytes first(cut.room);
                size_t used = 0, w = 0;
                const int32_t st = vorlix_stream_decoder_feed(d.get(), stream.data(), cut.head, &used, first.data(),
                                                              first.size(), &w);
                ASSERT_TRUE(st == VORLIX_NEED_INPUT || st == VORLIX_OUTPUT_FULL || st == VORLIX_OK) << st;
                first.resize(w);
                vorlix_stream_decoder *copied = nullptr;
                ASSERT_EQ(vorlix_stream_decoder_clone(d.get(), &copied), VORLIX_OK);
                DecoderPtr copy(copied);
                vorlix_stream_progress a{}, b{};
                vorlix_stream_decoder_progress(d.get(), &a);
                vorlix_stream_decoder_progress(copy.get(), &b);
                EXPECT_EQ(a.bytes_in, b.bytes_in);
                EXPECT_EQ(a.bytes_out, b.bytes_out);
                EXPECT_EQ(a.bit, b.bit);
                if (cut.room > 7 && cut.head < stream.size()) {
                    EXPECT_LT(a.bit, 8 * a.bytes_in);  // a cut block's bytes held
                }
                const Chunked original =
                    decode_rest(d.get(), stream, used, Pieces(SIZE_MAX, 1), Pieces(SIZE_MAX, 1), 1);
                const Chunked other = decode_rest(copy.get(), stream, used, Pieces(5, 7), Pieces(3, 8), 1);
                ASSERT_EQ(original.status, VORLIX_OK);
                EXPECT_EQ(other.status, VORLIX_OK);
                EXPECT_EQ(other.used, original.used);
                EXPECT_EQ(other.out, original.out);
                Bytes joined = first;
                joined.insert(joined.end(), original.out.begin(), original.out.end());
                EXPECT_EQ(joined, whole.out);
                ASSERT_TRUE(original.index && other.index);
                EXPECT_EQ(serialised(other.index.get()), serialised(whole.index.get()));
            }
        }
}

// A copy of a decoder that met damage keeps its error; of an encoder that
// met a sample out of range, too.
TEST(ChunkedClone, AnErrorIsCopiedWithTheRest) {
    const vorlix_format f{16, 16, 32, VORLIX_FMT_PREPROCESS};
    vorlix_stream_decoder *d = nullptr;
    ASSERT_EQ(vorlix_stream_decoder_new(&f, 1000, 0, &d), VORLIX_OK);
    DecoderPtr owner(d);
    const uint8_t damaged[16] = {};  // a zero-block run of more than 64 blocks
    uint8_t buf[64];
    size_t used = 0, w = 0;
    ASSERT_EQ(vorlix_stream_decoder_feed(d, damaged, sizeof damaged, &used, buf, sizeof buf, &w), VORLIX_ERR_DATA);
    vorlix_stream_decoder *c = nullptr;
    ASSERT_EQ(vorlix_stream_decoder_clone(d, &c), VORLIX_OK);
    DecoderPtr copy(c);
    EXPECT_EQ(vorlix_stream_decoder_feed(c, damaged, sizeof damaged, &used, buf, sizeof buf, &w), VORLIX_ERR_DATA);
    EXPECT_EQ(vorlix_stream_decoder_end(c, buf, sizeof buf, &w), VORLIX_ERR_DATA);

    const vorlix_format g{12, 16, 4, VORLIX_FMT_PREPROCESS};
    vorlix_stream_encoder *e = nullptr;
    ASSERT_EQ(vorlix_stream_encoder_new(&g, 0, &e), VORLIX_OK);
    EncoderPtr e_owner(e);
    Bytes samples = vconf::store(mixed_signal(g, 64, 1), g);
    samples[1] = 0x10;  // 4096 and more: outside 12 bits
    ASSERT_EQ(vorlix_stream_encoder_feed(e, samples.data(), samples.size(), &used, buf, sizeof buf, &w),
              VORLIX_ERR_RANGE);
    vorlix_stream_encoder *ec = nullptr;
    ASSERT_EQ(vorlix_stream_encoder_clone(e, &ec), VORLIX_OK);
    EncoderPtr e_copy(ec);
    EXPECT_EQ(vorlix_stream_encoder_end(ec, buf, sizeof buf, &w), VORLIX_ERR_RANGE);

    d = reinterpret_cast<vorlix_stream_decoder *>(1);
    EXPECT_EQ(vorlix_stream_decoder_clone(nullptr, &d), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(vorlix_stream_decoder_clone(owner.get(), nullptr), VORLIX_ERR_ARGUMENT);
    e = reinterpret_cast<vorlix_stream_encoder *>(1);
    EXPECT_EQ(vorlix_stream_encoder_clone(nullptr, &e), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(vorlix_stream_encoder_clone(e_owner.get(), nullptr), VORLIX_ERR_ARGUMENT);
}

// The encoder's copy, wherever it is made (inside a sample, with samples
// and stream bytes held), gives the same stream bytes as its original for
// the rest of the samples, and the same index.
TEST(ChunkedClone, AnEncoderCopyGoesOnAsItsOriginal) {
    for (const vorlix_format &f : kFormats) {
        const size_t n = count_for(f, true);
        const Bytes samples = vconf::store(mixed_signal(f, n, 7), f);
        const Bytes stream = encode(samples, f);
        for (const size_t head : {size_t{0}, samples.size() / 2 + 1, samples.size()}) {
            SCOPED_TRACE(name_of(f) + " copied after " + std::to_string(head) + " bytes of samples");
            vorlix_stream_encoder *raw = nullptr;
            ASSERT_EQ(vorlix_stream_encoder_new(&f, 1, &raw), VORLIX_OK);
            EncoderPtr e(raw);
            Bytes first(5);  // stream bytes stay held
            size_t used = 0, w = 0;
            const int32_t st =
                vorlix_stream_encoder_feed(e.get(), samples.data(), head, &used, first.data(), first.size(), &w);
            ASSERT_TRUE(st == VORLIX_NEED_INPUT || st == VORLIX_OUTPUT_FULL) << st;
            first.resize(w);
            vorlix_stream_encoder *copied = nullptr;
            ASSERT_EQ(vorlix_stream_encoder_clone(e.get(), &copied), VORLIX_OK);
            EncoderPtr copy(copied);
            const Chunked original = encode_rest(e.get(), samples, used, Pieces(SIZE_MAX, 1), Pieces(SIZE_MAX, 1), 1);
            const Chunked other = encode_rest(copy.get(), samples, used, Pieces(3, 5), Pieces(4, 6), 1, 2);
            ASSERT_EQ(original.status, VORLIX_OK);
            EXPECT_EQ(other.status, VORLIX_OK);
            EXPECT_EQ(other.out, original.out);
            Bytes joined = first;
            joined.insert(joined.end(), original.out.begin(), original.out.end());
            EXPECT_EQ(joined, stream);
            ASSERT_TRUE(original.index && other.index);
            EXPECT_EQ(serialised(other.index.get()), serialised(original.index.get()));
        }
    }
}

// Calls with no room (out NULL, as the API allows with out_size 0) take
// samples, give nothing and lose nothing: the stream comes out whole once
// there is room. (UndefinedBehaviorSanitizer saw a copy of no bytes to
// NULL here.)
TEST(ChunkedEncode, NoRoom) {
    for (const vorlix_format &f : kFormats) {
        SCOPED_TRACE(name_of(f));
        const Bytes samples = vconf::store(mixed_signal(f, count_for(f, true), 3), f);
        vorlix_stream_encoder *raw = nullptr;
        ASSERT_EQ(vorlix_stream_encoder_new(&f, 0, &raw), VORLIX_OK);
        EncoderPtr e(raw);
        size_t used = 0, w = 9;
        const int32_t fed = vorlix_stream_encoder_feed(e.get(), samples.data(), samples.size(), &used, nullptr, 0, &w);
        EXPECT_TRUE(fed == VORLIX_NEED_INPUT || fed == VORLIX_OUTPUT_FULL) << fed;
        EXPECT_EQ(w, 0u);
        EXPECT_GT(used, 0u);
        const int32_t flushed = vorlix_stream_encoder_flush(e.get(), nullptr, 0, &w);
        EXPECT_TRUE(flushed == VORLIX_OK || flushed == VORLIX_OUTPUT_FULL) << flushed;
        EXPECT_EQ(w, 0u);
        const Chunked rest = encode_rest(e.get(), samples, used, Pieces(SIZE_MAX, 1), Pieces(7, 2));
        EXPECT_EQ(rest.status, VORLIX_OK);
        EXPECT_EQ(rest.out, encode(samples, f));
    }
}

TEST(ChunkedEncode, EndsAndErrors) {
    const vorlix_format f{12, 16, 4, VORLIX_FMT_PREPROCESS};
    // No samples: an empty stream.
    EXPECT_EQ(chunked_encode({}, f, Pieces(1, 1), Pieces(1, 1)).out, Bytes{});
    // A sample outside 12 bits: VORLIX_ERR_RANGE, which stays.
    Bytes samples = vconf::store(mixed_signal(f, 3000, 1), f);
    samples[2 * 2500 + 1] = 0x10;
    const Chunked c = chunked_encode(samples, f, Pieces(100, 1), Pieces(100, 2));
    EXPECT_EQ(c.status, VORLIX_ERR_RANGE);
    vorlix_stream_encoder *e = nullptr;
    ASSERT_EQ(vorlix_stream_encoder_new(&f, 0, &e), VORLIX_OK);
    EncoderPtr owner(e);
    uint8_t out[64];
    size_t used = 0, w = 0, at = 0;
    int32_t s;
    do {
        s = vorlix_stream_encoder_feed(e, samples.data() + at, samples.size() - at, &used, out, sizeof out, &w);
        at += used;
    } while (s == VORLIX_OUTPUT_FULL || (s == VORLIX_NEED_INPUT && at < samples.size()));
    EXPECT_EQ(s, VORLIX_ERR_RANGE);
    EXPECT_EQ(vorlix_stream_encoder_end(e, out, sizeof out, &w), VORLIX_ERR_RANGE);
    // Samples that end inside a sample.
    vorlix_stream_encoder *odd = nullptr;
    ASSERT_EQ(vorlix_stream_encoder_new(&f, 0, &odd), VORLIX_OK);
    EncoderPtr odd_owner(odd);
    EXPECT_EQ(vorlix_stream_encoder_feed(odd, samples.data(), 3, &used, out, sizeof out, &w), VORLIX_NEED_INPUT);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(vorlix_stream_encoder_end(odd, out, sizeof out, &w), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_stream_encoder_new(nullptr, 0, &e), VORLIX_ERR_ARGUMENT);
    const vorlix_format bad{12, 12, 4, 0};
    EXPECT_EQ(vorlix_stream_encoder_new(&bad, 0, &e), VORLIX_ERR_PARAMS);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(vorlix_stream_encoder_flush(nullptr, out, sizeof out, &w), VORLIX_ERR_ARGUMENT);
}

}  // namespace
