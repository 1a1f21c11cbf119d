#include "large.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "commands.hpp"
#include "pipeline.hpp"

namespace vorlix::cli {

// The zeros stand where jobs has its short letter. refuse_large_options walks this same table, so
// an option added here is also refused wherever that function is called.
const std::vector<OptionSpec> kLargeOptions = {
    {"range", 0, true}, {"index", 0, true}, {"stride", 0, true}, {"jobs", 'j', true}};

void refuse_large_options(const Args &args) {
    for (const OptionSpec &o : kLargeOptions)
        if (args.has(o.name))
            usage_error(args.command(), std::string("--") + o.name +
                                            " applies to standard streams (give --bits N, --block-size J and --rsi R)");
}

namespace {

constexpr size_t kPiece = size_t{1} << 20;      // bytes read or written at a time
constexpr size_t kEncodePiece = size_t{1} << 18;  // samples' bytes, or stream bytes, from one encode stage to the next
constexpr uint64_t kBatchBytes = uint64_t{32} << 20;  // samples' bytes decoded per round on threads

// The C interface hands out raw pointers through out parameters; wrapping them in IndexPtr gives
// each a single owner, and plain vorlix_index pointers in this code only borrow.
struct IndexFree {
    void operator()(vorlix_index *ix) const { vorlix_index_free(ix); }
};
using IndexPtr = std::unique_ptr<vorlix_index, IndexFree>;

// The description comes back by value, so its numbers stay usable after the index itself has been
// moved or freed.
vorlix_index_info info_of(const vorlix_index *ix) {
    vorlix_index_info info{};
    vorlix_index_describe(ix, &info);
    return info;
}

// The value 1 has a meaning of its own: it selects the chunked single-thread route. A larger value
// is a thread count, and threads_of replaces zero by what the machine reports.
int32_t jobs_option(const Args &args) { return static_cast<int32_t>(args.number("jobs", 1024, 1)); }

// Without the option the spacing is left to the library. Zero has to be refused here because
// run_encode_standard uses a stride of 0 to mean that no index is wanted.
uint32_t stride_option(const Args &args) {
    if (!args.has("stride")) return VORLIX_INDEX_AUTO;
    const uint64_t k = args.number("stride", UINT32_MAX - 1, 0);
    if (k == 0) usage_error(args.command(), "--stride must be at least 1 (intervals per index entry)");
    return static_cast<uint32_t>(k);
}

struct Range {
    uint64_t first = 0, count = 0;
};

// For example "100:50" gives first 100 and count 50, which is samples 100 to 149. No option gives
// an empty optional, which callers take as the whole stream.
std::optional<Range> range_option(const Args &args) {
    const std::optional<std::string> v = args.get("range");
    if (!v) return std::nullopt;
    const size_t colon = v->find(':');
    auto bad = [&] {
        usage_error(args.command(), "--range " + *v + ": give FIRST:COUNT, the first sample (0 for the stream's first) "
                                                      "and how many samples, at least 1");
    };
    // This test comes before the parsing because npos + 1 wraps to 0, and the count would then be
    // parsed from the whole text.
    if (colon == std::string::npos) bad();
    const auto first = fmt::parse_number(std::string_view(*v).substr(0, colon), UINT64_MAX);
    const auto count = fmt::parse_number(std::string_view(*v).substr(colon + 1), UINT64_MAX);
    // The last test keeps first + count from wrapping, which decode_indexed adds without a check.
    // With first at UINT64_MAX even a count of 1 is refused. The optionals are tested before they
    // are dereferenced.
    if (!first || !count || *count == 0 || *first > UINT64_MAX - *count) bad();
    return Range{*first, *count};
}

// ---- inputs ------------------------------------------------------------------

// The whole input at once: a regular file mapped (its pages come and go with
// the page cache), anything else read into memory.
class Whole {
  public:
    explicit Whole(Input &in) {
        // Asking for the current offset does not move it. An input already read in part is
        // therefore mapped from where it stands, and one that cannot seek gives -1 and is read
        // instead.
        const off_t at = ::lseek(in.fd(), 0, SEEK_CUR);
        if (in.regular() && in.size() > 0 && at >= 0) {
            const long page = ::sysconf(_SC_PAGESIZE);
            // mmap takes only offsets that are multiples of the page size, so the mapping starts
            // at the page holding the current offset. With 4096-byte pages and an offset of 5000,
            // base is 4096, the mapping is 904 bytes longer than the data, and data_ points 904
            // bytes into it.
            const uint64_t base = static_cast<uint64_t>(at) / static_cast<uint64_t>(page) * static_cast<uint64_t>(page);
            map_len_ = static_cast<size_t>(in.size() + (static_cast<uint64_t>(at) - base));
            void *m = ::mmap(nullptr, map_len_, PROT_READ, MAP_PRIVATE, in.fd(), static_cast<off_t>(base));
            if (m != MAP_FAILED) {
                map_ = m;
                data_ = static_cast<const uint8_t *>(m) + (static_cast<uint64_t>(at) - base);
                size_ = static_cast<size_t>(in.size());
                return;
            }
        }
        // Pipes, empty files and failed mappings end up here. An empty file has to, since mmap
        // refuses a length of zero.
        held_ = in.read_all();
        data_ = held_.data();
        size_ = held_.size();
    }
    ~Whole() {
        // The address and length of the mapping itself are needed here, not data_ and size_, which
        // leave out the bytes before the starting offset.
        if (map_) ::munmap(map_, map_len_);
    }
    // A copy would unmap the same pages a second time, and its data_ could point into the other
    // object's held_.
    Whole(const Whole &) = delete;
    Whole &operator=(const Whole &) = delete;
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    // The mapped pages before byte `end` are no longer needed: they leave
    // the process's resident set (the page cache keeps them).
    void release(uint64_t end) const {
        // Bytes held in held_ are not given back. For a mapping this affects memory use alone: a
        // released page that is read again is loaded from the file once more, so a second pass
        // still sees the right bytes.
        if (!map_) return;
        const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        // Rounding down keeps the page that byte `end` lies in, as it may still be needed. With
        // data_ 904 bytes into the mapping, 4096-byte pages and an end of 10000, the sum 10904
        // becomes 8192.
        const uint64_t upto = (static_cast<uint64_t>(data_ - static_cast<const uint8_t *>(map_)) + end) / page * page;
        if (upto > released_) {
            ::madvise(static_cast<uint8_t *>(map_) + released_, static_cast<size_t>(upto - released_), MADV_DONTNEED);
            // The mark only rises, so a repeated or smaller end makes no system call. It is
            // mutable because dropping pages does not change what a reader of a const Whole sees.
            released_ = upto;
        }
    }

