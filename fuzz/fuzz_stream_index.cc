// The index parser and range decoding from an index that may not match its
// stream. Arbitrary bytes as an index: VORLIX_ERR_INDEX or an index whose
// every use stays within the stream and the output (heap blocks of exactly
// their size). A real index, damaged (bytes flipped, or span starts moved
// and the index resealed), or a real stream damaged under its own index:
// every range decoded with VORLIX_OK holds the stream's true samples, a
// range that the damage does not reach decodes, and one that it reaches
// decodes rightly or gives VORLIX_ERR_MISMATCH.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream_input.hpp"
#include "stream/crc32c.hpp"

namespace {

// Decodes [first, first + n) from the window [offset, offset + size) of
// the stream; checks what the status allows.
int32_t decode(const vorlix_index *ix, const std::vector<uint8_t> &stream, uint64_t offset, size_t size,
               uint64_t first, uint64_t n, uint32_t st, std::vector<uint8_t> &got) {
    std::vector<uint8_t> window(stream.begin() + static_cast<long>(offset),
                                stream.begin() + static_cast<long>(offset + size));
    uint8_t *src = fuzz::exact_copy(window);
    const size_t bytes = static_cast<size_t>(n * st);
    uint8_t *dst = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
    size_t w = 1;
    const int32_t s = vorlix_format_decode_range(ix, nullptr, size ? src : nullptr, size, offset, first,
                                                 bytes ? dst : nullptr, bytes, &w);
    FUZZ_CHECK(s == VORLIX_OK || s == VORLIX_ERR_LENGTH || s == VORLIX_ERR_MISMATCH || s == VORLIX_ERR_TRUNCATED ||
                   s == VORLIX_ERR_ARGUMENT,
               s);
    FUZZ_CHECK(w == (s == VORLIX_OK ? bytes : 0), static_cast<long>(w));
    got.assign(dst, dst + (s == VORLIX_OK ? bytes : 0));
    std::free(dst);
    std::free(src);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const int mode = static_cast<int>(in.range(0, 3));
    const uint64_t first_sel = in.take<uint32_t>(), n_sel = in.take<uint16_t>();
    if (mode == 0) {
        // Arbitrary bytes: an index of the first part, a stream of the rest.
        const size_t cut = static_cast<size_t>(in.range(0, 4096));
        std::vector<uint8_t> rest = in.rest();
        const size_t k = std::min(cut, rest.size());
        const std::vector<uint8_t> bytes(rest.begin(), rest.begin() + static_cast<long>(k));
        const std::vector<uint8_t> stream(rest.begin() + static_cast<long>(k), rest.end());
        uint8_t *copy = fuzz::exact_copy(bytes);
        vorlix_index *ix = nullptr;
        const int32_t s = vorlix_index_read(k ? copy : nullptr, k, &ix);
        std::free(copy);
        FUZZ_CHECK(s == VORLIX_OK || s == VORLIX_ERR_INDEX, s);
        FUZZ_CHECK((s == VORLIX_OK) == (ix != nullptr));
        if (!ix) return 0;
        vorlix_index_info info{};
        vorlix_index_describe(ix, &info);
        const uint32_t st = fuzz::storage_bytes(info.format);
        std::vector<uint8_t> out(vorlix_index_serialized_size(ix));
        size_t w = 0;
        FUZZ_CHECK(vorlix_index_write(ix, out.data(), out.size(), &w) == VORLIX_OK && out == bytes);
        const uint64_t first = info.samples ? first_sel % (info.samples + 2) : first_sel % 2;
        std::vector<uint8_t> got;
        decode(ix, stream, 0, stream.size(), first, n_sel % 5000, st, got);
        vorlix_index_free(ix);
        return 0;
    }
    // A real stream and its index.
    const vorlix_format f = fuzz::take_format(in);
    if (!fuzz::format_usable(f)) return 0;
    const uint32_t st = fuzz::storage_bytes(f);
    const uint32_t stride = static_cast<uint32_t>(in.range(1, 4));
    std::vector<uint32_t> edits;
    for (int i = 0, e = static_cast<int>(in.range(0, 4)); i < e; ++i) edits.push_back(in.take<uint32_t>());
    const uint64_t offset_sel = in.take<uint16_t>();
    const std::vector<uint8_t> samples = fuzz::folded_samples(in, f);
    std::vector<uint8_t> stream = fuzz::encoded(samples, f);
    const uint64_t count = samples.size() / st;
    vorlix_index *good = nullptr;
    FUZZ_CHECK(vorlix_index_build(stream.data(), stream.size(), &f, count, stride, &good) == VORLIX_OK);
    std::vector<uint8_t> bytes(vorlix_index_serialized_size(good));
    size_t w = 0;
    vorlix_index_write(good, bytes.data(), bytes.size(), &w);
    vorlix_index_free(good);
    if (mode == 1) {
        // Up to three bits flipped (a CRC-32C sees every such change): read
        // as an index only if nothing changed.
        std::vector<uint8_t> damaged = bytes;
        for (size_t i = 0; i < edits.size() && i < 3; ++i)
            damaged[(edits[i] >> 3) % damaged.size()] ^= static_cast<uint8_t>(1u << (edits[i] & 7));
        vorlix_index *ix = nullptr;
        const int32_t s = vorlix_index_read(damaged.data(), damaged.size(), &ix);
        FUZZ_CHECK(damaged == bytes ? s == VORLIX_OK : s == VORLIX_ERR_INDEX, s);
        vorlix_index_free(ix);
        return 0;
    }
    const std::vector<uint8_t> sound_bytes = bytes, sound_stream = stream;
    if (mode == 2) {
        // Span starts moved: one span longer by d bits, the next shorter,
        // the trailer resealed so that the index reads.
        const size_t width = bytes[36];
        const uint64_t entries = (bytes.size() - 68) / (width + 4);
        for (uint32_t e : edits) {
            if (entries < 2) break;
            const uint64_t span = (e >> 8) % (entries - 1);
            const int64_t d = static_cast<int64_t>(e & 0xFF) - 128;
            uint8_t *p = bytes.data() + 64 + span * (width + 4), *q = p + width + 4;
            auto get = [&](const uint8_t *x) {
                uint64_t v = 0;
                for (size_t i = width; i-- > 0;) v = v << 8 | x[i];
                return v;
            };
            auto put = [&](uint8_t *x, uint64_t v) {
                for (size_t i = 0; i < width; ++i) x[i] = static_cast<uint8_t>(v >> (8 * i));
            };
            put(p, get(p) + static_cast<uint64_t>(d));
            put(q, get(q) - static_cast<uint64_t>(d));
        }
        const uint32_t crc = vorlix::stream::crc32c(bytes.data(), bytes.size() - 4);
        std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
    } else {
        // The stream damaged under its own index.
        for (uint32_t e : edits)
            if (!stream.empty()) stream[(e >> 3) % stream.size()] ^= static_cast<uint8_t>(1u << (e & 7));
    }
    vorlix_index *ix = nullptr;
    if (vorlix_index_read(bytes.data(), bytes.size(), &ix) != VORLIX_OK) return 0;
    const uint64_t first = count ? first_sel % count : 0;
    const uint64_t n = std::min<uint64_t>(count - first, n_sel % 4000);
    uint64_t a = 0, b = 0;
    FUZZ_CHECK(vorlix_index_range_bytes(ix, first, n, &a, &b) == VORLIX_OK);
    // The whole stream, or a window from a few bytes before the first byte
    // the range needs.
    const uint64_t offset = offset_sel & 1 ? a - std::min<uint64_t>(a, offset_sel % 7) : 0;
    // Whether the damage reaches what the range reads: a changed byte among
    // the range's bytes, or a span it touches that begins or ends elsewhere.
    bool reached = false;
    if (n > 0) {
        for (uint64_t i = a; i < b && i < stream.size(); ++i) reached |= stream[i] != sound_stream[i];
        vorlix_index *sound = nullptr;
        FUZZ_CHECK(vorlix_index_read(sound_bytes.data(), sound_bytes.size(), &sound) == VORLIX_OK);
        const uint64_t per = uint64_t(f.block_size) * uint64_t(f.rsi) * stride;
        for (uint64_t e = first / per; e <= (first + n - 1) / per + 1; ++e) {
            uint64_t bit = 0, sound_bit = 0, sample = 0;
            if (vorlix_index_entry(ix, e, &bit, &sample) != VORLIX_OK) break;  // the end bit is not moved
            vorlix_index_entry(sound, e, &sound_bit, &sample);
            reached |= bit != sound_bit;
        }
        vorlix_index_free(sound);
    }
    std::vector<uint8_t> got;
    const int32_t s = decode(ix, stream, offset, stream.size() - offset, first, n, st, got);
    // A range within the stream, from a window that holds its bytes: sound
    // unless the damage reaches it, and then a mismatch (or samples that are
    // right); the index's end bit is not moved, so nothing is cut.
    FUZZ_CHECK(reached ? s == VORLIX_OK || s == VORLIX_ERR_MISMATCH : s == VORLIX_OK, s);
    if (s == VORLIX_OK) FUZZ_CHECK(fuzz::same(got.data(), samples.data() + first * st, n * st));
    vorlix_index_free(ix);
    return 0;
}
