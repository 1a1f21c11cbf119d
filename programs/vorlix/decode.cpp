// vorlix decode: one packet to samples, with the checks that refuse a
// damaged one; or one standard stream, in pieces as it is read, through an
// index (a range, spans verified by their sums) or on threads.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "chunked.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "indexed.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "packets.hpp"
#include "sample_files.hpp"

namespace cli {

// The two macros sit between raw string literals and are joined with them at compile time, so each
// must expand to string literals, not to an expression.
const char *const kDecodeHelp =
    R"(Usage: vorlix decode [OPTIONS] [FILE]

Decodes one compressed packet, or one standard stream (FILE, or standard
input when FILE is '-' or missing) to samples.

Packets, this library's own dialect: 16-bit samples, 4-bit option
identifiers, the parameters in an LCI word or given as fields (fields given
with --lci override what the word selects):
  -l, --lci N            LCI word, 0 to 0xFF, decimal or 0x hex: bits 0-3
                         select the block size (8, 16, 32, 64), bits 4-6 the
                         reference sample interval (32, 64, 128 blocks), bit
                         7 the compression mode flag (reported only)
  -b, --block-size J     samples per block
  -r, --interval R       blocks from one reference sample to the next
  -s, --segment-size S   blocks per segment for the remainder-of-segment
                         code (default: the interval). At a 128-block
                         interval (LCI 0x4X) other encoders, libaec among
                         them, count 64-block segments: their packets need
                         -s 64, and without it fail with a message that
                         says so

)" VORLIX_STANDARD_HELP R"(Streams of any size (with the stream options above):
      --range FIRST:COUNT  decode COUNT samples from sample FIRST (0: the
                         first), reading only the intervals they touch
      --index FILE       the stream's index (from 'vorlix index' or
                         'vorlix encode --index'): its sums verify every
                         span, and only verified spans are written; without
                         it --range and -j index the stream in a first pass
                         (which verifies nothing). '--index -' needs the
                         stream as a named file
  -j, --jobs N           decode on N threads (0: every core; default 1)
A stream is decoded in pieces as it is read, in constant memory; --range
and -j without --index map a file (standard input is read whole for them).

Output:
  -o, --output FILE      write to FILE ('-' or none: standard output); the
                         file appears only when complete
      --force            replace FILE even when it is read-only
  -f, --format FMT       raw (the default: packets little-endian 16-bit,
                         streams in their own storage and byte order), le or
                         be (raw, that byte order), csv (one value a line),
                         npy (NumPy: '<u2' for packets, for streams the
                         natural type, uint8 to int32) or wav (PCM: packets
                         as 16-bit less 32768; streams of 8, 16, 24 or 32
                         bits at that width); the default follows a .npy,
                         .csv, .txt or .wav name of -o
      --rate HZ          sample rate written into a WAV file (default 8000)
  -n, --samples N        the sample count. A packet carries no length: one
                         that ends inside a reference interval can decode to
                         more samples than were coded, so give the count you
                         expect (1 to 32768); a packet holding fewer than N
                         samples is an error, one holding more gives its
                         first N and a warning. A stream has no length
                         either (N: 1 to 2^40): without N every complete
                         block is decoded (a note says so); with N exactly
                         N, and a stream that holds fewer is an error.
  -v, --verbose          print the parameters and the decoder's report on
                         standard error
  -h, --help             show this help

Only the samples of blocks wholly within the packet are written. A packet
whose bits run out inside a block is refused, and so is a file that holds
Space Packets (use 'vorlix batch --space-packets'), and one with data left
unread after 32768 samples (not one packet); after the N of --samples, a
warning says so. At an interval above 64 blocks without --segment-size, a
packet that decodes cleanly to other samples with 64-block segments too is
refused as ambiguous: give -s 64 (other encoders) or -s 128 (this library).
A packet has no checksum either: its samples are those its bits decode to,
and a flipped bit can decode to wrong samples that look sound (a count given
with --samples catches many such).

A stream whose bits run out before the count, or inside a block (bits that
are not zero fill), or that holds a code no encoder writes, is damaged: the
message names the sample where the damage shows, and the output holds the
samples before it (nothing when there are none). The format has no checksum:
those samples are exact when the stream was only cut short, but a flipped
bit can decode to wrong samples for a stretch before a code shows it, or
without any code showing it at all. With --index FILE every span is checked
against its sum before it is written: a span that fails is named (span i,
samples a to b), and only the verified spans before it are written. Bytes
after the stream that the index covers, unless zero fill, are told as a
decode without the index tells them: status 1 without -n (the verified
samples still written), a warning with it.

