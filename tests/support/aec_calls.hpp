// libaec's interface as its callers drive it, for the tests and the fuzz
// target of our libaec.so.0 (aec/), which link it directly: the buffer calls
// into buffers of exactly the sizes given, and the streaming calls in pieces
// of the sizes a caller picks, each call's bookkeeping checked (next_in,
// avail_in and total_in move together, and the same for out).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "aec_interface.h"

namespace aeccalls {

using Bytes = std::vector<uint8_t>;

struct Config {
    unsigned n, J, rsi, flags;
};

inline size_t storage(const Config &c) {
    return c.n <= 8 ? 1 : c.n <= 16 ? 2 : c.n <= 24 && (c.flags & AEC_DATA_3BYTE) ? 3 : 4;
}

// Room for the stream of any samples of these bytes: whole blocks (the
// last one filled out to J samples), each at most an identifier and J
// samples of n bits, and the padding of each interval.
inline size_t stream_room(const Config &c, size_t bytes) {
    const size_t J = c.J ? c.J : 1, blocks = (bytes / storage(c) + J - 1) / J;
    return (blocks * (5 + J * c.n) + (blocks / (c.rsi ? c.rsi : 1) + 1) * 7) / 8 + 8;
}

inline aec_stream stream_for(const Config &c) {
    aec_stream s{};
    s.bits_per_sample = c.n;
    s.block_size = c.J;
    s.rsi = c.rsi;
    s.flags = c.flags;
    return s;
}

struct Result {
    int rc = 99;   // the last call's status (init's when it fails)
    int end = 99;  // the end's (streaming), 99 when not reached
    Bytes out;     // the bytes given out
    size_t total_in = 0, total_out = 0;
    bool book = true;      // every call's fields moved together
    bool untouched = true;  // no byte of the room written beyond total_out
    bool stalled = false;  // a streaming call with input and room took and gave nothing
};

// One buffer call on in, into exactly room bytes.
inline Result buffer_call(const Config &c, const Bytes &data, size_t room, bool decode) {
    Result r;
    const Bytes in(data);
    r.out.assign(room, 0xA5);
    aec_stream s = stream_for(c);
    s.next_in = in.empty() ? nullptr : in.data();
    s.avail_in = in.size();
    s.next_out = room ? r.out.data() : nullptr;
    s.avail_out = room;
    r.rc = decode ? aec_buffer_decode(&s) : aec_buffer_encode(&s);
    r.total_in = s.total_in;
    r.total_out = s.total_out;
    r.book = s.avail_in == in.size() - s.total_in && s.avail_out == room - s.total_out &&
             (!room || s.next_out == r.out.data() + s.total_out) &&
             (in.empty() || s.next_in == in.data() + s.total_in);
    r.untouched = std::all_of(r.out.begin() + static_cast<long>(std::min(s.total_out, room)), r.out.end(),
                              [](uint8_t b) { return b == 0xA5; });
    r.out.resize(std::min(s.total_out, room));
    return r;
}

inline Result buffer_decode(const Config &c, const Bytes &stream, size_t room) {
    return buffer_call(c, stream, room, true);
}

inline Result buffer_encode(const Config &c, const Bytes &samples, size_t room) {
    return buffer_call(c, samples, room, false);
}

// The size of the next piece of input or room (0 makes a call with none).
using Split = std::function<size_t()>;

namespace detail {

// One streaming call: avail_in the bytes not yet taken, at most in_piece of
// them; avail_out the room left, at most out_piece.
struct Call {
    int rc;
    size_t give, room, took, gave;
};

inline Call call(Result &r, aec_stream &s, bool decode, const Bytes &in, size_t in_piece, size_t out_piece,
                 int flush) {
    const size_t done_in = s.total_in, done_out = s.total_out;
    Call c{};
    c.give = std::min(in.size() - done_in, in_piece);
    c.room = std::min(r.out.size() - done_out, out_piece);
    s.next_in = c.give ? in.data() + done_in : nullptr;
    s.avail_in = c.give;
    s.next_out = c.room ? r.out.data() + done_out : nullptr;
    s.avail_out = c.room;
    c.rc = decode ? aec_decode(&s, flush) : aec_encode(&s, flush);
    c.took = c.give - s.avail_in;
    c.gave = c.room - s.avail_out;
    if (s.avail_in > c.give || s.avail_out > c.room || s.total_in != done_in + c.took ||
        s.total_out != done_out + c.gave || (c.give && s.next_in != in.data() + done_in + c.took) ||
        (c.room && s.next_out != r.out.data() + done_out + c.gave))
        r.book = false;
    return c;
}

inline void finish(Result &r, const aec_stream &s) {
    r.total_in = s.total_in;
    r.total_out = s.total_out;
    r.untouched = std::all_of(r.out.begin() + static_cast<long>(std::min(s.total_out, r.out.size())), r.out.end(),
                              [](uint8_t b) { return b == 0xA5; });
    r.out.resize(std::min(s.total_out, r.out.size()));
}

// Pieces of input and room from two splits. A caller that never offers
// input and room together gets nowhere (input offered without room stays
// with it); after a few calls in a row that moved nothing, the next offers
// at least a byte of each, and a call that moves nothing then has stalled.
class Pieces {
  public:
    Pieces(const Split &in, const Split &out) : in_(in), out_(out) {}
    void next(size_t &in, size_t &out) {
        in = in_();
        out = out_();
        if (idle_ >= 4) {
            in = std::max<size_t>(in, 1);
            out = std::max<size_t>(out, 1);
        }
    }
    // After a call: whether it moved anything; true when it had to.
    bool moved(const Call &c) {
        const bool had_to = idle_ >= 4;
        idle_ = c.took || c.gave ? 0 : idle_ + 1;
        return !had_to || c.took || c.gave || !c.give || !c.room;
    }

