// Shared pieces of the vorlix subcommands: argument parsing, failures with
// their exit status, input files and outputs that appear only when complete.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats.hpp"
#include "vorlix.h"

namespace vorlix::cli {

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

struct OptionSpec {
    const char *name;  // long name without dashes
    char short_name;   // 0 when none
    bool takes_value;
};

// Parsed command line of one subcommand, in the manner of getopt_long: short
// options cluster (-qS, -vn 100, -vn100), a value follows its option or is
// attached to it (-l0x22, --lci=0x22), "--" ends the options. The last
// occurrence of an option wins.
class Args {
  public:
    Args(const std::string &command, const std::vector<OptionSpec> &specs, int argc, char **argv);
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    // Whether the option's last occurrence was its short form (-n, not --samples).
    bool by_letter(const std::string &name) const { return by_letter_.count(name) != 0; }
    std::optional<std::string> get(const std::string &name) const;
    uint64_t number(const std::string &name, uint64_t max_value, uint64_t fallback) const;
    const std::vector<std::string> &files() const { return files_; }
    const std::string &command() const { return command_; }
    // The value of an option that names a file: an empty one is a usage error.
    std::optional<std::string> path(const std::string &name) const;
    // The parameters as the user wrote them, for a command to paste.
    std::string param_text() const;

  private:
    std::string command_;
    std::map<std::string, std::string> values_;
    std::set<std::string> by_letter_;
    std::vector<std::string> files_;
};

// For a short flag of libaec's aec tool, what it means there and its form
// here, as " (aec's -m, samples MSB first, is --msb here)"; empty for
// other letters.
std::string aec_flag_hint(char letter);

// Options shared by every subcommand that reads packets, and by every one
// that writes a file.
extern const std::vector<OptionSpec> kParamOptions;
extern const std::vector<OptionSpec> kOutputOptions;
std::vector<OptionSpec> options_of(std::initializer_list<const std::vector<OptionSpec> *> groups,
                                   const std::vector<OptionSpec> &own);
decode_params params_from_args(const Args &args);
bool is_stdin(const std::string &path);
std::string display_name(const std::string &path);

// An input file (or standard input for "-" or "") read in pieces, for
// streams of any size. A terminal on standard input is a usage error, a
// folder or an unreadable file an input failure naming it.
class Input {
  public:
    explicit Input(const std::string &path);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    // Up to n bytes; fewer only at the end of the input.
    size_t read(uint8_t *p, size_t n);
    std::vector<uint8_t> read_all();
    int fd() const { return fd_; }
    bool regular() const { return regular_; }
    uint64_t size() const { return size_; }  // a regular file's bytes from where it stands
    const std::string &name() const { return shown_; }

  private:
    std::string shown_;
    int fd_ = -1;
    bool owned_ = false, regular_ = false;
    uint64_t size_ = 0;
};

// Whole file (or standard input for "-" or ""); throws an input failure
// naming the file.
std::vector<uint8_t> read_input(const std::string &path);
// The packet of a file: not empty and no longer than the decoder accepts.
std::vector<uint8_t> read_packet(const std::string &path);

// Output to a file or standard output ("-"). A file is written under a
// temporary name in its folder and renamed by commit(); until then, and on
// any failure or signal, the temporary file is removed and the target left
// alone. A file replaced keeps its mode, and its owner and group where the
// process may set them; a read-only one is replaced only with force.
class Output {
  public:
    Output(std::string path, bool force);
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

// Where inspect writes: the report (-o, default standard output) and the
// picture (--svg). '--svg -' puts the picture alone on standard output; the
// report then goes to -o FILE or nowhere. Clashes are usage errors.
struct ReportOutputs {
    std::optional<std::string> svg;     // --svg
    std::optional<std::string> report;  // the report's path; none: no report
};
ReportOutputs report_outputs(const Args &args);

// The -o file of a command ("-": standard output, the default).
std::string output_path(const Args &args);
bool is_stdout(const std::string &path);
// Sample output format from --format, else from the output name, else raw
// in the layout's byte order (LE for the packet dialect).
fmt::SampleFormat output_format(const Args &args, const std::string &out_path, const fmt::ValueLayout &layout = {});
// Raw samples in the layout's own byte order: what "-f raw" and the default
// mean (little-endian for the packet dialect).
fmt::SampleFormat raw_format(const fmt::ValueLayout &layout);
// --format as given (a usage error when unknown); "raw" is raw_format.
std::optional<fmt::SampleFormat> format_option(const Args &args, const fmt::ValueLayout &layout);
// The input format of encode: --format, else the file's first bytes, else
// its name, else raw. Warns when raw input so guessed looks like text, and
// refuses --channel (which it puts into options) for input of one channel.
fmt::SampleFormat input_format(const Args &args, fmt::Bytes bytes, const std::string &in,
                               const fmt::ValueLayout &layout, fmt::ReadOptions &options);
// The sample rate written into a WAV header: --rate, else the default; a
// usage error when --rate is given for another format.
uint32_t wav_rate(const Args &args, fmt::SampleFormat format);
constexpr uint32_t kDefaultWavRate = 8000;

// A word as the shell reads it back, quoted when it needs to be.
std::string shell_quote(const std::string &word);
// The name by which a command can read the output again: the -o file, or the
// file standard output was redirected to; empty for a pipe or terminal.
std::string output_name_for_reuse(const std::string &out_path);

// Installs the signal handlers that remove temporary outputs.
void install_signal_handlers();

std::string lci_text(decode_params p);

}  // namespace vorlix::cli
