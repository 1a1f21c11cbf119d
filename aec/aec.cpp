// libaec's interface on Vorlix's core, linked into this library (nothing of
// the core is exported).
//
// One aec_stream names one CCSDS 121.0-B stream: bits_per_sample, block_size,
// rsi and the flags, whose low six bits are the core's vorlix_format flags.
// The buffer calls code straight between the caller's buffers with the
// core's internal entries; the streaming calls sit on the core's chunked
// decoder and encoder, made through internal entries too. Both take every
// even block size from 2 to 64, so that streaming calls in any pieces give
// the bytes of a buffer call in every configuration.
//
// Where callers see memory, this library keeps libaec's conventions, on
// which ecCodes' values depend:
//  - signed samples decoded with the preprocessor are sign-extended in their
//    storage unit, without it they are the bare n-bit field;
//  - signed samples to encode may come either way;
//  - the restricted flag means nothing above 8 bits; flag bits above
//    AEC_NOT_ENFORCE mean nothing at all (a GRIB2 options mask may hold
//    them);
//  - the decoder takes every even block size up to 64 without
//    AEC_NOT_ENFORCE (libsz decodes its block sizes so); the encoder only
//    with it.
// Where libaec hands out a cut stream as data, this library says
// AEC_DATA_ERROR. docs/aec.md gives the experiments and the differences.
#include "aec_interface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "format/rules.hpp"
#include "format/stream.hpp"
#include "stream/chunked.hpp"
#include "stream/reader.hpp"
#include "vorlix.h"

static_assert(sizeof(void *) != 8 || sizeof(aec_stream) == 72, "struct aec_stream is libaec's layout");

namespace {

using vorlix::fmt::Rules;

constexpr unsigned kKnownFlags = AEC_DATA_SIGNED | AEC_DATA_3BYTE | AEC_DATA_MSB | AEC_DATA_PREPROCESS |
                                 AEC_RESTRICTED | AEC_PAD_RSI;

enum class Side { Decode, Encode };

// The stream an aec_stream names, in the core's terms.
struct Format {
    vorlix_format fmt;
    Rules rules;
    bool field_layout;    // signed without the preprocessor: samples are bare n-bit fields
    bool normalise;       // encode: signed samples may come as n-bit fields, to be sign-extended
};

bool make_format(const aec_stream *s, Side side, Format &f) {
    const unsigned n = s->bits_per_sample, j = s->block_size, rsi = s->rsi;
    if (n < 1 || n > 32 || rsi < 1 || rsi > vorlix::fmt::kMaxRsi) return false;
    const bool standard_block = j == 8 || j == 16 || j == 32 || j == 64;
    // Other even sizes are HDF5's szip block sizes.
    if (!standard_block && !(j >= 2 && j <= 64 && j % 2 == 0 &&
                             (side == Side::Decode || (s->flags & AEC_NOT_ENFORCE))))
        return false;
    unsigned flags = s->flags & kKnownFlags;
    if (flags & AEC_RESTRICTED) {
        if (n > 8) flags &= ~unsigned{AEC_RESTRICTED};
        else if (n > 4) return false;
    }
    f.fmt = vorlix_format{int32_t(n), int32_t(j), int32_t(rsi), flags};
    if (!vorlix::fmt::make_rules(f.fmt, f.rules, vorlix::fmt::BlockSizes::AnyEven)) return false;
    const bool narrow = f.rules.is_signed && n < 8 * f.rules.storage;
    f.field_layout = narrow && side == Side::Decode && !f.rules.preprocess;
    f.normalise = narrow && side == Side::Encode;
    return true;
}

// Decoded signed samples without the preprocessor: the core writes them
// sign-extended; libaec's callers get the n-bit field. first: the position
// of bytes[0] in the sample stream (a piece may start inside a sample).
void to_field_layout(const Rules &r, uint8_t *bytes, size_t len, uint64_t first) {
    const uint64_t mask = r.mask;
    for (size_t i = 0; i < len; ++i) {
        const uint32_t b = static_cast<uint32_t>((first + i) % r.storage);
        const uint32_t shift = 8 * (r.msb ? r.storage - 1 - b : b);
        bytes[i] &= static_cast<uint8_t>(mask >> shift);
    }
}

// Signed samples to encode, in place: an n-bit field (bits above n clear)
// becomes its sign extension; sign-extended samples stay. Anything else
// stays too, and the encoder refuses it.
void sign_extend_fields(const Rules &r, uint8_t *samples, size_t count) {
    Rules as_unsigned = r;
    as_unsigned.is_signed = false;
    for (size_t i = 0; i < count; ++i) {
        uint8_t *p = samples + i * r.storage;
        const uint64_t u = static_cast<uint64_t>(vorlix::fmt::load_sample(p, as_unsigned));
        if ((u & ~r.mask) == 0) vorlix::fmt::store_sample(p, vorlix::fmt::sign_extend(u, r.n), r);
    }
}

int decode_status(int32_t status) {
    switch (status) {
    case VORLIX_OK:
    case VORLIX_NEED_INPUT:
    case VORLIX_OUTPUT_FULL: return AEC_OK;
    case VORLIX_ERR_NOMEM: return AEC_MEM_ERROR;
    default: return AEC_DATA_ERROR;  // cut short, a code no encoder writes, a block past the window
    }
}

int encode_status(int32_t status) {
    switch (status) {
    case VORLIX_OK:
    case VORLIX_NEED_INPUT:
    case VORLIX_OUTPUT_FULL: return AEC_OK;
    case VORLIX_ERR_BUFFER: return AEC_STREAM_ERROR;
    case VORLIX_ERR_NOMEM: return AEC_MEM_ERROR;
    default: return AEC_DATA_ERROR;  // a sample outside the n-bit range
    }
}

bool plausible(const void *p, size_t len) { return p || len == 0; }

void took(aec_stream *s, size_t in, size_t out) {
    s->next_in += in;
    s->avail_in -= in;
    s->total_in += in;
    s->next_out += out;
    s->avail_out -= out;
    s->total_out += out;
}

constexpr uint32_t kMagic = 0x56414543;  // "VAEC"
constexpr size_t kCarrySamples = 4096;   // signed fields sign-extended per piece

}  // namespace