  private:
    const Split &in_, &out_;
    int idle_ = 0;
};

}  // namespace detail

// Decodes the stream in pieces into at most room bytes in all, as a caller
// with a buffer of that size does: while there is input and room; then one
// call with all that is left of the one or the other; then the end. The
// flush (which a decoder ignores) alternates.
inline Result stream_decode(const Config &c, const Bytes &stream, size_t room, const Split &in_split,
                            const Split &out_split) {
    Result r;
    aec_stream s = stream_for(c);
    r.rc = aec_decode_init(&s);
    if (r.rc != AEC_OK) return r;
    const Bytes in(stream);
    r.out.assign(room, 0xA5);
    detail::Pieces pieces(in_split, out_split);
    for (size_t calls = 0;; ++calls) {
        const bool input_left = s.total_in < in.size(), room_left = s.total_out < room;
        if (!input_left || !room_left) {
            r.rc = detail::call(r, s, true, in, SIZE_MAX, SIZE_MAX, AEC_FLUSH).rc;
            break;
        }
        size_t give = 0, out = 0;
        pieces.next(give, out);
        const detail::Call k = detail::call(r, s, true, in, give, out, calls % 2 ? AEC_FLUSH : AEC_NO_FLUSH);
        r.rc = k.rc;
        if (r.rc != AEC_OK) break;
        if (!pieces.moved(k) || (k.give && k.room && !k.took && !k.gave)) {
            r.stalled = true;
            break;
        }
    }
    detail::finish(r, s);
    r.end = aec_decode_end(&s);
    return r;
}

// Encodes the samples in pieces (each at least one sample: the encoder
// takes whole ones, and a partial one is offered again with the next piece)
// into at most room bytes, with AEC_FLUSH from the call that offers the
// last sample on, until a flush with room gives nothing more; then the end.
inline Result stream_encode(const Config &c, const Bytes &samples, size_t room, const Split &in_split,
                            const Split &out_split) {
    Result r;
    aec_stream s = stream_for(c);
    r.rc = aec_encode_init(&s);
    if (r.rc != AEC_OK) return r;
    const Bytes in(samples);
    const size_t S = storage(c);
    r.out.assign(room, 0xA5);
    detail::Pieces pieces(in_split, out_split);
    while (s.total_out < room) {
        size_t piece = 0, out = 0;
        pieces.next(piece, out);
        piece = std::max(piece, S);
        const bool last = in.size() - s.total_in <= piece;
        const detail::Call k = detail::call(r, s, false, in, piece, out, last ? AEC_FLUSH : AEC_NO_FLUSH);
        r.rc = k.rc;
        if (r.rc != AEC_OK) break;
        if (last && k.room && !k.gave) break;  // the stream is out
        if (!pieces.moved(k) || (k.room && !k.took && !k.gave)) {
            r.stalled = true;
            break;
        }
    }
    detail::finish(r, s);
    r.end = aec_encode_end(&s);
    return r;
}

}  // namespace aeccalls
