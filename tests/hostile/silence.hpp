// Runs a call of the printing host interface with file descriptors 1 and 2
// pointed at /dev/null, so that thousands of calls do not flood the test log.
// Checks belong after the call: GoogleTest's own messages would vanish too.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace hostile {

class Silenced {
  public:
    Silenced() {
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = dup(1);
        err_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Silenced() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
    }
    Silenced(const Silenced &) = delete;
    Silenced &operator=(const Silenced &) = delete;

  private:
    int out_ = -1;
    int err_ = -1;
};

template <class F>
auto silenced(F &&f) {
    Silenced s;
    return std::forward<F>(f)();
}

}  // namespace hostile
