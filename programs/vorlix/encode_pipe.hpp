// The encode pipeline of a standard stream: raw samples read and checked in
// pieces, coded on the caller's thread, and the stream written and decoded
// back against the samples on a third, in constant memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "chunked.hpp"
#include "files.hpp"
#include "indexed.hpp"
#include "options.hpp"
#include "pipeline.hpp"
#include "sample_files.hpp"
#include "vorlix.h"

namespace cli {

// Samples' bytes, or stream bytes, from one encode stage to the next.
constexpr size_t kEncodePiece = size_t{1} << 18;

// Raw samples in pieces as they are read, each put into the layout's byte
// order and checked (the first sample outside the range is named by its place
// in the whole input).
class RawReader {
  public:
    RawReader(Input &in, Buffer head, bool big_endian, const ValueLayout &layout)
        : in_(in), head_(std::move(head)), big_(big_endian), l_(layout) {}

    // The next piece into buf: whole samples, at least one; false at the end.
    bool next(Buffer &buf);

  private:
    Input &in_;
    Buffer head_;
    bool big_;
    ValueLayout l_;
    bool first_ = true;
    uint8_t carry_[4] = {};
    size_t carry_size_ = 0;
    uint64_t total_ = 0, samples_ = 0;
};

// Whole samples for the encoder: in a buffer of their own, or a view into
// input held whole; `wide`, the same samples in 4 bytes where they are
// stored in 3 (see EncodePipe).
struct Piece {
    Buffer own;
    const uint8_t *data = nullptr;
    size_t size = 0;
    Buffer wide;
};

// Samples to a stream through the chunked encoder, the stream written as it
// comes and decoded back by a chunked decoder: every sample must come back,
// and the decode without a count tells how many samples a decoder finds.
// Three stages, so that the checks cost no time beside the encoder: one
// thread reads and checks the samples, the caller's thread codes them, and a
// third writes the stream and decodes it back against them.
//
// Samples stored in 3 bytes are coded from 4-byte copies that the reading
// stage makes (the encoder takes those faster, and the stream is the same);
// the decode back is in the samples' own layout, against the bytes read.
// Not with an index, which would then name the 4-byte layout.
class EncodePipe {
  public:
    EncodePipe(const Standard &s, uint32_t stride, Output &out, std::string name);

    // Codes every piece that next(piece) gives (false: no more; it runs on
    // a thread of its own), and ends the stream.
    void run(const std::function<bool(Piece &)> &next);

    IndexPtr index() const;
    uint64_t samples() const { return samples_; }
    uint64_t decoded() const { return decoded_; }  // by a decode without a count
    uint64_t bytes() const { return bytes_; }

  private:
    // Stream bytes, or the samples they code, to the checker.
    struct Item {
        bool stream = false;
        Piece piece;
    };

    [[noreturn]] void fail() const;

    // ---- the caller's thread: the encoder ----

    void code(Piece piece);
    void end();
    void room();
    void send();

    // ---- the checker's thread: out, and decoded back ----

    void check();

    // Decoded samples against the ones fed; those past them are the fill.
    void compare(const uint8_t *d, uint64_t k);

    const Standard &s_;
    Output &out_;
    std::string name_;
    std::unique_ptr<vorlix_stream_encoder, EncoderFree> enc_;
    std::unique_ptr<vorlix_stream_decoder, DecoderFree> chk_;
    Channel<Piece> fed_{4};
    Channel<Item> coded_{8};
    vorlix_format coding_;        // the encoder's: s_.f, or its 4-byte layout
    bool widen_ = false;
    BufferPool pieces_, chunks_, wide_;
    Buffer chunk_;                // the encoder's stream bytes not yet sent
    size_t fill_ = 0;
    Drain drain_;                 // the checker's
    std::deque<Piece> pending_;   // samples fed and not yet decoded back
    size_t head_ = 0;             // bytes of the first compared
    uint64_t samples_ = 0, decoded_ = 0, bytes_ = 0;
};

}  // namespace cli
