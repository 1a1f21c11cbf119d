/*
 * Turns command-line arguments into decoding parameters, sample formats and paths, and carries
 * bytes in and out through file descriptors. Args checks the arguments against option tables and
 * stores values under their long names, which the helpers below then look up. Errors are thrown as
 * Failure with an exit status, so unwinding runs the destructors that remove unfinished output.
 * Output writes a regular file under a temporary name, and commit() must follow the last write, or
 * the destructor discards the file. A fixed table of temporary names is shared with the signal
 * handler, so install_signal_handlers() belongs before the first Output.
 */
#include "common.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace vorlix::cli {

// The hint names the subcommand when there is one: command "decode" gives "Try 'vorlix decode
// --help'", an empty command gives "Try 'vorlix --help'". Control leaves by the throw, so callers
// need no return after it.
[[noreturn]] void usage_error(const std::string &command, const std::string &message) {
    const std::string hint = command.empty() ? "vorlix --help" : "vorlix " + command + " --help";
    throw Failure{kExitUsage, message + "\nTry '" + hint + "' for more information."};
}

[[noreturn]] void input_error(const std::string &message) { throw Failure{kExitInput, message}; }

// One pass from left to right that stops at the first error. Both spellings of an option store
// under spec->name, so a later one replaces an earlier one whichever way it was written.
Args::Args(const std::string &command, const std::vector<OptionSpec> &specs, int argc, char **argv)
    : command_(command) {
    auto find_long = [&](const std::string &name) -> const OptionSpec * {
        for (const auto &s : specs)
            if (name == s.name) return &s;
        return nullptr;
    };
    auto find_short = [&](char c) -> const OptionSpec * {
        // A short_name of 0 marks an option without a letter, so it must not take part in the
        // match.
        for (const auto &s : specs)
            if (s.short_name && c == s.short_name) return &s;
        return nullptr;
    };
    bool only_files = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" counts as a file name, meaning standard input. The only_files test comes
        // first, so after one "--" even a second "--" or "-x" is a file. The test for an empty
        // argument must precede the look at its first character.
        if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
            if (arg.empty()) usage_error(command, "an empty file name was given");
            files_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        if (arg[1] == '-') {
            std::string name = arg.substr(2), value;
            // The first '=' splits, so "--output=a=b" gives the value "a=b". "--output=" counts as
            // having a value, an empty one, and does not take the next argument.
            const size_t eq = name.find('=');
            const bool has_value = eq != std::string::npos;
            if (has_value) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            const OptionSpec *spec = find_long(name);
            if (!spec) usage_error(command, "unknown option '--" + name + "'");
            if (has_value && !spec->takes_value) usage_error(command, "option '--" + name + "' takes no value");
            if (spec->takes_value && !has_value) {
                if (i + 1 >= argc) usage_error(command, "option '--" + name + "' needs a value");
                // The next argument is taken whatever it looks like, which lets "--output -" name
                // standard output. Advancing i keeps it from being parsed again.
                value = argv[++i];
            }
            values_[spec->name] = value;
            // by_letter_ describes the latest spelling: a letter inserts the name, and the long
            // form takes it out again.
            by_letter_.erase(spec->name);
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest
        // of the cluster, or the next argument.
        for (size_t at = 1; at < arg.size(); ++at) {
            const OptionSpec *spec = find_short(arg[at]);
            if (!spec) usage_error(command, std::string("unknown option '-") + arg[at] + "'" + aec_flag_hint(arg[at]));
            by_letter_.insert(spec->name);
            if (!spec->takes_value) {
                values_[spec->name] = "";
                continue;
            }
            // With "-b16" the value is "16"; with "-b 16" nothing is left in the cluster and the
            // next argument is used. Either way the cluster ends here, so the loop must break
            // rather than read the value as more letters.
            std::string value = arg.substr(at + 1);
            if (value.empty()) {
                if (i + 1 >= argc) usage_error(command, std::string("option '-") + arg[at] + "' needs a value");
                value = argv[++i];
            }
            values_[spec->name] = value;
            break;
        }
    }
}

