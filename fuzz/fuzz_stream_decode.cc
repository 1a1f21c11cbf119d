// The chunked decoder on random, damaged and cut streams of any format (some
// with bytes after them, some with a run of zero bytes about as long as the
// window put in), fed and emptied in pieces of random sizes (single bytes
// included, small and large by turns): with a count, the status, the
// samples and the bytes taken of vorlix_format_decode; to the end, the
// samples and the status that the walk of vorlix_format_inspect gives; after
// an error, the bit of the block at fault. VORLIX_ERR_LIMIT only where the
// oracle shows a block that the window cannot hold: the samples out end
// where a block begins, more than a window of bytes follows its first byte,
// and the stream cut a window after that byte does not complete it (asked
// for the block's samples whole). Never an
// access outside the pieces (each a heap block of exactly its size). A
// stream decoded soundly with an index gives ranges equal to its samples.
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
    size_t used = 0;  // stream bytes taken
    vorlix_stream_progress progress{};
    vorlix_index *index = nullptr;
};

// Pieces of the stream, each in a heap block that ends where the piece
// ends, so that a read past it is seen; a piece that ends where the last one
// did (the rest of a piece, passed again) shares its block.
class Blocks {
  public:
    explicit Blocks(const std::vector<uint8_t> &s) : s_(s) {}
    ~Blocks() { std::free(block_); }
    const uint8_t *piece(size_t at, size_t n) {
        if (!block_ || end_ != at + n || at < at_) {
            std::free(block_);
            block_ = static_cast<uint8_t *>(std::malloc(n ? n : 1));
            if (n) std::memcpy(block_, s_.data() + at, n);
            at_ = at;
            end_ = at + n;
        }
        return n ? block_ + (at - at_) : nullptr;
    }

  private:
    const std::vector<uint8_t> &s_;
    uint8_t *block_ = nullptr;
    size_t at_ = 0, end_ = 0;
};

// A caller passes the rest of a piece again after VORLIX_OUTPUT_FULL, and
// now and then (redraw) a piece of another size from there; pieces are at
// least `least` bytes but the last.
Out chunked(const std::vector<uint8_t> &stream, const vorlix_format &f, uint64_t count, uint32_t stride,
            fuzz::Pieces in_pieces, fuzz::Pieces out_pieces, fuzz::Pieces redraw, size_t least) {
    Out o;
    vorlix_stream_decoder *d = nullptr;
    FUZZ_CHECK(vorlix_stream_decoder_new(&f, count, stride, &d) == VORLIX_OK);
    Blocks blocks(stream);
    bool ended = false;
    size_t piece_end = 0;
    for (;;) {
        if (!ended && (o.used == piece_end || redraw.next() == 1))
            piece_end = o.used + std::min(std::max(in_pieces.next(), least), stream.size() - o.used);
        const size_t n = ended ? 0 : piece_end - o.used;
        // At most 64 KiB: the sanitizer maps larger blocks one by one.
        const size_t room = std::min<size_t>(out_pieces.next(), 1 << 16);
        const uint8_t *src = blocks.piece(o.used, n);
        uint8_t *dst = static_cast<uint8_t *>(std::malloc(room));
        size_t used = 0, w = 0;
        o.status = ended ? vorlix_stream_decoder_end(d, dst, room, &w)
                         : vorlix_stream_decoder_feed(d, src, n, &used, dst, room, &w);
        FUZZ_CHECK(used <= n && w <= room, static_cast<long>(used), static_cast<long>(w));
        FUZZ_CHECK(o.status != VORLIX_NEED_INPUT || used == n, static_cast<long>(used), static_cast<long>(n));
        o.used += used;
        o.samples.insert(o.samples.end(), dst, dst + w);
        std::free(dst);
        if (o.status == VORLIX_NEED_INPUT && o.used == stream.size()) ended = true;
        if (o.status != VORLIX_NEED_INPUT && o.status != VORLIX_OUTPUT_FULL) break;
        // To the end, runs of zero blocks make many samples of few bytes:
        // a prefix of them is enough.
        if (o.samples.size() > kCap) break;
    }
    FUZZ_CHECK(vorlix_stream_decoder_progress(d, &o.progress) == VORLIX_OK);
    if (o.status == VORLIX_OK && stride) FUZZ_CHECK(vorlix_stream_decoder_index(d, &o.index) == VORLIX_OK);
    vorlix_stream_decoder_free(d);
    return o;
}

std::vector<uint8_t> buffer(const uint8_t *stream, size_t size, const vorlix_format &f, size_t bytes,
                            int32_t &status) {
    std::vector<uint8_t> out(bytes);
    size_t w = 0;
    status = vorlix_format_decode(stream, size, &f, out.data(), bytes, &w);
    out.resize(w);
    return out;
}

