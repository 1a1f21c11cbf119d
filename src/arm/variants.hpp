// aarch64 builds every algorithm once (core/variants.hpp): its portable
// code, the baseline, which every variant takes. Neon variants join here.
#pragma once
#include "core/cpu.hpp"
#include "core/variants.hpp"

namespace vorlix {

template <class F, class Sig>
using Variants = PortableVariants<F, Sig>;

}  // namespace vorlix
