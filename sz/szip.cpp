// The szip interface on Vorlix's standard-stream API.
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

#include "vorlix.h"

namespace {

enum class Direction { compress, decompress };

// The block sizes this library codes: those of the standard. Callers may ask
// for any even size (HDF5 allows 2..32); the others are refused here, and
// only here, in either direction.
bool block_size_supported(int j, Direction) { return j == 8 || j == 16 || j == 32 || j == 64; }

constexpr size_t kMaxLength = PTRDIFF_MAX;

// The standard stream of a call and how its samples lie in the caller's buffer.
struct Layout {
    vorlix_format fmt;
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

bool make_layout(const SZ_com_t *p, Direction d, Layout *l) {
    const int bpp = p->bits_per_pixel, j = p->pixels_per_block, pps = p->pixels_per_scanline;
    if (!((bpp >= 1 && bpp <= 32) || bpp == 64)) return false;
    if (!block_size_supported(j, d)) return false;
    if (pps < 1 || (pps - 1) / j + 1 > 4096) return false;
    l->planes = (bpp == 32 || bpp == 64) ? size_t(bpp / 8) : 1;
    const int n = l->planes > 1 ? 8 : bpp;
    l->sample_bytes = n <= 8 ? 1 : n <= 16 ? 2 : 4;
    l->pixel_bytes = l->planes > 1 ? l->planes : l->sample_bytes;
    l->repeat = (p->options_mask & SZ_NN_OPTION_MASK) != 0;
    uint32_t flags = l->repeat ? VORLIX_FMT_PREPROCESS : 0;
    if ((p->options_mask & SZ_MSB_OPTION_MASK) && l->sample_bytes > 1) flags |= VORLIX_FMT_MSB;
    const int rsi = (pps - 1) / j + 1;
    l->fmt = vorlix_format{n, j, rsi, flags};
    l->scanline = size_t(pps);
    l->line = size_t(rsi) * size_t(j);
    return true;
}

std::unique_ptr<uint8_t[]> scratch(size_t samples, size_t sample_bytes) {
    size_t bytes;
    if (__builtin_mul_overflow(samples, sample_bytes, &bytes)) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
}

// Byte planes: plane b of `count` pixels of `width` bytes is byte b of each.
void split_planes(const uint8_t *pixels, size_t count, size_t width, uint8_t *planes) {
    for (size_t b = 0; b < width; ++b) {
        uint8_t *plane = planes + b * count;
        const uint8_t *src = pixels + b;
        for (size_t i = 0; i < count; ++i) plane[i] = src[i * width];
    }
}

void weave_planes(const uint8_t *planes, size_t count, size_t width, uint8_t *pixels) {
    for (size_t b = 0; b < width; ++b) {
        const uint8_t *plane = planes + b * count;
        uint8_t *dst = pixels + b;
        for (size_t i = 0; i < count; ++i) dst[i * width] = plane[i];
    }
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

// The inverse: keeps the first `scanline` samples of each padded scanline,
// `samples` of them in all, packed at the start of buf.
void unpad_in_place(const Layout &l, uint8_t *buf, size_t samples) {
    const size_t sb = l.sample_bytes, lines = l.lines(samples);
    for (size_t s = 1; s < lines; ++s) {
        const size_t first = s * l.scanline;
        const size_t len = samples - first < l.scanline ? samples - first : l.scanline;
        std::memmove(buf + first * sb, buf + s * l.line * sb, len * sb);
    }
}

// Samples the stream holds up to the last real one: whole padded scanlines,
// then the real samples of the last.
size_t padded_through_last(const Layout &l, size_t samples) {
    if (samples == 0) return 0;
    const size_t lines = l.lines(samples);
    return (lines - 1) * l.line + (samples - (lines - 1) * l.scanline);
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
    if (!param || !destLen || !make_layout(param, Direction::compress, &l) ||
        !plausible(source, sourceLen) || !plausible(dest, *destLen) ||
        !l.samples_of(sourceLen, &samples))
        return SZ_PARAM_ERROR;
    const uint8_t *in = static_cast<const uint8_t *>(source);
    size_t in_size = sourceLen;
    std::unique_ptr<uint8_t[]> padded;
    if (!l.unpadded(samples)) {
        size_t total;
        if (__builtin_mul_overflow(l.lines(samples), l.line, &total)) return SZ_MEM_ERROR;
        padded = scratch(total, l.sample_bytes);
        if (!padded) return SZ_MEM_ERROR;
        if (l.planes > 1)
            split_planes(in, samples / l.planes, l.planes, padded.get());
        else if (sourceLen > 0)
            std::memcpy(padded.get(), in, sourceLen);
        pad_in_place(l, padded.get(), samples);
        in = padded.get();
        in_size = total * l.sample_bytes;
    }
    size_t written = 0;
    const int st = encode_status(vorlix_format_encode(in, in_size, &l.fmt, static_cast<uint8_t *>(dest),
                                                      *destLen, &written));
    if (st == SZ_OK) *destLen = written;
    return st;
}

int SZ_BufftoBuffDecompress(void *dest, size_t *destLen, const void *source, size_t sourceLen,
                            SZ_com_t *param) {
    Layout l;
    size_t samples;
    if (!param || !destLen || !make_layout(param, Direction::decompress, &l) ||
        !plausible(source, sourceLen) || !plausible(dest, *destLen) ||
        !l.samples_of(*destLen, &samples))
        return SZ_PARAM_ERROR;
    const uint8_t *in = static_cast<const uint8_t *>(source);
    size_t written = 0;
    if (l.planes == 1 && l.line == l.scanline) // the data lead the stream as they are
        return decode_status(vorlix_format_decode(in, sourceLen, &l.fmt, dest, *destLen, &written));
    const size_t need = padded_through_last(l, samples);
    std::unique_ptr<uint8_t[]> padded = scratch(need, l.sample_bytes);
    if (!padded) return SZ_MEM_ERROR;
    const int st = decode_status(
        vorlix_format_decode(in, sourceLen, &l.fmt, padded.get(), need * l.sample_bytes, &written));
    if (st != SZ_OK) return st;
    unpad_in_place(l, padded.get(), samples);
    if (l.planes > 1)
        weave_planes(padded.get(), samples / l.planes, l.planes, static_cast<uint8_t *>(dest));
    else if (*destLen > 0)
        std::memcpy(dest, padded.get(), *destLen);
    return SZ_OK;
}

} // extern "C"
