#include <algorithm>
#include <cstdio>

#include "commands.hpp"
#include "common.hpp"
#include "packets.hpp"

namespace vorlix::cli {

const char *const kDecodeHelp =
    R"(Usage: vorlix decode [OPTIONS] [FILE]

Decodes one compressed packet (FILE, or standard input when FILE is '-' or
missing) to 16-bit samples.

Decoding parameters (an LCI word, or the fields themselves; fields given
with --lci override what the word selects):
  -l, --lci N            LCI word, decimal or 0x hex: bits 0-3 select the
                         block size (8, 16, 32, 64), bits 4-6 the reference
                         sample interval (32, 64, 128 blocks), bit 7 the
                         compression mode flag (reported only)
  -b, --block-size J     samples per block
  -r, --interval R       blocks from one reference sample to the next
  -s, --segment-size S   blocks per segment for the remainder-of-segment
                         code (default: the interval)

Output:
  -o, --output FILE      write to FILE (default: standard output); the file
                         appears only when complete
  -f, --format FMT       le (raw little-endian, default), be (raw
                         big-endian), csv (one value a line) or npy (NumPy
                         '<u2'); the default follows a .npy/.csv name of -o
  -n, --samples N        keep the first N samples (1 to 32768). A packet
                         carries no length: one that ends inside a
                         reference interval can decode to more samples than
                         were coded, so give the count you expect. A packet
                         holding fewer than N samples is an error.
  -v, --verbose          print the parameters and the decoder's report on
                         standard error
  -h, --help             show this help

Exit status: 0 success, 1 unreadable, empty or damaged packet, 2 usage error.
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
    const vorlix_report &r = d.report;
    const Tail tail = packet_tail(packet, d);
    std::fprintf(stderr,
                 "  decoded %u samples in %u blocks, %u reference samples; %u of %zu bytes read; "
                 "%llu bits after the last block%s; ended: %s\n",
                 r.samples, r.blocks, r.refs_read, r.bytes_consumed, packet.size(),
                 static_cast<unsigned long long>(tail.bits), tail.zero ? "" : " (not zero)",
                 r.end == VORLIX_END_CAPACITY ? "sample count reached" : "bits ran out");
}

}  // namespace

int run_decode(int argc, char **argv) {
    std::vector<OptionSpec> specs = kParamOptions;
    specs.insert(specs.end(), {{"output", 'o', true},
                               {"format", 'f', true},
                               {"samples", 'n', true},
                               {"verbose", 'v', false}});
    Args args("decode", specs, argc, argv);
    if (args.files().size() > 1)
        usage_error("decode", "decode takes one packet file; use 'vorlix batch' for several");
    const decode_params p = params_from_args(args);
    const uint32_t expected = static_cast<uint32_t>(args.number("samples", VORLIX_MAX_SAMPLES, 0));
    if (args.has("samples") && expected == 0) usage_error("decode", "--samples must be at least 1");
    const std::string out_path = args.get("output").value_or("");
    const fmt::SampleFormat format = output_format(args, out_path);
    const std::string in = args.files().empty() ? "" : args.files()[0];
    const std::string name = display_name(in);

    const std::vector<uint8_t> packet = read_packet(in);
    if (args.has("verbose")) print_params(name, packet.size(), p, args);
    Decoded d;
    decode_packet(packet, p, expected, args.has("verbose"), d);
    if (args.has("verbose") && d.report.samples) print_report(d, packet);
    if (!d.problem.empty()) input_error(name + ": " + d.problem);
    if (!expected && d.report.end == VORLIX_END_CAPACITY && d.report.bytes_consumed < packet.size())
        std::fprintf(stderr,
                     "vorlix: %s: warning: decoding stopped at %u samples with %zu bytes unread (several "
                     "packets in one file? see 'vorlix batch')\n",
                     name.c_str(), d.report.samples, packet.size() - d.report.bytes_consumed);

    Output out(out_path);
    if (format != fmt::SampleFormat::Csv && out.is_terminal())
        usage_error("decode", "refusing to write binary samples to a terminal; use -o FILE or -f csv");
    std::string bytes;
    if (format == fmt::SampleFormat::Npy) bytes = fmt::npy_header(d.samples.size());
    fmt::append_samples(bytes, d.samples, format);
    out.write(bytes);
    out.commit();
    return kExitOk;
}

}  // namespace vorlix::cli
