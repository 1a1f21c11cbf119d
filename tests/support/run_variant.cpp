// Runs a program with one instruction-set variant of the library in force:
//
//   vorlix_run_variant VARIANT PROGRAM [ARGS...]
//
// VARIANT is baseline, avx2 or avx512. The program runs with
// VORLIX_DISABLE_CPU_FEATURES set so that the library's widest variant is
// VARIANT. Exit status 77 (CTest's "skipped") when this processor does not
// run VARIANT, or when VARIANT is already the widest, which the program's
// plain run covers; 2 for a wrong call.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu.hpp"

namespace {
constexpr int kSkipped = 77;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vorlix_run_variant VARIANT PROGRAM [ARGS...]\n");
        return 2;
    }
    const vorlix::Isa *wanted = nullptr;
    for (const vorlix::Isa &v : vorlix::kIsas)
        if (std::strcmp(argv[1], vorlix::isa_name(v)) == 0) wanted = &v;
    if (!wanted) {
        std::fprintf(stderr, "vorlix_run_variant: no variant %s\n", argv[1]);
        return 2;
    }
    const vorlix::Isa active = vorlix::active_isa();
    if (!vorlix::runs(*wanted)) {
        std::printf("variant %s: this processor (or VORLIX_DISABLE_CPU_FEATURES) rules it out\n", argv[1]);
        return kSkipped;
    }
    if (*wanted == active) {
        std::printf("variant %s: the widest here, covered by the plain run\n", argv[1]);
        return kSkipped;
    }
    // Keep what the caller disabled; add the variant above the wanted one.
    const char *before = std::getenv("VORLIX_DISABLE_CPU_FEATURES");
    std::string off = before ? std::string(before) + "," : std::string();
    off += vorlix::disable_above(*wanted);
    const uint32_t left = vorlix::detected_features() & ~vorlix::disabled_features(off.c_str());
    if (vorlix::widest_isa(left) != *wanted) {
        std::fprintf(stderr, "vorlix_run_variant: VORLIX_DISABLE_CPU_FEATURES=%s leaves %s, not %s\n", off.c_str(),
                     vorlix::isa_name(vorlix::widest_isa(left)), argv[1]);
        return 1;
    }
    setenv("VORLIX_DISABLE_CPU_FEATURES", off.c_str(), 1);
    std::printf("variant %s: VORLIX_DISABLE_CPU_FEATURES=%s\n", argv[1], off.c_str());
    std::fflush(stdout);
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 1;
}
