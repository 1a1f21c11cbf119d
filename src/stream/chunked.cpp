// The chunked decoder and encoder: streams of any length in pieces of any
// size, in a memory fixed when the object is made.
//
// The decoder reads straight from the caller's piece while the blocks lie in
// it; a block cut by the end of a piece leaves its first bytes in a window,
// which the next piece's first bytes complete, and the decoder goes back to
// the caller's bytes as soon as a block begins in them. The reader
// (stream/reader.hpp) gives the samples out in pieces of any size.
//
// The encoder codes whole intervals, the standard's unit: straight from the
// caller's samples into the caller's buffer when both have room, else
// through a buffer of whole intervals and a buffer of their stream bytes.
// Each batch of intervals begins with the bits of the stream's last,
// unfinished byte (a lead), so that nothing is shifted into place.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/zero_fill.hpp"
#include "format/stream.hpp"
#include "stream/chunked.hpp"
#include "stream/index.hpp"
#include "stream/reader.hpp"
#include "vorlix.h"

namespace vorlix::stream {
namespace {

uint32_t stride_for(uint32_t asked, const Rules &r) { return asked == VORLIX_INDEX_AUTO ? auto_stride(r) : asked; }

}  // namespace

// What a call of an object's step does: take input, code what is held, or
// end the stream.
enum class Mode { kFeed, kFlush, kEnd };

// ---- The decoder ----------------------------------------------------------------

class ChunkDecoder {
  public:
    ChunkDecoder(const vorlix_format &f, const Rules &r, uint64_t count, uint32_t stride)
        : f_(f), r_(r), count_(count), reader_(r, count), stride_(stride) {
        reader_.start(0, 0);
        if (stride_) next_mark_ = uint64_t{r.J} * r.rsi * stride_;
    }

    int32_t run(const uint8_t *in, size_t n, size_t &used, uint8_t *out, size_t cap, size_t &written, Mode mode);
    bool ended() const { return ended_; }
    void progress(vorlix_stream_progress &p) const {
        p.samples = emitted_ / r_.storage;
        p.bytes_in = taken_;
        p.bytes_out = emitted_;
        p.bit = abs_bit_;
    }
    bool index(Index &ix) const {
        if (!stride_ || !ended_) return false;
        ix.format = f_;
        ix.r = r_;
        ix.samples = reader_.decoded();
        ix.stride = stride_;
        ix.starts = sums_.starts;
        ix.sums = sums_.sums;
        return true;
    }

  private:
    // Hands the bytes before the next block to the sums, from a source
    // whose first byte is stream byte base.
    void pass(const uint8_t *src, uint64_t base, uint64_t upto) {
        if (stride_ && upto > sums_.fed()) sums_.add(src + (sums_.fed() - base), upto - sums_.fed());
    }
    // The stream ends at the next block: the last span's sum takes the
    // bytes to its last bit, from src (stream byte base on).
    void close_sums(const uint8_t *src, uint64_t base) {
        if (!stride_ || sums_closed_) return;
        pass(src, base, (abs_bit_ + 7) / 8);
        sums_.finish(stream_end(abs_bit_, r_));
        sums_closed_ = true;
    }
    int32_t finish(const uint8_t *src, uint64_t base) {
        close_sums(src, base);
        ended_ = true;
        return VORLIX_OK;
    }

