// Byte planes byte by byte, after the widest road of the variant.
#include "format/byte_planes.hpp"

namespace vorlix::fmt {
namespace {
// The portable road moves nothing: every pixel goes byte by byte.
size_t no_road(const uint8_t *, size_t, size_t, uint8_t *) { return 0; }
}  // namespace
}  // namespace vorlix::fmt

// The architecture's roads.
#if defined(VORLIX_X86)
#include "x86/byte_planes.hpp"
#elif defined(VORLIX_ARM)
#include "arm/byte_planes.hpp"
#else
namespace vorlix::arch {
inline fmt::PlaneRoad planes_road(Isa) { return nullptr; }
inline fmt::PlaneRoad pixels_road(Isa) { return nullptr; }
}  // namespace vorlix::arch
#endif

namespace vorlix::fmt {

// The architecture's roads of variant v (x86: every variant's, SSE2 being
// its baseline; aarch64: Neon's).
PlaneRoads select_byte_planes(Isa v) {
    const PlaneRoad to_planes = arch::planes_road(v), to_pixels = arch::pixels_road(v);
    return {to_planes ? to_planes : no_road, to_pixels ? to_pixels : no_road};
}

void split_planes(Isa v, const uint8_t *pixels, size_t count, size_t width, uint8_t *planes) {
    if (count == 0) return;
    const size_t done = select_byte_planes(v).to_planes(pixels, count, width, planes);
    for (size_t b = 0; b < width; ++b)
        for (size_t i = done; i < count; ++i) planes[b * count + i] = pixels[i * width + b];
}

void weave_planes(Isa v, const uint8_t *planes, size_t count, size_t width, uint8_t *pixels) {
    if (count == 0) return;
    const size_t done = select_byte_planes(v).to_pixels(planes, count, width, pixels);
    for (size_t b = 0; b < width; ++b)
        for (size_t i = done; i < count; ++i) pixels[i * width + b] = planes[b * count + i];
}

}  // namespace vorlix::fmt
