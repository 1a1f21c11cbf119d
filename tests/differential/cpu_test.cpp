// The CPU-feature module: what a VORLIX_DISABLE_CPU_FEATURES value leaves of
// a processor with every feature, and that the variant in force is the one
// that the detected features and this process's value give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/cpu.hpp"

namespace {

using vorlix::Isa;

constexpr uint32_t kEveryFeature = ~0u;

Isa widest_without(const char *list) { return vorlix::widest_isa(kEveryFeature & ~vorlix::disabled_features(list)); }

struct OverrideCase {
    const char *list;
    Isa widest;
};

// What each VORLIX_DISABLE_CPU_FEATURES value leaves, per architecture.
#if defined(VORLIX_X86)
const OverrideCase kOverrides[] = {
    {nullptr, Isa::Avx512},
    {"", Isa::Avx512},
    {"avx512", Isa::Avx2},
    {"gfni", Isa::Avx2},
    {"avx512vbmi2", Isa::Avx2},
    {"avx512f", Isa::Avx2},
    {"avx2", Isa::Baseline},
    {"bmi2", Isa::Baseline},
    {"lzcnt", Isa::Baseline},
    {"popcnt", Isa::Baseline},
    {"bmi", Isa::Baseline},
    {" avx512 ,, bmi2\t", Isa::Baseline},
    {",avx512,", Isa::Avx2},
    // Names are whole words in lower case; others disable nothing.
    {"AVX2", Isa::Avx512},
    {"avx", Isa::Avx512},
    {"avx2x", Isa::Avx512},
    {"avx512vbmi22", Isa::Avx512},
    {"neon", Isa::Avx512},
    // CRC-32C's instruction is no variant's: hiding it leaves every variant.
    {"sse4.2", Isa::Avx512},
};
#elif defined(VORLIX_ARM)
const OverrideCase kOverrides[] = {
    {nullptr, Isa::Neon},
    {"", Isa::Neon},
    {"neon", Isa::Baseline},
    {"asimd", Isa::Baseline},
    {"crc,neon", Isa::Baseline},
    // Names are whole words in lower case, and this architecture's only.
    {"NEON", Isa::Neon},
    {"neo", Isa::Neon},
    {"neon2", Isa::Neon},
    {"avx2", Isa::Neon},
    {"baseline", Isa::Neon},
    // The crc32c instructions and pmull are no variant's.
    {"crc", Isa::Neon},
    {"crc32", Isa::Neon},
    {"pmull", Isa::Neon},
};
#else
const OverrideCase kOverrides[] = {{nullptr, Isa::Baseline}, {"avx2", Isa::Baseline}};
#endif

TEST(CpuFeatures, OverrideLeavesTheWidestVariantItAllows) {
    for (const OverrideCase &c : kOverrides)
        EXPECT_EQ(widest_without(c.list), c.widest) << (c.list ? c.list : "(unset)");
}

TEST(CpuFeatures, EachVariantNeedsItsFeatures) {
    EXPECT_EQ(vorlix::widest_isa(0), Isa::Baseline);
    EXPECT_EQ(vorlix::widest_isa(kEveryFeature), vorlix::kWidestIsa);
}

// Every variant an architecture has is reachable, and no other
// architecture's runs here whatever the processor says.
TEST(CpuFeatures, OnlyThisArchitecturesVariantsRun) {
    const Isa all[] = {Isa::Baseline, Isa::Avx2, Isa::Avx512, Isa::Neon};
    for (Isa v : all) {
        if (vorlix::built_here(v)) continue;
        EXPECT_FALSE(vorlix::runs(v)) << vorlix::isa_name(v);
    }
    EXPECT_TRUE(vorlix::built_here(Isa::Baseline));
}

// The value that the variant runner sets makes exactly that variant the widest.
TEST(CpuFeatures, DisablingTheVariantAboveLeavesThatVariant) {
    for (Isa v : vorlix::kIsas) {
        EXPECT_EQ(widest_without(vorlix::disable_above(v)), v) << vorlix::isa_name(v);
    }
}

TEST(CpuFeatures, ActiveVariantFollowsTheProcessorAndTheOverride) {
    const char *list = std::getenv("VORLIX_DISABLE_CPU_FEATURES");
    const Isa expected = vorlix::widest_isa(vorlix::detected_features() & ~vorlix::disabled_features(list));
    EXPECT_EQ(vorlix::active_isa(), expected);
    for (Isa v : vorlix::kIsas) EXPECT_EQ(vorlix::runs(v), v <= expected) << vorlix::isa_name(v);
}

TEST(CpuFeatures, VariantNamesAreDistinct) {
    EXPECT_STREQ(vorlix::isa_name(Isa::Baseline), "baseline");
    EXPECT_STREQ(vorlix::isa_name(Isa::Avx2), "avx2");
    EXPECT_STREQ(vorlix::isa_name(Isa::Avx512), "avx512");
    EXPECT_STREQ(vorlix::isa_name(Isa::Neon), "neon");
}

}  // namespace
