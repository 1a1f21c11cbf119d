// The console of the host interface, for tests, benchmarks and fuzz targets:
// captured (both standard streams, as text), or silenced. Everything here
// works on file descriptors 1 and 2, which the whole process shares: use it
// from one thread at a time.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace vtest {

struct Console {
    std::string out;
    std::string err;
    bool operator==(const Console &) const = default;
};

// Descriptors 1 and 2 pointed at out and err while it lives; the C streams
// are flushed on the way in and out.
class Redirected {
  public:
    Redirected(int out, int err) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        dup2(out, 1);
        dup2(err, 2);
    }
    ~Redirected() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
    }
    Redirected(const Redirected &) = delete;
    Redirected &operator=(const Redirected &) = delete;

  private:
    int saved_out_ = -1;
    int saved_err_ = -1;
};

namespace detail {

// Two temporary files kept open for the whole process; each capture takes
// what was appended to them during its call (cheap enough for thousands).
class CaptureFiles {
  public:
    CaptureFiles() : out_(std::tmpfile()), err_(std::tmpfile()) {}
    ~CaptureFiles() {
        std::fclose(out_);
        std::fclose(err_);
    }
    CaptureFiles(const CaptureFiles &) = delete;
    CaptureFiles &operator=(const CaptureFiles &) = delete;

    template <class F>
    Console capture(F &&f) {
        {
            Redirected to_files(fileno(out_), fileno(err_));
            std::forward<F>(f)();
        }
        return {take(out_, out_seen_), take(err_, err_seen_)};
    }

  private:
    static std::string take(std::FILE *f, off_t &seen) {
        const int fd = fileno(f);
        const off_t end = lseek(fd, 0, SEEK_CUR);
        std::string s(static_cast<size_t>(end - seen), '\0');
        if (!s.empty() && pread(fd, s.data(), s.size(), seen) != static_cast<ssize_t>(s.size())) s = "<read error>";
        seen = end;
        return s;
    }
    std::FILE *out_;
    std::FILE *err_;
    off_t out_seen_ = 0, err_seen_ = 0;
};

}  // namespace detail

// What f() writes on the standard output and the standard error.
template <class F>
Console capture(F &&f) {
    static detail::CaptureFiles files;
    return files.capture(std::forward<F>(f));
}

// Both descriptors at /dev/null while it lives, so that thousands of host
// calls do not flood a log. Checks belong after it: GoogleTest's own
// messages would vanish too.
class Silenced {
  public:
    Silenced() : null_(open("/dev/null", O_WRONLY)), to_null_(null_, null_) {}
    ~Silenced() { close(null_); }

  private:
    int null_;
    Redirected to_null_;
};

template <class F>
auto silenced(F &&f) {
    Silenced s;
    return std::forward<F>(f)();
}

// For fuzz targets, once per process: descriptor 1 and the C stream stderr
// to /dev/null. Only the stream is swapped, not descriptor 2: libFuzzer keeps
// its own handle on the original stderr stream (taken before the first
// input) and the sanitizers write to descriptor 2 directly, so their reports
// and the fuzzer's statistics stay visible while the library's lines vanish.
inline void silence_for_fuzzing() {
    static bool done = false;
    if (done) return;
    done = true;
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    if (std::FILE *sink = std::fopen("/dev/null", "w")) stderr = sink;
}

// Number of non-overlapping occurrences of needle in text.
inline size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace vtest
