// One stream on several threads. Every thread takes whole spans of
// intervals in turn (an atomic counter hands them out, so that a slow span
// holds up no other), and writes only its own part of the output.
//
// Decoding with an index: each span is decoded and checked as a range
// (stream/index.cpp). Without one, a first pass (stream/skim.cpp) finds
// where the spans begin; every span is then decoded from there, and checked
// to end where the next begins. From the first span whose decode fails or
// ends elsewhere on, the outcome is that of one thread: that span began at
// its true start (the one before ended there), so its decode is the true
// one, and after a span that ends elsewhere the rest is decoded from that
// end on one thread.
//
// Encoding: pieces of whole intervals are coded apart into a scratch
// buffer, their bit positions follow from their lengths, and each piece is
// then shifted into place by its own thread. A byte belongs to the piece
// that holds its first bit, which gathers the bits of the pieces after it
// that end in that byte.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif

#include "core/cpu.hpp"
#include "format/stream.hpp"
#include "stream/index.hpp"
#include "stream/reader.hpp"
#include "stream/skim.hpp"
#include "vorlix.h"

namespace vorlix::stream {
namespace {

// The cores this process may run on.
uint32_t cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<uint32_t>(n);
    }
#endif
    const unsigned h = std::thread::hardware_concurrency();
    return h ? h : 1;
}

uint32_t threads_for(int32_t asked, uint64_t units) {
    const uint64_t t = asked > 0 ? static_cast<uint64_t>(asked) : cores();
    return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(t, units)));
}

// Runs work(unit) for every unit in [0, units) on `threads` threads (the
// caller's among them). Where no thread can be started, the caller does
// the rest alone.
template <class Work>
void parallel(uint32_t threads, uint64_t units, Work &&work) {
    std::atomic<uint64_t> next{0};
    auto run = [&] {
        for (uint64_t u; (u = next.fetch_add(1, std::memory_order_relaxed)) < units;) work(u);
    };
    std::vector<std::thread> pool;
    try {
        for (uint32_t t = 1; t < threads; ++t) pool.emplace_back(run);
    } catch (const std::system_error &) {
    }
    run();
    for (std::thread &t : pool) t.join();
}

// The spans of a decode without an index: enough for every thread to take
// several, none under 16384 samples.
uint32_t spans_every(uint64_t count, const Rules &r, uint32_t threads) {
    const uint64_t per = uint64_t{r.J} * r.rsi;
    const uint64_t intervals = count / per + (count % per != 0);
    const uint64_t want = std::max<uint64_t>(1, intervals / (uint64_t{threads} * 16));
    const uint64_t least = (16384 + per - 1) / per;
    return static_cast<uint32_t>(std::min<uint64_t>(std::max(want, least), UINT32_MAX - 1));
}

struct SpanResult {
    int32_t status = VORLIX_OK;
    size_t got = 0;  // samples
    uint64_t end_bit = 0;
    uint32_t end_block = 0;
};

