// What the tool says: the failures that end it with their exit status, and
// the texts that several commands share (what the bits of a stream say and
// what is known of the samples written before a fault, hints at habits of
// libaec's aec tool, words quoted for the shell).
#pragma once

#include <cstdint>
#include <string>

#include "vorlix.h"

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;
// Not an exit status: standard output was a pipe whose reader left. main
// ends the tool by SIGPIPE, silently, as other Unix tools end.
constexpr int kExitPipe = -1;

// Thrown to end the program: main prints "vorlix: <message>" and exits.
struct Failure {
    int status;
    std::string message;
};
[[noreturn]] void usage_error(const std::string &command, const std::string &message);
[[noreturn]] void input_error(const std::string &message);
// A sound input file of a kind the tool does not take (WAV that is not PCM,
// or of another width): status 2 as a wrong option, one line, no usage hint.
[[noreturn]] void refused_file(const std::string &message);

// For a short flag of libaec's aec tool, what it means there and its form
// here, as " (aec's -m, samples MSB first, is --msb here)"; empty for
// other letters.
std::string aec_flag_hint(char letter);
// "decode takes one stream file; name the output with -o FILE (...)"
std::string one_stream_text(const std::string &command, const std::string &what);

// A word as the shell reads it back, quoted when it needs to be.
std::string shell_quote(const std::string &word);

// "block size 16, reference interval 64, segment size 64"
std::string lci_text(decode_params p);

// What the bits say, as messages name it.
// What is known of the samples written before a fault: the format has no
// checksum, so without an index only a cut (the bits simply end) leaves an
// exact prefix, and a code no encoder writes says nothing of the samples
// before it; an index's sums verify every span written.
enum class Held { Unverified, Cut, Verified };
std::string samples_before(uint64_t written, Held held = Held::Unverified);
std::string cut_text(uint64_t at, uint64_t count);
std::string ragged_text(uint64_t at);
std::string invalid_text(uint64_t at);
std::string no_block_text(uint64_t bytes);
// With the name of the index that gave the count, what follows is not the stream's.
std::string more_text(uint64_t count, const std::string &index = "");

// What a decode or a walk of a stream found: the damage (empty when sound;
// the output holds the samples before it, and held says what is known of
// them) and a warning for a sound stream that holds more.
struct Outcome {
    std::string problem, warning;
    Held held = Held::Unverified;
};

}  // namespace cli
