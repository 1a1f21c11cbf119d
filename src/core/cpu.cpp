// The variant in force: the architecture's features (cpu_features.cpp of its
// folder) less those that VORLIX_DISABLE_CPU_FEATURES names.
#include "core/cpu.hpp"

#include <cstdlib>
#include <cstring>

namespace vorlix {

namespace {

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

const char *isa_name(Isa v) {
    switch (v) {
    case Isa::Baseline: return "baseline";
    case Isa::Avx2: return "avx2";
    case Isa::Avx512: return "avx512";
    case Isa::Neon: return "neon";
    }
    return "unknown";
}

// Each variant's name is also a feature name whose absence rules the variant
// out: disabling the next variant's name leaves v the widest.
const char *disable_above(Isa v) {
    for (size_t i = 0; i + 1 < sizeof kIsas / sizeof kIsas[0]; ++i)
        if (kIsas[i] == v) return isa_name(kIsas[i + 1]);
    return "";
}

uint32_t detected_features() { return arch::detect_features(); }

uint32_t disabled_features(const char *list) {
    uint32_t off = 0;
    if (!list) return off;
    size_t count = 0;
    const arch::FeatureName *names = arch::feature_names(count);
    for (const char *p = list; *p;) {
        while (*p && is_separator(*p)) ++p;
        const char *end = p;
        while (*end && !is_separator(*end)) ++end;
        const size_t len = static_cast<size_t>(end - p);
        for (size_t i = 0; i < count; ++i)
            if (len == std::strlen(names[i].name) && std::strncmp(p, names[i].name, len) == 0) off |= names[i].bits;
        p = end;
    }
    return off;
}

Isa widest_isa(uint32_t features) { return arch::widest_variant(features); }

uint32_t active_features() {
    static const uint32_t features =
        detected_features() & ~disabled_features(std::getenv("VORLIX_DISABLE_CPU_FEATURES"));
    return features;
}

Isa active_isa() {
    static const Isa isa = widest_isa(active_features());
    return isa;
}

#if !defined(VORLIX_X86) && !defined(VORLIX_ARM)
// An architecture without a folder: no features, the portable code.
namespace arch {
uint32_t detect_features() { return 0; }
const FeatureName *feature_names(size_t &count) {
    count = 0;
    return nullptr;
}
Isa widest_variant(uint32_t) { return Isa::Baseline; }
}  // namespace arch
#endif

}  // namespace vorlix
