// vorlix encode: samples to packets (bare, or framed as Space Packets), each
// decoded back against its samples; or to one standard stream, through the
// encode pipeline or on threads, with its index if asked for.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "chunked.hpp"
#include "commands.hpp"
#include "encode_pipe.hpp"
#include "files.hpp"
#include "indexed.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "sample_files.hpp"
#include "space_packets.hpp"

namespace cli {

// The raw string stops for VORLIX_STANDARD_HELP and resumes after it, so that macro has to expand
// to a string literal for the pieces to join at compile time. The defaults and ranges quoted here,
// such as APID 0 to 2046, are kept by hand, so change them together with the option parsing below.
const char *const kEncodeHelp =
    R"(Usage: vorlix encode [OPTIONS] [FILE]

Compresses samples (FILE, or standard input when FILE is '-' or missing)
into packets of 16-bit samples, or into one standard stream.

Packets, this library's own dialect (see 'vorlix decode --help'):
  -l, --lci N            LCI word, 0 to 0xFF; or the fields:
  -b, --block-size J     samples per block (1 to 64)
  -r, --interval R       blocks from one reference sample to the next
  -s, --segment-size S   blocks per segment (default: the interval; at a
                         128-block interval, LCI 0x4X, other decoders
                         expect 64, and a note says so)

)" VORLIX_STANDARD_HELP R"(Streams of any size (with the stream options above):
      --index FILE       also write the stream's index to FILE
      --stride K         intervals per index entry (default: entries of
                         at least 65536 samples)
  -j, --jobs N           encode on N threads (0: every core; default 1);
                         the samples and the stream are then held in memory
Raw samples are encoded in pieces as they are read, in constant memory;
CSV, .npy and WAV input is read whole.

Input:
  -f, --format FMT       raw (packets: little-endian 16-bit; streams: their
                         own storage and byte order), le or be (raw, that
                         byte order), csv (values separated by commas,
                         blanks or newlines; a first line starting with a
                         name is skipped; '#' starts a comment), npy (1-D
                         integer array) or wav (PCM; packets: 16-bit, offset
                         by 32768; streams of 8, 16, 24 or 32 bits: PCM of
                         that width). Default: recognised from the file's
                         first bytes (.npy, WAV) or a .csv/.txt/.wav name,
                         else raw (with a warning when the input looks like
                         text). Every value must lie in the samples' range:
                         0 to 65535 for packets, the n-bit range for
                         streams (the first one outside it is named).
  -c, --channel N        the channel (0 = first) of a WAV file with several;
                         refused for input of one channel

Output:
  -o, --output FILE      write to FILE ('-' or none: standard output); the
                         file appears only when complete
      --force            replace FILE even when it is read-only
  -p, --packet-samples N samples per packet, a multiple of the block size
                         (default: 32768, the most a packet holds, or the
                         largest multiple of the block size below it)
  -S, --space-packets    frame the packets as CCSDS Space Packets (6-byte
                         primary header, no secondary header) even when the
                         input fits one packet. Input longer than one packet
                         is always written as Space Packets, since a bare
                         packet carries no length; decode those with
                         'vorlix batch --space-packets'.
  -a, --apid N           application process identifier of the Space Packets
                         (0 to 2046, default 0; 2047 marks idle packets)
  -v, --verbose          print packets, samples, bytes and ratio on standard
                         error
  -h, --help             show this help

A packet whose sample count is not a multiple of the block size is padded by
repeating its last sample; it then decodes to more samples than it holds.
A note then gives the command, ready to paste, that keeps the right count.
A standard stream holds input of any length; it carries no length either,
and the same note appears when a decode without --samples would give more
samples than it holds.

Exit status: 0 success, 1 unreadable or unusable input, 2 usage error, or
a WAV file encode does not take (not PCM, or PCM of another width).
)";

