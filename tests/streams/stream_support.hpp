// What the stream tests share: formats that cover the rules a chunk, a span
// or a thread can cut across, the buffer functions' results to compare with,
// and the chunked objects driven with pieces of random sizes.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format_signals.hpp"
#include "vorlix.h"

namespace vstream {

using vconf::Bytes;

// Every identifier width, with and without the preprocessor and padding,
// 3-byte and MSB storage, intervals from one block to 4096.
inline const vorlix_format kFormats[] = {
    {1, 8, 1, VORLIX_FMT_RESTRICTED},
    {3, 16, 2, VORLIX_FMT_PREPROCESS | VORLIX_FMT_RESTRICTED | VORLIX_FMT_PAD_RSI},
    {8, 8, 3, VORLIX_FMT_PREPROCESS | VORLIX_FMT_SIGNED},
    {12, 32, 1, VORLIX_FMT_PREPROCESS | VORLIX_FMT_PAD_RSI | VORLIX_FMT_MSB},
    {16, 16, 128, VORLIX_FMT_PREPROCESS | VORLIX_FMT_MSB},
    {16, 64, 7, 0},
    {24, 8, 64, VORLIX_FMT_PREPROCESS | VORLIX_FMT_3BYTE | VORLIX_FMT_MSB | VORLIX_FMT_PAD_RSI},
    {32, 64, 4096, VORLIX_FMT_PREPROCESS | VORLIX_FMT_SIGNED},
};

inline std::string name_of(const vorlix_format &f) {
    return "n " + std::to_string(f.bits_per_sample) + " J " + std::to_string(f.block_size) + " rsi " +
           std::to_string(f.rsi) + " flags " + std::to_string(f.flags);
}

inline uint64_t per_interval(const vorlix_format &f) { return uint64_t(f.block_size) * uint64_t(f.rsi); }

// Samples of every signal shape, end to end, so that one stream holds
// zero-block runs, every option and the mapper's ends.
inline vconf::Values mixed_signal(const vorlix_format &f, size_t count, uint32_t seed) {
    vconf::Values x;
    const size_t part = std::max<size_t>(1, count / 10);
    for (const vconf::FormatSignal &s : vconf::format_signals(f, part, seed)) x.insert(x.end(), s.x.begin(), s.x.end());
    x.resize(count, x.empty() ? 0 : x.back());
    return x;
}

inline Bytes encode(const Bytes &samples, const vorlix_format &f) {
    Bytes out(vorlix_format_encode_bound(samples.size(), &f));
    size_t w = 0;
    EXPECT_EQ(vorlix_format_encode(samples.data(), samples.size(), &f, out.data(), out.size(), &w), VORLIX_OK);
    out.resize(w);
    return out;
}

struct Decoded {
    int32_t status = -99;
    Bytes out;  // the samples written
};

inline Decoded buffer_decode(const Bytes &stream, const vorlix_format &f, size_t out_size) {
    Decoded d;
    d.out.resize(out_size);
    size_t w = 0;
    d.status = vorlix_format_decode(stream.data(), stream.size(), &f, d.out.data(), out_size, &w);
    d.out.resize(w);
    return d;
}

// Piece sizes: all of them 1, random up to a largest size, or everything
// (SIZE_MAX; room for 4 MiB of output).
class Pieces {
  public:
    Pieces(size_t largest, uint32_t seed) : largest_(largest), rng_(seed) {}
    size_t next() { return largest_ == SIZE_MAX ? SIZE_MAX : largest_ <= 1 ? 1 : 1 + rng_() % largest_; }
    size_t room() { return std::min(next(), size_t{1} << 22); }