    vorlix_format f_;
    Rules r_;
    uint64_t count_;
    Reader reader_;
    uint64_t abs_bit_ = 0;  // the next block's first bit
    uint64_t taken_ = 0;    // stream bytes taken
    uint64_t emitted_ = 0;  // bytes of samples given out
    int32_t sticky_ = VORLIX_OK;
    bool ended_ = false;
    bool zero_tail_ = false;  // until the end: a block failed where every bit on is zero
    bool sums_closed_ = false;
    // The window: stream bytes [win_base_, win_base_ + win_len_), ending where
    // the bytes taken end.
    uint64_t win_base_ = 0;
    size_t win_len_ = 0;
    uint32_t stride_;
    uint64_t next_mark_ = 0;  // the sample where the next span begins
    SpanSums sums_;
    uint8_t win_[VORLIX_STREAM_WINDOW];
};

int32_t ChunkDecoder::run(const uint8_t *in, size_t n, size_t &used, uint8_t *out, size_t cap, size_t &written,
                          Mode mode) {
    const bool last = mode == Mode::kEnd;
    used = written = 0;
    if (sticky_ != VORLIX_OK) return sticky_;
    const uint64_t in_start = taken_;
    const uint64_t total = count_ == kUntilEnd ? kUntilEnd : count_ * r_.storage;
    bool probed = false;
    if (zero_tail_) {
        // Nothing but zero bits may follow.
        if (!zero_bits(in, 0, uint64_t{n} * 8)) return sticky_ = VORLIX_ERR_DATA;
        used = n;
        taken_ += n;
        return last ? finish(in, in_start) : VORLIX_NEED_INPUT;
    }
    for (;;) {
        // Where the next block begins: in the window's bytes from earlier
        // pieces, or in this piece.
        const bool windowed = win_len_ > 0 && abs_bit_ / 8 < in_start;
        if (!windowed && win_len_ > 0) {
            pass(win_, win_base_, abs_bit_ / 8);
            win_len_ = 0;
        }
        const uint8_t *src = windowed ? win_ : in;
        const size_t src_len = windowed ? win_len_ : n;
        const uint64_t base = windowed ? win_base_ : in_start;
        const size_t room = static_cast<size_t>(std::min<uint64_t>(cap - written, total - emitted_));
        if (room == 0 && reader_.held() == 0 && emitted_ == total) {
            // Every sample is out: the stream ends with the byte of its last bit.
            used = static_cast<size_t>(std::max<uint64_t>((abs_bit_ + 7) / 8, in_start) - in_start);
            if (!windowed) used = std::min(used, n);
            taken_ = in_start + used;
            return ended_ ? VORLIX_OK : finish(src, base);
        }
        // Ending with no room and nothing held: decoding on into the
        // reader's hold shows whether samples are left, or how the stream
        // ends. (A feed with no room looks no further: it reports on the
        // samples it gives.)
        const bool probe = room == 0 && last && !probed && reader_.held() == 0;
        if (room == 0 && !probe) {
            if (!windowed) {
                used = static_cast<size_t>(abs_bit_ / 8 - in_start);
                pass(in, in_start, abs_bit_ / 8);
            }
            taken_ = in_start + used;
            return VORLIX_OUTPUT_FULL;
        }
        reader_.st.bit = abs_bit_ - 8 * base;
        // At the end the last bytes are all of the stream: its last block
        // may end in them cut short, the samples asked for all there.
        reader_.whole = last && (!windowed || used == n);
        size_t got = 0;
        const uint64_t stop = stride_ ? next_mark_ : kUntilEnd;
        const int32_t status = probe ? reader_.probe(src, src_len, stop)
                                     : reader_.take(src, src_len, out ? out + written : nullptr, room, stop, got);
        abs_bit_ = reader_.st.bit + 8 * base;
        probed = probed || (probe && status == VORLIX_OK);
        written += got;
        emitted_ += got;
        if (stride_ && reader_.decoded() == next_mark_ && next_mark_ < count_) {
            pass(src, base, abs_bit_ / 8);
            sums_.mark(abs_bit_);
            next_mark_ += uint64_t{r_.J} * r_.rsi * stride_;
        }
        if (status == VORLIX_OK) continue;
        if (status == VORLIX_ERR_DATA) {
            // Until the end, zero fill after the last block (and nothing but
            // zeros in the rest of the piece) is the stream's end.
            const bool zeros = count_ == kUntilEnd && zero_bits(src, abs_bit_ - 8 * base, 8 * uint64_t{src_len}) &&
                               (!windowed || zero_bits(in + used, 0, 8 * uint64_t{n - used}));
            pass(src, base, abs_bit_ / 8);
            if (zeros) {
                close_sums(src, base);
                zero_tail_ = true;
                win_len_ = 0;
                used = n;
                taken_ = in_start + n;
                return last ? finish(src, base) : VORLIX_NEED_INPUT;
            }
            if (!windowed) used = n;
            taken_ = in_start + used;
            return sticky_ = VORLIX_ERR_DATA;
        }
        // The bits ran out inside a block.
        if (windowed) {
            if (used < n) {
                // Complete it from this piece.
                if (win_len_ == sizeof win_) {
                    const uint64_t from = abs_bit_ / 8;
                    if (from == win_base_) {
                        taken_ = in_start + used;
                        return sticky_ = VORLIX_ERR_LIMIT;
                    }
                    pass(win_, win_base_, from);
                    win_len_ -= static_cast<size_t>(from - win_base_);
                    std::memmove(win_, win_ + (from - win_base_), win_len_);
                    win_base_ = from;
                }
                const size_t k = std::min({n - used, sizeof win_ - win_len_, std::max<size_t>(256, win_len_)});
                std::memcpy(win_ + win_len_, in + used, k);
                win_len_ += k;
                used += k;
                continue;
            }
        } else {
            const uint64_t from = abs_bit_ / 8;
            const size_t tail = static_cast<size_t>(in_start + n - from);
            pass(in, in_start, from);
            used = n;
            taken_ = in_start + n;
            if (last) {
                if (count_ == kUntilEnd && zero_bits(in, abs_bit_ - 8 * in_start, 8 * uint64_t{n}))
                    return finish(in, in_start);
                return sticky_ = VORLIX_ERR_TRUNCATED;
            }
            // Keep the cut block's bytes for the next piece.
            if (tail > sizeof win_) return sticky_ = VORLIX_ERR_LIMIT;
            if (tail > 0) std::memcpy(win_, in + (from - in_start), tail);
            win_base_ = from;
            win_len_ = tail;
            return VORLIX_NEED_INPUT;
        }
        taken_ = in_start + used;
        if (!last) return VORLIX_NEED_INPUT;
        // No more bytes: a sound end only until the end, with zero bits left.
        if (count_ == kUntilEnd && zero_bits(win_, abs_bit_ - 8 * win_base_, 8 * uint64_t{win_len_}))
            return finish(win_, win_base_);
        return sticky_ = VORLIX_ERR_TRUNCATED;
    }
}

// ---- The encoder ----------------------------------------------------------------

class ChunkEncoder {
  public:
    static constexpr uint32_t kBatchIntervals = 4096;  // most intervals a call codes

