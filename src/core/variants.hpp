// Each algorithm's variants and the one choice between them. An algorithm
// is a type F with
//   template <Isa V> static R run(A...);   // its body for variant V, inlined
// and, optionally, static constexpr Isa kWidest (the widest variant whose
// body differs; wider ones take that one). Variants<F, R(A...)> builds
// F::run<V> once for each variant that the architecture has, with the
// variant's instruction set, and select(v) gives the entry of variant v.
// The architecture's folder defines Variants, and an algorithm's source
// includes it from there:
//   x86/variants.hpp  the baseline, AVX2 and AVX-512;
//   arm/variants.hpp  the baseline (the portable code) and Neon;
// and on any other architecture this header does: the baseline alone.
#pragma once
#include <concepts>

#include "core/arch.hpp"
#include "core/cpu.hpp"

namespace vorlix {

// The widest variant whose body F has (kWidest, else every one).
template <class F>
constexpr Isa widest_body() {
    if constexpr (requires { F::kWidest; })
        return F::kWidest;
    else
        return kWidestIsa;
}

// The variant whose body runs for v.
template <class F>
constexpr Isa body_for(Isa v) {
    return v > widest_body<F>() ? widest_body<F>() : v;
}

// One entry for every variant: the portable body (the baseline's).
template <class F, class Sig>
struct PortableVariants;

template <class F, class R, class... A>
struct PortableVariants<F, R(A...)> {
    using Fn = R (*)(A...);
    [[gnu::flatten]] static R baseline(A... a) { return F::template run<Isa::Baseline>(static_cast<A>(a)...); }
    static Fn select(Isa) { return baseline; }
};

}  // namespace vorlix

#if !defined(VORLIX_X86) && !defined(VORLIX_ARM)
namespace vorlix {
template <class F, class Sig>
using Variants = PortableVariants<F, Sig>;
}  // namespace vorlix
#endif