// The walk of the stream for count samples, and the first bit of the block
// that begins at sample `at` (UINT64_MAX: the block after the last complete
// one); bit is UINT64_MAX when no block begins there.
struct Walk {
    int32_t status = 0;
    vorlix_format_report report{};
    uint64_t at = 0;
    uint64_t bit = UINT64_MAX;
};

int32_t find_start(const vorlix_format_block *b, void *user) {
    Walk &w = *static_cast<Walk *>(user);
    if (b->first_sample < w.at) return 0;
    if (b->first_sample == w.at) w.bit = b->bit_offset;
    return 1;
}

Walk walk(const std::vector<uint8_t> &stream, const vorlix_format &f, size_t count, uint64_t at) {
    Walk w;
    w.at = at;
    w.report.size = sizeof w.report;
    w.status = vorlix_format_inspect(stream.data(), stream.size(), &f, count, find_start, &w, &w.report);
    if (w.status == 1) return w;  // stopped at or after the block wanted
    FUZZ_CHECK(w.status == VORLIX_OK || w.status == VORLIX_ERR_TRUNCATED || w.status == VORLIX_ERR_DATA, w.status);
    if (w.report.samples == at || at == UINT64_MAX) {
        // The block after the last complete one (cut, damaged or beyond
        // the count); with padding an interval's first block starts on a byte.
        const uint64_t per = uint64_t(f.block_size) * uint64_t(f.rsi);
        const uint64_t s = w.report.samples;
        const bool pad = (f.flags & VORLIX_FMT_PAD_RSI) && s > 0 && s % per == 0;
        w.bit = std::min<uint64_t>(pad ? (w.report.bits_used + 7) / 8 * 8 : w.report.bits_used, 8 * stream.size());
    }
    return w;
}

bool zero_from(const std::vector<uint8_t> &stream, uint64_t bit) {
    for (uint64_t b = bit; b < 8 * stream.size(); ++b)
        if ((stream[b / 8] >> (7 - b % 8)) & 1) return false;
    return true;
}