  private:
    size_t largest_;
    std::mt19937_64 rng_;
};

struct Deleter {
    void operator()(vorlix_stream_decoder *d) const { vorlix_stream_decoder_free(d); }
    void operator()(vorlix_stream_encoder *e) const { vorlix_stream_encoder_free(e); }
    void operator()(vorlix_index *i) const { vorlix_index_free(i); }
};
using DecoderPtr = std::unique_ptr<vorlix_stream_decoder, Deleter>;
using EncoderPtr = std::unique_ptr<vorlix_stream_encoder, Deleter>;
using IndexPtr = std::unique_ptr<vorlix_index, Deleter>;

struct Chunked {
    int32_t status = -99;
    Bytes out;
    size_t used = 0;  // input bytes taken
    IndexPtr index;
    vorlix_stream_progress progress{};  // the decoder's at the end (counted from its first byte)
};

// Feeds the decoder the stream from byte `at` on, in pieces of in_pieces'
// sizes, with room for out_pieces' sizes at a time, and ends it: c.out holds
// the samples given out, c.used the bytes taken from `at` on.
inline Chunked decode_rest(vorlix_stream_decoder *d, const Bytes &stream, size_t at, Pieces in_pieces,
                           Pieces out_pieces, uint32_t stride = 0) {
    Chunked c;
    Bytes room;
    for (;;) {
        const size_t n = std::min(in_pieces.next(), stream.size() - at - c.used);
        room.assign(out_pieces.room(), 0);
        size_t used = 0, w = 0;
        c.status =
            vorlix_stream_decoder_feed(d, stream.data() + at + c.used, n, &used, room.data(), room.size(), &w);
        EXPECT_LE(used, n);
        EXPECT_LE(w, room.size());
        c.used += used;
        c.out.insert(c.out.end(), room.begin(), room.begin() + static_cast<long>(w));
        if (c.status == VORLIX_NEED_INPUT && at + c.used == stream.size()) break;
        if (c.status != VORLIX_NEED_INPUT && c.status != VORLIX_OUTPUT_FULL) break;
    }
    while (c.status == VORLIX_NEED_INPUT || c.status == VORLIX_OUTPUT_FULL) {
        room.assign(out_pieces.room(), 0);
        size_t w = 0;
        c.status = vorlix_stream_decoder_end(d, room.data(), room.size(), &w);
        c.out.insert(c.out.end(), room.begin(), room.begin() + static_cast<long>(w));
    }
    EXPECT_EQ(vorlix_stream_decoder_progress(d, &c.progress), VORLIX_OK);
    if (stride && c.status == VORLIX_OK) {
        vorlix_index *ix = nullptr;
        EXPECT_EQ(vorlix_stream_decoder_index(d, &ix), VORLIX_OK);
        c.index.reset(ix);
    }
    return c;
}

// The chunked decoder on the whole stream, as decode_rest.
inline Chunked chunked_decode(const Bytes &stream, const vorlix_format &f, uint64_t count, Pieces in_pieces,
                              Pieces out_pieces, uint32_t stride = 0) {
    vorlix_stream_decoder *raw = nullptr;
    EXPECT_EQ(vorlix_stream_decoder_new(&f, count, stride, &raw), VORLIX_OK);
    DecoderPtr d(raw);
    return decode_rest(d.get(), stream, 0, in_pieces, out_pieces, stride);
}

// Feeds the encoder the samples' bytes from `at` on, in pieces, flushed now
// and then when flush_every is not 0, and ends it: c.out holds the stream
// bytes given out, c.used the samples' bytes taken from `at` on.
inline Chunked encode_rest(vorlix_stream_encoder *e, const Bytes &samples, size_t at, Pieces in_pieces,
                           Pieces out_pieces, uint32_t stride = 0, size_t flush_every = 0) {
    Chunked c;
    Bytes room;
    size_t calls = 0;
    auto keep = [&](size_t w) { c.out.insert(c.out.end(), room.begin(), room.begin() + static_cast<long>(w)); };
    while (at + c.used < samples.size()) {
        const size_t n = std::min(in_pieces.next(), samples.size() - at - c.used);
        room.assign(out_pieces.room(), 0);
        size_t used = 0, w = 0;
        c.status =
            vorlix_stream_encoder_feed(e, samples.data() + at + c.used, n, &used, room.data(), room.size(), &w);
        c.used += used;
        keep(w);
        if (c.status != VORLIX_NEED_INPUT && c.status != VORLIX_OUTPUT_FULL) return c;
        if (flush_every && ++calls % flush_every == 0) {
            do {
                room.assign(out_pieces.room(), 0);
                c.status = vorlix_stream_encoder_flush(e, room.data(), room.size(), &w);
                keep(w);
            } while (c.status == VORLIX_OUTPUT_FULL);
            if (c.status != VORLIX_OK) return c;
        }
    }
    do {
        room.assign(out_pieces.room(), 0);
        size_t w = 0;
        c.status = vorlix_stream_encoder_end(e, room.data(), room.size(), &w);
        keep(w);
    } while (c.status == VORLIX_OUTPUT_FULL);
    if (stride && c.status == VORLIX_OK) {
        vorlix_index *ix = nullptr;
        EXPECT_EQ(vorlix_stream_encoder_index(e, &ix), VORLIX_OK);
        c.index.reset(ix);
    }
    return c;
}

// The chunked encoder on all the samples, as encode_rest.
inline Chunked chunked_encode(const Bytes &samples, const vorlix_format &f, Pieces in_pieces, Pieces out_pieces,
                              uint32_t stride = 0, size_t flush_every = 0) {
    vorlix_stream_encoder *raw = nullptr;
    EXPECT_EQ(vorlix_stream_encoder_new(&f, stride, &raw), VORLIX_OK);
    EncoderPtr e(raw);
    return encode_rest(e.get(), samples, 0, in_pieces, out_pieces, stride, flush_every);
}

inline Bytes serialised(const vorlix_index *ix) {
    Bytes b(vorlix_index_serialized_size(ix));
    size_t w = 0;
    EXPECT_EQ(vorlix_index_write(ix, b.data(), b.size(), &w), VORLIX_OK);
    EXPECT_EQ(w, b.size());
    return b;
}

inline IndexPtr read_index(const Bytes &b, int32_t expect = VORLIX_OK) {
    vorlix_index *ix = nullptr;
    EXPECT_EQ(vorlix_index_read(b.data(), b.size(), &ix), expect);
    return IndexPtr(ix);
}

}  // namespace vstream
