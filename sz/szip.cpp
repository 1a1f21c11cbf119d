// The szip interface on Vorlix's core: its standard-stream coder, linked
// into this library (nothing of it is exported).
//
// One szip call is one CCSDS 121.0-B stream of the whole buffer:
//  - 1..31 bits per pixel are samples of that many bits in 1, 2 or 4 bytes;
//    32 and 64 bits per pixel are the buffer's byte planes (byte 0 of every
//    pixel, then byte 1, ...) coded as 8-bit samples;
//  - every scanline starts a reference sample interval, and is padded to
//    whole blocks; the samples are padded to whole scanlines. With the
//    preprocessor (NN) the padding repeats the last sample, else it is zeros,
//    as other szip libraries write it.
// docs/szip.md gives the experiments behind these rules and the contract kept
// where other szip libraries crash or pass damage as data.
#include "szip_interface.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "format/byte_planes.hpp"
#include "format/rules.hpp"
#include "format/stream.hpp"
#include "vorlix.h"

namespace {

using vorlix::fmt::Rules;

constexpr size_t kMaxLength = PTRDIFF_MAX;

// The standard stream of a call and how its samples lie in the caller's buffer.
struct Layout {
    Rules rules;
    size_t pixel_bytes;  // one pixel in the caller's buffer
    size_t sample_bytes; // one standard sample
    size_t planes;       // byte planes per pixel; 1: the pixel is the sample
    size_t scanline;     // samples of a scanline
    size_t line;         // samples of a scanline padded to whole blocks
    bool repeat;         // padding repeats the last sample (else zeros)

    // Samples of a buffer of `bytes`, or false when it is not whole pixels.
    bool samples_of(size_t bytes, size_t *samples) const {
        if (bytes % pixel_bytes != 0) return false;
        *samples = bytes / pixel_bytes * planes;
        return true;
    }
    // The stream's samples are the data's as they are.
    bool unpadded(size_t samples) const {
        return planes == 1 && line == scanline && samples % scanline == 0;
    }
    size_t lines(size_t samples) const { return (samples + scanline - 1) / scanline; }
};

// Block sizes are the core's: every even one from 2 to 64, the standard's
// 8, 16, 32 and 64 and the others HDF5 lets through (2 to 32). Longer ones
// and odd ones are refused, in either direction; so are scanlines of more
// than 4096 blocks.
bool make_layout(const SZ_com_t *p, Layout *l) {
    const int bpp = p->bits_per_pixel, j = p->pixels_per_block, pps = p->pixels_per_scanline;
    if (!((bpp >= 1 && bpp <= 32) || bpp == 64)) return false;
    if (j < 1 || pps < 1) return false;
    l->planes = (bpp == 32 || bpp == 64) ? size_t(bpp / 8) : 1;
    const int n = l->planes > 1 ? 8 : bpp;
    l->repeat = (p->options_mask & SZ_NN_OPTION_MASK) != 0;
    uint32_t flags = l->repeat ? VORLIX_FMT_PREPROCESS : 0;
    if ((p->options_mask & SZ_MSB_OPTION_MASK) && n > 8) flags |= VORLIX_FMT_MSB;
    const int rsi = (pps - 1) / j + 1;
    if (!vorlix::fmt::make_rules(vorlix_format{n, j, rsi, flags}, l->rules, vorlix::fmt::BlockSizes::AnyEven))
        return false;
    l->sample_bytes = l->rules.storage;
    l->pixel_bytes = l->planes > 1 ? l->planes : l->sample_bytes;
    l->scanline = size_t(pps);
    l->line = size_t(rsi) * size_t(j);
    return true;
}

std::unique_ptr<uint8_t[]> scratch(size_t samples, size_t sample_bytes) {
    size_t bytes;
    if (__builtin_mul_overflow(samples, sample_bytes, &bytes)) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
}

// Spreads `samples` packed samples in buf over whole padded scanlines, in
// place (buf holds lines * line samples), and fills the padding.
void pad_in_place(const Layout &l, uint8_t *buf, size_t samples) {
    const size_t sb = l.sample_bytes, lines = l.lines(samples);
    for (size_t s = lines; s-- > 0;) {
        const size_t first = s * l.scanline;
        const size_t len = samples - first < l.scanline ? samples - first : l.scanline;
        uint8_t *line = buf + s * l.line * sb;
        std::memmove(line, buf + first * sb, len * sb);
        uint8_t *pad = line + len * sb;
        const size_t pad_samples = l.line - len;
        if (!l.repeat) {
            std::memset(pad, 0, pad_samples * sb);
        } else if (sb == 1) {
            std::memset(pad, pad[-1], pad_samples);
        } else {
            for (size_t i = 0; i < pad_samples; ++i) std::memcpy(pad + i * sb, pad - sb, sb);
        }
    }
}

bool plausible(const void *buf, size_t len) { return len <= kMaxLength && (buf || len == 0); }

int decode_status(int32_t status) {
    switch (status) {
    case VORLIX_OK: return SZ_OK;
    case VORLIX_ERR_TRUNCATED:
    case VORLIX_ERR_DATA: return SZ_STREAM_ERROR;
    case VORLIX_ERR_NOMEM: return SZ_MEM_ERROR;
    default: return SZ_PARAM_ERROR;
    }
}

int encode_status(int32_t status) {
    switch (status) {
    case VORLIX_OK: return SZ_OK;
    case VORLIX_ERR_BUFFER: return SZ_OUTBUFF_FULL;
    case VORLIX_ERR_NOMEM: return SZ_MEM_ERROR;
    default: return SZ_PARAM_ERROR; // pixels with bits above bits_per_pixel among them
    }
}

} // namespace

