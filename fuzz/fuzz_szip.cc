// The szip interface (sz/szip.cpp) with arbitrary parameters and bytes. No
// call touches a byte outside its buffers (each a heap block of exactly its
// size) or returns a status the interface does not define; unusable
// parameters, part pixels and pixels wider than their bits are refused; and
// pixels that fit come back from their stream exactly, from a buffer of the
// stream's size, while a cut stream fails or gives the same pixels and a
// damaged one gives a defined status.
//
// Input: options_mask (1 byte), bits per pixel, pixels per block, pixels per
// scanline (each one selector byte, then 4 bytes when it is 200 or more),
// the mode (1 byte, 0..3), then
//  - mode 0: the size to decompress (4 bytes, up to 256 KiB), the stream;
//  - modes 1-3: where to cut the stream (4 bytes), where and how to damage
//    it (4 + 1), how much to shrink the output (4), a repeat count (1), the
//    pixels: as they are (1), masked into their bits (2), each repeated (3).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.hpp"
#include "szip_interface.h"

namespace {

SZ_com_t take_params(fuzz::Input &in) {
    static const int32_t kBits[] = {1, 3, 4, 7, 8, 9, 12, 15, 16, 17, 20, 24, 25, 31, 32, 64, 0, 33, 48, -1};
    static const int32_t kBlocks[] = {2, 4, 6, 8, 10, 12, 14, 16, 18, 22, 24, 26, 30, 32,
                                      34, 48, 62, 64, 0, 1, 7, 31, 66, 128, 1024, -2};
    static const int32_t kScanlines[] = {1, 2, 3, 5, 7, 16, 17, 31, 64, 100, 255, 256, 300, 2048, 4096, 8192, 0, -1};
    SZ_com_t p;
    p.options_mask = in.take<uint8_t>();  // every known bit, and 64
    p.bits_per_pixel = in.wild_int(kBits, sizeof kBits / sizeof kBits[0]);
    p.pixels_per_block = in.wild_int(kBlocks, sizeof kBlocks / sizeof kBlocks[0]);
    p.pixels_per_scanline = in.wild_int(kScanlines, sizeof kScanlines / sizeof kScanlines[0]);
    return p;
}

// What the interface takes: 1..32 or 64 bits, any even block up to 64, at
// most 4096 blocks a scanline.
bool usable(const SZ_com_t &p) {
    const int32_t b = p.bits_per_pixel, j = p.pixels_per_block, s = p.pixels_per_scanline;
    return ((b >= 1 && b <= 32) || b == 64) && j >= 2 && j <= 64 && j % 2 == 0 && s >= 1 && (s - 1) / j < 4096;
}

size_t pixel_bytes(int32_t bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8; }

bool msb_first(const SZ_com_t &p) {
    return (p.options_mask & SZ_MSB_OPTION_MASK) && p.bits_per_pixel > 8 && p.bits_per_pixel < 32;
}

// A room any stream of these pixels fits in: each block at most its samples
// at full width plus a 5-bit identifier, for whole scanlines of whole blocks.
size_t stream_room(const SZ_com_t &p, size_t bytes) {
    const size_t width = pixel_bytes(p.bits_per_pixel);
    const bool planes = p.bits_per_pixel >= 32;
    const size_t samples = planes ? bytes : bytes / width, unit = planes ? 1 : width;
    const size_t j = size_t(p.pixels_per_block), scanline = size_t(p.pixels_per_scanline);
    const size_t padded = (samples + scanline - 1) / scanline * ((scanline + j - 1) / j * j);
    return 2 * padded * unit + 64;
}

// The pixels of the mode from the input's bytes (whole pixels, at most
// 256 KiB), and whether each fits its bits.
std::vector<uint8_t> make_pixels(fuzz::Input &in, const SZ_com_t &p, int mode, size_t repeat, bool &fits) {
    const size_t width = pixel_bytes(p.bits_per_pixel);
    std::vector<uint8_t> raw = in.rest();
    raw.resize(raw.size() / width * width);
    fits = true;
    if (p.bits_per_pixel >= 32 && mode != 3) return raw;  // byte planes: every pixel fits
    std::vector<uint8_t> out;
    const uint64_t top = p.bits_per_pixel >= 32 ? ~uint64_t{0} : (uint64_t{1} << p.bits_per_pixel) - 1;
    for (size_t at = 0; at < raw.size(); at += width) {
        uint8_t *px = raw.data() + at;
        uint64_t v = 0;
        for (size_t k = 0; k < width; ++k) v |= uint64_t{px[k]} << (8 * (msb_first(p) ? width - 1 - k : k));
        if (mode >= 2) {
            v &= top;
            for (size_t k = 0; k < width; ++k) px[k] = uint8_t(v >> (8 * (msb_first(p) ? width - 1 - k : k)));
        }
        if (v > top) fits = false;
        for (size_t t = 0; t < (mode == 3 ? repeat : 1) && out.size() < (size_t{1} << 18); ++t)
            out.insert(out.end(), px, px + width);
    }
    return out;
}

int decompress(const SZ_com_t &p, const uint8_t *stream, size_t stream_size, size_t size, std::vector<uint8_t> *out) {
    uint8_t *src = fuzz::exact_copy(std::vector<uint8_t>(stream, stream + stream_size));
    uint8_t *dst = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    SZ_com_t q = p;
    size_t len = size;
    const int st = SZ_BufftoBuffDecompress(size ? dst : nullptr, &len, src, stream_size, &q);
    FUZZ_CHECK(st == SZ_OK || st == SZ_STREAM_ERROR || st == SZ_PARAM_ERROR || st == SZ_MEM_ERROR, st);
    FUZZ_CHECK(st != SZ_OK || len == size, static_cast<long>(len), static_cast<long>(size));
    if (out) out->assign(dst, dst + (st == SZ_OK ? size : 0));
    std::free(dst);
    std::free(src);
    return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const SZ_com_t p = take_params(in);
    const int mode = static_cast<int>(in.range(0, 3));
    const bool ok = usable(p);
    const size_t width = ok ? pixel_bytes(p.bits_per_pixel) : 1;

    if (mode == 0) {  // any bytes as a stream, into any size
        const size_t want = static_cast<size_t>(in.range(0, 1 << 18));
        const std::vector<uint8_t> stream = in.rest();
        const int st = decompress(p, stream.data(), stream.size(), want, nullptr);
        if (!ok || want % width) FUZZ_CHECK(st == SZ_PARAM_ERROR, st);
        else FUZZ_CHECK(st != SZ_PARAM_ERROR, st);
        return 0;
    }

    const uint32_t cut_at = in.take<uint32_t>(), flip_at = in.take<uint32_t>();
    const uint8_t flip = static_cast<uint8_t>(in.take<uint8_t>() | 1);
    const size_t short_by = static_cast<size_t>(in.range(0, 300));
    const size_t repeat = static_cast<size_t>(in.range(1, 200));
    bool fits = true;
    const std::vector<uint8_t> pixels = ok ? make_pixels(in, p, mode, repeat, fits) : in.rest();
    uint8_t *src = fuzz::exact_copy(pixels);
    const size_t room = ok ? stream_room(p, pixels.size()) : 64;
    uint8_t *out = static_cast<uint8_t *>(std::malloc(room));
    SZ_com_t q = p;
    size_t written = room;
    const int st = SZ_BufftoBuffCompress(out, &written, src, pixels.size(), &q);
    if (!ok || pixels.size() % width || !fits) {
        FUZZ_CHECK(st == SZ_PARAM_ERROR && written == room, st);
    } else {
        FUZZ_CHECK(st == SZ_OK, st);
        FUZZ_CHECK(written <= room && (pixels.empty() || written > 0), static_cast<long>(written));
        std::vector<uint8_t> back;
        FUZZ_CHECK(decompress(p, out, written, pixels.size(), &back) == SZ_OK);
        FUZZ_CHECK(back == pixels);

        // A prefix of the stream reads the same blocks until it runs out.
        const size_t cut = cut_at % (written + 1);
        const int st_cut = decompress(p, out, cut, pixels.size(), &back);
        FUZZ_CHECK(st_cut == SZ_STREAM_ERROR || (st_cut == SZ_OK && back == pixels), st_cut, static_cast<long>(cut));
        if (written > 0) {
            std::vector<uint8_t> bad(out, out + written);
            bad[flip_at % written] ^= flip;
            const int st_bad = decompress(p, bad.data(), bad.size(), pixels.size(), nullptr);
            FUZZ_CHECK(st_bad == SZ_OK || st_bad == SZ_STREAM_ERROR, st_bad);
        }

        // Less room: the same stream while it fits, else OUTBUFF_FULL.
        const size_t cap = written > short_by ? written - short_by : 0;
        uint8_t *small = static_cast<uint8_t *>(std::malloc(cap ? cap : 1));
        size_t w2 = cap;
        const int st_small = SZ_BufftoBuffCompress(cap ? small : nullptr, &w2, src, pixels.size(), &q);
        if (cap >= written)
            FUZZ_CHECK(st_small == SZ_OK && w2 == written && std::memcmp(small, out, written) == 0, st_small);
        else
            FUZZ_CHECK(st_small == SZ_OUTBUFF_FULL && w2 == cap, st_small, static_cast<long>(w2));
        std::free(small);
    }
    std::free(out);
    std::free(src);
    return 0;
}