// What a streaming call keeps between calls.
struct internal_state {
    uint32_t magic = kMagic;
    Side side;
    Format f;
    vorlix_stream_decoder *decoder = nullptr;
    vorlix_stream_encoder *encoder = nullptr;
    int sticky = AEC_OK;
    bool waiting = false;   // decoder: the last call took every byte and had room left
    bool ended = false;     // encoder: the stream is out (flushed)
    // encoder: sign-extended samples taken from the caller, not yet taken by the encoder
    std::unique_ptr<uint8_t[]> carry;
    size_t carry_pos = 0, carry_len = 0;

    internal_state(Side s, const Format &fm) : side(s), f(fm) {}
    ~internal_state() {
        vorlix_stream_decoder_free(decoder);
        vorlix_stream_encoder_free(encoder);
    }
};

namespace {

internal_state *state_of(aec_stream *s, Side side) {
    if (!s || !s->state || s->state->magic != kMagic || s->state->side != side) return nullptr;
    return s->state;
}

int init(aec_stream *s, Side side) {
    if (!s) return AEC_STREAM_ERROR;
    s->state = nullptr;
    Format f;
    if (!make_format(s, side, f)) return AEC_CONF_ERROR;
    std::unique_ptr<internal_state> st(new (std::nothrow) internal_state(side, f));
    if (!st) return AEC_MEM_ERROR;
    int32_t status;
    if (side == Side::Decode) {
        status = vorlix::stream::decoder_new_any_block(&f.fmt, &st->decoder);
    } else {
        status = vorlix::stream::encoder_new_any_block(&f.fmt, &st->encoder);
        if (status == VORLIX_OK && f.normalise) {
            st->carry.reset(new (std::nothrow) uint8_t[kCarrySamples * f.rules.storage]);
            if (!st->carry) status = VORLIX_ERR_NOMEM;
        }
    }
    if (status != VORLIX_OK) return status == VORLIX_ERR_NOMEM ? AEC_MEM_ERROR : AEC_CONF_ERROR;
    s->total_in = s->total_out = 0;
    s->state = st.release();
    return AEC_OK;
}

int finish(aec_stream *s, Side side) {
    internal_state *st = state_of(s, side);
    if (!st) return AEC_STREAM_ERROR;
    int status = AEC_OK;
    // A decoder left waiting for more input: the stream was cut unless only
    // zero fill is left. Every sample was out, so it needs no room.
    if (side == Side::Decode && st->waiting && st->sticky == AEC_OK) {
        size_t written = 0;
        if (vorlix_stream_decoder_end(st->decoder, nullptr, 0, &written) != VORLIX_OK) status = AEC_DATA_ERROR;
    }
    delete st;
    s->state = nullptr;
    return status;
}

// Feeds the encoder from the caller's samples (whole ones only: a partial
// sample stays in avail_in, as with libaec), through the carry when signed
// fields are to be sign-extended. Returns the core's status.
int32_t feed_encoder(aec_stream *s, internal_state *st) {
    const uint32_t S = st->f.rules.storage;
    for (;;) {
        size_t used = 0, written = 0;
        int32_t status;
        if (st->carry) {
            if (st->carry_pos == st->carry_len) {
                const size_t count = std::min(s->avail_in / S, kCarrySamples);
                if (count == 0) return VORLIX_NEED_INPUT;
                std::memcpy(st->carry.get(), s->next_in, count * S);
                sign_extend_fields(st->f.rules, st->carry.get(), count);
                took(s, count * S, 0);
                st->carry_pos = 0;
                st->carry_len = count * S;
            }
            status = vorlix_stream_encoder_feed(st->encoder, st->carry.get() + st->carry_pos,
                                                st->carry_len - st->carry_pos, &used, s->next_out, s->avail_out,
                                                &written);
            st->carry_pos += used;
            took(s, 0, written);
        } else {
            status = vorlix_stream_encoder_feed(st->encoder, s->next_in, s->avail_in / S * S, &used, s->next_out,
                                                s->avail_out, &written);
            took(s, used, written);
        }
        if (status != VORLIX_NEED_INPUT || !st->carry) return status;
    }
}

}  // namespace