// Gives the tail of the "unknown option" message for letters that aec users know. 'n' yields "
// (aec's -n, bits per sample, is --bits here)"; 'b' has an empty `here` and yields "has no
// counterpart here". It is asked only after the command's own table has no such letter, so a
// letter the command defines keeps its own meaning. Other letters add nothing.
std::string aec_flag_hint(char letter) {
    struct Flag {
        char letter;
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

// No value means the option was not given. An option that takes no value is stored as an empty
// string, so a caller must tell "absent" from "empty".
std::optional<std::string> Args::get(const std::string &name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// The fallback is returned as it is, without a check against max_value, and only when the option
// is absent; text that does not parse is a usage error.
uint64_t Args::number(const std::string &name, uint64_t max_value, uint64_t fallback) const {
    auto v = get(name);
    if (!v) return fallback;
    auto n = fmt::parse_number(*v, max_value);
    if (!n) usage_error(command_, "--" + name + ": " + n.error());
    return *n;
}

std::optional<std::string> Args::path(const std::string &name) const {
    auto v = get(name);
    if (v && v->empty()) usage_error(command_, "--" + name + " needs a file name ('-' for standard output)");
    return v;
}

// Rebuilds the parameter options in a fixed order, whatever the order on the command line, for
// example "--block-size 16 --interval 128". The values are the user's own text, quoted for a
// shell, not the parsed numbers.
std::string Args::param_text() const {
    std::string text;
    for (const char *name : {"lci", "block-size", "interval", "segment-size"})
        if (auto v = get(name)) text += std::string(text.empty() ? "" : " ") + "--" + name + " " + shell_quote(*v);
    return text;
}

// param_text() and params_from_args() look these options up by the long names, so a rename here
// must be made there too.
const std::vector<OptionSpec> kParamOptions = {
    {"lci", 'l', true}, {"block-size", 'b', true}, {"interval", 'r', true}, {"segment-size", 's', true}};
// The 0 leaves --force without a letter.
const std::vector<OptionSpec> kOutputOptions = {{"output", 'o', true}, {"force", 0, false}};

// Groups come first, in the order given, then the command's own options. Args takes the first
// match, so a name or letter in a group hides the same one in `own`.
std::vector<OptionSpec> options_of(std::initializer_list<const std::vector<OptionSpec> *> groups,
                                   const std::vector<OptionSpec> &own) {
    std::vector<OptionSpec> all;
    for (const auto *g : groups) all.insert(all.end(), g->begin(), g->end());
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

// The LCI word fills the parameters first and the single options then override it, so "--lci N
// --interval R" keeps the block size of N. Without an LCI, block size and interval are both
// required, while the segment size may be left to follow the interval.
decode_params params_from_args(const Args &args) {
    decode_params p{0, 16, 0, 0, 0};
    const std::string &cmd = args.command();
    if (args.has("lci")) {
        // The limit is wider than the 8 bits accepted, so that a value such as 300 reaches the
        // more exact message below instead of a general range error.
        const uint64_t lci = args.number("lci", 0xFFFFFFFFu, 0);
        // The word is 8 bits; the library ignores higher ones, but a user who
        // sets them meant something else.
        if (lci > 0xFF)
            usage_error(cmd, "--lci " + *args.get("lci") + ": an LCI word has 8 bits (0 to 0xFF); bits above bit 7 are set");
        vorlix_params_from_lci(static_cast<int32_t>(static_cast<uint32_t>(lci)), &p);
        // A zero from the LCI is an error only when no option is there to replace it further down.
        if (!args.has("block-size") && p.block_size == 0)
            usage_error(cmd, "--lci " + *args.get("lci") + " selects no block size (set one of bits 0 to 3)");
        if (!args.has("interval") && p.ref_interval == 0)
            usage_error(cmd, "--lci " + *args.get("lci") +
                                 " selects no reference sample interval (set one of bits 4 to 6)");
    } else if (!args.has("block-size") || !args.has("interval")) {
        usage_error(cmd, "no decoding parameters: give --lci N, or --block-size J and --interval R");
    }
    if (args.has("block-size")) p.block_size = static_cast<int32_t>(args.number("block-size", 64, 0));
    if (args.has("interval")) {
        p.ref_interval = static_cast<int32_t>(args.number("interval", 4096, 0));
        // The segment size follows the interval, replacing one that came from the LCI: --interval
        // 256 alone gives segments of 256, and adding --segment-size 128 gives 128. This must
        // therefore stay ahead of the --segment-size step.
        p.segment_size = p.ref_interval;
    }
    if (args.has("segment-size")) p.segment_size = static_cast<int32_t>(args.number("segment-size", 4096, 0));
    // number() has an upper limit but no lower one, so zeros are caught here, as is a segment size
    // the LCI left at zero.
    if (p.block_size < 1 || p.ref_interval < 1 || p.segment_size < 1)
        usage_error(cmd, "block size, interval and segment size must be at least 1");
    // A call with no input and no output, made only to have the library judge the parameters.
    // Refusing them here gives a usage error before any input is opened by this function's caller
    // with them.
    if (vorlix_decode_params(nullptr, 0, p, nullptr, 0, nullptr) != VORLIX_OK)
        usage_error(cmd, "the decoder does not accept block size " + std::to_string(p.block_size) +
                             ", interval " + std::to_string(p.ref_interval) + ", segment size " +
                             std::to_string(p.segment_size));
    return p;
}

// An empty path means standard input too, whereas is_stdout() accepts "-" alone.
bool is_stdin(const std::string &path) { return path.empty() || path == "-"; }

std::string display_name(const std::string &path) { return is_stdin(path) ? "(stdin)" : path; }

// Opens the file or takes standard input from where it stands. The terminal test comes first,
// since a read would otherwise wait silently for someone to type.
Input::Input(const std::string &path) : shown_(display_name(path)) {
    if (is_stdin(path) && ::isatty(STDIN_FILENO) == 1)
        throw Failure{kExitUsage, "refusing to read from a terminal; name a file or redirect standard input"};
    fd_ = is_stdin(path) ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) input_error(shown_ + ": " + std::strerror(errno));
    // Standard input belongs to the process and is not closed by the destructor.
    owned_ = fd_ != STDIN_FILENO;
    struct stat st;
    // Opening a folder for reading succeeds and only the read fails, so it is refused here with
    // the message that read would have given.
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) input_error(shown_ + ": " + std::strerror(EISDIR));
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        regular_ = true;
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        // Redirected standard input may already be partly consumed, so the size counts from the
        // current offset: 1000 bytes at offset 200 leave 800. A failed lseek counts as offset 0.
        size_ = static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(at > 0 ? at : 0);
    }
}

Input::~Input() {
    if (owned_) ::close(fd_);
}

// Pipes hand over data in smaller pieces than asked for, so this loops until n bytes are there or
// the input ends. A result below n thus means the end was reached, and 0 means nothing was left;
// read_all() stops on that.
size_t Input::read(uint8_t *p, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t k = ::read(fd_, p + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) input_error(shown_ + ": " + std::strerror(errno));
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    return got;
}

std::vector<uint8_t> Input::read_all() {
    std::vector<uint8_t> data;
    // The size only saves reallocations. The loop reads to the real end, so a file that grows
    // meanwhile, or a pipe with no known size, still comes in whole.
    if (regular_ && size_ > 0) data.reserve(static_cast<size_t>(size_));
    uint8_t buf[1 << 16];
    while (const size_t n = read(buf, sizeof buf)) data.insert(data.end(), buf, buf + n);
    return data;
}

std::vector<uint8_t> read_input(const std::string &path) { return Input(path).read_all(); }

std::vector<uint8_t> read_packet(const std::string &path) {
    std::vector<uint8_t> data = read_input(path);
    if (data.empty()) input_error(display_name(path) + ": empty packet");
    // The largest length accepted is 2147483647 bytes, the greatest that a signed 32-bit integer
    // holds.
    if (data.size() > 0x7FFFFFFF) input_error(display_name(path) + ": packet larger than 2 GiB");
    return data;
}

// ---- outputs -------------------------------------------------------------

namespace {

// Temporary files to remove on a signal; touched by the main thread only.
constexpr int kMaxTemps = 8;
// Plain arrays, because a signal handler may not allocate memory or rely on a std::string that the
// interrupted code was changing.
char g_temps[kMaxTemps][4096];
volatile sig_atomic_t g_temp_used[kMaxTemps];

// Copies the path into a free slot and returns its index, or -1 when the slots are full or the
// path with its final zero does not fit. The file is then still removed by ~Output, but not by the
// signal handler.
int register_temp(const std::string &path) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (!g_temp_used[i] && path.size() < sizeof g_temps[i]) {
            std::memcpy(g_temps[i], path.c_str(), path.size() + 1);
            // Raised after the copy: the other way round, a signal in between could unlink a
            // half-written name.
            g_temp_used[i] = 1;
            return i;
        }
    return -1;
}

// Must run once the file has been renamed or removed, or a later signal would unlink whatever
// bears that name by then.
void unregister_temp(const std::string &path) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_temp_used[i] && path == g_temps[i]) g_temp_used[i] = 0;
}