Exit status: 0 success, 1 unreadable, empty or damaged packet or stream,
2 usage error.
)";

namespace {

// The LCI word is echoed as the user typed it, while the second line shows the values in force
// after field options have overridden it; comparing the two explains a surprising decode.
void print_params(const std::string &name, size_t bytes, decode_params p, const Args &args) {
    std::fprintf(stderr, "vorlix: %s: %zu bytes", name.c_str(), bytes);
    if (auto lci = args.get("lci")) std::fprintf(stderr, ", LCI %s", lci->c_str());
    std::fprintf(stderr,
                 "\n  block size %d, reference interval %d blocks, segment size %d blocks, "
                 "resolution %d bits, compression mode %d\n",
                 p.block_size, p.ref_interval, p.segment_size, p.resolution, p.compression_mode);
}

void print_report(const Decoded &d, Bytes packet) {
    const vorlix_report &r = d.report.report;
    std::string extra;
    if (r.samples > d.samples.size())
        extra = " (" + std::to_string(r.samples - d.samples.size()) + " more from a block the bits ran out in)";
    std::fprintf(stderr,
                 "  decoded %zu samples from complete blocks%s; %u blocks, %u reference samples read; %u of %zu "
                 "bytes read; %llu bits after the last complete block%s; ended: %s\n",
                 d.samples.size(), extra.c_str(), r.blocks, r.refs_read, r.bytes_consumed, packet.size(),
                 static_cast<unsigned long long>(d.report.fill_bits), !d.report.fill_bits ? "" : d.report.zero_fill ? " (zero fill)" : " (not zero)",
                 r.end == VORLIX_END_CAPACITY ? "sample count reached" : "bits ran out");
}

// Shared by the damage hints and the Space Packet refusal, so that both send the user to the same
// command.
constexpr const char *kSpaceAdvice = "decode it with 'vorlix batch --space-packets'";

// ---- standard streams ----------------------------------------------------------

// A zero-block run covers at most 64 blocks of 64 samples: decoding this many
// samples past a count shows whether the stream ends there.
constexpr uint64_t kRunSamples = 4096;

struct Range {
    uint64_t first = 0, count = 0;
};

std::optional<Range> range_option(const Args &args) {
    const std::optional<std::string> v = args.get("range");
    if (!v) return std::nullopt;
    const size_t colon = v->find(':');
    auto bad = [&] {
        usage_error(args.command(), "--range " + *v + ": give FIRST:COUNT, the first sample (0 for the stream's first) "
                                                      "and how many samples, at least 1");
    };
    if (colon == std::string::npos) bad();
    const auto first = parse_number(std::string_view(*v).substr(0, colon), UINT64_MAX);
    const auto count = parse_number(std::string_view(*v).substr(colon + 1), UINT64_MAX);
    if (!first || !count || *count == 0 || *first > UINT64_MAX - *count) bad();
    return Range{*first, *count};
}

// Decoded samples to the output as they come. A .npy or WAV header names the
// count: it is written first and mended at the end where the output can
// seek; to a pipe, a header whose count is not known yet holds the output
// until the end.
class SampleSink {
  public:
    SampleSink(Output &out, const Standard &s, SampleFormat format, uint32_t rate, std::optional<uint64_t> expected,
               std::string name)
        : out_(out), s_(s), format_(format), rate_(rate), expected_(expected), name_(std::move(name)) {
        header_ = !sample_header(format, 0, rate, s.layout).empty();
        hold_ = header_ && !expected && !out.seekable();
        if (header_ && !hold_) text_ = sample_header(format, expected.value_or(0), rate, s.layout);
    }

    void add(const uint8_t *data, uint64_t n) {
        if (format_ == SampleFormat::Wav && samples_ + n > wav_max_samples(wav_bits(s_.layout)))
            input_error(name_ + ": more than " + std::to_string(wav_max_samples(wav_bits(s_.layout))) +
                        " samples, more than a WAV file holds");
        // Raw samples in their own layout (and .npy data of whole bytes
        // little-endian, as they are) go out from the decoder's buffer.
        if (!hold_ && verbatim()) {
            if (!text_.empty()) out_.write(text_);  // the header, with the first samples
            text_.clear();
            out_.write(std::string_view(reinterpret_cast<const char *>(data), static_cast<size_t>(n * s_.layout.storage)));
            samples_ += n;
            return;
        }
        for (uint64_t at = 0; at < n;) {
            const uint64_t k = std::min<uint64_t>(n - at, 1 << 16);
            append_values(text_, data + at * s_.layout.storage, static_cast<size_t>(k), s_.layout, format_);
            at += k;
            if (!hold_) {
                out_.write(text_);
                text_.clear();
            }
        }
        samples_ += n;
    }