extern "C" {

int aec_decode_init(aec_stream *strm) { return init(strm, Side::Decode); }
int aec_encode_init(aec_stream *strm) { return init(strm, Side::Encode); }
int aec_decode_end(aec_stream *strm) { return finish(strm, Side::Decode); }
int aec_encode_end(aec_stream *strm) { return finish(strm, Side::Encode); }

// The flush means nothing to a decoder, as with libaec (whose callers may
// pass it on every call): a cut stream shows at aec_decode_end.
int aec_decode(aec_stream *strm, int) {
    internal_state *st = state_of(strm, Side::Decode);
    if (!st) return AEC_STREAM_ERROR;
    if (st->sticky != AEC_OK) return st->sticky;
    if (!plausible(strm->next_in, strm->avail_in) || !plausible(strm->next_out, strm->avail_out))
        return AEC_STREAM_ERROR;
    size_t used = 0, written = 0;
    const uint64_t at = strm->total_out;
    const int32_t status = vorlix_stream_decoder_feed(st->decoder, strm->next_in, strm->avail_in, &used,
                                                      strm->next_out, strm->avail_out, &written);
    if (st->f.field_layout) to_field_layout(st->f.rules, strm->next_out, written, at);
    took(strm, used, written);
    st->waiting = status == VORLIX_NEED_INPUT && strm->avail_out > 0;
    const int rc = decode_status(status);
    if (rc != AEC_OK) st->sticky = rc;
    return rc;
}

int aec_encode(aec_stream *strm, int flush) {
    internal_state *st = state_of(strm, Side::Encode);
    if (!st) return AEC_STREAM_ERROR;
    if (st->sticky != AEC_OK) return st->sticky;
    if (!plausible(strm->next_in, strm->avail_in) || !plausible(strm->next_out, strm->avail_out))
        return AEC_STREAM_ERROR;
    const uint32_t S = st->f.rules.storage;
    if (st->ended) return strm->avail_in >= S ? AEC_STREAM_ERROR : AEC_OK;  // nothing goes after a flush
    int32_t status = feed_encoder(strm, st);
    if (status == VORLIX_NEED_INPUT && flush != AEC_FLUSH) {
        // Every whole interval goes out now, as libaec gives it: callers
        // such as the aec tool flush only once, into one buffer's room.
        size_t written = 0;
        const int32_t s = vorlix_stream_encoder_flush(st->encoder, strm->next_out, strm->avail_out, &written);
        took(strm, 0, written);
        if (s != VORLIX_OK && s != VORLIX_OUTPUT_FULL) status = s;
    }
    if (flush == AEC_FLUSH && status == VORLIX_NEED_INPUT) {
        size_t written = 0;
        status = vorlix_stream_encoder_end(st->encoder, strm->next_out, strm->avail_out, &written);
        took(strm, 0, written);
        st->ended = status == VORLIX_OK;
    }
    const int rc = encode_status(status);
    if (rc != AEC_OK) st->sticky = rc;
    return rc;
}

int aec_buffer_decode(aec_stream *strm) {
    Format f;
    if (!strm) return AEC_STREAM_ERROR;
    if (!make_format(strm, Side::Decode, f)) return AEC_CONF_ERROR;
    if (!plausible(strm->next_in, strm->avail_in) || !plausible(strm->next_out, strm->avail_out))
        return AEC_STREAM_ERROR;
    const uint32_t S = f.rules.storage;
    // Samples straight into the caller's buffer; a last sample that only
    // partly fits comes through the reader's own buffer.
    vorlix::stream::Reader reader(f.rules, (strm->avail_out + S - 1) / S);
    reader.start(0, 0);
    size_t given = 0;
    const int32_t status = reader.take(strm->next_in, strm->avail_in, strm->next_out, strm->avail_out,
                                       vorlix::stream::kUntilEnd, given);
    if (f.field_layout) to_field_layout(f.rules, strm->next_out, given, 0);
    const uint64_t end = (reader.st.bit + 7) / 8;
    strm->total_in = strm->total_out = 0;
    took(strm, end < strm->avail_in ? static_cast<size_t>(end) : strm->avail_in, given);
    if (status == VORLIX_OK && strm->avail_out > 0) return AEC_DATA_ERROR;  // cannot happen: the reader fills
    return decode_status(status);
}

int aec_buffer_encode(aec_stream *strm) {
    Format f;
    if (!strm) return AEC_STREAM_ERROR;
    if (!make_format(strm, Side::Encode, f)) return AEC_CONF_ERROR;
    if (!plausible(strm->next_in, strm->avail_in) || !plausible(strm->next_out, strm->avail_out))
        return AEC_STREAM_ERROR;
    const uint32_t S = f.rules.storage;
    const size_t count = strm->avail_in / S;
    vorlix::fmt::Piece piece;
    int32_t status = vorlix::fmt::encode_samples(strm->next_in, count, f.rules, strm->next_out, strm->avail_out, piece);
    if (status == VORLIX_ERR_RANGE && f.normalise) {
        // Signed samples given as n-bit fields: sign-extended in a copy.
        std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[count * S]);
        if (!copy) return AEC_MEM_ERROR;
        std::memcpy(copy.get(), strm->next_in, count * S);
        sign_extend_fields(f.rules, copy.get(), count);
        status = vorlix::fmt::encode_samples(copy.get(), count, f.rules, strm->next_out, strm->avail_out, piece);
    }
    strm->total_in = strm->total_out = 0;
    if (status != VORLIX_OK) return encode_status(status);
    took(strm, count * S, piece.bytes);
    return AEC_OK;
}

}  // extern "C"
