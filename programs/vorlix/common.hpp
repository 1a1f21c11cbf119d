// Shared pieces of the vorlix subcommands: argument parsing, failures with
// their exit status, input files and outputs that appear only when complete.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats.hpp"
#include "vorlix.h"

namespace vorlix::cli {

constexpr int kExitOk = 0;
constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

// Thrown to end the program: main prints "vorlix: <message>" and exits.
struct Failure {
    int status;
    std::string message;
};
[[noreturn]] void usage_error(const std::string &command, const std::string &message);
[[noreturn]] void input_error(const std::string &message);

struct OptionSpec {
    const char *name;  // long name without dashes
    char short_name;   // 0 when none
    bool takes_value;
};

// Parsed command line of one subcommand. The last occurrence of an option wins.
class Args {
  public:
    Args(const std::string &command, const std::vector<OptionSpec> &specs, int argc, char **argv);
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    std::optional<std::string> get(const std::string &name) const;
    uint64_t number(const std::string &name, uint64_t max_value, uint64_t fallback) const;
    const std::vector<std::string> &files() const { return files_; }
    const std::string &command() const { return command_; }

  private:
    std::string command_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> files_;
};

// Options shared by every subcommand that reads packets.
extern const std::vector<OptionSpec> kParamOptions;
decode_params params_from_args(const Args &args);
bool is_stdin(const std::string &path);
std::string display_name(const std::string &path);

// Whole file (or standard input for "-" or ""); throws an input failure
// naming the file.
std::vector<uint8_t> read_input(const std::string &path);
// The packet of a file: not empty and no longer than the decoder accepts.
std::vector<uint8_t> read_packet(const std::string &path);

// Output to a file or standard output. A file is written under a temporary
// name in its folder and renamed by commit(); until then, and on any failure
// or signal, the temporary file is removed and the target left alone.
class Output {
  public:
    explicit Output(std::string path);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    void write(std::string_view bytes);
    // Overwrites bytes at the start (a finished .npy header); false when the
    // output cannot seek (a pipe).
    bool rewrite_start(std::string_view bytes);
    bool seekable() const;
    void commit();
    bool is_terminal() const;
    const std::string &name() const { return shown_; }

  private:
    std::string path_, target_, temp_, shown_;
    int fd_ = -1;
    bool committed_ = false;
};

// Sample output format from --format, else from the output name, else raw LE.
fmt::SampleFormat output_format(const Args &args, const std::string &out_path);

// Installs the signal handlers that remove temporary outputs.
void install_signal_handlers();

std::string lci_text(decode_params p);

}  // namespace vorlix::cli