  private:
    // Stays null when the bytes were read into held_, and that is how release and the destructor
    // tell the two cases apart.
    void *map_ = nullptr;
    mutable uint64_t released_ = 0;
    size_t map_len_ = 0;
    std::vector<uint8_t> held_;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// Stream bytes [a, b) as a decode from an index asks for them, a rising
// sequence of windows: from the whole input, or read as they come (a file
// seeks past what it skips, a pipe reads through it). A window is shorter
// than asked where the input ends.
class Windows {
  public:
    explicit Windows(const Whole &whole) : whole_(&whole), data_(whole.data()), size_(whole.size()) {}
    explicit Windows(fmt::Bytes held) : data_(held.data()), size_(held.size()) {}
    explicit Windows(Input &in) : in_(&in) {}

    // Callers must not let `a` fall from one call to the next, since bytes before it are dropped.
    // The returned view points into the source or into buf_, so with a streamed input it is good
    // only until the next call.
    fmt::Bytes window(uint64_t a, uint64_t b) {
        if (whole_) whole_->release(a);
        if (!in_) {
            // Clipping to the size makes a window past the end shorter or empty instead of
            // failing; the range decoder then finds the bytes missing and reports a status.
            const uint64_t end = std::min<uint64_t>(b, size_);
            return a >= end ? fmt::Bytes() : fmt::Bytes(data_ + a, static_cast<size_t>(end - a));
        }
        // The window starts at or after the end of what is buffered, so nothing can be kept and
        // the gap between is skipped.
        if (a >= base_ + buf_.size()) {
            skip(a - (base_ + buf_.size()));
            base_ = a;
            buf_.clear();
        } else {
            // Windows may overlap, as one span can end in the middle of a byte where the next
            // begins. If buf_ holds bytes 100 to 199 and 150 to 259 are wanted, the first 50 are
            // erased, 50 are kept and 60 more are read.
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(a - base_));
            base_ = a;
        }
        const size_t want = static_cast<size_t>(b - a);
        if (buf_.size() < want) {
            const size_t had = buf_.size();
            buf_.resize(want);
            // The buffer is first grown to take the read, then cut to what arrived, so that bytes
            // past the end of the input do not count as stream.
            buf_.resize(had + in_->read(buf_.data() + had, want - had));
        }
        // The buffer can hold more than was asked for when this window ends before the previous
        // one did, hence the smaller of the two sizes.
        return fmt::Bytes(buf_.data(), std::min(buf_.size(), want));
    }

    // Whether every byte of the input from byte `from` on is zero (the input
    // is read to its end).
    bool rest_is_zero(uint64_t from) {
        if (!in_) {
            for (uint64_t i = from; i < size_; ++i)
                if (data_[i]) return false;
            return true;
        }
        const uint64_t have = base_ + buf_.size();
        for (uint64_t i = std::max(from, base_); i < have; ++i)
            if (buf_[static_cast<size_t>(i - base_)]) return false;
        if (from > have) skip(from - have);
        std::vector<uint8_t> piece(kPiece);
        for (size_t got; (got = in_->read(piece.data(), piece.size())) > 0;)
            for (size_t i = 0; i < got; ++i)
                if (piece[i]) return false;
        return true;
    }

  private:
    void skip(uint64_t n) {
        if (n == 0) return;
        // Seeking past the end of a file succeeds, and the read that follows then returns nothing.
        // When the seek fails, the bytes are read and thrown away as for a pipe.
        if (in_->regular() && ::lseek(in_->fd(), static_cast<off_t>(n), SEEK_CUR) >= 0) return;
        std::vector<uint8_t> sink(kPiece);
        while (n > 0) {
            const size_t got = in_->read(sink.data(), static_cast<size_t>(std::min<uint64_t>(n, sink.size())));
            // The input ended inside the gap. The next read gives nothing either, so the window
            // comes out empty.
            if (got == 0) return;
            n -= got;
        }
    }

    const Whole *whole_ = nullptr;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    // Null when the bytes are already in memory, which is what window() tests. Otherwise buf_
    // holds the bytes read ahead, and base_ is the stream offset of its first byte.
    Input *in_ = nullptr;
    uint64_t base_ = 0;
    std::vector<uint8_t> buf_;
};

// ---- samples out ----------------------------------------------------------------

// Decoded samples to the output as they come. A .npy or WAV header names the
// count: it is written first and mended at the end where the output can
// seek; to a pipe, a header whose count is not known yet holds the output
// until the end.
class SampleSink {
  public:
    SampleSink(Output &out, const Standard &s, fmt::SampleFormat format, uint32_t rate, std::optional<uint64_t> expected,
               std::string name)
        : out_(out), s_(s), format_(format), rate_(rate), expected_(expected), name_(std::move(name)) {
        // Whether the format has a header is found by making one for zero samples and looking
        // whether it is empty, so no list of formats is kept here.
        header_ = !fmt::sample_header(format, 0, rate, s.layout).empty();
        hold_ = header_ && !expected && !out.seekable();
        // The header goes into text_ and leaves with the first values written. Without a known
        // count it says 0 for now, and finish() puts the right number in.
        if (header_ && !hold_) text_ = fmt::sample_header(format, expected.value_or(0), rate, s.layout);
    }

    void add(const uint8_t *data, uint64_t n) {
        // The limit is tested before a value of this batch is converted, so the samples already
        // written stay within what a header can state.
        if (format_ == fmt::SampleFormat::Wav && samples_ + n > fmt::wav_max_samples(fmt::wav_bits(s_.layout)))
            input_error(name_ + ": more than " + std::to_string(fmt::wav_max_samples(fmt::wav_bits(s_.layout))) +
                        " samples, more than a WAV file holds");
        for (uint64_t at = 0; at < n;) {
            // Converting at most 65536 values at a time keeps text_ small even when a caller hands
            // over a batch of millions. While the output is held back, text_ is not cleared and
            // grows to the whole result.
            const uint64_t k = std::min<uint64_t>(n - at, 1 << 16);
            fmt::append_values(text_, data + at * s_.layout.storage, static_cast<size_t>(k), s_.layout, format_);
            at += k;
            if (!hold_) {
                out_.write(text_);
                text_.clear();
            }
        }
        samples_ += n;
    }

    void finish() {
        // A held header must go out ahead of the text, and only now is its count known. Without
        // holding, text_ has something left only if no sample came, and then it is the header
        // alone.
        if (hold_) out_.write(fmt::sample_header(format_, samples_, rate_, s_.layout));
        out_.write(text_);
        text_.clear();
        // To a pipe a header cannot be mended: that is a damaged stream, told.
        if (header_ && !hold_ && samples_ != expected_.value_or(0))
            (void)out_.rewrite_start(fmt::sample_header(format_, samples_, rate_, s_.layout));
    }

    uint64_t samples() const { return samples_; }