extern "C" {

int SZ_encoder_enabled(void) { return 1; }

int SZ_BufftoBuffCompress(void *dest, size_t *destLen, const void *source, size_t sourceLen,
                          SZ_com_t *param) {
    Layout l;
    size_t samples;
    if (!param || !destLen || !make_layout(param, &l) || !plausible(source, sourceLen) ||
        !plausible(dest, *destLen) || !l.samples_of(sourceLen, &samples))
        return SZ_PARAM_ERROR;
    const uint8_t *in = static_cast<const uint8_t *>(source);
    size_t count = samples;
    std::unique_ptr<uint8_t[]> padded;
    if (!l.unpadded(samples)) {
        if (__builtin_mul_overflow(l.lines(samples), l.line, &count)) return SZ_MEM_ERROR;
        padded = scratch(count, l.sample_bytes);
        if (!padded) return SZ_MEM_ERROR;
        if (l.planes > 1)
            vorlix::fmt::split_planes(vorlix::active_isa(), in, samples / l.planes, l.planes, padded.get());
        else if (sourceLen > 0)
            std::memcpy(padded.get(), in, sourceLen);
        pad_in_place(l, padded.get(), samples);
        in = padded.get();
    }
    vorlix::fmt::Piece piece;
    const int st = encode_status(
        vorlix::fmt::encode_samples(in, count, l.rules, static_cast<uint8_t *>(dest), *destLen, piece));
    if (st == SZ_OK) *destLen = piece.bytes;
    return st;
}

int SZ_BufftoBuffDecompress(void *dest, size_t *destLen, const void *source, size_t sourceLen,
                            SZ_com_t *param) {
    Layout l;
    size_t samples;
    if (!param || !destLen || !make_layout(param, &l) || !plausible(source, sourceLen) ||
        !plausible(dest, *destLen) || !l.samples_of(*destLen, &samples))
        return SZ_PARAM_ERROR;
    // Byte planes are decoded into a scratch buffer and woven into pixels;
    // other samples go straight into dest.
    uint8_t *out = static_cast<uint8_t *>(dest);
    std::unique_ptr<uint8_t[]> planes;
    if (l.planes > 1) {
        planes = scratch(samples, l.sample_bytes);
        if (!planes) return SZ_MEM_ERROR;
        out = planes.get();
    }
    // Where scanlines are padded, each is decoded on its own: the decode of
    // its last real sample reads that block whole, padding and all, and ends
    // at the next interval, so the scanlines land packed. Unpadded, the
    // stream is the samples as they are, decoded in one go.
    const size_t step = l.line == l.scanline ? samples : l.scanline;
    vorlix::fmt::StreamState at;
    for (size_t done = 0; done < samples; done += step) {
        const size_t count = samples - done < step ? samples - done : step;
        size_t written = 0;
        const int32_t status = vorlix::fmt::decode_samples(static_cast<const uint8_t *>(source), sourceLen,
                                                           l.rules, at, out + done * l.sample_bytes, count,
                                                           written);
        if (status != VORLIX_OK) return decode_status(status);
    }
    if (l.planes > 1)
        vorlix::fmt::weave_planes(vorlix::active_isa(), planes.get(), samples / l.planes, l.planes,
                                  static_cast<uint8_t *>(dest));
    return SZ_OK;
}

} // extern "C"
