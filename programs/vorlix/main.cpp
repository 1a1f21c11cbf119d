// vorlix: decode, encode and inspect packets of the adaptive entropy coder
// from the shell, through the library's quiet interface.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.hpp"
#include "files.hpp"
#include "messages.hpp"
#include "vorlix.h"

namespace {

// The program's entry point: it picks a command from the first argument and turns every outcome
// into an exit status. The main help, a name table of commands and a small printing helper serve
// main, which answers help and version requests itself and passes the rest to the command's run
// function. Failures travel as thrown Failure values carrying a status and a message, so deeper
// code unwinds and releases what it holds before main prints one message and returns. A closed
// pipe takes the same route but ends in a signal instead of a message.
const char *const kMainHelp =
    R"(Usage: vorlix COMMAND [OPTIONS] [FILE...]

Lossless packets of 16-bit samples (CCSDS 121.0-B adaptive entropy coding
with unit-delay prediction) from the shell, and standard streams of that
coder at every sample width (--bits N, as libaec and GRIB2 write them).

Commands:
  decode    one packet or stream to samples (raw, CSV, .npy, WAV)
  encode    samples (raw, CSV, .npy, PCM WAV) to packets or a stream
  inspect   what a packet (or each Space Packet), or a stream, holds,
            block by block; --json, --svg FILE
  batch     many packet files, or a file of Space Packets, on all cores
  index     the index of a standard stream, for decode --range and -j

Every command reads FILE, or standard input when FILE is '-' or missing,
writes to standard output unless -o FILE is given (an output file appears
only when complete, with the mode of the file it replaces; a read-only one
needs --force), and prints messages on standard error. Short options
combine as in other tools (-qS, -vn 1000).

Examples:
  vorlix decode --lci 0x11 packet.bin -o samples.npy
  vorlix encode --lci 0x12 samples.wav -o packet.bin
  vorlix inspect --lci 0x12 packet.bin --svg packet.svg
  vorlix decode --bits 12 -b 32 --rsi 128 -n 65160 field.bin -o field.npy
  vorlix batch --lci 0x12 --space-packets stream.sp -o samples.raw
  vorlix decode --bits 16 -b 16 --rsi 128 --range 5000000:1000 big.bin

Options:
  -h, --help       show this help ('vorlix COMMAND --help' or 'vorlix help
                   COMMAND' for a command)
  -V, --version    show the version

Exit status: 0 success, 1 decoding or input error, 2 usage error (or a WAV
file that is not PCM of the samples' width). A closed pipe on standard
output ends the tool silently, by SIGPIPE.
)";

struct Command {
    const char *name;
    int (*run)(int, char **);
    // Points at the help variable, not at its text, so the table needs only addresses and the text
    // is read when help is printed.
    const char *const *help;
};

const Command kCommands[] = {
    {"decode", cli::run_decode, &cli::kDecodeHelp},
    {"encode", cli::run_encode, &cli::kEncodeHelp},
    {"inspect", cli::run_inspect, &cli::kInspectHelp},
    {"batch", cli::run_batch, &cli::kBatchHelp},
    {"index", cli::run_index, &cli::kIndexHelp},
};

bool is_help(const char *a) { return !std::strcmp(a, "-h") || !std::strcmp(a, "--help"); }

// Flushes at once, because a write error on buffered output may show only then. The short circuit
// leaves errno from the call that failed. EPIPE can be seen here only while SIGPIPE does not kill
// the process first.
int emit(const std::string &text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        if (errno == EPIPE) throw cli::Failure{cli::kExitPipe, ""};
        return cli::kExitInput;
    }
    return cli::kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace cli;
    install_signal_handlers();
    try {
        if (argc < 2) usage_error("", "no command given (decode, encode, inspect, batch or index)");
        const char *first = argv[1];
        if (is_help(first)) return emit(kMainHelp);
        if (!std::strcmp(first, "-V") || !std::strcmp(first, "--version"))
            return emit(std::string("vorlix ") + VORLIX_VERSION_STRING + " (library " + vorlix_version() + ")\n");
        // 'vorlix help [COMMAND]', as git and others take it.
        if (!std::strcmp(first, "help")) {
            if (argc < 3) return emit(kMainHelp);
            for (const Command &c : kCommands)
                if (!std::strcmp(argv[2], c.name)) return emit(*c.help);
            usage_error("", std::string("unknown command '") + argv[2] + "'");
        }
        for (const Command &c : kCommands) {
            if (std::strcmp(first, c.name) != 0) continue;
            // Help wins over every other argument, even one that would be an option's value:
            // 'decode -o --help' prints the help. After '--' the word is left to the command, so a
            // file may bear that name.
            for (int i = 2; i < argc; ++i) {
                if (!std::strcmp(argv[i], "--")) break;
                if (is_help(argv[i])) return emit(*c.help);
            }
            // The command gets only its own arguments, without a program name: for 'vorlix decode
            // a.bin' it sees argc 1 and argv[0] "a.bin".
            return c.run(argc - 2, argv + 2);
        }
        if (first[0] == '-') usage_error("", std::string("unknown option '") + first + "'");
        usage_error("", std::string("unknown command '") + first + "'");
    } catch (const Failure &f) {
        if (f.status == kExitPipe) {
            // The reader of standard output left: end as a Unix tool does, by
            // the signal, without a message. Temporary files are gone by now.
            std::signal(SIGPIPE, SIG_DFL);
            // The default action must be restored first, or raise would not end the process. The
            // return below is reached only if the signal is blocked, and gives the status a shell
            // reports for such a death.
            std::raise(SIGPIPE);
            return 128 + SIGPIPE;
        }
        // Pushes out pending samples or text before the message, so the two keep their order when
        // both streams go to one place.
        std::fflush(stdout);
        std::fprintf(stderr, "vorlix: %s\n", f.message.c_str());
        return f.status;
    } catch (const std::bad_alloc &) {
        // A fixed text, since building a string here could need the memory that has just run out.
        std::fprintf(stderr, "vorlix: out of memory\n");
        return kExitInput;
    }
}
