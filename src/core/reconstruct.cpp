// Reconstruction by the widest road of the variant it is handed: the
// portable roads here, the architecture's in its folder
// (x86/unmap_roads.cpp, arm/unmap_roads.cpp), chosen in one place
// (select_unmap).
#include "core/reconstruct.hpp"

#include <cstring>

#include "core/cpu.hpp"

namespace vorlix {

namespace {

// Samples from..to-1, none of them a reference position. When the residual
// lies within theta of the prediction (almost always on real data), the
// sample is the prediction plus an error that does not depend on the
// prediction: a plain addition carries the chain, and the range test runs
// beside it. A chunk where the test fails anywhere is redone exactly from a
// copy of its residuals (out may be the residual buffer itself).
// Wide resolutions keep the samples to 16 bits on the way; up to 16 bits a
// valid chunk never leaves the range, so the sum needs no mask.
template <bool Wrap>
uint32_t unmap_run(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                   int32_t xmax) {
    uint32_t j = from;
    while (to - j >= kUnmapChunk) {
        uint16_t d[kUnmapChunk];
        std::memcpy(d, mapped + j, sizeof d);
        int32_t x = static_cast<int32_t>(p);
        int32_t bad = 0;
        for (uint32_t i = 0; i < kUnmapChunk; ++i) {
            const int32_t v = d[i];
            const int32_t err = (v >> 1) ^ -(v & 1);  // even: v/2, odd: -(v+1)/2
            const int32_t mag = (v + 1) >> 1;
            const int32_t upper = xmax - x;
            bad |= mag > (upper <= x ? upper : x);
            x += err;
            if constexpr (Wrap) x &= 0xFFFF;
            out[j + i] = static_cast<uint16_t>(x);
        }
        if (bad) [[unlikely]] {
            unmap_scalar(d, out + j, 0, kUnmapChunk, p, xmax);
        }
        p = static_cast<uint32_t>(out[j + kUnmapChunk - 1]);
        j += kUnmapChunk;
    }
    return unmap_scalar(mapped, out, j, to, p, xmax);
}

// The portable road for 17 to 32 bits, as unmap_run in 32-bit arithmetic.
uint32_t unmap_run32(const uint32_t *mapped, uint32_t *out, uint32_t from, uint32_t to, uint32_t p, uint32_t xmax) {
    uint32_t j = from;
    while (to - j >= kUnmapChunk) {
        uint32_t d[kUnmapChunk];
        std::memcpy(d, mapped + j, sizeof d);
        uint32_t x = p, bad = 0;
        for (uint32_t i = 0; i < kUnmapChunk; ++i) {
            const uint32_t e = d[i];
            const uint32_t above = xmax - x;
            bad |= static_cast<uint32_t>((e >> 1) + (e & 1) > (x < above ? x : above));
            x += (e >> 1) ^ (0u - (e & 1));
            out[j + i] = x;
        }
        if (bad) [[unlikely]]
            unmap_scalar32(d, out + j, 0, kUnmapChunk, p, xmax);
        p = out[j + kUnmapChunk - 1];
        j += kUnmapChunk;
    }
    return unmap_scalar32(mapped, out, j, to, p, xmax);
}

// The portable road for up to 16 bits, in the roads' form.
uint32_t unmap_run16(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p, uint32_t xmax) {
    return unmap_run<false>(mapped, out, from, to, p, static_cast<int32_t>(xmax));
}

}  // namespace

// The roads of one variant (reconstruct.hpp), the portable ones to start from.
UnmapRoads portable_roads() { return {unmap_run16, unmap_run16, unmap_run16, unmap_run32}; }

}  // namespace vorlix

#if !defined(VORLIX_X86) && !defined(VORLIX_ARM)
namespace vorlix::arch {
// An architecture without a folder: the portable roads.
void unmap_roads(Isa, UnmapRoads &) {}
}  // namespace vorlix::arch
#endif