namespace {

// Samples that could not be read: a file of a kind the tool does not take
// is refused (status 2), damage or a value out of range is an input error.
template <class T>
[[noreturn]] void unreadable(const std::string &name, const Result<T> &r) {
    // Refusal is tested first because both kinds carry their text in error(); only the exit status
    // tells them apart.
    if (r.refused()) refused_file(name + ": " + r.error());
    input_error(name + ": " + r.error());
}

// The samples a decode without a count finds: those before the last span,
// and what a chunked decode to the end gives from where it begins (an
// interval starts afresh, so its bits decode as a stream of their own).
uint64_t decoded_to_end(const vorlix_index *ix, const Standard &s, const uint8_t *stream, size_t size) {
    // Only the last span has to be decoded: its index entry gives the bit where it starts and the
    // number of its first sample. If that sample is 65536 and the tail decodes to 1000, the result
    // is 66536.
    const vorlix_index_info info = info_of(ix);
    uint64_t bit = 0, first = 0;
    vorlix_index_entry(ix, info.entries - 1, &bit, &first);
    // Splits the bit position into a byte and a shift of 0 to 7: bit 83 gives byte 10 and shift 3.
    const size_t from = static_cast<size_t>(bit / 8), n = size - from;
    const unsigned sh = static_cast<unsigned>(bit % 8);
    std::vector<uint8_t> tail(n);
    // Moves the tail left so that the span's first bit becomes the top bit of byte 0. With a shift
    // of 3, each byte takes the low 5 bits of one input byte and the top 3 of the next. The last
    // byte has no successor and is filled with zero bits.
    for (size_t i = 0; i < n; ++i)
        tail[i] = static_cast<uint8_t>(stream[from + i] << sh | (sh && i + 1 < n ? stream[from + i + 1] >> (8 - sh) : 0));
    size_t at = 0;
    const ChunkedResult r = decode_chunked(
        s, VORLIX_UNTIL_END,
        [&](uint8_t *p, size_t k) {
            // Hands out at most what remains, so the reader returns 0 once the tail is used up.
            // The sink below ignores the samples, because only their number is wanted.
            k = std::min(k, n - at);
            std::memcpy(p, tail.data() + at, k);
            at += k;
            return k;
        },
        [](const uint8_t *, uint64_t) {});
    // A failed decode gives 0, which the caller sees as fewer samples than it encoded and reports
    // as an error.
    return r.status == VORLIX_OK ? first + r.decoded : 0;
}

// Encodes to one standard stream. Option conflicts are settled before the input is opened; then
// the samples go either through memory and threads (jobs other than 1) or through EncodePipe. Both
// routes fill the same three totals, which the note and the verbose line use, and the output is
// committed only after either has finished.
int encode_standard(const Args &args) {
    const Standard s =
        standard_from_args(args, {"lci", "interval", "segment-size", "packet-samples", "space-packets", "apid"});
    if (args.has("range")) usage_error("encode", "--range selects samples to decode ('vorlix decode --range')");
    if (args.has("stride") && !args.has("index")) usage_error("encode", "--stride sets the entries of --index FILE");
    // Stays 0 without --index, and the tests of stride further down take 0 to mean that no index
    // was asked for.
    const uint32_t stride = args.has("index") ? stride_option(args) : 0;
    const std::optional<std::string> index_path = args.path("index");
    const int32_t jobs = jobs_option(args);
    // A bad name, or WAV at a width no PCM has, is a usage error before any reading.
    if (format_option(args, s.layout) == SampleFormat::Wav && !wav_bits(s.layout))
        usage_error("encode", wav_width_problem(s.layout));
    const std::string out_path = output_path(args);
    const std::string in_path = args.files().empty() ? "-" : args.files()[0];
    Input in(in_path);
    const std::string &name = in.name();
    // Standard output has more than one spelling, '-' or no name at all, so it is compared through
    // is_stdout; other paths are compared as text.
    if (index_path && (is_stdout(*index_path) ? is_stdout(out_path) : *index_path == out_path))
        usage_error("encode", "--index and -o name the same file (standard output, when neither names one)");

    // The first bytes tell the input's format; raw samples then go on in
    // pieces, other formats are read whole.
    Buffer head(kPiece);
    // Shrinks the buffer to the bytes really read, so short input leaves no stale tail for the
    // format test or the reader.
    head.resize(in.read(head.data(), head.size()));
    // Opened before the bulk of the input is read, because the pipe is handed this output to write
    // to while samples still arrive. The terminal test follows at once, ahead of any encoding.
    Output out(out_path, args.has("force"));
    if (out.is_terminal()) usage_error("encode", "refusing to write a stream to a terminal; use -o FILE");
    ReadOptions ropt;
    const SampleFormat format = input_format(args, head, in_path, s.layout, ropt);
    const bool raw = format == SampleFormat::RawLE || format == SampleFormat::RawBE;
    std::optional<RawReader> raw_reader;
    // The reader takes over the bytes already consumed from the input, so none are lost. head is
    // moved from here and must not be used afterwards; only the branch for other formats touches
    // it again.
    if (raw) raw_reader.emplace(in, std::move(head), format == SampleFormat::RawBE, s.layout);
    std::optional<std::vector<uint8_t>> whole;
    if (!raw) {
        // Joins the rest to the bytes already read, since the parser needs the file from its first
        // byte.
        std::vector<uint8_t> rest = in.read_all();
        head.insert(head.end(), rest.begin(), rest.end());
        auto values = read_values(head, format, s.layout, ropt);
        if (!values) unreadable(name, values);
        whole = std::move(*values);
    } else if (jobs != 1) {
        // Threads need all samples at once, so raw pieces are gathered here. With one job, raw
        // input leaves whole unset, and that is how the pipe branch knows to pull from the reader
        // instead.
        whole.emplace();
        if (in.regular()) whole->reserve(static_cast<size_t>(in.size()));
        for (Buffer piece; raw_reader->next(piece);) whole->insert(whole->end(), piece.begin(), piece.end());
    }

    // count is the samples put in, to_end what a decode without a count gives, and stream_bytes
    // the size written.
    uint64_t count = 0, to_end = 0, stream_bytes = 0;
    IndexPtr ix;
    if (jobs != 1) {
        // The samples and the stream in memory, coded on threads and decoded
        // back on threads.
        count = whole->size() / s.layout.storage;
        // A count above zero also makes a 0 from decoded_to_end stand out as a failure below.
        if (count == 0) input_error(name + ": no samples");
        // Sized by the encoder's upper bound; only the first 'written' bytes are the stream, and
        // later steps must use that length instead of the vector's size.
        std::vector<uint8_t> stream(vorlix_format_encode_bound(whole->size(), &s.f));
        size_t written = 0;
        vorlix_index *made = nullptr;
        // An index is requested even without --index, at the automatic stride, because the
        // threaded decode back and decoded_to_end both need one. The raw pointer goes straight
        // into an IndexPtr on success.
        if (const int32_t st = vorlix_format_encode_threads(whole->data(), whole->size(), &s.f, stream.data(),
                                                            stream.size(), &written, jobs,
                                                            stride ? stride : VORLIX_INDEX_AUTO, &made);
            st != VORLIX_OK)
            input_error(name + ": cannot encode: " + vorlix_strerror(st));
        IndexPtr own(made);
        // Decoded back span by span on threads, against the samples.
        Windows windows(Bytes(stream.data(), written));
        // Samples checked so far. It also places each span in the input, so the callback relies on
        // spans arriving in order, one at a time.
        uint64_t at = 0;
        const Outcome back = decode_indexed(
            own.get(), s, windows, 0, count, jobs,
            [&](const uint8_t *p, uint64_t n) {
                // Sample numbers become byte offsets through the storage size: at 65536 with
                // 2-byte storage, the comparison starts at byte 131072.
                if (std::memcmp(p, whole->data() + at * s.layout.storage, static_cast<size_t>(n * s.layout.storage)))
                    input_error(name + ": the stream does not decode back to its samples");
                at += n;
            },
            IndexCheck{});
        // The count is tested as well as the problem text, so a decode that ends early without a
        // message still fails.
        if (!back.problem.empty() || at != count) input_error(name + ": the stream does not decode back to its samples");
        // Must run before the index is moved away below. More samples than count is acceptable and
        // leads to the note; fewer is an error.
        to_end = decoded_to_end(own.get(), s, stream.data(), written);
        if (to_end < count) input_error(name + ": the stream does not decode back to its samples");
        // Kept only when --index was given; otherwise the index served the check alone and is
        // dropped with this block.
        if (stride) ix = std::move(own);
        out.write(std::string_view(reinterpret_cast<const char *>(stream.data()), written));
        stream_bytes = written;
    } else {
        // One job: the pipe pulls pieces from a callback until it returns false. Its totals and
        // index are read only after run has returned.
        EncodePipe pipe(s, stride, out, name);
        if (whole) {
            // Views of the samples held whole.
            const size_t step = kEncodePiece / s.layout.storage * s.layout.storage;
            // The step above is rounded down to whole samples, so no sample is split between
            // pieces. Each piece points into whole without copying, which therefore must stay
            // unchanged during the run. The last piece may be shorter, and an empty one ends the
            // run.
            size_t at = 0;
            pipe.run([&](Piece &p) {
                p.data = whole->data() + at;
                p.size = std::min(step, whole->size() - at);
                at += p.size;
                return p.size > 0;
            });
        } else {
            // Here the piece owns its bytes. data and size are set after next has filled the
            // buffer, since filling it may move its storage.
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
        // An empty name means there is no file to put in the command, so the argument and the
        // space before it are both left out.
        const std::string file = output_name_for_reuse(out_path);
        std::fprintf(stderr,
                     "vorlix: %s: note: the stream holds %" PRIu64 " samples but decodes to %" PRIu64
                     " without a count; to keep the first %" PRIu64 ":\n  vorlix decode %s --samples %" PRIu64 "%s%s\n",
                     name.c_str(), count, to_end, count, param_text(s).c_str(), count, file.empty() ? "" : " ",
                     file.empty() ? "" : shell_quote(file).c_str());
    }
    // Commit comes after every check, so a failed encode does not reach it. The index follows, so
    // it is not written for a stream that was never committed.
    out.commit();
    if (ix) write_index(ix.get(), *index_path, args.has("force"), "encode");
    // The ratio compares stored input bytes with stream bytes: 1000 samples of 2 bytes in a
    // 500-byte stream give 4.000, and also 4.000 bits per sample.
    if (args.has("verbose"))
        std::fprintf(stderr, "vorlix: %s: %" PRIu64 " samples; %s; %" PRIu64 " bytes; ratio %.3f (%.3f bits/sample)\n",
                     name.c_str(), count, format_text(s).c_str(), stream_bytes,
                     stream_bytes ? static_cast<double>(count * s.layout.storage) / static_cast<double>(stream_bytes) : 0.0,
                     8.0 * static_cast<double>(stream_bytes) / static_cast<double>(count));
    return kExitOk;
}

}  // namespace

// Parses the options, then hands standard streams to encode_standard. Packets are handled here:
// the input is read whole, each slice of per_packet samples is encoded and decoded back, and the
// result is collected in memory and written once all slices have passed.
int run_encode(int argc, char **argv) {
    const std::vector<OptionSpec> specs = options_of({&kParamOptions, &kFormatOptions, &kOutputOptions, &kLargeOptions},
                                                     {{"format", 'f', true},
                                                      {"channel", 'c', true},
                                                      {"packet-samples", 'p', true},
                                                      {"space-packets", 'S', false},
                                                      {"apid", 'a', true},
                                                      {"verbose", 'v', false}});
    Args args("encode", specs, argc, argv);
    refuse_aec_habits(args);
    const bool stream = standard_mode(args);
    if (args.files().size() > 1)
        usage_error("encode", stream ? one_stream_text("encode", "sample") : "encode takes one sample file");
    if (stream) return encode_standard(args);
    refuse_large_options(args);
    const decode_params p = params_from_args(args);
    // J divides in the lines below, so it must not be 0.
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    // The default is the most a packet holds, rounded down to whole blocks.
    uint32_t per_packet = VORLIX_MAX_SAMPLES - VORLIX_MAX_SAMPLES % J;
    // A packet must hold whole blocks, or padding would fall between packets in the middle of the
    // input. For blocks of 48 samples the default is 32768 - 32 = 32736, which is also the size
    // the error message suggests.
    if (args.has("packet-samples")) {
        per_packet = static_cast<uint32_t>(args.number("packet-samples", VORLIX_MAX_SAMPLES, 0));
        if (per_packet == 0 || per_packet % J)
            usage_error("encode", "--packet-samples must be a positive multiple of the block size " + std::to_string(J) +
                                      " (such as " + std::to_string(VORLIX_MAX_SAMPLES - VORLIX_MAX_SAMPLES % J) + ")");
    }
    // The limit is one below the idle APID. The default 0 is a valid APID too, so the warning
    // further down asks args.has whether one was given.
    const uint16_t apid = static_cast<uint16_t>(args.number("apid", kIdleApid - 1, 0));
    format_option(args, ValueLayout{});  // a bad name is a usage error before any reading
    const std::string out_path = output_path(args);
    const std::string in = args.files().empty() ? "-" : args.files()[0];
    const std::string name = display_name(in);
    if (p.ref_interval > 64 && p.segment_size != 64 && !args.has("segment-size"))
        std::fprintf(stderr,
                     "vorlix: note: segments here are as long as the %d-block interval; other decoders count "
                     "64-block segments (the standard's), so packets meant for them need --segment-size 64 (and "
                     "these decode with --segment-size %d)\n",
                     p.ref_interval, p.ref_interval);

    const std::vector<uint8_t> bytes = read_input(in);
    ReadOptions ropt;
    const SampleFormat format = input_format(args, bytes, in, ValueLayout{}, ropt);
    auto samples = read_samples(bytes, format, ropt);
    if (!samples) unreadable(name, samples);
    // The encoding loop and the bits per sample at the end both count on at least one sample.
    if (samples->empty()) input_error(name + ": no samples");

    const size_t total = samples->size();
    // Exactly per_packet samples still fit one bare packet. At the default size, 40000 samples
    // make packets of 32768 and 7232 and are framed without being asked.
    const bool framed = args.has("space-packets") || total > per_packet;
    if (args.has("apid") && !framed)
        std::fprintf(stderr,
                     "vorlix: %s: warning: --apid names the APID of Space Packets, but the samples fit one bare "
                     "packet; add --space-packets to frame it\n",
                     name.c_str());
    // The bound is for the largest packet of this run, so one buffer serves them all. Taking the
    // minimum first keeps the count within int32_t, and a negative result is an error code, to be
    // tested before it becomes a size.
    const int32_t bound = vorlix_encode_bound(static_cast<int32_t>(std::min<size_t>(total, per_packet)), p);
    if (bound < 0) input_error(name + ": " + vorlix_strerror(bound));
    std::vector<uint8_t> packet(static_cast<size_t>(bound));
    // Larger than the fullest packet, because a decode may give more samples than were encoded.
    std::vector<uint16_t> check(VORLIX_MAX_SAMPLES + 64);
    std::string out_bytes;
    size_t packets = 0;
    // A packet can decode to more samples than it holds (padding, or a final
    // zero run that fills its interval); the note says what to keep.
    uint64_t decoded_total = 0;
    // Set when a packet other than the last decodes to too many samples. Cutting the total at the
    // end cannot remove those extras, so the suggested command then needs a limit per packet too.
    bool middle_overrun = false;
    uint32_t single_decoded = 0;
    for (size_t first = 0; first < total; first += per_packet) {
        const int32_t count = static_cast<int32_t>(std::min<size_t>(per_packet, total - first));
        int32_t size = 0;
        const int32_t st = vorlix_encode_params(samples->data() + first, count, p, packet.data(),
                                                static_cast<int32_t>(packet.size()), &size);
        if (st != VORLIX_OK) input_error(name + ": cannot encode: " + vorlix_strerror(st));
        // Decode it back: proves the packet and finds how many samples a
        // decoder will see (padding, or a final zero run that fills its interval).
        vorlix_report rep{};
        const int32_t cap = static_cast<int32_t>(check.size());
        // Extra samples at the end are accepted, but the first count must match. The sample number
        // is tested before the comparison, so leftovers from an earlier packet in check cannot
        // pass as decoded output.
        if (vorlix_decode_params(packet.data(), size, p, check.data(), cap, &rep) != VORLIX_OK ||
            rep.samples < static_cast<uint32_t>(count) ||
            !std::equal(check.begin(), check.begin() + count, samples->begin() + static_cast<ptrdiff_t>(first)))
            input_error(name + ": the packet of samples " + std::to_string(first) + " to " +
                        std::to_string(first + count - 1) + " does not decode back to its samples");
        decoded_total += rep.samples;
        single_decoded = rep.samples;
        // The second condition holds for every packet but the last, whose extras the total count
        // can cut off.
        if (rep.samples != static_cast<uint32_t>(count) && first + per_packet < total) middle_overrun = true;
        if (framed) {
            // The sequence count of a Space Packet has 14 bits, so the mask wraps it: packet 16384
            // is numbered 0 again.
            auto ok = append_space_packet(out_bytes, apid, static_cast<uint16_t>(packets & 0x3FFF),
                                               Bytes(packet.data(), static_cast<size_t>(size)));
            if (!ok)
                input_error(name + ": packet " + std::to_string(packets) + " needs " + std::to_string(size) +
                            " bytes, more than a Space Packet carries; use a smaller --packet-samples");
        } else {
            // Reached at most once per run, since unframed output means that all samples fit one
            // packet.
            out_bytes.append(reinterpret_cast<const char *>(packet.data()), static_cast<size_t>(size));
        }
        ++packets;
    }
    // For example, 100 samples in blocks of 16 are padded to 112, and the note tells how to keep
    // the first 100.
    if (decoded_total != total) {
        // A command to paste: the parameters as given, and the file written.
        const std::string file = output_name_for_reuse(out_path);
        std::string tail;
        if (!file.empty()) tail.append(" ").append(shell_quote(file));
        if (framed) {
            // Added only when a middle packet overran: --samples then trims each packet, while
            // --total-samples trims the end.
            const std::string per = middle_overrun ? " --samples " + std::to_string(per_packet) : "";
            std::fprintf(stderr,
                         "vorlix: %s: note: the packets hold %zu samples but decode to %llu; to keep the first %zu:\n"
                         "  vorlix batch --space-packets %s%s --total-samples %zu%s\n",
                         name.c_str(), total, static_cast<unsigned long long>(decoded_total), total,
                         args.param_text().c_str(), per.c_str(), total, tail.c_str());
        } else {
            // There is just one packet here, so the last rep.samples is the whole decoded length.
            std::fprintf(stderr,
                         "vorlix: %s: note: the packet holds %zu samples but decodes to %u; to keep the first %zu:\n"
                         "  vorlix decode %s --samples %zu%s\n",
                         name.c_str(), total, single_decoded, total, args.param_text().c_str(), total, tail.c_str());
        }
    }
    // Opened only after every packet has decoded back, so a failed check leaves the output
    // untouched.
    Output out(out_path, args.has("force"));
    if (out.is_terminal()) usage_error("encode", "refusing to write packets to a terminal; use -o FILE");
    out.write(out_bytes);
    out.commit();
    if (args.has("verbose")) {
        // Frame headers are left out so that the ratio measures the coding alone: two framed
        // packets take off 12 bytes. The total size printed still includes them. The factor 2.0 is
        // the two bytes of a 16-bit sample.
        const size_t payload = out_bytes.size() - (framed ? packets * kSpacePacketHeader : 0);
        std::fprintf(stderr,
                     "vorlix: %s: %zu samples, %zu packet(s) of up to %u samples%s, %zu bytes; ratio %.3f (%.3f "
                     "bits/sample)\n",
                     name.c_str(), total, packets, per_packet, framed ? " framed as Space Packets" : "",
                     out_bytes.size(), payload ? 2.0 * static_cast<double>(total) / static_cast<double>(payload) : 0.0,
                     8.0 * static_cast<double>(payload) / static_cast<double>(total));
    }
    return kExitOk;
}

}  // namespace cli
