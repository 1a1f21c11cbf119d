// The reconstruction's roads of the aarch64 variants (core/reconstruct.hpp):
// the portable ones until Neon roads land here.
#include "core/arch.hpp"

#ifdef VORLIX_ARM
#include "core/reconstruct.hpp"

namespace vorlix::arch {

void unmap_roads(Isa, UnmapRoads &) {}

}  // namespace vorlix::arch
#endif
