// Captures what a call writes on the standard output and the standard error
// by pointing file descriptors 1 and 2 at temporary files around it.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

namespace vtest {

struct Console {
    std::string out;
    std::string err;
};

inline std::string slurp(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

template <class F>
Console capture(F &&f) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    std::forward<F>(f)();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    Console c{slurp(out), slurp(err)};
    std::fclose(out);
    std::fclose(err);
    return c;
}

// Number of non-overlapping occurrences of needle in text.
inline size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

}  // namespace vtest