// Uses only unlink, signal and raise, which are allowed in a handler. Restoring the default action
// and raising the signal again ends the process by that signal, so a parent such as a shell sees
// the true cause.
extern "C" void on_signal(int sig) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_temp_used[i]) ::unlink(g_temps[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// write() may take only part of the bytes, so the rest is offered again until none is left. A
// closed pipe is told apart by kExitPipe and an empty message, as it means the reader has stopped
// rather than that the output failed.
void write_all(int fd, const char *p, size_t n, const std::string &shown) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EPIPE) throw Failure{kExitPipe, ""};
        if (w <= 0) input_error(shown + ": " + std::strerror(errno));
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

void install_signal_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, on_signal);
    // A closed pipe shows as EPIPE, so that temporary files are removed before
    // main ends the tool by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

// There are three ways out: standard output, a special file written in place, and a regular file
// written under a temporary name. temp_ stays empty in the first two, and that is how the
// destructor, seekable() and commit() tell them apart.
Output::Output(std::string path, bool force) : path_(std::move(path)), shown_(display_name(path_)) {
    if (is_stdout(path_)) {
        shown_ = "(stdout)";
        fd_ = STDOUT_FILENO;
        return;
    }
    struct stat st;
    // stat() follows links, so a link to a device is written in place as well.
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device, pipe or socket (-o /dev/null) is written in place: renaming
        // over it would replace it.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) input_error(shown_ + ": " + std::strerror(errno));
        return;
    }
    // Through a symbolic link, the temporary file goes next to the file it names.
    std::string target = path_;
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(path_.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    target_ = target;
    struct stat old;
    // The old file's owner and mode are kept in `old` until the temporary file takes them over
    // below.
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // As gzip and rm do, a file without write permission is protected; the
    // mode bits count too, since root may write anything.
    if (replacing && !force && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
        input_error(shown_ + ": the file is read-only; not replaced (--force replaces it)");
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // For "out/a.wav" this is "out/.a.wav.vorlix-XXXXXX". The temporary file must share the folder
    // of its target, because rename() cannot move a file between file systems.
    std::string tmpl = dir + "." + base + ".vorlix-XXXXXX";
    // mkstemp() writes the chosen letters over the X's, so it needs a writable copy that ends in a
    // zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    fd_ = ::mkstemp(buf.data());
    if (fd_ < 0) {
        // Saved at once, since building the message may change errno.
        const int e = errno;
        input_error(shown_ + ": cannot create a temporary file in the folder '" + (dir.empty() ? "." : dir) +
                    "' (the output is written there and renamed when complete): " + std::strerror(e));
    }
    temp_ = buf.data();
    register_temp(temp_);
    if (replacing) {
        // Owner first: a change of owner clears set-id bits that the mode
        // then restores where allowed. Failures leave the file as ours.
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
        ::fchmod(fd_, old.st_mode & 07777);
    } else {
        // mkstemp creates the file private; give it the usual permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
}

// Without a commit, as when an exception unwinds, the temporary file goes and the target keeps its
// old content. Standard descriptors stay open.
Output::~Output() {
    if (temp_.empty() && fd_ > STDERR_FILENO) ::close(fd_);
    if (!temp_.empty() && !committed_) {
        ::close(fd_);
        ::unlink(temp_.c_str());
        unregister_temp(temp_);
    }
}

void Output::write(std::string_view bytes) { write_all(fd_, bytes.data(), bytes.size(), shown_); }

// Only a file of our own counts: standard output may be shared or appended to.
bool Output::seekable() const { return !temp_.empty() && ::lseek(fd_, 0, SEEK_CUR) >= 0; }

// Overwrites the first bytes, such as a header whose sizes are known only at the end, then returns
// to the old position so that later writes go on from there. The new bytes should be no longer
// than what is already written, or those writes would overlap them. False means that a seek
// failed.
bool Output::rewrite_start(std::string_view bytes) {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
    write_all(fd_, bytes.data(), bytes.size(), shown_);
    return ::lseek(fd_, end, SEEK_SET) == end;
}

bool Output::is_terminal() const { return ::isatty(fd_) == 1; }

// Closing comes before renaming because some file systems report a failed write only at close; the
// target is replaced only by a file that closed well. The rename swaps it in one step, so other
// programs see the old file or the complete new one.
void Output::commit() {
    if (temp_.empty()) {
        if (fd_ > STDERR_FILENO && ::close(fd_) != 0) input_error(shown_ + ": " + std::strerror(errno));
        // Keeps the destructor from closing the same number again, which could by then belong to
        // another file.
        if (fd_ > STDERR_FILENO) fd_ = -1;
        return;
    }
    if (::close(fd_) != 0) input_error(shown_ + ": " + std::strerror(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp_.c_str());
        unregister_temp(temp_);
        // The descriptor is closed and the file removed, so the destructor must have nothing left
        // to do when the error below unwinds.
        committed_ = true;
        input_error(shown_ + ": " + std::strerror(e));
    }
    unregister_temp(temp_);
    committed_ = true;
}

// Settles which output gets standard output. "--svg -" alone yields the drawing and no report;
// "--svg a.svg" alone, or neither option, sends the report to standard output; with -o the report
// goes where that says.
ReportOutputs report_outputs(const Args &args) {
    ReportOutputs o;
    o.svg = args.path("svg");
    const bool svg_to_stdout = o.svg && is_stdout(*o.svg);
    const std::optional<std::string> report = args.path("output");
    if (svg_to_stdout && report && is_stdout(*report))
        usage_error(args.command(), "--svg - and -o - would both write to standard output");
    if (o.svg && report && !svg_to_stdout && *o.svg == *report)
        usage_error(args.command(), "--svg and --output name the same file");
    if (!svg_to_stdout || report) o.report = report.value_or("-");
    return o;
}

std::string output_path(const Args &args) { return args.path("output").value_or("-"); }

bool is_stdout(const std::string &path) { return path == "-"; }

// No value means that no format was asked for, which leaves the choice to the callers' own rules.
// "raw" in any letter case takes its byte order from the layout; other names go to the parser as
// typed.
std::optional<fmt::SampleFormat> format_option(const Args &args, const fmt::ValueLayout &layout) {
    auto f = args.get("format");
    if (!f) return std::nullopt;
    std::string name = *f;
    for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == "raw") return raw_format(layout);
    auto r = fmt::parse_format(*f);
    if (!r) usage_error(args.command(), "--format: " + r.error());
    return *r;
}

namespace {

// Bytes that read as text (digits, separators, letters) rather than samples.
bool looks_like_text(fmt::Bytes bytes) {
    // A sample of the first 4096 bytes is enough for a warning and keeps the cost small on large
    // inputs.
    const size_t n = std::min<size_t>(bytes.size(), 4096);
    bool digit = false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        if (c >= '0' && c <= '9') digit = true;
        else if ((c < 0x20 || c > 0x7E) && c != '\n' && c != '\r' && c != '\t') return false;
    }
    // A digit is required, so "1,2" counts as text but "abc" or an empty input does not.
    return n > 0 && digit;
}

}  // namespace

