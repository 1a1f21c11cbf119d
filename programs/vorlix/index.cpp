// vorlix index: the index of a standard stream (where its intervals begin,
// with a CRC-32C of each span), for decode --range, -j and --index.
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "commands.hpp"
#include "files.hpp"
#include "indexed.hpp"
#include "messages.hpp"
#include "options.hpp"

namespace cli {

// The raw literal is interrupted for VORLIX_STANDARD_HELP, which must be a string literal for the
// parts to join. The option list is kept by hand and has to agree with the specs in run_index.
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

// Settles the options before opening the input, builds the index in memory, and writes it only
// once the stream has passed the checks. Later steps rely on usage_error and input_error not
// returning: info_of, for one, needs an index that was really built.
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
    // The input is held as a whole because ends_at looks again at the bytes behind the indexed
    // part.
    const Whole whole(in);
    int32_t st;
    IndexPtr ix = build_index(whole, s, count, stride, st);
    // The same status has two readings: with a count the stream ran out before that many samples,
    // without one it broke off.
    if (st == VORLIX_ERR_TRUNCATED)
        input_error(name + ": " + (count ? "the stream holds fewer than " + std::to_string(*count) + " samples"
                                         : std::string("the stream is cut short or damaged")) +
                    "; no index written ('vorlix decode' names where the damage begins)");
    if (st == VORLIX_ERR_DATA)
        input_error(name + ": the stream holds a code that no encoder writes (damage, or other format parameters); "
                           "no index written");
    if (st != VORLIX_OK) input_error(name + ": " + vorlix_strerror(st));
    const vorlix_index_info info = info_of(ix.get());
    // A build can succeed and still cover no sample; such an index is refused too.
    if (info.samples == 0) input_error(name + ": " + no_block_text(whole.size()));
    // Only a given count can stop the index before the stream's end. Zero bytes after it pass as
    // fill; anything else brings a warning, and the index is still written.
    if (count && !ends_at(whole, info.stream_bytes))
        std::fprintf(stderr, "vorlix: %s: warning: %s\n", name.c_str(), more_text(*count).c_str());
    write_index(ix.get(), out_path, args.has("force"), "index");
    // Printed after the write, so it reports an index that was written, and on standard error
    // because the index itself may go to standard output.
    if (args.has("verbose"))
        std::fprintf(stderr,
                     "vorlix: %s: %" PRIu64 " samples in %" PRIu64 " interval(s); %" PRIu64
                     " entries of %u interval(s); %" PRIu64 " stream bytes; index of %zu bytes\n",
                     name.c_str(), info.samples, info.intervals, info.entries, info.stride, info.stream_bytes,
                     vorlix_index_serialized_size(ix.get()));
    return kExitOk;
}

}  // namespace cli