int32_t decode_unindexed(const uint8_t *in, size_t in_size, const Rules &r, uint8_t *out, uint64_t count,
                         size_t &written, int32_t threads_asked) {
    written = 0;
    if (count == 0) return VORLIX_OK;
    const uint32_t guess = threads_for(threads_asked, UINT32_MAX);
    const uint32_t every = spans_every(count, r, guess);
    const uint64_t span = uint64_t{r.J} * r.rsi * every;
    const uint64_t spans = spans_of(count, r, every);
    const uint32_t S = r.storage;
    if (guess == 1 || spans == 1) {
        fmt::StreamState st;
        size_t got = 0;
        const int32_t s = fmt::decode_samples(in, in_size, r, st, out, static_cast<size_t>(count), got);
        written = got * S;
        return s;
    }
    std::vector<uint64_t> starts;
    skim(active_isa(), in, in_size, r, count, every, starts);
    const uint64_t known = starts.size();
    std::vector<SpanResult> res(static_cast<size_t>(known));
    parallel(threads_for(threads_asked, known), known, [&](uint64_t e) {
        fmt::StreamState st = fmt::interval_start(starts[e]);
        const uint64_t n = std::min(span, count - e * span);
        SpanResult &x = res[static_cast<size_t>(e)];
        x.status = fmt::decode_samples(in, in_size, r, st, out + e * span * S, static_cast<size_t>(n), x.got);
        x.end_bit = st.bit;
        x.end_block = st.block;
    });
    for (uint64_t e = 0; e < known; ++e) {
        const SpanResult &x = res[static_cast<size_t>(e)];
        if (x.status != VORLIX_OK) {
            written = static_cast<size_t>(e * span + x.got) * S;
            return x.status;
        }
        if (e + 1 == spans) break;
        if (e + 1 < known && x.end_bit == starts[e + 1] && x.end_block == 0) continue;
        // The rest from where this span truly ended.
        const uint64_t from = (e + 1) * span;
        fmt::StreamState st = fmt::interval_start(x.end_bit);
        size_t got = 0;
        const int32_t s = fmt::decode_samples(in, in_size, r, st, out + from * S, static_cast<size_t>(count - from), got);
        written = static_cast<size_t>(from + got) * S;
        return s;
    }
    written = static_cast<size_t>(count) * S;
    return VORLIX_OK;
}

int32_t decode_indexed(const Index &ix, const uint8_t *in, size_t in_size, uint8_t *out, uint64_t count,
                       int32_t threads_asked) {
    if (count > ix.samples) return VORLIX_ERR_LENGTH;
    if (count == 0) return VORLIX_OK;
    // Units of whole spans, at least 65536 samples each.
    const uint64_t span = ix.span_samples();
    const uint64_t group = std::max<uint64_t>(1, 65536 / span);
    const uint64_t unit = group * span;
    const uint64_t units = count / unit + (count % unit != 0);
    std::vector<int32_t> status(static_cast<size_t>(units), VORLIX_OK);
    const uint32_t S = ix.r.storage;
    parallel(threads_for(threads_asked, units), units, [&](uint64_t u) {
        const uint64_t first = u * unit, n = std::min(unit, count - first);
        status[static_cast<size_t>(u)] = decode_range(ix, in, in_size, 0, first, n, out + first * S);
    });
    for (int32_t s : status)
        if (s != VORLIX_OK) return s;
    return VORLIX_OK;
}

// ---- Encoding ---------------------------------------------------------------------

struct Piece {
    uint64_t first = 0, count = 0;  // samples
    size_t at = 0, room = 0;        // in the scratch buffer
    uint64_t bits = 0, start = 0;   // length, and first bit in the stream
    int32_t status = VORLIX_OK;
    std::vector<uint64_t> marks;  // span starts within the piece
};

// Bit g of the stream, from the pieces from p on (0 in padding).
struct Gather {
    const std::vector<Piece> &pieces;
    const uint8_t *scratch;

    uint8_t byte(uint64_t q, size_t p) const {
        uint8_t v = 0;
        for (uint64_t g = 8 * q; g < 8 * q + 8; ++g) {
            while (p < pieces.size() && pieces[p].start + pieces[p].bits <= g) ++p;
            if (p == pieces.size()) break;
            const Piece &x = pieces[p];
            if (g < x.start) continue;
            const uint64_t b = g - x.start;
            if ((scratch[x.at + b / 8] >> (7 - b % 8)) & 1) v |= static_cast<uint8_t>(0x80u >> (g % 8));
        }
        return v;
    }
};

// The bytes whose first bit lies in piece p.
void place(const std::vector<Piece> &pieces, size_t p, const uint8_t *scratch, uint8_t *out) {
    const Piece &x = pieces[p];
    const uint8_t *src = scratch + x.at;
    const uint64_t end = x.start + x.bits;
    const uint64_t first = (x.start + 7) / 8, full = end / 8;
    if (full > first) {
        const uint64_t from = 8 * first - x.start;  // source bit of out[first]
        const uint8_t *s = src + from / 8;
        const unsigned sh = static_cast<unsigned>(from % 8);
        uint8_t *d = out + first;
        const size_t n = static_cast<size_t>(full - first);
        if (sh == 0) {
            std::memcpy(d, s, n);
        } else {
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(s[i] << sh | s[i + 1] >> (8 - sh));
        }
    }
    if (end % 8 != 0 && full >= first) out[full] = Gather{pieces, scratch}.byte(full, p);
}