fmt::SampleFormat raw_format(const fmt::ValueLayout &layout) {
    return layout.msb ? fmt::SampleFormat::RawBE : fmt::SampleFormat::RawLE;
}

// The order is --format, then the file name, then raw in the layout's byte order. Standard output
// has no name to go by, so it falls through to raw.
fmt::SampleFormat output_format(const Args &args, const std::string &out_path, const fmt::ValueLayout &layout) {
    if (auto f = format_option(args, layout)) return *f;
    const fmt::SampleFormat f = is_stdout(out_path) ? fmt::SampleFormat::Auto : fmt::format_from_name(out_path);
    return f == fmt::SampleFormat::Auto ? raw_format(layout) : f;
}

// The format comes from --format, else from the first bytes, else from the file name, else it is
// raw. A channel that was asked for is also stored in `options`, which the caller must pass on
// when reading.
fmt::SampleFormat input_format(const Args &args, fmt::Bytes bytes, const std::string &in,
                               const fmt::ValueLayout &layout, fmt::ReadOptions &options) {
    const std::string name = display_name(in);
    if (args.has("channel")) options.channel = static_cast<int>(args.number("channel", 65535, 0));
    const std::optional<fmt::SampleFormat> given = format_option(args, layout);
    fmt::SampleFormat format = given.value_or(fmt::format_from_magic(bytes));
    if (format == fmt::SampleFormat::Auto) format = fmt::format_from_name(is_stdin(in) ? "" : in);
    if (format == fmt::SampleFormat::Auto) format = raw_format(layout);
    // Only a choice made without --format is questioned; a user who asked for raw gets no warning.
    if (!given && format == raw_format(layout) && looks_like_text(bytes))
        std::fprintf(stderr,
                     "vorlix: %s: warning: the input looks like text, yet is read as raw %u-bit samples (give -f csv "
                     "for numbers in text)\n",
                     name.c_str(), layout.bits);
    // Checked last because the format must be settled first.
    if (args.has("channel") && format != fmt::SampleFormat::Wav)
        input_error(name + ": --channel chooses a channel of a WAV file; " + fmt::format_name(format) +
                    " samples have one channel");
    return format;
}

