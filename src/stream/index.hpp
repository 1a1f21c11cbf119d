// The index of a stream's reference sample intervals: where every stride-th
// interval begins (a span of stride intervals from there), and a CRC-32C of
// the bytes that hold each span's bits. With it a decode starts at any span
// and checks what it reads: the bytes of every span it touches against the
// sum, and its end against the start of the next span, so that an index
// that does not belong to its stream gives an error, never a wrong sample.
// docs/streams.md describes the serialised form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/rules.hpp"
#include "stream/crc32c.hpp"
#include "vorlix.h"

namespace vorlix::stream {

using fmt::Rules;

struct Index {
    vorlix_format format{};
    Rules r{};
    uint64_t samples = 0;  // samples of the stream
    uint32_t stride = 1;   // intervals per span
    // Spans: starts[e] is the first bit of span e; starts.back() is where
    // the stream ends (stream_end), so entries() + 1 values.
    std::vector<uint64_t> starts{0};
    std::vector<uint32_t> sums;  // of each span's bytes (span_bytes)

    uint64_t per_interval() const { return uint64_t{r.J} * r.rsi; }
    uint64_t span_samples() const { return per_interval() * stride; }
    uint64_t entries() const { return sums.size(); }
    uint64_t end_bit() const { return starts.back(); }
    uint64_t stream_bytes() const { return (end_bit() + 7) / 8; }
    // The bytes that hold span e's bits: [first, last).
    uint64_t span_first(uint64_t e) const { return starts[e] / 8; }
    uint64_t span_last(uint64_t e) const { return (starts[e + 1] + 7) / 8; }
};

// Where a stream ends, as an index records it: the bit after its last block
// (bit), rounded up to the byte with VORLIX_FMT_PAD_RSI (where a decoder
// that has read a whole last interval stands).
inline uint64_t stream_end(uint64_t bit, const Rules &r) { return r.pad_rsi ? (bit + 7) / 8 * 8 : bit; }

// Spans per stream: the intervals of `samples` samples grouped by stride.
uint64_t spans_of(uint64_t samples, const Rules &r, uint32_t stride);

// The stride that VORLIX_INDEX_AUTO stands for: spans of at least 65536
// samples.
uint32_t auto_stride(const Rules &r);

// A span's sum: the CRC-32C of its first bit (8 bytes, little-endian) and
// then of its bytes. The first bit is in the sum since the code resyncs:
// bytes that are right, read from a start moved within them, can decode to
// wrong samples that end where the next span begins.
uint32_t span_seed(uint64_t start_bit);  // the running state after the first bit
inline uint32_t span_sum(uint64_t start_bit, const uint8_t *p, size_t n) {
    return crc_finish(crc_add(span_seed(start_bit), p, n));
}

// The sums of a stream's spans as its bytes go by, in order: the chunked
// encoder and decoder build an index with it. mark() declares where the next
// span begins; add() hands on bytes of the stream, each once and in order,
// and never a byte beyond ceil(bit / 8) of a span start not yet marked
// (those bytes may be shared with the span before).
class SpanSums {
  public:
    void mark(uint64_t bit);
    void add(const uint8_t *p, size_t n);
    // The stream ends at end_bit (stream_end), all bytes to ceil(end_bit /
    // 8) added.
    void finish(uint64_t end_bit);
    uint64_t fed() const { return fed_; }
    std::vector<uint64_t> starts{0};
    std::vector<uint32_t> sums;

  private:
    void settle();
    uint64_t fed_ = 0;  // bytes added
    uint8_t last_ = 0;  // the byte added last (a span shares it with the next)
    uint32_t state_ = span_seed(0);
};

// The serialised form.
size_t serial_size(const Index &ix);
void serialise(const Index &ix, uint8_t *out);
// VORLIX_OK, or VORLIX_ERR_INDEX for anything that is not a whole,
// consistent index of version 1.
int32_t parse(const uint8_t *in, size_t size, Index &ix);

// Decodes samples [first, first + count) of the indexed stream into out
// (null: decoded and checked only), reading only the spans they touch. in
// holds the stream's bytes from byte in_offset on. VORLIX_OK;
// VORLIX_ERR_LENGTH (the range passes the stream's end);
// VORLIX_ERR_ARGUMENT (in_offset after the first byte the range needs);
// VORLIX_ERR_TRUNCATED (in ends before the last byte it needs);
// VORLIX_ERR_MISMATCH (a span's bytes or its end disagree with the index).
int32_t decode_range(const Index &ix, const uint8_t *in, size_t in_size, uint64_t in_offset, uint64_t first,
                     uint64_t count, uint8_t *out);

// Whether two formats are the same stream format.
bool same_format(const vorlix_format &a, const vorlix_format &b);

// The index to decode by for a caller's format: ix itself, or (the same
// stream read into another memory layout: byte order, 3-byte storage) a copy
// of it in copy with the caller's layout; nullptr when the stream's format
// differs. The layout flags never change a stream's bits, so an index made
// where samples are stored one way serves a reader that stores them another.
const Index *for_layout(const Index &ix, const vorlix_format &fmt, Index &copy);

// The index of a stream from one pass of the chunked decoder, its samples
// dropped (stream/chunked.cpp): vorlix_index_build, its arguments checked.
int32_t index_by_decoding(const uint8_t *in, size_t in_size, const vorlix_format *fmt, uint64_t count,
                          uint32_t index_stride, vorlix_index **index);

}  // namespace vorlix::stream

struct vorlix_index {
    vorlix::stream::Index ix;
};
