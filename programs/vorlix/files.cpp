// The tool's inputs and outputs (files.hpp): descriptors, mapping, the
// temporary files of outputs and the signal handlers that remove them.
#include "files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.hpp"

namespace cli {

bool is_stdin(const std::string &path) { return path.empty() || path == "-"; }

void widen_pipe(int fd) {
    // A pipe holds 64 KiB by default: its writer then waits for every 64 KiB
    // the reader takes. A larger one (the largest the system allows
    // unprivileged, up to kPiece) lets both run at once.
    static const int size = [] {
        int most = static_cast<int>(kPiece);
        if (FILE *f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
            if (std::fscanf(f, "%d", &most) != 1) most = static_cast<int>(kPiece);
            std::fclose(f);
        }
        return std::min(most, static_cast<int>(kPiece));
    }();
    if (::fcntl(fd, F_GETPIPE_SZ) < size) (void)::fcntl(fd, F_SETPIPE_SZ, size);
}

bool is_stdout(const std::string &path) { return path == "-"; }

std::string display_name(const std::string &path) { return is_stdin(path) ? "(stdin)" : path; }

// ---- inputs ------------------------------------------------------------------

Input::Input(const std::string &path) : shown_(display_name(path)) {
    if (is_stdin(path) && ::isatty(STDIN_FILENO) == 1)
        throw Failure{kExitUsage, "refusing to read from a terminal; name a file or redirect standard input"};
    fd_ = is_stdin(path) ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) input_error(shown_ + ": " + std::strerror(errno));
    owned_ = fd_ != STDIN_FILENO;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) input_error(shown_ + ": " + std::strerror(EISDIR));
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        regular_ = true;
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        size_ = static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(at > 0 ? at : 0);
    }
    if (S_ISFIFO(st.st_mode)) widen_pipe(fd_);
}

Input::~Input() {
    if (owned_) ::close(fd_);
}

size_t Input::read_some(uint8_t *p, size_t n) {
    for (;;) {
        const ssize_t k = ::read(fd_, p, n);
        if (k >= 0) return static_cast<size_t>(k);
        if (errno != EINTR) input_error(shown_ + ": " + std::strerror(errno));
    }
}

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

bool Input::same_pipe(const std::string &path) const {
    if (regular_) return false;
    if (is_stdin(path)) return fd_ == STDIN_FILENO;
    struct stat mine, theirs;
    return ::fstat(fd_, &mine) == 0 && ::stat(path.c_str(), &theirs) == 0 && !S_ISREG(theirs.st_mode) &&
           mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::vector<uint8_t> Input::read_all() {
    // Read straight into the vector, which grows by doubling.
    std::vector<uint8_t> data(regular_ && size_ > 0 ? static_cast<size_t>(size_) + 1 : kPiece);
    size_t have = 0;
    for (;;) {
        if (have == data.size()) data.resize(2 * data.size());
        const size_t n = read_some(data.data() + have, data.size() - have);
        if (n == 0) break;
        have += n;
    }
    data.resize(have);
    return data;
}

std::vector<uint8_t> read_input(const std::string &path) { return Input(path).read_all(); }

std::vector<uint8_t> read_packet(const std::string &path) {
    std::vector<uint8_t> data = read_input(path);
    if (data.empty()) input_error(display_name(path) + ": empty packet");
    if (data.size() > 0x7FFFFFFF) input_error(display_name(path) + ": packet larger than 2 GiB");
    return data;
}

Whole::Whole(Input &in) {
    const off_t at = ::lseek(in.fd(), 0, SEEK_CUR);
    if (in.regular() && in.size() > 0 && at >= 0) {
        const long page = ::sysconf(_SC_PAGESIZE);
        const uint64_t base = static_cast<uint64_t>(at) / static_cast<uint64_t>(page) * static_cast<uint64_t>(page);
        map_len_ = static_cast<size_t>(in.size() + (static_cast<uint64_t>(at) - base));
        void *m = ::mmap(nullptr, map_len_, PROT_READ, MAP_PRIVATE, in.fd(), static_cast<off_t>(base));
        if (m != MAP_FAILED) {
            map_ = m;
            data_ = static_cast<const uint8_t *>(m) + (static_cast<uint64_t>(at) - base);
            size_ = static_cast<size_t>(in.size());
            return;
        }
    }
    held_ = in.read_all();
    data_ = held_.data();
    size_ = held_.size();
}

Whole::~Whole() {
    if (map_) ::munmap(map_, map_len_);
}

void Whole::release(uint64_t end) const {
    if (!map_) return;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t upto = (static_cast<uint64_t>(data_ - static_cast<const uint8_t *>(map_)) + end) / page * page;
    if (upto > released_) {
        ::madvise(static_cast<uint8_t *>(map_) + released_, static_cast<size_t>(upto - released_), MADV_DONTNEED);
        released_ = upto;
    }
}

Bytes Windows::window(uint64_t a, uint64_t b) {
    if (whole_) whole_->release(a);
    if (!in_) {
        const uint64_t end = std::min<uint64_t>(b, size_);
        return a >= end ? Bytes() : Bytes(data_ + a, static_cast<size_t>(end - a));
    }
    if (a >= base_ + buf_.size()) {
        skip(a - (base_ + buf_.size()));
        base_ = a;
        buf_.clear();
    } else {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(a - base_));
        base_ = a;
    }
    const size_t want = static_cast<size_t>(b - a);
    if (buf_.size() < want) {
        const size_t had = buf_.size();
        buf_.resize(want);
        buf_.resize(had + in_->read(buf_.data() + had, want - had));
    }
    return Bytes(buf_.data(), std::min(buf_.size(), want));
}