namespace vorlix {

// The one choice of the reconstruction's roads.
UnmapRoads select_unmap(Isa v) {
    UnmapRoads r = portable_roads();
    arch::unmap_roads(v, r);
    return r;
}

namespace {

// The road of the stream's width.
template <class T>
auto stream_road(const UnmapRoads &roads, uint32_t xmax) {
    if constexpr (sizeof(T) == 2)
        return xmax == 65535 ? roads.full : roads.stream_part;
    else
        return roads.wide;
}

template <class T>
uint32_t reconstruct_stream_of(Isa v, T *buf, uint32_t count, uint64_t first_ref, uint32_t period, uint32_t p,
                               uint32_t n, bool is_signed) {
    const uint32_t xmax = static_cast<uint32_t>((uint64_t{1} << n) - 1u);
    const auto road = stream_road<T>(select_unmap(v), xmax);
    // A reference sample's field in the offset domain.
    const uint32_t flip = is_signed ? 1u << (n - 1) : 0u;
    uint64_t next_ref = first_ref;
    uint32_t j = 0;
    while (j < count) {
        if (j == next_ref) {
            p = static_cast<uint32_t>(buf[j]) ^ flip;
            buf[j] = static_cast<T>(p);
            next_ref += period;
            ++j;
            continue;
        }
        const uint32_t end = next_ref < count ? static_cast<uint32_t>(next_ref) : count;
        p = road(buf, buf, j, end, p, xmax);
        j = end;
    }
    return p;
}

}  // namespace

uint32_t reconstruct_stream(Isa v, uint16_t *buf, uint32_t count, uint64_t first_ref, uint32_t period,
                            uint32_t prediction, uint32_t n, bool is_signed) {
    return reconstruct_stream_of(v, buf, count, first_ref, period, prediction, n, is_signed);
}

uint32_t reconstruct_stream(Isa v, uint32_t *buf, uint32_t count, uint64_t first_ref, uint32_t period,
                            uint32_t prediction, uint32_t n, bool is_signed) {
    return reconstruct_stream_of(v, buf, count, first_ref, period, prediction, n, is_signed);
}

int32_t reconstruct(Isa v, const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t sample_count,
                    decode_params p) {
    if (!resolution_usable(p.resolution)) return 1;
    if (sample_count <= 0) return 0;
    const int32_t xmax = static_cast<int32_t>((1u << p.resolution) - 1u);
    const uint32_t count = static_cast<uint32_t>(sample_count);
    // Reference positions are the multiples of the period J * RI, formed
    // without wrapping: the packet loop reads a reference sample only after
    // RI whole blocks, so a period that wrapped in 32 bits would send the
    // reconstruction to reference samples that no packet carries (and past
    // the end of a reference buffer sized for the packet).
    const uint64_t period = static_cast<uint64_t>(static_cast<uint32_t>(p.block_size)) *
                            static_cast<uint32_t>(p.ref_interval);
    // 17 to 30 bits keep the samples to 16 bits on the way: the portable road alone.
    const UnmapRoads roads = select_unmap(v);
    const Unmap16 road = p.resolution == 16 ? roads.full : roads.packet_part;
    uint64_t refs_used = 0;
    uint64_t next_ref = 0;
    uint32_t j = 0;
    uint32_t prediction = 0;
    while (j < count) {
        if (j == next_ref) {
            prediction = refs[refs_used];
            out[j] = static_cast<uint16_t>(prediction);
            ++refs_used;
            next_ref = period * refs_used;
            ++j;
            continue;
        }
        const uint32_t end = next_ref > j && next_ref < count ? static_cast<uint32_t>(next_ref) : count;
        prediction = p.resolution > 16 ? unmap_run<true>(mapped, out, j, end, prediction, xmax)
                                       : road(mapped, out, j, end, prediction, static_cast<uint32_t>(xmax));
        j = end;
    }
    return 0;
}

}  // namespace vorlix