  private:
    // The output and the format are references, so both must outlive the sink.
    Output &out_;
    const Standard &s_;
    fmt::SampleFormat format_;
    uint32_t rate_;
    std::optional<uint64_t> expected_;
    std::string name_, text_;
    bool header_ = false, hold_ = false;
    uint64_t samples_ = 0;
};

// What a decode found: the damage (empty when sound; the output holds the
// samples before it, and held says what is known of them) and a warning for
// a sound stream that holds more.
struct Outcome {
    std::string problem, warning;
    Held held = Held::Unverified;
};

// The end of every decode command: messages, and the output kept when it
// holds any sound sample.
int finish(Output &out, SampleSink &sink, const Outcome &o, const std::string &name, bool note_no_count) {
    if (!o.warning.empty()) std::fprintf(stderr, "vorlix: %s: warning: %s\n", name.c_str(), o.warning.c_str());
    if (!o.problem.empty() && sink.samples() == 0) input_error(name + ": " + o.problem + samples_before(0));
    sink.finish();
    out.commit();
    if (!o.problem.empty()) input_error(name + ": " + o.problem + samples_before(sink.samples(), o.held));
    if (note_no_count)
        std::fprintf(stderr,
                     "vorlix: %s: note: no --samples given: decoded the %" PRIu64
                     " samples of every complete block; a stream has no length, so its last block (or a final "
                     "zero run) can add samples that were never coded: give --samples N to keep exactly N\n",
                     name.c_str(), sink.samples());
    return kExitOk;
}

// ---- one thread, in pieces --------------------------------------------------------

struct DecoderFree {
    void operator()(vorlix_stream_decoder *d) const { vorlix_stream_decoder_free(d); }
};
struct EncoderFree {
    void operator()(vorlix_stream_encoder *e) const { vorlix_stream_encoder_free(e); }
};

// Decoded samples in whole ones: a piece of output may end inside a sample.
class Drain {
  public:
    // The size is cut to a multiple of the sample storage: 3-byte samples give 1048575 bytes. A
    // full buffer then holds whole samples only and empties completely.
    explicit Drain(uint32_t storage) : storage_(storage), buf_(kPiece / storage * storage) {}
    uint8_t *room() { return buf_.data() + fill_; }
    size_t space() const { return buf_.size() - fill_; }
    // n bytes written into room(); whole samples go to take(data, samples).
    template <class Take>
    void wrote(size_t n, Take &&take) {
        // With 4-byte samples, 2 bytes left over and 7 new ones make 9: two samples go to take and
        // one byte moves to the front. Less than one sample stays behind, so space() is not zero
        // on the next call and the loops that wait on a full output make progress. The pointer
        // given to take is good during the call only.
        fill_ += n;
        const size_t whole = fill_ / storage_ * storage_;
        if (whole) take(buf_.data(), whole / storage_);
        std::memmove(buf_.data(), buf_.data() + whole, fill_ - whole);
        fill_ -= whole;
    }