    void finish() {
        if (hold_) out_.write(sample_header(format_, samples_, rate_, s_.layout));
        out_.write(text_);
        text_.clear();
        // To a pipe a header cannot be mended: that is a damaged stream, told.
        if (header_ && !hold_ && samples_ != expected_.value_or(0))
            (void)out_.rewrite_start(sample_header(format_, samples_, rate_, s_.layout));
    }

    uint64_t samples() const { return samples_; }

  private:
    bool verbatim() const {
        const ValueLayout &l = s_.layout;
        return format_ == raw_format(l) || (format_ == SampleFormat::Npy && !l.msb && l.storage != 3);
    }

    Output &out_;
    const Standard &s_;
    SampleFormat format_;
    uint32_t rate_;
    std::optional<uint64_t> expected_;
    std::string name_, text_;
    bool header_ = false, hold_ = false;
    uint64_t samples_ = 0;
};

// The end of every decode of a stream: messages, and the output kept when it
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

// Whether a stream of count samples can decode to `decoded` samples: its
// last block's fill, or a final zero run coded as the rest of its segment,
// which ends 64 blocks into its interval or at the interval's end.
bool may_end_at(const Standard &s, uint64_t count, uint64_t decoded) {
    const uint64_t j = s.f.block_size, interval = j * s.f.rsi;
    const uint64_t into = decoded % interval;
    return decoded <= (count + j - 1) / j * j || into == 0 || into % (64 * j) == 0;
}

// count samples (or every complete block), and up to kRunSamples more to
// see whether the stream ends there, as a decode of the whole stream does.
// take(data, n) gets the samples in order: the first count of them, or all.
template <class Read, class Take>
Outcome decode_stream(Read &&read, const std::string &name, const Standard &s, std::optional<uint64_t> count,
                      Take &&take, bool verbose) {
    const uint64_t ask = count ? *count + kRunSamples : VORLIX_UNTIL_END;
    uint64_t given = 0;
    const ChunkedResult r = decode_chunked(s, ask, read, [&](const uint8_t *data, uint64_t n) {
        const uint64_t keep = count ? std::min<uint64_t>(n, *count - std::min(*count, given)) : n;
        if (keep) take(data, keep);
        given += keep;
    });
    const int32_t st = r.status;
    const bool reached = count && r.decoded >= *count;
    if (verbose)
        std::fprintf(stderr, "  decoded %" PRIu64 " samples from %" PRIu64 " bytes; the last complete block ends at bit %" PRIu64
                             "; ended: %s\n",
                     r.decoded, r.progress.bytes_in, r.progress.bit,
                     reached                     ? "sample count reached"
                     : st == VORLIX_ERR_DATA     ? "a code that no encoder writes"
                     : st == VORLIX_ERR_LIMIT    ? vorlix_strerror(st)
                                                 : "bits ran out");
    if (verbose)
        std::fprintf(stderr, "  unverified: the format has no checksum, and no --index FILE was given to check the "
                             "samples against\n");
    Outcome o;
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
        // After the count, a block whose bits are all zero from its start
        // on is zero fill, as at the end of a decode without a count; the
        // blocks before it are the stream's own only where its end may lie.
        else if (r.rest_zero && may_end_at(s, *count, r.decoded))
            ;
        else if (st == VORLIX_ERR_TRUNCATED || r.rest_zero)
            o.warning = more_text(*count);
        else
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

// Decodes exactly count samples of the file behind fd from byte `start`,
// handing on those after the first `given`: true when all count came.
bool decode_exact_again(int fd, off_t start, const Standard &s, uint64_t count, uint64_t given, SampleSink &sink) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= start) return false;
    const size_t size = static_cast<size_t>(st.st_size);
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return false;
    const uint8_t *data = static_cast<const uint8_t *>(map) + start;
    const size_t len = size - static_cast<size_t>(start);
    size_t at = 0;
    uint64_t seen = 0;
    std::vector<uint8_t> later;  // the samples after `given`: at most a block's
    const ChunkedResult r = decode_chunked(
        s, count,
        [&](uint8_t *p, size_t n) {
            const size_t k = std::min(n, len - at);
            std::memcpy(p, data + at, k);
            at += k;
            return k;
        },
        [&](const uint8_t *p, uint64_t n) {
            const uint64_t skip = std::min(n, given - std::min(given, seen));
            later.insert(later.end(), p + skip * s.layout.storage, p + n * s.layout.storage);
            seen += n;
        });
    ::munmap(map, size);
    if (r.status != VORLIX_OK || r.decoded != count) return false;
    sink.add(later.data(), count - given);
    return true;
}

