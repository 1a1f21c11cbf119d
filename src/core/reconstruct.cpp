#include "core/reconstruct.hpp"

#include <cstring>

#include "core/cpu.hpp"

#if defined(__SSE2__)
#include "x86/unmap16.hpp"
#endif
#ifdef VORLIX_X86
#include "x86/unmap16_avx512.hpp"
#include "x86/unmap32.hpp"
#endif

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

// Samples from..to-1 at the given resolution, by the widest road variant v has.
uint32_t unmap_any(Isa v, const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t prediction,
                   int32_t resolution, int32_t xmax) {
#ifdef VORLIX_X86
    if (v == Isa::Avx512 && resolution <= 16)
        return resolution == 16 ? x86::avx512::unmap_run16<true>(mapped, out, from, to, prediction, 65535)
                                : x86::avx512::unmap_run16<false>(mapped, out, from, to, prediction,
                                                                  static_cast<uint32_t>(xmax));
#endif
#if defined(__SSE2__)
    if (resolution == 16) {
#ifdef VORLIX_X86
        if (v >= Isa::Avx2) return x86::avx2::unmap_run16<true>(mapped, out, from, to, prediction, 65535);
#endif
        return x86::sse2::unmap_run16<true>(mapped, out, from, to, prediction, 65535);
    }
#endif
    (void)v;
    return resolution > 16 ? unmap_run<true>(mapped, out, from, to, prediction, xmax)
                           : unmap_run<false>(mapped, out, from, to, prediction, xmax);
}

// Samples from..to-1 of up to 16 bits (xmax = 2^n - 1), by the widest road
// variant v has.
uint32_t unmap_stream16(Isa v, uint16_t *buf, uint32_t from, uint32_t to, uint32_t p, uint32_t xmax) {
#if defined(__SSE2__)
    const bool full = xmax == 65535;
#ifdef VORLIX_X86
    if (v == Isa::Avx512)
        return full ? x86::avx512::unmap_run16<true>(buf, buf, from, to, p, xmax)
                    : x86::avx512::unmap_run16<false>(buf, buf, from, to, p, xmax);
    if (v >= Isa::Avx2)
        return full ? x86::avx2::unmap_run16<true>(buf, buf, from, to, p, xmax)
                    : x86::avx2::unmap_run16<false>(buf, buf, from, to, p, xmax);
#endif
    return full ? x86::sse2::unmap_run16<true>(buf, buf, from, to, p, xmax)
                : x86::sse2::unmap_run16<false>(buf, buf, from, to, p, xmax);
#else
    (void)v;
    return unmap_run<false>(buf, buf, from, to, p, static_cast<int32_t>(xmax));
#endif
}

// The same for 17 to 32 bits; the baseline road is the scalar one of
// unmap_run, in 32-bit arithmetic.
uint32_t unmap_stream32(Isa v, uint32_t *buf, uint32_t from, uint32_t to, uint32_t p, uint32_t xmax) {
#ifdef VORLIX_X86
    if (v >= Isa::Avx2) return x86::avx2::unmap_run32(buf, buf, from, to, p, xmax);
#endif
    (void)v;
    uint32_t j = from;
    while (to - j >= kUnmapChunk) {
        uint32_t d[kUnmapChunk];
        std::memcpy(d, buf + j, sizeof d);
        uint32_t x = p, bad = 0;
        for (uint32_t i = 0; i < kUnmapChunk; ++i) {
            const uint32_t e = d[i];
            const uint32_t above = xmax - x;
            bad |= static_cast<uint32_t>((e >> 1) + (e & 1) > (x < above ? x : above));
            x += (e >> 1) ^ (0u - (e & 1));
            buf[j + i] = x;
        }
        if (bad) [[unlikely]]
            unmap_scalar32(d, buf + j, 0, kUnmapChunk, p, xmax);
        p = buf[j + kUnmapChunk - 1];
        j += kUnmapChunk;
    }
    return unmap_scalar32(buf, buf, j, to, p, xmax);
}

uint32_t unmap_stream(Isa v, uint16_t *buf, uint32_t from, uint32_t to, uint32_t p, uint32_t xmax) {
    return unmap_stream16(v, buf, from, to, p, xmax);
}
uint32_t unmap_stream(Isa v, uint32_t *buf, uint32_t from, uint32_t to, uint32_t p, uint32_t xmax) {
    return unmap_stream32(v, buf, from, to, p, xmax);
}

template <class T>
uint32_t reconstruct_stream_of(Isa v, T *buf, uint32_t count, uint64_t first_ref, uint32_t period, uint32_t p,
                               uint32_t n, bool is_signed) {
    const uint32_t xmax = static_cast<uint32_t>((uint64_t{1} << n) - 1u);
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
        p = unmap_stream(v, buf, j, end, p, xmax);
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

int32_t reconstruct(const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t sample_count,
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
    const Isa v = active_isa();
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
        prediction = unmap_any(v, mapped, out, j, end, prediction, p.resolution, xmax);
        j = end;
    }
    return 0;
}

}  // namespace vorlix
