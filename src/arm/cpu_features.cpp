// aarch64's processor features, from the kernel's hardware capabilities.
// Advanced SIMD is part of every aarch64 processor that Linux runs on, but
// the Neon variant still asks for it, so that hiding it
// (VORLIX_DISABLE_CPU_FEATURES=neon) leaves the portable code to compare with.
#include "core/arch.hpp"

#ifdef VORLIX_ARM
#include <sys/auxv.h>

#include "arm/cpu_features.hpp"
#include "core/cpu.hpp"

namespace vorlix::arch {

namespace {

using namespace vorlix::arm;

// The kernel's names (/proc/cpuinfo), and the variant's and instruction's
// shorter ones.
constexpr FeatureName kNames[] = {
    {"asimd", kAsimd}, {"neon", kAsimd}, {"crc32", kCrc32}, {"crc", kCrc32}, {"pmull", kPmull},
};

// The bits of AT_HWCAP (Linux's asm/hwcap.h).
constexpr unsigned long kHwcapAsimd = 1ul << 1;
constexpr unsigned long kHwcapPmull = 1ul << 4;
constexpr unsigned long kHwcapCrc32 = 1ul << 7;

}  // namespace

uint32_t detect_features() {
    const unsigned long hw = getauxval(AT_HWCAP);
    uint32_t f = 0;
    if (hw & kHwcapAsimd) f |= kAsimd;
    if (hw & kHwcapCrc32) f |= kCrc32;
    if (hw & kHwcapPmull) f |= kPmull;
    return f;
}

const FeatureName *feature_names(size_t &count) {
    count = sizeof kNames / sizeof kNames[0];
    return kNames;
}

Isa widest_variant(uint32_t features) { return (features & kAsimd) ? Isa::Neon : Isa::Baseline; }

}  // namespace vorlix::arch
#endif