// A stream that cannot be indexed (cut short or damaged) for -j or a range
// without --index: decoded on one thread from its start, with the messages
// of a decode without them; a range keeps its own samples before the damage.
int decode_unindexed(const Whole &whole, Output &out, const Standard &s, SampleFormat format, uint32_t rate,
                     std::optional<uint64_t> count, std::optional<Range> range, int32_t built_status,
                     const std::string &name, bool verbose) {
    const Range keep = range.value_or(Range{0, UINT64_MAX});
    SampleSink sink(out, s, format, rate, range ? std::optional<uint64_t>(range->count) : count, name);
    size_t at = 0;
    uint64_t sample = 0;
    auto read = [&](uint8_t *p, size_t n) {
        const size_t k = std::min(n, whole.size() - at);
        std::memcpy(p, whole.data() + at, k);
        at += k;
        return k;
    };
    auto take = [&](const uint8_t *p, uint64_t n) {
        const uint64_t a = std::max(sample, keep.first), b = std::min(sample + n, keep.first + keep.count);
        if (a < b) sink.add(p + (a - sample) * s.layout.storage, b - a);
        sample += n;
    };
    const Outcome o = decode_stream(read, name, s, count, take, verbose);
    if (range && o.problem.empty())
        input_error(name + ": cannot index the stream (" + vorlix_strerror(built_status) + ")" + samples_before(0));
    return finish(out, sink, o, name, !count && !range);
}

int decode_standard(const Args &args) {
    const Standard s = standard_from_args(args, {"lci", "interval", "segment-size"});
    if (args.has("stride"))
        usage_error("decode", "--stride sets the entries of an index that is written ('vorlix index', 'vorlix encode "
                              "--index')");
    const std::optional<uint64_t> count = count_option(args);
    const std::optional<Range> range = range_option(args);
    const int32_t jobs = jobs_option(args);
    const std::optional<std::string> index_path = args.path("index");
    const std::string out_path = output_path(args);
    const SampleFormat format = standard_output_format(args, out_path, s);
    const uint32_t rate = wav_rate(args, format);
    const std::string in_path = args.files().empty() ? "-" : args.files()[0];
    // One pipe cannot give both: the index would take the stream's bytes.
    const auto both_stdin = [] {
        usage_error("decode", "--index - and the stream would both read standard input; name the index's file or "
                              "the stream's");
    };
    if (index_path && is_stdin(*index_path) && is_stdin(in_path)) both_stdin();
    Input in(in_path);
    if (index_path && in.same_pipe(*index_path)) both_stdin();
    const std::string &name = in.name();
    IndexPtr given = index_path ? read_index_file(*index_path, s) : nullptr;
    const std::string index_name = index_path ? display_name(*index_path) : "built from it";  // for -v
    // Refusals of the output come before any message about the stream.
    Output out(out_path, args.has("force"));
    if (format != SampleFormat::Csv && out.is_terminal())
        usage_error("decode", "refusing to write binary samples to a terminal; use -o FILE or -f csv");
    const bool verbose = args.has("verbose");
    if (verbose)
        std::fprintf(stderr, "vorlix: %s: %s; %s\n", name.c_str(),
                     in.regular() ? (std::to_string(in.size()) + " bytes").c_str() : "read as it comes",
                     format_text(s).c_str());

    if (!range && jobs == 1 && !given) {
        SampleSink sink(out, s, format, rate, count, name);
        const off_t start = in.regular() ? ::lseek(in.fd(), 0, SEEK_CUR) : -1;
        uint64_t added = 0;
        Outcome o = decode_stream([&](uint8_t *p, size_t n) { return in.read_some(p, n); }, name, s, count,
                                  [&](const uint8_t *p, uint64_t n) {
                                      sink.add(p, n);
                                      added += n;
                                  },
                                  verbose);
        // The look past the count asks for the last block whole; a writer
        // may have stopped it short once the samples asked for were coded
        // (libaec does). A file can be read again for exactly the count.
        if (count && added < *count && o.held == Held::Cut && start >= 0 &&
            decode_exact_again(in.fd(), start, s, *count, added, sink))
            o = Outcome{};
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
        if (st != VORLIX_OK) return decode_unindexed(*whole, out, s, format, rate, count, range, st, name, verbose);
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
    SampleSink sink(out, s, format, rate, want.count, name);
    Windows windows = whole ? Windows(*whole) : Windows(in);
    const Outcome got = decode_indexed(ix, s, windows, want.first, want.count, jobs,
                                       [&](const uint8_t *p, uint64_t n) { sink.add(p, n); }, check);
    o.problem = got.problem;
    o.held = got.held;
    // Bytes after the stream that the index covers (from a pipe or a range
    // they show only now): what a decode without an index says of them, a
    // warning after a count asked for, else a fault.
    if (got.problem.empty() && o.warning.empty() &&
        (whole ? !ends_at(*whole, info.stream_bytes) : !windows.rest_is_zero(info.stream_bytes))) {
        const std::string more = more_text(info.samples, given ? index_name : "");
        (count ? o.warning : o.problem) = more;
    }
    if (verbose && given)
        std::fprintf(stderr, "  verified %" PRIu64 " samples against the index %s (the sums of the spans that hold them)\n",
                     sink.samples(), index_name.c_str());
    else if (verbose)
        std::fprintf(stderr, "  unverified: the index was built from the stream itself, and the format has no "
                             "checksum (--index FILE verifies)\n");
    // A given index knows the count the encoder wrote: no note then.
    return finish(out, sink, o, name, !count && !range && !given);
}

}  // namespace

