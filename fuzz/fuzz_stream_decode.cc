// The chunked decoder on random, damaged and cut streams of any format, fed
// and emptied in pieces of random sizes (single bytes included): with a
// count, the same status and samples as vorlix_format_decode (or, for a
// block longer than the window across pieces, VORLIX_ERR_LIMIT after a
// prefix of them); to the end, samples that vorlix_format_decode gives for
// that count; never an access outside the pieces (each a heap block of
// exactly its size). A stream decoded soundly with an index gives ranges
// equal to its samples.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stream_input.hpp"

namespace {

constexpr size_t kCap = size_t{1} << 22;

struct Out {
    int32_t status = VORLIX_OK;
    std::vector<uint8_t> samples;
    vorlix_index *index = nullptr;
};

Out chunked(const std::vector<uint8_t> &stream, const vorlix_format &f, uint64_t count, uint32_t stride,
            fuzz::Pieces in_pieces, fuzz::Pieces out_pieces) {
    Out o;
    vorlix_stream_decoder *d = nullptr;
    FUZZ_CHECK(vorlix_stream_decoder_new(&f, count, stride, &d) == VORLIX_OK);
    size_t at = 0;
    bool ended = false;
    for (;;) {
        const size_t n = ended ? 0 : std::min(in_pieces.next(), stream.size() - at);
        const size_t room = std::min<size_t>(out_pieces.next(), 1 << 20);
        std::vector<uint8_t> piece(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
        uint8_t *src = fuzz::exact_copy(piece);
        uint8_t *dst = static_cast<uint8_t *>(std::malloc(room));
        size_t used = 0, w = 0;
        o.status = ended ? vorlix_stream_decoder_end(d, dst, room, &w)
                         : vorlix_stream_decoder_feed(d, n ? src : nullptr, n, &used, dst, room, &w);
        FUZZ_CHECK(used <= n && w <= room, static_cast<long>(used), static_cast<long>(w));
        at += used;
        o.samples.insert(o.samples.end(), dst, dst + w);
        std::free(src);
        std::free(dst);
        if (o.status == VORLIX_NEED_INPUT && at == stream.size()) ended = true;
        if (o.status != VORLIX_NEED_INPUT && o.status != VORLIX_OUTPUT_FULL) break;
        // To the end, runs of zero blocks make many samples of few bytes:
        // a prefix of them is enough.
        if (o.samples.size() > kCap) break;
    }
    if (o.status == VORLIX_OK && stride) FUZZ_CHECK(vorlix_stream_decoder_index(d, &o.index) == VORLIX_OK);
    vorlix_stream_decoder_free(d);
    return o;
}

std::vector<uint8_t> buffer(const std::vector<uint8_t> &stream, const vorlix_format &f, size_t bytes, int32_t &status) {
    std::vector<uint8_t> out(bytes);
    size_t w = 0;
    status = vorlix_format_decode(stream.data(), stream.size(), &f, out.data(), bytes, &w);
    out.resize(w);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const vorlix_format f = fuzz::take_format(in);
    if (!fuzz::format_usable(f)) {
        vorlix_stream_decoder *d = nullptr;
        FUZZ_CHECK(vorlix_stream_decoder_new(&f, 10, 0, &d) == VORLIX_ERR_PARAMS && d == nullptr);
        return 0;
    }
    const uint32_t st = fuzz::storage_bytes(f);
    const bool until_end = in.flag();
    const uint64_t count = static_cast<uint64_t>(in.range(0, 40000));
    const uint32_t stride = in.flag() ? static_cast<uint32_t>(in.range(1, 5)) : 0;
    const fuzz::Pieces in_pieces(in.take<uint32_t>(), static_cast<uint32_t>(in.range(0, 31)));
    const fuzz::Pieces out_pieces(in.take<uint32_t>(), static_cast<uint32_t>(in.range(0, 31)));
    const bool from_encoder = in.flag();
    const uint32_t flips = static_cast<uint32_t>(in.range(0, 6));
    const uint32_t cut = in.take<uint32_t>();
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < flips; ++i) at.push_back(in.take<uint32_t>());
    std::vector<uint8_t> stream;
    if (from_encoder) {
        stream = fuzz::encoded(fuzz::folded_samples(in, f), f);
        for (uint32_t p : at)
            if (!stream.empty()) stream[(p >> 3) % stream.size()] ^= static_cast<uint8_t>(1u << (p & 7));
        if (cut & 1) stream.resize(stream.size() - (cut >> 1) % (stream.size() + 1));
    } else {
        stream = in.rest();
    }
    const Out got = chunked(stream, f, until_end ? VORLIX_UNTIL_END : count, stride, in_pieces, out_pieces);
    const bool capped = got.status == VORLIX_NEED_INPUT || got.status == VORLIX_OUTPUT_FULL;
    FUZZ_CHECK(!capped || until_end, got.status);
    FUZZ_CHECK(capped || got.samples.size() % st == 0, static_cast<long>(got.samples.size()));
    int32_t want_status = 0;
    if (!until_end) {
        const std::vector<uint8_t> want = buffer(stream, f, count * st, want_status);
        if (got.status == VORLIX_ERR_LIMIT) {
            FUZZ_CHECK(got.samples.size() <= want.size());
            FUZZ_CHECK(fuzz::same(got.samples.data(), want.data(), got.samples.size()));
        } else {
            FUZZ_CHECK(got.status == want_status, got.status, want_status);
            FUZZ_CHECK(got.samples == want, static_cast<long>(got.samples.size()), static_cast<long>(want.size()));
        }
    } else {
        FUZZ_CHECK(capped || got.status == VORLIX_OK || got.status == VORLIX_ERR_TRUNCATED ||
                       got.status == VORLIX_ERR_DATA || got.status == VORLIX_ERR_LIMIT,
                   got.status);
        // Complete blocks: the buffer decode of that many samples agrees.
        const size_t whole = got.samples.size() / st * st;
        const std::vector<uint8_t> want = buffer(stream, f, whole, want_status);
        FUZZ_CHECK(want_status == VORLIX_OK, want_status);
        FUZZ_CHECK(fuzz::same(want.data(), got.samples.data(), whole));
    }
    if (got.index) {
        // Every range from the index (a few of them) is the samples.
        vorlix_index_info info{};
        FUZZ_CHECK(vorlix_index_describe(got.index, &info) == VORLIX_OK);
        FUZZ_CHECK(info.samples * st == got.samples.size(), static_cast<long>(info.samples));
        uint8_t *src = fuzz::exact_copy(stream);
        for (uint32_t k = 0; k < 4 && info.samples > 0; ++k) {
            const uint64_t first = (cut >> (8 * k)) % info.samples;
            const uint64_t n = std::min<uint64_t>(info.samples - first, 1 + (cut >> k) % 3000);
            uint8_t *dst = static_cast<uint8_t *>(std::malloc(n * st));
            size_t w = 0;
            const int32_t s = vorlix_format_decode_range(got.index, &f, src, stream.size(), 0, first, dst, n * st, &w);
            FUZZ_CHECK(s == VORLIX_OK, s);
            FUZZ_CHECK(fuzz::same(dst, got.samples.data() + first * st, n * st));
            std::free(dst);
        }
        std::free(src);
        vorlix_index_free(got.index);
    }
    return 0;
}
