// Standard streams from and to any reference sample interval: the entries
// that chunked coding, an index of intervals and decoding on several threads
// build on, without reaching into the decoder's loop. Quiet core, no
// allocation; thread-safe on separate buffers.
//
// A stream is a sequence of reference sample intervals of rsi blocks of J
// samples. Each interval is independent: with the preprocessor it opens with
// a reference sample, and without it nothing carries over either (zero-block
// segments are counted from the interval's start). So a decode can start at
// the first bit of any interval, knowing only that bit offset; with
// VORLIX_FMT_PAD_RSI every interval starts on a byte.
//
// Decoding (decode_samples): from a StreamState, count samples, any number,
// into out. The state is where the decode stands between blocks; it starts
// as interval_start(bit) and comes back as the state after the last block
// read, so that a further call goes on from there:
//
//     StreamState st = interval_start(index[i]);       // bit offset of interval i
//     size_t got;
//     int32_t s = decode_samples(in, in_size, rules, st, out, per_interval * m, got);
//     // s == VORLIX_OK: m whole intervals decoded; st.bit is the first bit
//     // of interval i + m (padding included), st.block == 0.
//
//  - VORLIX_OK: count samples written. When count ends inside a block (or a
//    zero-block run) that block was read in full and st is past it: its
//    samples after the count are dropped. Ask for whole blocks (or whole
//    intervals) to go on without a gap.
//  - VORLIX_ERR_TRUNCATED: the bits ran out inside a block; the samples of
//    the blocks before it are written (written says how many) and st is at
//    the start of that block, so that the same call with more of the stream
//    (the same bytes first) goes on exactly. With whole (in ends the
//    stream), a last block cut short whose bits hold every sample up to
//    count gives them instead: VORLIX_OK, st at the end of in (model_step).
//  - VORLIX_ERR_DATA: a block holds a code that no encoder of the format
//    writes, or a padded interval's padding is not zero; samples before
//    that block written, st at its start.
// Bits are counted from the most significant bit of in[0]; nothing at or
// beyond in_size is read, nothing beyond count samples written. in may be a
// window of a larger stream as long as st.bit is counted from its first
// byte. rules come from make_rules (BlockSizes::AnyEven takes every even J
// from 2 to 64).
//
// Encoding (encode_samples): count samples from the start of an interval
// into one piece of stream, zero fill to the byte, with the bit offset
// within the piece of every interval's start and the piece's exact length in
// bits (before the fill). Pieces of whole intervals join into the stream of
// all their samples: each next piece goes at the previous piece's bit length
// (join_bits), rounded up to the byte with VORLIX_FMT_PAD_RSI; only the last
// piece may end inside an interval. Statuses as vorlix_format_encode.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/cpu.hpp"
#include "format/rules.hpp"

namespace vorlix::fmt {

struct StreamState {
    uint64_t bit = 0;           // the next block's first bit
    uint32_t block = 0;         // its index within its interval (0: an interval's first block)
    uint32_t prediction = 0;    // the decoder's own: the sample before (preprocessor; unused at block 0)
};

inline StreamState interval_start(uint64_t bit) { return StreamState{bit, 0, 0}; }

// Decodes count samples from st into out (count * r.storage bytes): statuses
// above, written the samples written. v: the instruction-set variant (the
// processor must run it); tests pass each in turn. whole: in holds the rest
// of the stream (false for a piece that more bytes may follow).
int32_t decode_samples(const uint8_t *in, size_t in_size, const Rules &r, StreamState &st, void *out, size_t count,
                       size_t &written, Isa v = active_isa(), bool whole = true);

struct Piece {
    size_t bytes = 0;  // of out, zero fill included
    uint64_t bits = 0;  // the stream's own bits
};

// Bits of the stream that come before a piece within its first byte: a
// piece that goes on where an earlier one ended at bit 8 m + bits starts
// with them (the top bits of byte) and writes its own bits after them, so
// that nothing needs to be shifted into place afterwards.
struct Lead {
    uint8_t byte = 0;   // its top `bits` bits; the rest are ignored
    uint32_t bits = 0;  // 0..7
};

// Encodes count samples of in (count * r.storage bytes) into out, at most
// capacity bytes. interval_bits, when not null, receives the bit offset of
// each interval's start: ceil(count / (J * rsi)) entries, the first 0 (or
// lead.bits). With a lead, out[0] begins with its bits, and piece.bits and
// the offsets count them. VORLIX_OK, VORLIX_ERR_RANGE or VORLIX_ERR_BUFFER
// (as vorlix_format_encode).
int32_t encode_samples(const void *in, size_t count, const Rules &r, uint8_t *out, size_t capacity, Piece &piece,
                       uint64_t *interval_bits = nullptr, Lead lead = {});

// The most bytes count samples can take (padding included); false when
// that is more than a size_t holds.
bool bound_bytes(size_t count, const Rules &r, size_t &bytes);

// Copies src_bits bits of src to dst from bit dst_bit on. The bits of dst
// before dst_bit are kept; the byte holding the last bit is zero-filled
// after it. dst has room for ceil((dst_bit + src_bits) / 8) bytes and does
// not overlap src.
void join_bits(uint8_t *dst, uint64_t dst_bit, const uint8_t *src, uint64_t src_bits);

}  // namespace vorlix::fmt