// A VORLIX_ERR_LIMIT that the decoder owes: the samples out end where a
// block begins (start), more than a window of the stream follows that
// block's first byte, and the stream cut a window after it holds no more
// samples than those before the block.
void check_limit(const std::vector<uint8_t> &stream, const vorlix_format &f, size_t count, const Out &got,
                 uint32_t st) {
    const uint64_t s = got.samples.size() / st;
    const Walk w = walk(stream, f, count, s);
    FUZZ_CHECK(w.bit != UINT64_MAX, static_cast<long>(s));
    FUZZ_CHECK(got.progress.bit == w.bit, static_cast<long>(got.progress.bit), static_cast<long>(w.bit));
    const uint64_t first = w.bit / 8;
    FUZZ_CHECK(stream.size() > first + VORLIX_STREAM_WINDOW, static_cast<long>(stream.size()),
               static_cast<long>(first));
    // Asked for the block's samples whole: a block cut short gives a count
    // that ends inside it (its samples' bits there), never all of them.
    int32_t status = 0;
    const std::vector<uint8_t> cut = buffer(stream.data(), static_cast<size_t>(first + VORLIX_STREAM_WINDOW), f,
                                            (s + uint64_t(f.block_size)) * st, status);
    FUZZ_CHECK(status == VORLIX_ERR_TRUNCATED && cut.size() == s * st, status, static_cast<long>(cut.size()));
    FUZZ_CHECK(fuzz::same(cut.data(), got.samples.data(), cut.size()));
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
    uint64_t count = static_cast<uint64_t>(in.range(0, 40000));
    // For the encoder's streams, often no more than they hold: sound ends
    // with bytes after them.
    const bool within = in.flag();
    const uint32_t stride = in.flag() ? static_cast<uint32_t>(in.range(1, 5)) : 0;
    const uint32_t in_seed = in.take<uint32_t>(), in_bits = static_cast<uint32_t>(in.range(0, 31));
    const fuzz::Pieces in_pieces(in_seed, in_bits, static_cast<uint32_t>(in.range(0, 31)));
    const uint32_t out_seed = in.take<uint32_t>(), out_bits = static_cast<uint32_t>(in.range(0, 31));
    const fuzz::Pieces out_pieces(out_seed, out_bits, static_cast<uint32_t>(in.range(0, 31)));
    const bool from_encoder = in.flag();
    const uint32_t flips = static_cast<uint32_t>(in.range(0, 6));
    const uint32_t cut = in.take<uint32_t>();
    const uint32_t after = static_cast<uint32_t>(in.range(0, 7));
    // Zero bytes about a window long: blocks longer than the window (a long
    // fundamental sequence), and faults found far into a block. Such a block
    // is decoded again from its start at each piece that does not complete
    // it, so these come in pieces of at least 256 bytes.
    const bool long_block = in.flag();
    const size_t zeros =
        long_block ? static_cast<size_t>(in.range(VORLIX_STREAM_WINDOW - 300, VORLIX_STREAM_WINDOW + 300)) : 0;
    const uint32_t zeros_at = in.take<uint32_t>();
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < flips; ++i) at.push_back(in.take<uint32_t>());
    std::vector<uint8_t> stream;
    if (from_encoder) {
        const std::vector<uint8_t> samples = fuzz::folded_samples(in, f);
        if (within) count = std::min<uint64_t>(count, samples.size() / st);
        stream = fuzz::encoded(samples, f);
        for (uint32_t p : at)
            if (!stream.empty()) stream[(p >> 3) % stream.size()] ^= static_cast<uint8_t>(1u << (p & 7));
        if (cut & 1) stream.resize(stream.size() - (cut >> 1) % (stream.size() + 1));
        for (uint32_t i = 0; i < after; ++i) stream.push_back(static_cast<uint8_t>(cut >> (4 * i)));
    } else {
        stream = in.rest();
    }
    if (zeros) stream.insert(stream.begin() + static_cast<long>(zeros_at % (stream.size() + 1)), zeros, 0);
    const Out got = chunked(stream, f, until_end ? VORLIX_UNTIL_END : count, stride, in_pieces, out_pieces,
                            fuzz::Pieces(out_seed ^ in_seed, 6, 6), zeros ? 256 : 1);
    const bool capped = got.status == VORLIX_NEED_INPUT || got.status == VORLIX_OUTPUT_FULL;
    FUZZ_CHECK(!capped || until_end, got.status);
    FUZZ_CHECK(capped || got.samples.size() % st == 0, static_cast<long>(got.samples.size()));
    FUZZ_CHECK(got.progress.bytes_out == got.samples.size() && got.progress.bytes_in == got.used);
    int32_t want_status = 0;
    if (!until_end) {
        const std::vector<uint8_t> want = buffer(stream.data(), stream.size(), f, count * st, want_status);
        if (got.status == VORLIX_ERR_LIMIT) {
            check_limit(stream, f, count, got, st);
            FUZZ_CHECK(got.samples.size() <= want.size());
            FUZZ_CHECK(fuzz::same(got.samples.data(), want.data(), got.samples.size()));
        } else {
            FUZZ_CHECK(got.status == want_status, got.status, want_status);
            FUZZ_CHECK(got.samples == want, static_cast<long>(got.samples.size()), static_cast<long>(want.size()));
            const Walk w = walk(stream, f, count, want.size() / st);
            if (got.status == VORLIX_OK) {
                // The bytes of the stream and no more.
                FUZZ_CHECK(got.used == (w.report.bits_used + 7) / 8, static_cast<long>(got.used),
                           static_cast<long>(w.report.bits_used));
            } else {
                FUZZ_CHECK(got.progress.bit == w.bit, static_cast<long>(got.progress.bit), static_cast<long>(w.bit));
            }
        }
    } else if (got.status == VORLIX_ERR_LIMIT) {
        check_limit(stream, f, SIZE_MAX, got, st);
    } else {
        // The walk to where the bits run out or a fault: the stream ends
        // soundly there when every bit from that block on is zero.
        const Walk w = walk(stream, f, SIZE_MAX, UINT64_MAX);
        FUZZ_CHECK(w.status == VORLIX_ERR_TRUNCATED || w.status == VORLIX_ERR_DATA, w.status);
        const int32_t want = zero_from(stream, w.bit) ? VORLIX_OK : w.status;
        const size_t whole = got.samples.size() / st * st;
        if (capped) {
            FUZZ_CHECK(whole <= w.report.samples * st, static_cast<long>(whole));
        } else {
            FUZZ_CHECK(got.status == want, got.status, want);
            FUZZ_CHECK(whole == w.report.samples * st, static_cast<long>(whole), static_cast<long>(w.report.samples));
            if (want == VORLIX_OK) FUZZ_CHECK(got.used == stream.size(), static_cast<long>(got.used));
            if (want != VORLIX_OK)
                FUZZ_CHECK(got.progress.bit == w.bit, static_cast<long>(got.progress.bit), static_cast<long>(w.bit));
        }
        // Complete blocks: the buffer decode of that many samples agrees.
        const std::vector<uint8_t> same = buffer(stream.data(), stream.size(), f, whole, want_status);
        FUZZ_CHECK(want_status == VORLIX_OK, want_status);
        FUZZ_CHECK(fuzz::same(same.data(), got.samples.data(), whole));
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