// A --rate with another format is refused rather than ignored. The default serves only when the
// option is absent, so an explicit 0 reaches the check below.
uint32_t wav_rate(const Args &args, fmt::SampleFormat format) {
    if (!args.has("rate")) return kDefaultWavRate;
    if (format != fmt::SampleFormat::Wav) usage_error(args.command(), "--rate applies to WAV output only (-f wav or -o NAME.wav)");
    const uint64_t rate = args.number("rate", fmt::kMaxWavRate, kDefaultWavRate);
    if (rate == 0) usage_error(args.command(), "--rate must be at least 1");
    return static_cast<uint32_t>(rate);
}

// Words made of plain characters stay as they are. Others go in single quotes, and a quote inside
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// word becomes '' so that it still counts as an argument.
std::string shell_quote(const std::string &word) {
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-+=./:,@%") == std::string::npos;
    if (plain) return word;
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Gives a name under which the output can be read back, or an empty string when there is none. A
// path that does not exist yet is returned as given. For standard output, the name is looked up
// when it is redirected to a regular file.
std::string output_name_for_reuse(const std::string &out_path) {
    struct stat st;
    // A device or pipe cannot be read back.
    if (!is_stdout(out_path)) return ::stat(out_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? "" : out_path;
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    char buf[4096];
    // readlink() adds no final zero, so the string is built from the returned length. Where /proc
    // is absent the call fails and the answer is empty.
    const ssize_t n = ::readlink("/proc/self/fd/1", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string name(buf, static_cast<size_t>(n));
    // Shown relative to the working folder when it lies below it.
    if (char *cwd = ::getcwd(nullptr, 0)) {
        const std::string here = std::string(cwd) + "/";
        std::free(cwd);
        // The slash at the end of `here` matters: from /data/run, "/data/run/a.raw" becomes
        // "a.raw" while "/data/run2/a.raw" stays whole.
        if (name.compare(0, here.size(), here) == 0) name = name.substr(here.size());
    }
    return name;
}

std::string lci_text(decode_params p) {
    char buf[160];
    // Three numbers of up to 11 characters and the fixed words stay well below 160, so nothing is
    // cut off.
    std::snprintf(buf, sizeof buf, "block size %d, reference interval %d, segment size %d", p.block_size,
                  p.ref_interval, p.segment_size);
    return buf;
}

}  // namespace vorlix::cli