    ChunkEncoder(const vorlix_format &f, const Rules &r, uint32_t stride) : f_(f), r_(r), stride_(stride) {
        per_ = uint64_t{r.J} * r.rsi;
        interval_bytes_ = per_ * r.storage;
        // Whole intervals, at least 64 KiB of samples.
        const uint64_t intervals = std::max<uint64_t>(1, (65536 + interval_bytes_ - 1) / interval_bytes_);
        batch_ = std::min<uint64_t>(intervals, kBatchIntervals);
        samples_.resize(static_cast<size_t>(batch_ * interval_bytes_));
        coded_.resize(bound(batch_ * per_) + 8);
        starts_.resize(static_cast<size_t>(kBatchIntervals));
    }

    int32_t run(const uint8_t *in, size_t n, size_t &used, uint8_t *out, size_t cap, size_t &written, Mode mode);
    void progress(vorlix_stream_progress &p) const {
        p.samples = fed_ / r_.storage;
        p.bytes_in = fed_;
        p.bytes_out = out_bytes_;
        p.bit = 8 * (out_bytes_ + (coded_len_ - coded_pos_)) + lead_.bits;
    }
    bool index(Index &ix) const {
        if (!stride_ || !ended_) return false;
        ix.format = f_;
        ix.r = r_;
        ix.samples = fed_ / r_.storage;
        ix.stride = stride_;
        ix.starts = sums_.starts;
        ix.sums = sums_.sums;
        return true;
    }
  private:
    size_t bound(uint64_t samples) const {
        size_t bytes = 0;
        fmt::bound_bytes(static_cast<size_t>(samples), r_, bytes);
        return bytes + 1;
    }
    // Codes count samples (whole intervals, or the last ones) into dst:
    // the stream's bytes that are whole go out, the last unfinished one
    // becomes the lead of the next batch.
    int32_t code(const uint8_t *src, uint64_t count, uint8_t *dst, size_t room, size_t &whole, bool final);
    size_t drain(uint8_t *out, size_t cap) {
        const size_t k = std::min(coded_len_ - coded_pos_, cap);
        if (k) std::memcpy(out, coded_.data() + coded_pos_, k);  // out may be NULL with no room
        coded_pos_ += k;
        out_bytes_ += k;
        return k;
    }

