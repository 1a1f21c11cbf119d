// The walk's kernels of the aarch64 variants (core/walk.hpp): none yet, so
// both variants' walks, Neon's too, read every block the portable way; Neon
// kernels would specialise WalkKernels<Isa::Neon> here. With Arm's variants
// (arm/variants.hpp), the walk as the dialects build it
// (packet/fast_walk.cpp, format/fast_walk.cpp).
#pragma once
#include "core/walk.hpp"
#include "arm/variants.hpp"