  private:
    uint32_t storage_;
    Buffer buf_;
    size_t fill_ = 0;
};

struct ChunkedResult {
    int32_t status = VORLIX_OK;
    uint64_t decoded = 0;  // samples given out
    vorlix_stream_progress progress{};
};

// Feeds read(buf, n) through a chunked decoder of `count` samples (or to the
// end), handing every sample to take(data, samples) as it comes.
template <class Read, class Take>
ChunkedResult decode_chunked(const Standard &s, uint64_t count, Read &&read, Take &&take) {
    vorlix_stream_decoder *made = nullptr;
    // The decoder stops by itself once `count` samples are out. VORLIX_UNTIL_END leaves the end to
    // the input instead.
    if (const int32_t st = vorlix_stream_decoder_new(&s.f, count, 0, &made); st != VORLIX_OK)
        input_error(std::string("cannot decode: ") + vorlix_strerror(st));
    std::unique_ptr<vorlix_stream_decoder, DecoderFree> dec(made);
    Drain drain(s.layout.storage);
    std::vector<uint8_t> in(kPiece);
    ChunkedResult r;
    // Counting happens here and not in `take`, because decode_stream drops samples past its count
    // while r.decoded must include them.
    auto given = [&](const uint8_t *data, uint64_t n) {
        r.decoded += n;
        take(data, n);
    };
    // The outer loop goes on as long as the decoder wants more bytes. Another status, be it
    // success or damage, ends it and becomes the result.
    int32_t st = VORLIX_NEED_INPUT;
    while (st == VORLIX_NEED_INPUT) {
        const size_t n = read(in.data(), in.size());
        if (n == 0) {
            // An empty read means the end of the input. The decoder may still hold more samples
            // than fit in one buffer, so the call is repeated until the output is no longer full,
            // and its last status says whether the stream ended properly.
            do {
                size_t w = 0;
                st = vorlix_stream_decoder_end(dec.get(), drain.room(), drain.space(), &w);
                drain.wrote(w, given);
            } while (st == VORLIX_OUTPUT_FULL);
            break;
        }
        for (size_t pos = 0;;) {
            size_t used = 0, w = 0;
            st = vorlix_stream_decoder_feed(dec.get(), in.data() + pos, n - pos, &used, drain.room(), drain.space(), &w);
            // A full output can stop the decoder in the middle of the piece, so the next call
            // starts after the bytes already used. Samples are handed on before the status is
            // looked at, and those decoded ahead of an error are therefore not lost.
            pos += used;
            drain.wrote(w, given);
            if (st != VORLIX_OUTPUT_FULL) break;
        }
    }
    r.status = st;
    vorlix_stream_decoder_progress(dec.get(), &r.progress);
    return r;
}

// count samples (or every complete block), and up to kRunSamples more to
// see whether the stream ends there, as a decode of the whole stream does.
template <class Read>
Outcome decode_stream(Read &&read, const std::string &name, const Standard &s, std::optional<uint64_t> count,
                      SampleSink &sink, bool verbose) {
    const uint64_t ask = count ? *count + kRunSamples : VORLIX_UNTIL_END;
    const ChunkedResult r = decode_chunked(
        s, ask, read,
        [&](const uint8_t *data, uint64_t n) {
            const uint64_t keep = count ? std::min<uint64_t>(n, *count - std::min(*count, sink.samples())) : n;
            if (keep) sink.add(data, keep);
        });
    if (verbose)
        std::fprintf(stderr, "  decoded %" PRIu64 " samples from %" PRIu64 " bytes; the last complete block ends at bit %" PRIu64
                             "; ended: %s\n",
                     r.decoded, r.progress.bytes_in, r.progress.bit,
                     r.status == VORLIX_OK && count ? "sample count reached" : "bits ran out");
    if (verbose)
        std::fprintf(stderr, "  unverified: the format has no checksum, and no --index FILE was given to check the "
                             "samples against\n");
    Outcome o;
    const int32_t st = r.status;
    if (st != VORLIX_OK && st != VORLIX_ERR_TRUNCATED && st != VORLIX_ERR_DATA && st != VORLIX_ERR_LIMIT)
        input_error(name + ": " + vorlix_strerror(st));
    const std::string other = st == VORLIX_ERR_LIMIT ? vorlix_strerror(st) : "";
    if (st == VORLIX_ERR_TRUNCATED) o.held = Held::Cut;
    if (count) {
        const uint64_t got = r.decoded;
        if (got < *count) o.problem = !other.empty() ? other : st == VORLIX_ERR_DATA ? invalid_text(got) : cut_text(got, *count);
        else if (st == VORLIX_OK)
            o.warning = "the stream holds more than the " + std::to_string(*count) + " samples asked for (" +
                        std::to_string(kRunSamples) + " or more after them)";
        else if (st != VORLIX_ERR_TRUNCATED)
            o.warning = "a code that no encoder writes follows the " + std::to_string(*count) +
                        " samples: the stream holds more, or other format parameters fit it";
    } else if (!other.empty()) {
        o.problem = other;
    } else if (st == VORLIX_ERR_DATA) {
        o.problem = invalid_text(r.decoded);
    } else if (st == VORLIX_ERR_TRUNCATED) {
        o.problem = ragged_text(r.decoded);
    } else if (r.decoded == 0) {
        o.problem = no_block_text(r.progress.bytes_in);
    }
    return o;
}

// ---- from an index, on threads ---------------------------------------------------------

// Runs work(u) for u in [0, units) on `threads` threads, the caller's among them.
template <class Work>
void on_threads(uint32_t threads, uint64_t units, Work &&work) {
    // The shared counter gives out each unit once, and a thread that finishes early takes the next
    // one, so slow units do not hold up the rest. Units finish in no fixed order.
    std::atomic<uint64_t> next{0};
    auto run = [&] {
        for (uint64_t u; (u = next.fetch_add(1)) < units;) work(u);
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the caller runs the work too. With 8 threads and 3 units, two
    // threads are started.
    for (uint32_t t = 1; t < std::min<uint64_t>(threads, units); ++t) pool.emplace_back(run);
    run();
    // Joining before the return keeps the captured references valid for the threads, and it lets
    // the caller read their results without locks.
    for (std::thread &t : pool) t.join();
}

uint32_t threads_of(int32_t jobs) {
    // The standard library may report 0 when it cannot tell the number of processors, and one
    // thread is then used.
    const unsigned h = std::thread::hardware_concurrency();
    return jobs > 0 ? static_cast<uint32_t>(jobs) : h ? h : 1;
}

// The index a decode reads, for its messages: a file's (name), or one built
// from the stream itself (no name), which verifies nothing. length: whether
// the stream's length is known to agree with the index's, to disagree, or
// is not known (a pipe).
struct IndexCheck {
    std::string name;
    enum class Length { Agrees, Differs, Unknown } length = Length::Agrees;
    uint64_t stream_bytes = 0;  // the input's, when known
};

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

// Samples [first, first + count) from the index, span by span: each round
// decodes spans side by side into a bounded buffer (on one thread, one span
// at a time), and hands them on in order once each span has passed its
// check. The first span that fails ends the decode; the samples before it
// are given, and none of its own.
template <class Take>
Outcome decode_indexed(const vorlix_index *ix, const Standard &s, Windows &windows, uint64_t first, uint64_t count,
                       int32_t jobs, Take &&take, const IndexCheck &check) {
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
        const fmt::Bytes w = windows.window(a, b);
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

// The samples a decode without a count finds: those before the last span,
// and what a chunked decode to the end gives from where it begins (an
// interval starts afresh, so its bits decode as a stream of their own).
uint64_t decoded_to_end(const vorlix_index *ix, const Standard &s, const uint8_t *stream, size_t size) {
    const vorlix_index_info info = info_of(ix);
    uint64_t bit = 0, first = 0;
    // The last entry gives the bit and the sample where the final span begins. There must be at
    // least one entry; the encoder path makes sure of it by refusing empty input.
    vorlix_index_entry(ix, info.entries - 1, &bit, &first);
    const size_t from = static_cast<size_t>(bit / 8), n = size - from;
    const unsigned sh = static_cast<unsigned>(bit % 8);
    std::vector<uint8_t> tail(n);
    // An interval may begin inside a byte, so the tail is shifted to start on a byte boundary. For
    // bit 83, reading starts at byte 10 with a shift of 3, and a new byte takes the low 5 bits of
    // one byte and the top 3 of the next. The last byte is filled up with zero bits.
    for (size_t i = 0; i < n; ++i)
        tail[i] = static_cast<uint8_t>(stream[from + i] << sh | (sh && i + 1 < n ? stream[from + i + 1] >> (8 - sh) : 0));
    size_t at = 0;
    const ChunkedResult r = decode_chunked(
        s, VORLIX_UNTIL_END,
        [&](uint8_t *p, size_t k) {
            // Once the tail is used up this gives 0, which decode_chunked takes as the end of the
            // input.
            k = std::min(k, n - at);
            std::memcpy(p, tail.data() + at, k);
            at += k;
            return k;
        },
        [](const uint8_t *, uint64_t) {});
    // A failed decode gives 0. The caller has a count above zero and refuses a smaller result, so
    // the failure needs no status of its own.
    return r.status == VORLIX_OK ? first + r.decoded : 0;
}

IndexPtr read_index_file(const std::string &path, const Standard &s) {
    const std::string shown = display_name(path);
    const std::vector<uint8_t> bytes = read_input(path);
    vorlix_index *made = nullptr;
    const int32_t st = vorlix_index_read(bytes.data(), bytes.size(), &made);
    // This status gets its own words because it is about the file's content; what else can go
    // wrong is left to the library's text.
    if (st == VORLIX_ERR_INDEX)
        input_error(shown + ": not a stream index, or one that is damaged, cut short or of a later version");
    if (st != VORLIX_OK) input_error(shown + ": " + vorlix_strerror(st));
    IndexPtr ix(made);
    // Binding a reference to a member of the returned temporary keeps the whole description alive
    // until the end of the function.
    const vorlix_format &f = info_of(made).format;
    // Byte order and 3-byte storage are how samples sit in memory, not part
    // of the stream: an index made under one layout serves another.
    constexpr uint32_t layout = VORLIX_FMT_MSB | VORLIX_FMT_3BYTE;
    if (f.bits_per_sample != s.f.bits_per_sample || f.block_size != s.f.block_size || f.rsi != s.f.rsi ||
        (f.flags & ~layout) != (s.f.flags & ~layout)) {
        // The copy takes the index's format only so that param_text can print the parameters which
        // would fit it.
        Standard theirs = s;
        theirs.f = f;
        input_error(shown + ": the index is of a stream of another format (" + param_text(theirs) + ")");
    }
    return ix;
}

// The index of the whole input in one pass, or the damage that stops it.
IndexPtr build_index(const Whole &whole, const Standard &s, std::optional<uint64_t> count, uint32_t stride,
                     int32_t &status) {
    // On failure `status` tells why, and the pointer returned may be empty, so callers look at the
    // status before they use the index.
    vorlix_index *made = nullptr;
    status = vorlix_index_build(whole.data(), whole.size(), &s.f, count.value_or(VORLIX_UNTIL_END), stride, &made);
    return IndexPtr(made);
}

// Where a stream holds no more than its index covers: every byte after it zero.
bool ends_at(const Whole &whole, uint64_t stream_bytes) {
    // When the index covers the whole input there is nothing left to look at, and the stream
    // counts as ended.
    for (uint64_t i = stream_bytes; i < whole.size(); ++i)
        if (whole.data()[i]) return false;
    return true;
}

// ---- encoding in pieces -------------------------------------------------------------------

// Raw samples in pieces as they are read, each put into the layout's byte
// order and checked (the first sample outside the range is named by its place
// in the whole input).
class RawReader {
  public:
    RawReader(Input &in, Buffer head, bool big_endian, const fmt::ValueLayout &layout)
        : in_(in), head_(std::move(head)), big_(big_endian), l_(layout) {}

    // The next piece into buf: whole samples, at least one; false at the end.
    bool next(Buffer &buf) {
        const uint32_t st = l_.storage;
        for (;;) {
            size_t got;
            if (first_) {
                first_ = false;
                buf = std::move(head_);
                got = buf.size();
            } else {
                buf.resize(kEncodePiece);
                std::memcpy(buf.data(), carry_, carry_size_);
                got = carry_size_ + in_.read(buf.data() + carry_size_, kEncodePiece - carry_size_);
            }
            if (got == carry_size_) {
                if (carry_size_) input_error(in_.name() + ": " + fmt::raw_size_problem(total_, l_));
                return false;
            }
            total_ += got - carry_size_;
            const size_t whole = got / st * st;
            carry_size_ = got - whole;
            std::memcpy(carry_, buf.data() + whole, carry_size_);
            buf.resize(whole);
            const std::string problem = fmt::take_raw_piece(buf.data(), whole, big_, l_, samples_);
            if (!problem.empty()) input_error(in_.name() + ": " + problem);
            samples_ += whole / st;
            if (whole) return true;
        }
    }

  private:
    Input &in_;
    Buffer head_;
    bool big_;
    fmt::ValueLayout l_;
    bool first_ = true;
    uint8_t carry_[4] = {};
    size_t carry_size_ = 0;
    uint64_t total_ = 0, samples_ = 0;
};

// Whole samples for the encoder: in a buffer of their own, or a view into
// input held whole; `wide`, the same samples in 4 bytes where they are
// stored in 3 (see EncodePipe).
struct Piece {
    Buffer own;
    const uint8_t *data = nullptr;
    size_t size = 0;
    Buffer wide;
};

// Samples to a stream through the chunked encoder, the stream written as it
// comes and decoded back by a chunked decoder: every sample must come back,
// and the decode without a count tells how many samples a decoder finds.
// Three stages, so that the checks cost no time beside the encoder: one
// thread reads and checks the samples, the caller's thread codes them, and a
// third writes the stream and decodes it back against them.
//
// Samples stored in 3 bytes are coded from 4-byte copies that the reading
// stage makes (the encoder takes those faster, and the stream is the same);
// the decode back is in the samples' own layout, against the bytes read.
// Not with an index, which would then name the 4-byte layout.
class EncodePipe {
  public:
    EncodePipe(const Standard &s, uint32_t stride, Output &out, std::string name)
        : s_(s), out_(out), name_(std::move(name)), drain_(s.layout.storage) {
        coding_ = s.f;
        widen_ = s.layout.storage == 3 && stride == 0;
        if (widen_) {
            coding_.flags &= ~(VORLIX_FMT_3BYTE | VORLIX_FMT_MSB);
            if (std::endian::native == std::endian::big) coding_.flags |= VORLIX_FMT_MSB;
        }
        vorlix_stream_encoder *e = nullptr;
        vorlix_stream_decoder *d = nullptr;
        int32_t st = vorlix_stream_encoder_new(&coding_, stride, &e);
        enc_.reset(e);
        if (st == VORLIX_OK) st = vorlix_stream_decoder_new(&s.f, VORLIX_UNTIL_END, 0, &d);
        chk_.reset(d);
        if (st != VORLIX_OK) input_error(name_ + ": cannot encode: " + vorlix_strerror(st));
    }

    // Codes every piece that next(piece) gives (false: no more; it runs on
    // a thread of its own), and ends the stream.
    void run(const std::function<bool(Piece &)> &next) {
        Crew crew([this] {
            fed_.stop();
            coded_.stop();
        });
        crew.start([&] {
            for (;;) {
                Piece p;
                p.own = pieces_.take();
                if (!next(p)) break;
                if (widen_) {
                    const size_t count = p.size / 3;
                    p.wide = wide_.take();
                    p.wide.resize(4 * count);
                    fmt::widen_3byte(p.data, count, s_.layout, p.wide.data());
                }
                if (!fed_.push(std::move(p))) return;
            }
            fed_.close();
        });
        crew.start([this] { check(); });
        try {
            while (std::optional<Piece> p = fed_.pop()) code(std::move(*p));
            if (samples_ == 0) input_error(name_ + ": no samples");
            end();
        } catch (...) {
            crew.fail(std::current_exception());
        }
        crew.finish();
        if (decoded_ < samples_) fail();
    }

    // To be called after end(), when the encoder has seen the entire stream. The index returned
    // belongs to the caller.
    IndexPtr index() const {
        vorlix_index *ix = nullptr;
        if (vorlix_stream_encoder_index(enc_.get(), &ix) != VORLIX_OK) input_error(name_ + ": cannot index the stream");
        return IndexPtr(ix);
    }
    uint64_t samples() const { return samples_; }
    uint64_t decoded() const { return decoded_; }  // by a decode without a count
    uint64_t bytes() const { return bytes_; }

  private:
    // Stream bytes, or the samples they code, to the checker.
    struct Item {
        bool stream = false;
        Piece piece;
    };

    [[noreturn]] void fail() const { input_error(name_ + ": the stream does not decode back to its samples"); }

    // ---- the caller's thread: the encoder ----

    void code(Piece piece) {
        samples_ += piece.size / s_.layout.storage;
        Buffer wide = std::move(piece.wide);
        const uint8_t *p = widen_ ? wide.data() : piece.data;
        size_t n = widen_ ? wide.size() : piece.size;
        // The samples reach the checker before the stream that codes them.
        // Their buffer comes back only once every one was decoded back, which
        // needs the stream of the last, given out after the feed that takes it.
        if (!coded_.push(Item{false, std::move(piece)})) return;
        while (n > 0) {
            room();
            size_t used = 0, w = 0;
            const int32_t st = vorlix_stream_encoder_feed(enc_.get(), p, n, &used, chunk_.data() + fill_,
                                                          chunk_.size() - fill_, &w);
            p += used;
            n -= used;
            fill_ += w;
            if (st == VORLIX_NEED_INPUT) break;
            if (st != VORLIX_OUTPUT_FULL) input_error(name_ + ": cannot encode: " + vorlix_strerror(st));
            send();
        }
        if (fill_) send();
        if (widen_) wide_.give(std::move(wide));
    }

    void end() {
        int32_t st;
        do {
            room();
            size_t w = 0;
            st = vorlix_stream_encoder_end(enc_.get(), chunk_.data() + fill_, chunk_.size() - fill_, &w);
            fill_ += w;
            send();
        } while (st == VORLIX_OUTPUT_FULL);
        if (st != VORLIX_OK) input_error(name_ + ": cannot encode: " + vorlix_strerror(st));
        coded_.close();
    }

    void room() {
        if (!chunk_.empty()) return;
        chunk_ = chunks_.take();
        chunk_.resize(kEncodePiece);
        fill_ = 0;
    }

    void send() {
        if (fill_ == 0) return;
        Item item{true, {}};
        item.piece.own = std::move(chunk_);
        item.piece.data = item.piece.own.data();
        item.piece.size = fill_;
        chunk_.clear();
        fill_ = 0;
        coded_.push(std::move(item));
    }

    // ---- the checker's thread: out, and decoded back ----

    void check() {
        while (std::optional<Item> item = coded_.pop()) {
            if (!item->stream) {
                pending_.push_back(std::move(item->piece));
                continue;
            }
            const Piece &c = item->piece;
            out_.write(std::string_view(reinterpret_cast<const char *>(c.data), c.size));
            bytes_ += c.size;
            for (size_t pos = 0;;) {
                size_t used = 0, w = 0;
                const int32_t st = vorlix_stream_decoder_feed(chk_.get(), c.data + pos, c.size - pos, &used,
                                                              drain_.room(), drain_.space(), &w);
                pos += used;
                drain_.wrote(w, [&](const uint8_t *d, uint64_t k) { compare(d, k); });
                if (st == VORLIX_NEED_INPUT) break;
                if (st != VORLIX_OUTPUT_FULL) fail();
            }
            chunks_.give(std::move(item->piece.own));
        }
        if (coded_.stopped()) return;
        int32_t st;
        do {
            size_t w = 0;
            st = vorlix_stream_decoder_end(chk_.get(), drain_.room(), drain_.space(), &w);
            drain_.wrote(w, [&](const uint8_t *d, uint64_t k) { compare(d, k); });
        } while (st == VORLIX_OUTPUT_FULL);
        if (st != VORLIX_OK) fail();
    }

    // Decoded samples against the ones fed; those past them are the fill.
    void compare(const uint8_t *d, uint64_t k) {
        decoded_ += k;
        size_t bytes = static_cast<size_t>(k * s_.layout.storage);
        while (bytes > 0 && !pending_.empty()) {
            Piece &front = pending_.front();
            const size_t m = std::min(bytes, front.size - head_);
            if (std::memcmp(d, front.data + head_, m) != 0) fail();
            d += m;
            bytes -= m;
            head_ += m;
            if (head_ == front.size) {
                if (front.own.capacity()) pieces_.give(std::move(front.own));
                pending_.pop_front();
                head_ = 0;
            }
        }
    }

    const Standard &s_;
    Output &out_;
    std::string name_;
    std::unique_ptr<vorlix_stream_encoder, EncoderFree> enc_;
    std::unique_ptr<vorlix_stream_decoder, DecoderFree> chk_;
    Channel<Piece> fed_{4};
    Channel<Item> coded_{8};
    vorlix_format coding_;        // the encoder's: s_.f, or its 4-byte layout
    bool widen_ = false;
    BufferPool pieces_, chunks_, wide_;
    Buffer chunk_;                // the encoder's stream bytes not yet sent
    size_t fill_ = 0;
    Drain drain_;                 // the checker's
    std::deque<Piece> pending_;   // samples fed and not yet decoded back
    size_t head_ = 0;             // bytes of the first compared
    uint64_t samples_ = 0, decoded_ = 0, bytes_ = 0;
};

void write_index(const vorlix_index *ix, const std::string &path, bool force, const std::string &command) {
    // The index is put together in memory before the output is opened, so a failure here does not
    // touch an existing file.
    std::vector<uint8_t> bytes(vorlix_index_serialized_size(ix));
    size_t w = 0;
    if (vorlix_index_write(ix, bytes.data(), bytes.size(), &w) != VORLIX_OK)
        input_error(display_name(path) + ": cannot write the index");
    Output out(path, force);
    if (out.is_terminal()) usage_error(command, "refusing to write an index to a terminal; use -o FILE");
    out.write(std::string_view(reinterpret_cast<const char *>(bytes.data()), w));
    out.commit();
}

}  // namespace

// ---- decode ------------------------------------------------------------------

int run_decode_standard(const Args &args) {
    const Standard s = standard_from_args(args, {"lci", "interval", "segment-size"});
    if (args.has("stride"))
        usage_error("decode", "--stride sets the entries of an index that is written ('vorlix index', 'vorlix encode "
                              "--index')");
    const std::optional<uint64_t> count = count_option(args);
    const std::optional<Range> range = range_option(args);
    const int32_t jobs = jobs_option(args);
    const std::optional<std::string> index_path = args.path("index");
    const std::string out_path = output_path(args);
    const fmt::SampleFormat format = standard_output_format(args, out_path, s);
    const uint32_t rate = wav_rate(args, format);
    const std::string in_path = args.files().empty() ? "-" : args.files()[0];
    Input in(in_path);
    const std::string &name = in.name();
    IndexPtr given = index_path ? read_index_file(*index_path, s) : nullptr;
    const std::string index_name = index_path ? display_name(*index_path) : "built from it";  // for -v
    // Refusals of the output come before any message about the stream.
    Output out(out_path, args.has("force"));
    if (format != fmt::SampleFormat::Csv && out.is_terminal())
        usage_error("decode", "refusing to write binary samples to a terminal; use -o FILE or -f csv");
    const bool verbose = args.has("verbose");
    if (verbose)
        std::fprintf(stderr, "vorlix: %s: %s; %s\n", name.c_str(),
                     in.regular() ? (std::to_string(in.size()) + " bytes").c_str() : "read as it comes",
                     format_text(s).c_str());

    if (!range && jobs == 1 && !given) {
        SampleSink sink(out, s, format, rate, count, name);
        const Outcome o = decode_stream([&](uint8_t *p, size_t n) { return in.read(p, n); }, name, s, count, sink,
                                        verbose);
        return finish(out, sink, o, name, !count);
    }
    // From an index: given (its sums verify every span written), or built in
    // a first pass over the whole input (which verifies nothing). A given
    // index reads a pipe as it comes, a span (or a round of them) at a time.
    std::unique_ptr<Whole> whole;
    if (!given || (!range && in.regular())) whole = std::make_unique<Whole>(in);
    const vorlix_index *ix = given.get();
    IndexPtr built;
    if (!ix) {
        int32_t st;
        built = build_index(*whole, s, count, VORLIX_INDEX_AUTO, st);
        if (st != VORLIX_OK && range)
            input_error(name + ": cannot index the stream (" + vorlix_strerror(st) +
                        "); a decode without --range names where the damage begins");
        if (st != VORLIX_OK) {
            // Damage: one thread tells where it begins, as without -j.
            SampleSink sink(out, s, format, rate, count, name);
            size_t at = 0;
            auto read = [&](uint8_t *p, size_t n) {
                const size_t k = std::min(n, whole->size() - at);
                std::memcpy(p, whole->data() + at, k);
                at += k;
                return k;
            };
            const Outcome o = decode_stream(read, name, s, count, sink, verbose);
            return finish(out, sink, o, name, !count);
        }
        ix = built.get();
        whole->release(whole->size());
    }
    const vorlix_index_info info = info_of(ix);
    if (verbose)
        std::fprintf(stderr, "  index %s: %" PRIu64 " samples, %" PRIu64 " entries of %u interval(s), %" PRIu64
                             " stream bytes\n",
                     index_name.c_str(), info.samples, info.entries, info.stride, info.stream_bytes);
    Range want = range.value_or(Range{0, count.value_or(info.samples)});
    if (want.first >= info.samples || want.count > info.samples - want.first) {
        const std::string what = range ? "--range " + *args.get("range") : "--samples " + std::to_string(want.count);
        input_error(name + ": " + what + " passes the end of the stream, whose index holds " +
                    std::to_string(info.samples) + " samples" + samples_before(0));
    }
    IndexCheck check;
    if (given) {
        check.name = index_name;
        if (whole) {
            check.stream_bytes = whole->size();
            if (whole->size() < info.stream_bytes || !ends_at(*whole, info.stream_bytes))
                check.length = IndexCheck::Length::Differs;
        } else if (in.regular()) {
            check.stream_bytes = in.size();
            if (in.size() != info.stream_bytes)
                check.length = in.size() < info.stream_bytes ? IndexCheck::Length::Differs : IndexCheck::Length::Unknown;
        } else {
            check.length = IndexCheck::Length::Unknown;
        }
    }
    Outcome o;
    if (!range && count && *count < info.samples)
        o.warning = "the stream holds more than the " + std::to_string(*count) + " samples asked for (its index holds " +
                    std::to_string(info.samples) + ")";
    else if (!range && count && whole && !ends_at(*whole, info.stream_bytes))
        o.warning = more_text(*count);
    SampleSink sink(out, s, format, rate, want.count, name);
    Windows windows = whole ? Windows(*whole) : Windows(in);
    const Outcome got = decode_indexed(ix, s, windows, want.first, want.count, jobs,
                                       [&](const uint8_t *p, uint64_t n) { sink.add(p, n); }, check);
    o.problem = got.problem;
    o.held = got.held;
    // From a pipe, what follows the stream shows only now.
    if (got.problem.empty() && !range && count && o.warning.empty() && !whole && !in.regular() &&
        !windows.rest_is_zero(info.stream_bytes))
        o.warning = more_text(*count);
    if (verbose && given)
        std::fprintf(stderr, "  verified %" PRIu64 " samples against the index %s (the sums of the spans that hold them)\n",
                     sink.samples(), index_name.c_str());
    else if (verbose)
        std::fprintf(stderr, "  unverified: the index was built from the stream itself, and the format has no "
                             "checksum (--index FILE verifies)\n");
    // A given index knows the count the encoder wrote: no note then.
    return finish(out, sink, o, name, !count && !range && !given);
}

// ---- encode ------------------------------------------------------------------

int run_encode_standard(const Args &args) {
    const Standard s =
        standard_from_args(args, {"lci", "interval", "segment-size", "packet-samples", "space-packets", "apid"});
    if (args.has("range")) usage_error("encode", "--range selects samples to decode ('vorlix decode --range')");
    if (args.has("stride") && !args.has("index")) usage_error("encode", "--stride sets the entries of --index FILE");
    const uint32_t stride = args.has("index") ? stride_option(args) : 0;
    const std::optional<std::string> index_path = args.path("index");
    const int32_t jobs = jobs_option(args);
    format_option(args, s.layout);  // a bad name is a usage error before any reading
    const std::string out_path = output_path(args);
    const std::string in_path = args.files().empty() ? "-" : args.files()[0];
    Input in(in_path);
    const std::string &name = in.name();
    if (index_path && (is_stdout(*index_path) ? is_stdout(out_path) : *index_path == out_path))
        usage_error("encode", "--index and -o name the same file (standard output, when neither names one)");

    // The first bytes tell the input's format; raw samples then go on in
    // pieces, other formats are read whole.
    Buffer head(kPiece);
    head.resize(in.read(head.data(), head.size()));
    Output out(out_path, args.has("force"));
    if (out.is_terminal()) usage_error("encode", "refusing to write a stream to a terminal; use -o FILE");
    fmt::ReadOptions ropt;
    const fmt::SampleFormat format = input_format(args, head, in_path, s.layout, ropt);
    const bool raw = format == fmt::SampleFormat::RawLE || format == fmt::SampleFormat::RawBE;
    std::optional<RawReader> raw_reader;
    if (raw) raw_reader.emplace(in, std::move(head), format == fmt::SampleFormat::RawBE, s.layout);
    std::optional<std::vector<uint8_t>> whole;
    if (!raw) {
        std::vector<uint8_t> rest = in.read_all();
        head.insert(head.end(), rest.begin(), rest.end());
        auto values = fmt::read_values(head, format, s.layout, ropt);
        if (!values) input_error(name + ": " + values.error());
        whole = std::move(*values);
    } else if (jobs != 1) {
        whole.emplace();
        if (in.regular()) whole->reserve(static_cast<size_t>(in.size()));
        for (Buffer piece; raw_reader->next(piece);) whole->insert(whole->end(), piece.begin(), piece.end());
    }

    uint64_t count = 0, to_end = 0, stream_bytes = 0;
    IndexPtr ix;
    if (jobs != 1) {
        // The samples and the stream in memory, coded on threads and decoded
        // back on threads.
        count = whole->size() / s.layout.storage;
        if (count == 0) input_error(name + ": no samples");
        std::vector<uint8_t> stream(vorlix_format_encode_bound(whole->size(), &s.f));
        size_t written = 0;
        vorlix_index *made = nullptr;
        if (const int32_t st = vorlix_format_encode_threads(whole->data(), whole->size(), &s.f, stream.data(),
                                                            stream.size(), &written, jobs,
                                                            stride ? stride : VORLIX_INDEX_AUTO, &made);
            st != VORLIX_OK)
            input_error(name + ": cannot encode: " + vorlix_strerror(st));
        IndexPtr own(made);
        // Decoded back span by span on threads, against the samples.
        Windows windows(fmt::Bytes(stream.data(), written));
        uint64_t at = 0;
        const Outcome back = decode_indexed(
            own.get(), s, windows, 0, count, jobs,
            [&](const uint8_t *p, uint64_t n) {
                if (std::memcmp(p, whole->data() + at * s.layout.storage, static_cast<size_t>(n * s.layout.storage)))
                    input_error(name + ": the stream does not decode back to its samples");
                at += n;
            },
            IndexCheck{});
        if (!back.problem.empty() || at != count) input_error(name + ": the stream does not decode back to its samples");
        to_end = decoded_to_end(own.get(), s, stream.data(), written);
        if (to_end < count) input_error(name + ": the stream does not decode back to its samples");
        if (stride) ix = std::move(own);
        out.write(std::string_view(reinterpret_cast<const char *>(stream.data()), written));
        stream_bytes = written;
    } else {
        EncodePipe pipe(s, stride, out, name);
        if (whole) {
            // Views of the samples held whole.
            const size_t step = kEncodePiece / s.layout.storage * s.layout.storage;
            size_t at = 0;
            pipe.run([&](Piece &p) {
                p.data = whole->data() + at;
                p.size = std::min(step, whole->size() - at);
                at += p.size;
                return p.size > 0;
            });
        } else {
            pipe.run([&](Piece &p) {
                if (!raw_reader->next(p.own)) return false;
                p.data = p.own.data();
                p.size = p.own.size();
                return true;
            });
        }
        count = pipe.samples();
        to_end = pipe.decoded();
        stream_bytes = pipe.bytes();
        if (stride) ix = pipe.index();
    }
    if (to_end != count) {
        const std::string file = output_name_for_reuse(out_path);
        std::fprintf(stderr,
                     "vorlix: %s: note: the stream holds %" PRIu64 " samples but decodes to %" PRIu64
                     " without a count; to keep the first %" PRIu64 ":\n  vorlix decode %s --samples %" PRIu64 "%s%s\n",
                     name.c_str(), count, to_end, count, param_text(s).c_str(), count, file.empty() ? "" : " ",
                     file.empty() ? "" : shell_quote(file).c_str());
    }
    out.commit();
    if (ix) write_index(ix.get(), *index_path, args.has("force"), "encode");
    if (args.has("verbose"))
        std::fprintf(stderr, "vorlix: %s: %" PRIu64 " samples; %s; %" PRIu64 " bytes; ratio %.3f (%.3f bits/sample)\n",
                     name.c_str(), count, format_text(s).c_str(), stream_bytes,
                     stream_bytes ? static_cast<double>(count * s.layout.storage) / static_cast<double>(stream_bytes) : 0.0,
                     8.0 * static_cast<double>(stream_bytes) / static_cast<double>(count));
    return kExitOk;
}

// ---- index -------------------------------------------------------------------

const char *const kIndexHelp =
    R"(Usage: vorlix index --bits N --block-size J --rsi R [OPTIONS] [FILE]

Writes the index of a standard stream (FILE, or standard input when FILE is
'-' or missing): where every reference sample interval, or every K-th,
begins, with a CRC-32C of each span's bytes. 'vorlix decode --range' and
'vorlix decode -j' read it with --index, and reading it they touch only the
intervals they need; an index that does not match its stream is refused.

)" VORLIX_STANDARD_HELP R"(
Options:
  -n, --samples N        the stream's sample count (default: every complete
                         block, as 'vorlix decode' without --samples)
      --stride K         intervals per index entry (default: entries of at
                         least 65536 samples)
  -o, --output FILE      write to FILE ('-' or none: standard output); the
                         file appears only when complete
      --force            replace FILE even when it is read-only
  -v, --verbose          print what the index holds on standard error
  -h, --help             show this help

A stream that is cut short or damaged gets no index (status 1).

Exit status: 0 success, 1 unreadable or damaged stream, 2 usage error.
)";

int run_index(int argc, char **argv) {
    const std::vector<OptionSpec> specs = options_of(
        {&kParamOptions, &kFormatOptions, &kOutputOptions},
        {{"samples", 'n', true}, {"stride", 0, true}, {"verbose", 'v', false}});
    Args args("index", specs, argc, argv);
    refuse_aec_habits(args);
    if (args.files().size() > 1) usage_error("index", "index takes one stream file");
    if (!standard_mode(args)) usage_error("index", "an index is of a standard stream: give --bits N, --block-size J and --rsi R");
    const Standard s = standard_from_args(args, {"lci", "interval", "segment-size"});
    const std::optional<uint64_t> count = count_option(args);
    const uint32_t stride = stride_option(args);
    const std::string out_path = output_path(args);
    const std::string in_path = args.files().empty() ? "-" : args.files()[0];
    Input in(in_path);
    const std::string &name = in.name();
    const Whole whole(in);
    int32_t st;
    IndexPtr ix = build_index(whole, s, count, stride, st);
    if (st == VORLIX_ERR_TRUNCATED)
        input_error(name + ": " + (count ? "the stream holds fewer than " + std::to_string(*count) + " samples"
                                         : std::string("the stream is cut short or damaged")) +
                    "; no index written ('vorlix decode' names where the damage begins)");
    if (st == VORLIX_ERR_DATA)
        input_error(name + ": the stream holds a code that no encoder writes (damage, or other format parameters); "
                           "no index written");
    if (st != VORLIX_OK) input_error(name + ": " + vorlix_strerror(st));
    const vorlix_index_info info = info_of(ix.get());
    if (info.samples == 0) input_error(name + ": " + no_block_text(whole.size()));
    if (count && !ends_at(whole, info.stream_bytes))
        std::fprintf(stderr, "vorlix: %s: warning: %s\n", name.c_str(), more_text(*count).c_str());
    write_index(ix.get(), out_path, args.has("force"), "index");
    if (args.has("verbose"))
        std::fprintf(stderr,
                     "vorlix: %s: %" PRIu64 " samples in %" PRIu64 " interval(s); %" PRIu64
                     " entries of %u interval(s); %" PRIu64 " stream bytes; index of %zu bytes\n",
                     name.c_str(), info.samples, info.intervals, info.entries, info.stride, info.stream_bytes,
                     vorlix_index_serialized_size(ix.get()));
    return kExitOk;
}

}  // namespace vorlix::cli