bool Windows::rest_is_zero(uint64_t from) {
    if (!in_) {
        for (uint64_t i = from; i < size_; ++i)
            if (data_[i]) return false;
        return true;
    }
    const uint64_t have = base_ + buf_.size();
    for (uint64_t i = std::max(from, base_); i < have; ++i)
        if (buf_[static_cast<size_t>(i - base_)]) return false;
    if (from > have) skip(from - have);
    std::vector<uint8_t> piece(kPiece);
    for (size_t got; (got = in_->read(piece.data(), piece.size())) > 0;)
        for (size_t i = 0; i < got; ++i)
            if (piece[i]) return false;
    return true;
}

void Windows::skip(uint64_t n) {
    if (n == 0) return;
    if (in_->regular() && ::lseek(in_->fd(), static_cast<off_t>(n), SEEK_CUR) >= 0) return;
    std::vector<uint8_t> sink(kPiece);
    while (n > 0) {
        const size_t got = in_->read(sink.data(), static_cast<size_t>(std::min<uint64_t>(n, sink.size())));
        if (got == 0) return;
        n -= got;
    }
}

// ---- outputs -------------------------------------------------------------

namespace {

// Temporary files to remove on a signal; touched by the main thread only.
constexpr int kMaxTemps = 8;
char g_temps[kMaxTemps][4096];
volatile sig_atomic_t g_temp_used[kMaxTemps];

int register_temp(const std::string &path) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (!g_temp_used[i] && path.size() < sizeof g_temps[i]) {
            std::memcpy(g_temps[i], path.c_str(), path.size() + 1);
            g_temp_used[i] = 1;
            return i;
        }
    return -1;
}

void unregister_temp(const std::string &path) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_temp_used[i] && path == g_temps[i]) g_temp_used[i] = 0;
}

extern "C" void on_signal(int sig) {
    for (int i = 0; i < kMaxTemps; ++i)
        if (g_temp_used[i]) ::unlink(g_temps[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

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

Output::Output(std::string path, bool force) : path_(std::move(path)), shown_(display_name(path_)) {
    if (is_stdout(path_)) {
        shown_ = "(stdout)";
        fd_ = STDOUT_FILENO;
        struct stat st;
        pipe_ = ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
        return;
    }
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device, pipe or socket (-o /dev/null) is written in place: renaming
        // over it would replace it.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) input_error(shown_ + ": " + std::strerror(errno));
        pipe_ = S_ISFIFO(st.st_mode);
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
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // As gzip and rm do, a file without write permission is protected; the
    // mode bits count too, since root may write anything.
    if (replacing && !force && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
        input_error(shown_ + ": the file is read-only; not replaced (--force replaces it)");
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string tmpl = dir + "." + base + ".vorlix-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    fd_ = ::mkstemp(buf.data());
    if (fd_ < 0) {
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

Output::~Output() {
    if (temp_.empty() && fd_ > STDERR_FILENO) ::close(fd_);
    if (!temp_.empty() && !committed_) {
        ::close(fd_);
        ::unlink(temp_.c_str());
        unregister_temp(temp_);
    }
}

void Output::write(std::string_view bytes) {
    // A large output widens its pipe, so that the tool need not wait for
    // every 64 KiB its reader takes; a small one leaves the pipe as it is.
    if (pipe_ && written_ < kPiece && (written_ += bytes.size()) >= kPiece) widen_pipe(fd_);
    write_all(fd_, bytes.data(), bytes.size(), shown_);
}

// Only a file of our own counts: standard output may be shared or appended to.
bool Output::seekable() const { return !temp_.empty() && ::lseek(fd_, 0, SEEK_CUR) >= 0; }

bool Output::rewrite_start(std::string_view bytes) {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
    write_all(fd_, bytes.data(), bytes.size(), shown_);
    return ::lseek(fd_, end, SEEK_SET) == end;
}

bool Output::is_terminal() const { return ::isatty(fd_) == 1; }

void Output::commit() {
    if (temp_.empty()) {
        if (fd_ > STDERR_FILENO && ::close(fd_) != 0) input_error(shown_ + ": " + std::strerror(errno));
        if (fd_ > STDERR_FILENO) fd_ = -1;
        return;
    }
    if (::close(fd_) != 0) input_error(shown_ + ": " + std::strerror(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp_.c_str());
        unregister_temp(temp_);
        committed_ = true;
        input_error(shown_ + ": " + std::strerror(e));
    }
    unregister_temp(temp_);
    committed_ = true;
}

std::string output_name_for_reuse(const std::string &out_path) {
    struct stat st;
    // A device or pipe cannot be read back.
    if (!is_stdout(out_path)) return ::stat(out_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? "" : out_path;
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/fd/1", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string name(buf, static_cast<size_t>(n));
    // Shown relative to the working folder when it lies below it.
    if (char *cwd = ::getcwd(nullptr, 0)) {
        const std::string here = std::string(cwd) + "/";
        std::free(cwd);
        if (name.compare(0, here.size(), here) == 0) name = name.substr(here.size());
    }
    return name;
}

}  // namespace cli
