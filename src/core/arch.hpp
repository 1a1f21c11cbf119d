// The architecture this build is for, asked of the compiler in this one
// place. Each architecture has a folder of its own: its processor features
// (cpu_features.cpp), the variants it builds each algorithm for
// (variants.hpp) and its kernels, which an algorithm's source includes
// beside its portable code:
//   x86/  x86-64: the baseline (SSE2), AVX2 and AVX-512 variants;
//   arm/  aarch64: the portable code (the baseline) and Neon.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define VORLIX_X86 1
#elif defined(__aarch64__) && defined(__GNUC__)
#define VORLIX_ARM 1
#endif
