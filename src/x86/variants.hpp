// x86-64 builds every algorithm three times (core/variants.hpp): the
// baseline (SSE2), AVX2 and AVX-512, each entry with its variant's target
// attributes, so that the body and everything it inlines is compiled for
// that instruction set.
#pragma once
#include "core/cpu.hpp"
#include "core/variants.hpp"
#include "x86/cpu_features.hpp"

namespace vorlix {

template <class F, class Sig>
struct Variants;

template <class F, class R, class... A>
struct Variants<F, R(A...)> {
    using Fn = R (*)(A...);
    [[gnu::flatten]] static R baseline(A... a) { return F::template run<Isa::Baseline>(static_cast<A>(a)...); }
    // On a 64-byte line, so that where a walk's loops land does not move
    // with the code before them: the 32-bit stream walk took 2.7x to 3.9x
    // libaec's speed by its place alone (docs/performance.md).
    [[gnu::target(VORLIX_TARGET_AVX2), gnu::flatten, gnu::aligned(64)]] static R avx2(A... a) {
        return F::template run<Isa::Avx2>(static_cast<A>(a)...);
    }
    [[gnu::target(VORLIX_TARGET_AVX512), gnu::flatten]] static R avx512(A... a) {
        return F::template run<Isa::Avx512>(static_cast<A>(a)...);
    }
    // A variant wider than F's widest body takes that body's entry: the code
    // it ran before there were more variants. Entries above it are not built.
    static Fn select(Isa v) {
        const Isa body = body_for<F>(v);
        if constexpr (widest_body<F>() >= Isa::Avx512)
            if (body == Isa::Avx512) return avx512;
        if constexpr (widest_body<F>() >= Isa::Avx2)
            if (body == Isa::Avx2) return avx2;
        return baseline;
    }
};

}  // namespace vorlix