int run_decode(int argc, char **argv) {
    const std::vector<OptionSpec> specs = options_of(
        {&kParamOptions, &kFormatOptions, &kOutputOptions, &kLargeOptions},
        {{"format", 'f', true}, {"samples", 'n', true}, {"rate", 0, true}, {"verbose", 'v', false}});
    Args args("decode", specs, argc, argv);
    refuse_aec_habits(args);
    const bool stream = standard_mode(args);
    if (args.files().size() > 1)
        usage_error("decode", stream ? one_stream_text("decode", "stream")
                                     : "decode takes one packet file; use 'vorlix batch' for several");
    if (stream) return decode_standard(args);
    refuse_large_options(args);
    const decode_params p = params_from_args(args);
    const uint32_t expected = static_cast<uint32_t>(args.number("samples", VORLIX_MAX_SAMPLES, 0));
    if (args.has("samples") && expected == 0) usage_error("decode", "--samples must be at least 1");
    const std::string out_path = output_path(args);
    const SampleFormat format = output_format(args, out_path);
    const uint32_t rate = wav_rate(args, format);
    const std::string in = args.files().empty() ? "-" : args.files()[0];
    const std::string name = display_name(in);

    const std::vector<uint8_t> packet = read_packet(in);
    if (args.has("verbose")) print_params(name, packet.size(), p, args);
    Decoded d;
    decode_packet(packet, p, expected, d);
    if (args.has("verbose") && d.report.report.samples) print_report(d, packet);
    if (!d.problem.empty())
        input_error(name + ": " + d.problem + damage_hints(packet, p, expected, false, kSpaceAdvice));
    const std::string space = space_packet_file(packet, p, kSpaceAdvice);
    if (!space.empty()) input_error(name + ": " + space);
    if (!args.has("segment-size")) {
        const std::string ambiguous = segment_ambiguity(packet, p, expected, false, d);
        if (!ambiguous.empty()) input_error(name + ": " + ambiguous);
    }
    // Data after the capacity: without a count asked for, the file is not
    // one packet; with one, the user asked for its first N samples.
    if (d.more_data && !args.has("samples"))
        input_error(name + ": " + more_data_text(d, expected) + damage_hints(packet, p, expected, false, kSpaceAdvice));
    // A few samples asked for by the short form may be aec's -n (bits per sample).
    const std::string aec = args.by_letter("samples") && expected <= 32 ? aec_flag_hint('n') : "";
    if (d.more_data)
        std::fprintf(stderr, "vorlix: %s: warning: %s%s; the first %zu samples are written%s\n", name.c_str(),
                     more_data_text(d, expected).c_str(), damage_hints(packet, p, expected, false, kSpaceAdvice).c_str(),
                     d.samples.size(), aec.c_str());

    Output out(out_path, args.has("force"));
    if (format != SampleFormat::Csv && out.is_terminal())
        usage_error("decode", "refusing to write binary samples to a terminal; use -o FILE or -f csv");
    std::string bytes = sample_header(format, d.samples.size(), rate);
    append_samples(bytes, d.samples, format);
    out.write(bytes);
    out.commit();
    return kExitOk;
}

}  // namespace cli
