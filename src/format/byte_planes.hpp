// Byte planes: plane b of `count` pixels of `width` bytes is byte b of each
// (the szip interface codes pixels of 32 and 64 bits as planes of 8-bit
// samples). No pixels: the pointers may be null. v chooses the widest road
// that variant has (x86's variants and aarch64's Neon: 16 pixels of 4 or 8
// bytes at a time).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/cpu.hpp"

namespace vorlix::fmt {

void split_planes(Isa v, const uint8_t *pixels, size_t count, size_t width, uint8_t *planes);
void weave_planes(Isa v, const uint8_t *planes, size_t count, size_t width, uint8_t *pixels);

// A road: moves the first pixels between pixels and planes as far as it
// can; returns how many it moved (the rest go byte by byte).
using PlaneRoad = size_t (*)(const uint8_t *from, size_t count, size_t width, uint8_t *to);
struct PlaneRoads {
    PlaneRoad to_planes, to_pixels;
};

// The one choice of the byte planes' roads.
PlaneRoads select_byte_planes(Isa v);

}  // namespace vorlix::fmt