    vorlix_format f_;
    Rules r_;
    uint64_t per_, interval_bytes_, batch_;
    uint32_t stride_;
    std::vector<uint8_t> samples_;  // whole intervals to code (and the start of the next)
    size_t samples_len_ = 0;
    std::vector<uint8_t> coded_;  // stream bytes not yet given out
    size_t coded_pos_ = 0, coded_len_ = 0;
    std::vector<uint64_t> starts_;  // interval starts of one batch
    fmt::Lead lead_;
    uint64_t fed_ = 0;       // bytes of samples taken
    uint64_t coded_samples_ = 0;
    uint64_t out_bytes_ = 0;  // stream bytes given out
    int32_t sticky_ = VORLIX_OK;
    bool ended_ = false;
    SpanSums sums_;
};

int32_t ChunkEncoder::code(const uint8_t *src, uint64_t count, uint8_t *dst, size_t room, size_t &whole,
                           bool final) {
    fmt::Piece piece;
    const uint64_t base_bit = 8 * (out_bytes_ + (coded_len_ - coded_pos_));
    const int32_t status =
        fmt::encode_samples(src, static_cast<size_t>(count), r_, dst, room, piece, stride_ ? starts_.data() : nullptr,
                            lead_);
    if (status != VORLIX_OK) return status;
    const uint64_t intervals = count / per_ + (count % per_ != 0);
    if (stride_) {
        for (uint64_t i = 0; i < intervals; ++i)
            if ((coded_samples_ / per_ + i) % stride_ == 0 && coded_samples_ + i * per_ > 0)
                sums_.mark(base_bit + starts_[i]);
    }
    coded_samples_ += count;
    // With padding the next interval starts on a byte.
    const bool pad = r_.pad_rsi && count > 0 && count % per_ == 0;
    const uint64_t bits = pad || final ? (piece.bits + 7) / 8 * 8 : piece.bits;
    whole = static_cast<size_t>(bits / 8);
    lead_.bits = static_cast<uint32_t>(bits % 8);
    lead_.byte = lead_.bits ? dst[whole] : 0;
    if (stride_) {
        sums_.add(dst, whole);
        if (final) sums_.finish(stream_end(base_bit + piece.bits, r_));
    }
    return VORLIX_OK;
}

int32_t ChunkEncoder::run(const uint8_t *in, size_t n, size_t &used, uint8_t *out, size_t cap, size_t &written,
                          Mode mode) {
    used = written = 0;
    if (sticky_ != VORLIX_OK) return sticky_;
    for (;;) {
        written += drain(out + written, cap - written);
        if (coded_pos_ < coded_len_) return VORLIX_OUTPUT_FULL;
        if (ended_) return VORLIX_OK;
        coded_pos_ = coded_len_ = 0;
        const size_t whole_intervals = samples_len_ / interval_bytes_;
        if (samples_len_ == 0 && n - used >= interval_bytes_) {
            // Straight from the caller's samples.
            const uint64_t k = std::min<uint64_t>((n - used) / interval_bytes_, kBatchIntervals);
            const uint64_t count = k * per_;
            const size_t need = bound(count);
            const bool direct = cap - written >= need;
            uint8_t *dst = direct ? out + written : coded_.data();
            const uint64_t kk = direct ? k : std::min<uint64_t>(k, batch_);
            size_t whole = 0;
            const int32_t s = code(in + used, kk * per_, dst, direct ? cap - written : coded_.size(), whole, false);
            if (s != VORLIX_OK) return sticky_ = s;
            used += static_cast<size_t>(kk * interval_bytes_);
            fed_ += kk * interval_bytes_;
            if (direct) {
                written += whole;
                out_bytes_ += whole;
            } else {
                coded_len_ = whole;
            }
            continue;
        }
        if (used < n && samples_len_ < samples_.size()) {
            const size_t k = std::min(n - used, samples_.size() - samples_len_);
            std::memcpy(samples_.data() + samples_len_, in + used, k);
            samples_len_ += k;
            used += k;
            fed_ += k;
            continue;
        }
        const bool full = samples_len_ == samples_.size();
        if (whole_intervals > 0 && (full || mode != Mode::kFeed)) {
            size_t whole = 0;
            const uint64_t count = whole_intervals * per_;
            const int32_t s = code(samples_.data(), count, coded_.data(), coded_.size(), whole, false);
            if (s != VORLIX_OK) return sticky_ = s;
            const size_t rest = samples_len_ - static_cast<size_t>(whole_intervals * interval_bytes_);
            std::memmove(samples_.data(), samples_.data() + whole_intervals * interval_bytes_, rest);
            samples_len_ = rest;
            coded_len_ = whole;
            continue;
        }
        if (mode == Mode::kEnd) {
            if (samples_len_ % r_.storage != 0) return sticky_ = VORLIX_ERR_ARGUMENT;
            size_t whole = 0;
            const int32_t s =
                code(samples_.data(), samples_len_ / r_.storage, coded_.data(), coded_.size(), whole, true);
            if (s != VORLIX_OK) return sticky_ = s;
            samples_len_ = 0;
            coded_len_ = whole;
            ended_ = true;
            continue;
        }
        return mode == Mode::kFlush ? VORLIX_OK : VORLIX_NEED_INPUT;
    }
}

}  // namespace vorlix::stream