// The pieces' buffer: fresh pages that every thread faults in at once, so
// huge ones where the system gives them (a 4 KiB page a fault would have
// the threads queue for the process's memory map).
class Scratch {
  public:
    explicit Scratch(size_t n) {
#if defined(__linux__)
        constexpr size_t kHuge = size_t{2} << 20;
        if (n >= 4 * kHuge) {
            len_ = (n + kHuge - 1) / kHuge * kHuge;
            void *m = ::mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m != MAP_FAILED) {
                ::madvise(m, len_, MADV_HUGEPAGE);
                map_ = static_cast<uint8_t *>(m);
                return;
            }
        }
#endif
        heap_.reset(new (std::nothrow) uint8_t[n]);
    }
    ~Scratch() {
#if defined(__linux__)
        if (map_) ::munmap(map_, len_);
#endif
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    uint8_t *get() const { return map_ ? map_ : heap_.get(); }

  private:
    uint8_t *map_ = nullptr;
    size_t len_ = 0;
    std::unique_ptr<uint8_t[]> heap_;
};

int32_t encode_parallel(const uint8_t *in, uint64_t count, const vorlix_format &f, const Rules &r, uint8_t *out,
                        size_t capacity, size_t &written, int32_t threads_asked, uint32_t stride, Index *ix) {
    written = 0;
    const uint64_t per = uint64_t{r.J} * r.rsi;
    const uint64_t intervals = count / per + (count % per != 0);
    const uint32_t guess = threads_for(threads_asked, UINT32_MAX);
    // Pieces of whole spans, several per thread, none under 65536 samples.
    uint64_t unit = std::max<uint64_t>(intervals / (uint64_t{guess} * 8), (65536 + per - 1) / per);
    if (stride) unit = (unit + stride - 1) / stride * stride;
    const uint64_t n_pieces = std::max<uint64_t>(1, intervals / unit + (intervals % unit != 0));
    std::vector<Piece> pieces(static_cast<size_t>(n_pieces));
    size_t scratch_size = 0;
    for (uint64_t p = 0; p < n_pieces; ++p) {
        Piece &x = pieces[static_cast<size_t>(p)];
        x.first = p * unit * per;
        x.count = std::min(unit * per, count - std::min(count, x.first));
        vorlix_format ff = f;
        x.room = vorlix_format_encode_bound(static_cast<size_t>(x.count) * r.storage, &ff) + 8;
        x.at = scratch_size;
        scratch_size += x.room;
    }
    Scratch scratch(scratch_size);
    if (!scratch.get()) return VORLIX_ERR_NOMEM;
    const uint32_t threads = threads_for(threads_asked, n_pieces);
    parallel(threads, n_pieces, [&](uint64_t p) {
        Piece &x = pieces[static_cast<size_t>(p)];
        std::vector<uint64_t> starts;
        const uint64_t k = x.count / per + (x.count % per != 0);
        try {
            if (stride) starts.resize(static_cast<size_t>(k));
        } catch (const std::bad_alloc &) {
            x.status = VORLIX_ERR_NOMEM;
            return;
        }
        fmt::Piece got;
        x.status = fmt::encode_samples(in + x.first * r.storage, static_cast<size_t>(x.count), r,
                                       scratch.get() + x.at, x.room, got, stride ? starts.data() : nullptr);
        x.bits = got.bits;
        if (stride)
            for (uint64_t i = 0; i < k; i += stride) x.marks.push_back(starts[static_cast<size_t>(i)]);
    });
    for (const Piece &x : pieces)
        if (x.status != VORLIX_OK) return x.status;
    // Where each piece goes: after the one before, on a byte with padding.
    uint64_t at = 0;
    for (Piece &x : pieces) {
        if (r.pad_rsi) at = (at + 7) / 8 * 8;
        x.start = at;
        at += x.bits;
    }
    const uint64_t bytes = (at + 7) / 8;
    if (bytes > capacity) return VORLIX_ERR_BUFFER;
    parallel(threads, n_pieces, [&](uint64_t p) { place(pieces, static_cast<size_t>(p), scratch.get(), out); });
    written = static_cast<size_t>(bytes);
    if (!ix) return VORLIX_OK;
    ix->format = f;
    ix->r = r;
    ix->samples = count;
    ix->stride = stride;
    ix->starts.clear();
    if (count > 0)
        for (const Piece &x : pieces)
            for (uint64_t m : x.marks) ix->starts.push_back(x.start + m);
    ix->starts.push_back(stream_end(at, r));
    ix->sums.assign(ix->starts.size() - 1, 0);
    parallel(threads, ix->entries(), [&](uint64_t e) {
        const uint64_t a = ix->span_first(e), b = ix->span_last(e);
        ix->sums[static_cast<size_t>(e)] = span_sum(ix->starts[static_cast<size_t>(e)], out + a, static_cast<size_t>(b - a));
    });
    return VORLIX_OK;
}

}  // namespace
}  // namespace vorlix::stream

