#include <algorithm>
#include <cstdio>

#include "commands.hpp"
#include "common.hpp"
#include "large.hpp"
#include "standard.hpp"
#include "packets.hpp"

namespace vorlix::cli {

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

)" VORLIX_STANDARD_HELP VORLIX_LARGE_DECODE_HELP R"(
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
samples a to b), and only the verified spans before it are written.

Exit status: 0 success, 1 unreadable, empty or damaged packet or stream,
2 usage error.
)";

namespace {

void print_params(const std::string &name, size_t bytes, decode_params p, const Args &args) {
    std::fprintf(stderr, "vorlix: %s: %zu bytes", name.c_str(), bytes);
    if (auto lci = args.get("lci")) std::fprintf(stderr, ", LCI %s", lci->c_str());
    std::fprintf(stderr,
                 "\n  block size %d, reference interval %d blocks, segment size %d blocks, "
                 "resolution %d bits, compression mode %d\n",
                 p.block_size, p.ref_interval, p.segment_size, p.resolution, p.compression_mode);
}

void print_report(const Decoded &d, fmt::Bytes packet) {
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

constexpr const char *kSpaceAdvice = "decode it with 'vorlix batch --space-packets'";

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
    if (stream) return run_decode_standard(args);
    refuse_large_options(args);
    const decode_params p = params_from_args(args);
    const uint32_t expected = static_cast<uint32_t>(args.number("samples", VORLIX_MAX_SAMPLES, 0));
    if (args.has("samples") && expected == 0) usage_error("decode", "--samples must be at least 1");
    const std::string out_path = output_path(args);
    const fmt::SampleFormat format = output_format(args, out_path);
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
    if (format != fmt::SampleFormat::Csv && out.is_terminal())
        usage_error("decode", "refusing to write binary samples to a terminal; use -o FILE or -f csv");
    std::string bytes = fmt::sample_header(format, d.samples.size(), rate);
    fmt::append_samples(bytes, d.samples, format);
    out.write(bytes);
    out.commit();
    return kExitOk;
}

}  // namespace vorlix::cli
