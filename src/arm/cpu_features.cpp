// aarch64's processor features, from the kernel's hardware capabilities.
// No variant needs them yet: every algorithm runs its portable code (the
// baseline) until Neon code lands in this folder; the names are known to
// VORLIX_DISABLE_CPU_FEATURES already.
#include "core/arch.hpp"

#ifdef VORLIX_ARM
#include <sys/auxv.h>

#include "core/cpu.hpp"

namespace vorlix::arch {

namespace {

enum Feature : uint32_t {
    kAsimd = 1u << 0,
    kCrc32 = 1u << 1,
    kPmull = 1u << 2,
};

constexpr FeatureName kNames[] = {{"asimd", kAsimd}, {"crc32", kCrc32}, {"pmull", kPmull}};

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

Isa widest_variant(uint32_t) { return Isa::Baseline; }

}  // namespace vorlix::arch
#endif
