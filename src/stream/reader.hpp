// Decoding exactly the bytes of samples asked for, in any pieces, from any
// reference sample interval: the layer that the chunked decoder, range
// decoding and decoding on several threads share over decode_samples.
//
// decode_samples reads whole blocks, and a zero-block run whole: asked for
// samples that end inside a run, it reads the run and drops the rest of it.
// A run never crosses the end of its 64-block segment or of its interval,
// so a decode that ends at such a point (a stop) loses nothing. The reader
// decodes straight into the caller's buffer up to the last stop that fits,
// and the samples from there to the next stop (at most one segment) into a
// buffer of its own, from which it gives them out in pieces of any size,
// down to one byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "format/stream.hpp"

namespace vorlix::stream {

using fmt::Rules;
using fmt::StreamState;

// A count of samples that a stream without a length decodes to its end.
inline constexpr uint64_t kUntilEnd = UINT64_MAX;

// The samples of one segment: the most a decode reads beyond what it is
// asked for.
inline constexpr uint32_t kHoldSamples = fmt::kSegmentBlocks * 64;

// The first stop after sample s (a block boundary), and the last stop in
// (s, limit], or s when there is none.
uint64_t next_stop(uint64_t s, const Rules &r);
uint64_t last_stop(uint64_t s, uint64_t limit, const Rules &r);

class Reader {
  public:
    // total: the samples of the stream (kUntilEnd when not known): the end,
    // where a decode may stop anywhere.
    explicit Reader(const Rules &r, uint64_t total = kUntilEnd) : r_(r), total_(total) {}

    // The decode begins at bit `bit` of the next source, the start of the
    // interval that holds sample `sample`.
    void start(uint64_t bit, uint64_t sample) {
        st = fmt::interval_start(bit);
        pos_ = sample;
        held_ = held_pos_ = 0;
        held_status_ = VORLIX_OK;
    }

    // Gives out up to room bytes of samples into out (null: the samples are
    // dropped), from the source in (in_size bytes, st.bit counted from its
    // first byte), decoding no sample at or beyond `stop` (a stop, or the
    // total). given receives the bytes given out. VORLIX_OK: room bytes given,
    // or nothing more to decode before stop. VORLIX_ERR_TRUNCATED: this
    // call's source ends inside a block, and every sample decoded before it
    // is given out; a call with more of the stream (st moved to the new
    // source) goes on exactly. (Held samples that the room cut off go out
    // in a later call, which reads the block after them from its own
    // source.) VORLIX_ERR_DATA: as decode_samples, once every sample before
    // the fault is given out; it holds whatever the source. With whole, a
    // source that ends inside the stream's last block gives the samples up
    // to the total when it holds all their bits (decode_samples); a decode
    // ends inside a block only at the total (elsewhere at stops), so a room
    // that ends inside that block never makes it the stream's last.
    int32_t take(const uint8_t *in, size_t in_size, uint8_t *out, size_t room, uint64_t stop, size_t &given);

    // Samples decoded (the position of st), and bytes decoded but not yet
    // given out.
    uint64_t decoded() const { return pos_; }
    size_t held() const { return held_ - held_pos_; }

    // With nothing held, decodes the next samples before stop into the hold
    // and gives none out: what a decoder with no room learns of what is left.
    // VORLIX_OK: samples are held (or none are left before stop); otherwise
    // the status of the decode, as take's.
    int32_t probe(const uint8_t *in, size_t in_size, uint64_t stop) {
        size_t given = 0;
        return give(in, in_size, nullptr, 0, stop, given, true);
    }
  private:
    // take, and probe when probing.
    int32_t give(const uint8_t *in, size_t in_size, uint8_t *out, size_t room, uint64_t stop, size_t &given,
                 bool probing);

  public:
    StreamState st;
    // Whether each source holds the rest of the stream (decode_samples'
    // whole): a chunked decoder's pieces do not, until its end.
    bool whole = true;

  private:
    Rules r_;
    uint64_t total_;
    uint64_t pos_ = 0;
    size_t held_ = 0, held_pos_ = 0;  // bytes of hold_
    int32_t held_status_ = VORLIX_OK;  // the fault the decode that filled hold_ met
    alignas(64) uint8_t hold_[kHoldSamples * 4];
};

}  // namespace vorlix::stream
