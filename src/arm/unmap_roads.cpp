// The reconstruction's roads of the aarch64 variants (core/reconstruct.hpp):
// the portable ones in the baseline, Neon's in the Neon variant, for every
// width (packets of fewer than 16 bits too: their test also catches a
// reference sample above the range).
#include "core/arch.hpp"

#ifdef VORLIX_ARM
#include "arm/unmap_neon.hpp"
#include "core/cpu.hpp"
#include "core/reconstruct.hpp"

namespace vorlix::arch {

void unmap_roads(Isa v, UnmapRoads &r) {
    if (v != Isa::Neon) return;
    r.full = arm::unmap_run16<true>;
    r.packet_part = r.stream_part = arm::unmap_run16<false>;
    r.wide = arm::unmap_run32;
}

}  // namespace vorlix::arch
#endif