struct vorlix_stream_decoder : vorlix::stream::ChunkDecoder {
    using ChunkDecoder::ChunkDecoder;
};
struct vorlix_stream_encoder : vorlix::stream::ChunkEncoder {
    using ChunkEncoder::ChunkEncoder;
};

namespace {

using vorlix::stream::Index;
using vorlix::stream::Mode;

// The objects' entry points: arguments checked, allocation failures as
// VORLIX_ERR_NOMEM.
template <class Object, class... Args>
int32_t make(vorlix::fmt::BlockSizes sizes, const vorlix_format *fmt, Object **made, uint32_t index_stride,
             Args... args) {
    if (made) *made = nullptr;
    if (!fmt || !made) return VORLIX_ERR_ARGUMENT;
    vorlix::fmt::Rules r{};
    if (!vorlix::fmt::make_rules(*fmt, r, sizes)) return VORLIX_ERR_PARAMS;
    try {
        *made = new Object(*fmt, r, args..., vorlix::stream::stride_for(index_stride, r));
        return VORLIX_OK;
    } catch (const std::bad_alloc &) {
        return VORLIX_ERR_NOMEM;
    }
}

template <class Object>
int32_t step(Object *o, const void *in, size_t in_size, size_t *in_used, void *out, size_t out_size,
             size_t *out_written, Mode mode) {
    if (in_used) *in_used = 0;
    if (out_written) *out_written = 0;
    if (!o || !in_used || !out_written || (in_size > 0 && !in) || (out_size > 0 && !out))
        return VORLIX_ERR_ARGUMENT;
    try {
        return o->run(static_cast<const uint8_t *>(in), in_size, *in_used, static_cast<uint8_t *>(out), out_size,
                      *out_written, mode);
    } catch (const std::bad_alloc &) {
        return VORLIX_ERR_NOMEM;
    }
}

template <class Object>
int32_t close(Object *o, void *out, size_t out_size, size_t *out_written, Mode mode) {
    size_t used = 0;
    return step(o, nullptr, 0, &used, out, out_size, out_written, mode);
}

// The objects hold nothing but values and their own buffers: a copy is a
// member-wise copy.
template <class Object>
int32_t clone(const Object *o, Object **copy) {
    if (copy) *copy = nullptr;
    if (!o || !copy) return VORLIX_ERR_ARGUMENT;
    try {
        *copy = new Object(*o);
        return VORLIX_OK;
    } catch (const std::bad_alloc &) {
        return VORLIX_ERR_NOMEM;
    }
}

template <class Object>
int32_t progress_of(const Object *o, vorlix_stream_progress *progress) {
    if (!o || !progress) return VORLIX_ERR_ARGUMENT;
    *progress = {};
    o->progress(*progress);
    return VORLIX_OK;
}

template <class Object>
int32_t export_index(const Object *o, vorlix_index **index) {
    if (index) *index = nullptr;
    if (!o || !index) return VORLIX_ERR_ARGUMENT;
    try {
        auto made = std::make_unique<vorlix_index>();
        if (!o->index(made->ix)) return VORLIX_ERR_ARGUMENT;
        *index = made.release();
        return VORLIX_OK;
    } catch (const std::bad_alloc &) {
        return VORLIX_ERR_NOMEM;
    }
}

}  // namespace

