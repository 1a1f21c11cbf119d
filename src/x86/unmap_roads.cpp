// The reconstruction's roads of the x86 variants (core/reconstruct.hpp):
// 128-bit vectors (SSE2) in the baseline, 256-bit from AVX2 on, 512-bit in
// AVX-512, which also takes packets of fewer than 16 bits.
#include "core/arch.hpp"

#ifdef VORLIX_X86
#include "core/cpu.hpp"
#include "core/reconstruct.hpp"
#include "x86/unmap16.hpp"
#include "x86/unmap16_avx512.hpp"
#include "x86/unmap32.hpp"

namespace vorlix::arch {

void unmap_roads(Isa v, UnmapRoads &r) {
    switch (v) {
    case Isa::Avx512:
        r.full = x86::avx512::unmap_run16<true>;
        r.packet_part = r.stream_part = x86::avx512::unmap_run16<false>;
        r.wide = x86::avx2::unmap_run32;
        return;
    case Isa::Avx2:
        r.full = x86::avx2::unmap_run16<true>;
        r.stream_part = x86::avx2::unmap_run16<false>;
        r.wide = x86::avx2::unmap_run32;
        return;
    case Isa::Baseline:
        r.full = x86::sse2::unmap_run16<true>;
        r.stream_part = x86::sse2::unmap_run16<false>;
        return;
    case Isa::Neon:  // aarch64's: never in force here
        return;
    }
}

}  // namespace vorlix::arch
#endif
