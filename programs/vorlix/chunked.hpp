// The library's chunked decoder and encoder as the tool drives them: their
// owners, decoded samples handed on whole, and a decode of a whole stream
// fed by a reader, in constant memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "pipeline.hpp"
#include "vorlix.h"

namespace cli {

struct DecoderFree {
    void operator()(vorlix_stream_decoder *d) const { vorlix_stream_decoder_free(d); }
};
struct EncoderFree {
    void operator()(vorlix_stream_encoder *e) const { vorlix_stream_encoder_free(e); }
};

// Decoded samples in whole ones: a piece of output may end inside a sample.
class Drain {
  public:
    explicit Drain(uint32_t storage) : storage_(storage), buf_(kPiece / storage * storage) {}
    uint8_t *room() { return buf_.data() + fill_; }
    size_t space() const { return buf_.size() - fill_; }
    // n bytes written into room(); whole samples go to take(data, samples).
    template <class Take>
    void wrote(size_t n, Take &&take) {
        fill_ += n;
        const size_t whole = fill_ / storage_ * storage_;
        if (whole) take(buf_.data(), whole / storage_);
        std::memmove(buf_.data(), buf_.data() + whole, fill_ - whole);
        fill_ -= whole;
    }

  private:
    uint32_t storage_;
    Buffer buf_;
    size_t fill_ = 0;
};

struct ChunkedResult {
    int32_t status = VORLIX_OK;
    uint64_t decoded = 0;  // samples given out
    vorlix_stream_progress progress{};
    // Whether every bit read from progress.bit on is zero: the decode ended
    // in zero fill, not in bytes that follow the samples it gave.
    bool rest_zero = true;
};

// The bit after the last set bit of p[0, n) (bits most significant first),
// counted from the bit `base`; 0 when every bit is zero.
inline uint64_t end_of_ones(const uint8_t *p, size_t n, uint64_t base) {
    for (size_t i = n; i-- > 0;)
        if (p[i]) return base + 8 * (i + 1) - static_cast<uint64_t>(__builtin_ctz(p[i]));
    return 0;
}

// Feeds read(buf, n) through a chunked decoder of `count` samples (or to the
// end), handing every sample to take(data, samples) as it comes.
template <class Read, class Take>
ChunkedResult decode_chunked(const Standard &s, uint64_t count, Read &&read, Take &&take) {
    vorlix_stream_decoder *made = nullptr;
    if (const int32_t st = vorlix_stream_decoder_new(&s.f, count, 0, &made); st != VORLIX_OK)
        input_error(std::string("cannot decode: ") + vorlix_strerror(st));
    std::unique_ptr<vorlix_stream_decoder, DecoderFree> dec(made);
    Drain drain(s.layout.storage);
    std::vector<uint8_t> in(kPiece);
    ChunkedResult r;
    auto given = [&](const uint8_t *data, uint64_t n) {
        r.decoded += n;
        take(data, n);
    };
    int32_t st = VORLIX_NEED_INPUT;
    uint64_t read_bits = 0, ones_end = 0;
    while (st == VORLIX_NEED_INPUT) {
        const size_t n = read(in.data(), in.size());
        if (const uint64_t e = end_of_ones(in.data(), n, read_bits)) ones_end = e;
        read_bits += 8 * static_cast<uint64_t>(n);
        if (n == 0) {
            do {
                size_t w = 0;
                st = vorlix_stream_decoder_end(dec.get(), drain.room(), drain.space(), &w);
                drain.wrote(w, given);
            } while (st == VORLIX_OUTPUT_FULL);
            break;
        }
        for (size_t pos = 0;;) {
            size_t used = 0, w = 0;
            st = vorlix_stream_decoder_feed(dec.get(), in.data() + pos, n - pos, &used, drain.room(), drain.space(), &w);
            pos += used;
            drain.wrote(w, given);
            if (st != VORLIX_OUTPUT_FULL) break;
        }
    }
    r.status = st;
    vorlix_stream_decoder_progress(dec.get(), &r.progress);
    r.rest_zero = ones_end <= r.progress.bit;
    return r;
}

}  // namespace cli