extern "C" {

VORLIX_API int32_t vorlix_stream_decoder_new(const vorlix_format *fmt, uint64_t count, uint32_t index_stride,
                                             vorlix_stream_decoder **decoder) {
    if (count != VORLIX_UNTIL_END && count > UINT64_MAX / 8) {
        if (decoder) *decoder = nullptr;
        return VORLIX_ERR_ARGUMENT;
    }
    return make(vorlix::fmt::BlockSizes::Standard, fmt, decoder, index_stride, count);
}

VORLIX_API void vorlix_stream_decoder_free(vorlix_stream_decoder *decoder) { delete decoder; }

VORLIX_API int32_t vorlix_stream_decoder_feed(vorlix_stream_decoder *decoder, const uint8_t *in, size_t in_size,
                                              size_t *in_used, void *out, size_t out_size, size_t *out_written) {
    return step(decoder, in, in_size, in_used, out, out_size, out_written, Mode::kFeed);
}

VORLIX_API int32_t vorlix_stream_decoder_end(vorlix_stream_decoder *decoder, void *out, size_t out_size,
                                             size_t *out_written) {
    return close(decoder, out, out_size, out_written, Mode::kEnd);
}

VORLIX_API int32_t vorlix_stream_decoder_clone(const vorlix_stream_decoder *decoder,
                                               vorlix_stream_decoder **copy) {
    return clone(decoder, copy);
}

VORLIX_API int32_t vorlix_stream_decoder_progress(const vorlix_stream_decoder *decoder,
                                                  vorlix_stream_progress *progress) {
    return progress_of(decoder, progress);
}

VORLIX_API int32_t vorlix_stream_decoder_index(const vorlix_stream_decoder *decoder, vorlix_index **index) {
    return export_index(decoder, index);
}

VORLIX_API int32_t vorlix_stream_encoder_new(const vorlix_format *fmt, uint32_t index_stride,
                                             vorlix_stream_encoder **encoder) {
    return make(vorlix::fmt::BlockSizes::Standard, fmt, encoder, index_stride);
}

VORLIX_API void vorlix_stream_encoder_free(vorlix_stream_encoder *encoder) { delete encoder; }

VORLIX_API int32_t vorlix_stream_encoder_feed(vorlix_stream_encoder *encoder, const void *in, size_t in_size,
                                              size_t *in_used, uint8_t *out, size_t out_size, size_t *out_written) {
    return step(encoder, in, in_size, in_used, out, out_size, out_written, Mode::kFeed);
}

VORLIX_API int32_t vorlix_stream_encoder_flush(vorlix_stream_encoder *encoder, uint8_t *out, size_t out_size,
                                               size_t *out_written) {
    return close(encoder, out, out_size, out_written, Mode::kFlush);
}

VORLIX_API int32_t vorlix_stream_encoder_end(vorlix_stream_encoder *encoder, uint8_t *out, size_t out_size,
                                             size_t *out_written) {
    return close(encoder, out, out_size, out_written, Mode::kEnd);
}

VORLIX_API int32_t vorlix_stream_encoder_clone(const vorlix_stream_encoder *encoder,
                                               vorlix_stream_encoder **copy) {
    return clone(encoder, copy);
}

VORLIX_API int32_t vorlix_stream_encoder_progress(const vorlix_stream_encoder *encoder,
                                                  vorlix_stream_progress *progress) {
    return progress_of(encoder, progress);
}

VORLIX_API int32_t vorlix_stream_encoder_index(const vorlix_stream_encoder *encoder, vorlix_index **index) {
    return export_index(encoder, index);
}

}  // extern "C"

namespace vorlix::stream {

int32_t index_by_decoding(const uint8_t *in, size_t in_size, const vorlix_format *fmt, uint64_t count,
                          uint32_t index_stride, vorlix_index **index) {
    vorlix_stream_decoder *d = nullptr;
    int32_t status = vorlix_stream_decoder_new(fmt, count, index_stride, &d);
    if (status != VORLIX_OK) return status;
    // One pass over the whole stream, the samples dropped.
    try {
        size_t used = 0, written = 0;
        status = d->run(in, in_size, used, nullptr, SIZE_MAX, written, Mode::kEnd);
    } catch (const std::bad_alloc &) {
        status = VORLIX_ERR_NOMEM;
    }
    if (status == VORLIX_OK) status = export_index(d, index);
    vorlix_stream_decoder_free(d);
    return status;
}

int32_t decoder_new_any_block(const vorlix_format *fmt, vorlix_stream_decoder **decoder) {
    return make(fmt::BlockSizes::AnyEven, fmt, decoder, 0, kUntilEnd);
}

int32_t encoder_new_any_block(const vorlix_format *fmt, vorlix_stream_encoder **encoder) {
    return make(fmt::BlockSizes::AnyEven, fmt, encoder, 0);
}

}  // namespace vorlix::stream
