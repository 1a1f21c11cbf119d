// aarch64 builds every algorithm twice (core/variants.hpp): the baseline,
// its portable code, and Neon. Advanced SIMD is aarch64's baseline, so both
// entries are compiled alike; what differs is the body: run<Isa::Neon>
// takes the Neon kernels of this folder where an algorithm has them. An
// algorithm whose widest body (kWidest) is below Neon, an x86 variant's
// statement, has the baseline alone here.
#pragma once
#include "core/cpu.hpp"
#include "core/variants.hpp"

namespace vorlix {

template <class F, class Sig>
struct Variants;

template <class F, class R, class... A>
struct Variants<F, R(A...)> {
    using Fn = R (*)(A...);
    [[gnu::flatten]] static R baseline(A... a) { return F::template run<Isa::Baseline>(static_cast<A>(a)...); }
    [[gnu::flatten]] static R neon(A... a) { return F::template run<Isa::Neon>(static_cast<A>(a)...); }
    static Fn select(Isa v) {
        if constexpr (widest_body<F>() >= Isa::Neon)
            if (body_for<F>(v) == Isa::Neon) return neon;
        return baseline;
    }
};

}  // namespace vorlix
