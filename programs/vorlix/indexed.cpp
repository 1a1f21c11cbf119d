// Index files, and decoding from an index span by span on threads
// (indexed.hpp).
#include "indexed.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace cli {

namespace {

constexpr uint64_t kBatchBytes = uint64_t{32} << 20;  // samples' bytes decoded per round on threads

// Runs work(u) for u in [0, units) on `threads` threads, the caller's among them.
template <class Work>
void on_threads(uint32_t threads, uint64_t units, Work &&work) {
    std::atomic<uint64_t> next{0};
    auto run = [&] {
        for (uint64_t u; (u = next.fetch_add(1)) < units;) work(u);
    };
    std::vector<std::thread> pool;
    for (uint32_t t = 1; t < std::min<uint64_t>(threads, units); ++t) pool.emplace_back(run);
    run();
    for (std::thread &t : pool) t.join();
}

uint32_t threads_of(int32_t jobs) {
    const unsigned h = std::thread::hardware_concurrency();
    return jobs > 0 ? static_cast<uint32_t>(jobs) : h ? h : 1;
}

// Span e failed with status st; none held before it when first.
std::string index_problem(int32_t st, const vorlix_index_info &info, uint64_t span, uint64_t e, bool first,
                          const IndexCheck &check) {
    const uint64_t a = e * span, b = std::min(a + span, info.samples) - 1;
    const std::string which = "span " + std::to_string(e) + " (samples " + std::to_string(a) + " to " +
                              std::to_string(b) + ")";
    const std::string index = check.name.empty() ? "the index built from it" : "the index " + check.name;
    if (st == VORLIX_ERR_TRUNCATED)
        return "the stream is shorter than its index" + (check.name.empty() ? "" : " " + check.name) +
               " says (cut short?): " + which + " runs past its end";
    if (st != VORLIX_ERR_MISMATCH) return vorlix_strerror(st);
    // The index's own sum held when it was read: a span that fails its sum
    // is damage in the stream, unless the stream is not the one indexed.
    if (check.length == IndexCheck::Length::Differs)
        return index + " does not belong to this stream: the stream has " + std::to_string(check.stream_bytes) +
               " bytes, the index's " + std::to_string(info.stream_bytes) + ", and " + which + " disagrees with it";
    // Of a stream whose length is not known, a first span that fails may be
    // another stream's; after spans that held, it is damage.
    if (check.length == IndexCheck::Length::Unknown && first)
        return which + " disagrees with " + index + ": the stream is damaged there, or the index is of another stream";
    return "the stream is damaged in " + which + ": its bytes disagree with their sum in " + index;
}

}  // namespace

vorlix_index_info info_of(const vorlix_index *ix) {
    vorlix_index_info info{};
    vorlix_index_describe(ix, &info);
    return info;
}

Outcome decode_indexed(const vorlix_index *ix, const Standard &s, Windows &windows, uint64_t first, uint64_t count,
                       int32_t jobs, const std::function<void(const uint8_t *, uint64_t)> &take,
                       const IndexCheck &check) {
    const vorlix_index_info info = info_of(ix);
    const uint64_t span = static_cast<uint64_t>(info.format.block_size) * static_cast<uint64_t>(info.format.rsi) * info.stride;
    const uint32_t st_bytes = s.layout.storage;
    const uint32_t threads = threads_of(jobs);
    const uint64_t round = threads == 1 ? span
                                        : std::max<uint64_t>(span, kBatchBytes / st_bytes / span * span) *
                                              std::max<uint32_t>(1, threads / 4);
    std::vector<uint8_t> out;
    Outcome o;
    o.held = check.name.empty() ? Held::Unverified : Held::Verified;
    for (uint64_t at = first, end = first + count; at < end;) {
        // This round's spans: whole ones, cut by the range at its ends.
        const uint64_t stop = std::min(end, (at / span + 1) * span + round - span);
        uint64_t a = 0, b = 0;
        vorlix_index_range_bytes(ix, at, stop - at, &a, &b);
        const Bytes w = windows.window(a, b);
        out.resize(static_cast<size_t>((stop - at) * st_bytes));
        const uint64_t units = (stop - 1) / span - at / span + 1;
        std::vector<int32_t> status(static_cast<size_t>(units), VORLIX_OK);
        on_threads(threads, units, [&](uint64_t u) {
            const uint64_t from = std::max(at, (at / span + u) * span), to = std::min(stop, (at / span + u + 1) * span);
            size_t written = 0;
            status[static_cast<size_t>(u)] = vorlix_format_decode_range(
                ix, &s.f, w.data(), w.size(), a, from, out.data() + (from - at) * st_bytes,
                static_cast<size_t>((to - from) * st_bytes), &written);
        });
        for (uint64_t u = 0; u < units; ++u)
            if (status[static_cast<size_t>(u)] != VORLIX_OK) {
                const uint64_t from = std::max(at, (at / span + u) * span);
                if (from > at) take(out.data(), from - at);
                o.problem = index_problem(status[static_cast<size_t>(u)], info, span, at / span + u,
                                          at / span + u == first / span, check);
                return o;
            }
        take(out.data(), stop - at);
        at = stop;
    }
    return o;
}

IndexPtr read_index_file(const std::string &path, const Standard &s) {
    const std::string shown = display_name(path);
    const std::vector<uint8_t> bytes = read_input(path);
    vorlix_index *made = nullptr;
    const int32_t st = vorlix_index_read(bytes.data(), bytes.size(), &made);
    if (st == VORLIX_ERR_INDEX)
        input_error(shown + ": not a stream index, or one that is damaged, cut short or of a later version");
    if (st != VORLIX_OK) input_error(shown + ": " + vorlix_strerror(st));
    IndexPtr ix(made);
    const vorlix_format &f = info_of(made).format;
    // Byte order and 3-byte storage are how samples sit in memory, not part
    // of the stream: an index made under one layout serves another.
    constexpr uint32_t layout = VORLIX_FMT_MSB | VORLIX_FMT_3BYTE;
    if (f.bits_per_sample != s.f.bits_per_sample || f.block_size != s.f.block_size || f.rsi != s.f.rsi ||
        (f.flags & ~layout) != (s.f.flags & ~layout)) {
        Standard theirs = s;
        theirs.f = f;
        input_error(shown + ": the index is of a stream of another format (" + param_text(theirs) + ")");
    }
    return ix;
}

// The index of the whole input in one pass, or the damage that stops it.
IndexPtr build_index(const Whole &whole, const Standard &s, std::optional<uint64_t> count, uint32_t stride,
                     int32_t &status) {
    vorlix_index *made = nullptr;
    status = vorlix_index_build(whole.data(), whole.size(), &s.f, count.value_or(VORLIX_UNTIL_END), stride, &made);
    return IndexPtr(made);
}

// Where a stream holds no more than its index covers: every byte after it zero.
bool ends_at(const Whole &whole, uint64_t stream_bytes) {
    for (uint64_t i = stream_bytes; i < whole.size(); ++i)
        if (whole.data()[i]) return false;
    return true;
}

void write_index(const vorlix_index *ix, const std::string &path, bool force, const std::string &command) {
    std::vector<uint8_t> bytes(vorlix_index_serialized_size(ix));
    size_t w = 0;
    if (vorlix_index_write(ix, bytes.data(), bytes.size(), &w) != VORLIX_OK)
        input_error(display_name(path) + ": cannot write the index");
    Output out(path, force);
    if (out.is_terminal()) usage_error(command, "refusing to write an index to a terminal; use -o FILE");
    out.write(std::string_view(reinterpret_cast<const char *>(bytes.data()), w));
    out.commit();
}

}  // namespace cli
