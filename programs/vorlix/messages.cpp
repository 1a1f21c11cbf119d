// Failures and the texts several commands share (messages.hpp).
#include "messages.hpp"

#include <cstdio>

namespace cli {

// Builds the wording of errors and hints in one place, so that the commands report the same
// condition in the same words. The first three functions throw a Failure, which main prints after
// the program's name and turns into the exit status, so control never returns to their callers.
// The others only return text, some of it fragments that begin with a space or a semicolon and are
// meant to be appended to a longer message.
[[noreturn]] void usage_error(const std::string &command, const std::string &message) {
    const std::string hint = command.empty() ? "vorlix --help" : "vorlix " + command + " --help";
    throw Failure{kExitUsage, message + "\nTry '" + hint + "' for more information."};
}

[[noreturn]] void input_error(const std::string &message) { throw Failure{kExitInput, message}; }

// Ends with the usage status like usage_error, but without the line pointing to the help.
[[noreturn]] void refused_file(const std::string &message) { throw Failure{kExitUsage, message}; }

// Matches case, as 'N' and 'n' are different flags. For 'j' the result is " (aec's -j, the block
// size, is -b, --block-size here)"; a letter outside the table gives an empty string, so the
// caller can append the result unconditionally.
std::string aec_flag_hint(char letter) {
    struct Flag {
        char letter;
        // An empty here marks a flag without a counterpart and selects the other ending below.
        const char *meaning, *here;
    };
    static const Flag kFlags[] = {
        {'3', "24-bit samples in 3 bytes", "--3byte"},
        {'N', "no preprocessor", "--no-preprocess"},
        {'b', "its buffer size", ""},
        {'d', "decode", "the command 'vorlix decode'"},
        {'j', "the block size", "-b, --block-size"},
        {'m', "samples MSB first", "--msb"},
        {'n', "bits per sample", "--bits"},
        {'p', "intervals padded to bytes", "--pad-rsi"},
        {'r', "the reference sample interval", "--rsi"},
        {'s', "signed samples", "--signed"},
        {'t', "the restricted set of code options", "--restricted"},
    };
    for (const Flag &f : kFlags)
        if (f.letter == letter)
            return std::string(" (aec's -") + letter + ", " + f.meaning +
                   (*f.here ? std::string(", is ") + f.here + " here)" : ", has no counterpart here)");
    return "";
}

std::string one_stream_text(const std::string &command, const std::string &what) {
    return command + " takes one " + what + " file; name the output with -o FILE (aec's SOURCE DEST is SOURCE -o DEST here)";
}

std::string shell_quote(const std::string &word) {
    // An empty word must be quoted too, or it would vanish from the command line. Any character
    // outside this list forces quotes, so a new one belongs here only if no shell treats it
    // specially.
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-+=./:,@%") == std::string::npos;
    if (plain) return word;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string lci_text(decode_params p) {
    // Ample room: the fixed words take 47 characters and three 32-bit numbers at most 11 each.
    char buf[160];
    std::snprintf(buf, sizeof buf, "block size %d, reference interval %d, segment size %d", p.block_size,
                  p.ref_interval, p.segment_size);
    return buf;
}

std::string samples_before(uint64_t w, Held held) {
    // With no samples out, how far they were checked does not matter, so held is ignored.
    if (!w) return "; nothing was written";
    const std::string t = "; the output holds the " + std::to_string(w) + " samples before it";
    switch (held) {
    case Held::Verified: return t + ", each span verified by the index's sums";
    case Held::Cut:
        return t + ": exact if the stream was only cut short, unverified if it is damaged (the format has no "
                   "checksum; --index FILE verifies)";
    // Leaves the switch for the strongest warning, which is thus also the fallback for a value not
    // listed.
    case Held::Unverified: break;
    }
    return t + ", unverified: the format has no checksum, and damage can decode to wrong samples before the code "
               "that shows it (--index FILE verifies)";
}

std::string cut_text(uint64_t at, uint64_t count) {
    return "stream cut short: its bits run out in the block at sample " + std::to_string(at) + ", before the " +
           std::to_string(count) + " samples asked for";
}

std::string ragged_text(uint64_t at) {
    return "truncated or damaged stream: its bits run out inside the block at sample " + std::to_string(at) +
           " (the bits after the last complete block are not zero fill)";
}

std::string invalid_text(uint64_t at) {
    return "damaged stream, or other format parameters: the block at sample " + std::to_string(at) +
           " holds a code that no encoder writes";
}

// Only the byte count tells an empty input from one too short or broken to give a block.
std::string no_block_text(uint64_t bytes) { return bytes ? "the stream holds no complete block" : "empty stream"; }

// An empty index means that none was given; otherwise its name is inserted as it stands, without
// quoting.
std::string more_text(uint64_t count, const std::string &index) {
    return "the bits after the " + std::to_string(count) + " samples are not zero fill: " +
           (index.empty() ? "the stream holds more, or other format parameters fit it"
                          : "the input holds more than the stream that the index " + index + " covers");
}

}  // namespace cli