extern "C" {

VORLIX_API int32_t vorlix_format_decode_threads(const uint8_t *in, size_t in_size, const vorlix_format *fmt,
                                                const vorlix_index *index, void *out, size_t out_size,
                                                size_t *out_written, int32_t threads) {
    using namespace vorlix::stream;
    if (out_written) *out_written = 0;
    if (!fmt || !out_written || (in_size > 0 && !in) || (out_size > 0 && !out)) return VORLIX_ERR_ARGUMENT;
    Rules r{};
    if (!vorlix::fmt::make_rules(*fmt, r)) return VORLIX_ERR_PARAMS;
    if (out_size % r.storage != 0) return VORLIX_ERR_ARGUMENT;
    const uint64_t count = out_size / r.storage;
    try {
        if (index) {
            Index copy;
            const Index *ix = for_layout(index->ix, *fmt, copy);
            if (!ix) return VORLIX_ERR_MISMATCH;
            const int32_t s = decode_indexed(*ix, in, in_size, static_cast<uint8_t *>(out), count, threads);
            if (s == VORLIX_OK) *out_written = out_size;
            return s;
        }
        return decode_unindexed(in, in_size, r, static_cast<uint8_t *>(out), count, *out_written, threads);
    } catch (const std::bad_alloc &) {
        return VORLIX_ERR_NOMEM;
    }
}

VORLIX_API int32_t vorlix_format_encode_threads(const void *in, size_t in_size, const vorlix_format *fmt,
                                                uint8_t *out, size_t out_capacity, size_t *out_written,
                                                int32_t threads, uint32_t index_stride, vorlix_index **index) {
    using namespace vorlix::stream;
    if (out_written) *out_written = 0;
    if (index) *index = nullptr;
    if (!fmt || !out_written || (in_size > 0 && !in) || (out_capacity > 0 && !out) || (index_stride && !index))
        return VORLIX_ERR_ARGUMENT;
    Rules r{};
    if (!vorlix::fmt::make_rules(*fmt, r)) return VORLIX_ERR_PARAMS;
    if (in_size % r.storage != 0) return VORLIX_ERR_ARGUMENT;
    const uint32_t stride = index_stride == VORLIX_INDEX_AUTO ? auto_stride(r) : index_stride;
    try {
        std::unique_ptr<vorlix_index> made(stride ? new vorlix_index : nullptr);
        const int32_t s = encode_parallel(static_cast<const uint8_t *>(in), in_size / r.storage, *fmt, r, out,
                                          out_capacity, *out_written, threads, stride, made ? &made->ix : nullptr);
        if (s != VORLIX_OK) {
            *out_written = 0;
            return s;
        }
        if (index) *index = made.release();
        return VORLIX_OK;
    } catch (const std::bad_alloc &) {
        return VORLIX_ERR_NOMEM;
    }
}

}  // extern "C"
