// Inverse prediction error mapping and unit-delay reconstruction, of packets
// (16-bit residuals, reference samples in their own array) and of standard
// streams of every width (reference samples in place). Quiet core.
#pragma once
#include <cstdint>

#include "core/cpu.hpp"
#include "vorlix.h"

namespace vorlix {

// One sample from its prediction and mapped residual. With theta =
// min(p, xmax - p): a residual up to 2 theta folds about p (even: p plus
// half of it, odd: p minus half of it, rounded up); a larger one is the
// sample itself when p lies in the lower half of the range, else xmax less
// it. Written without branches: on noise, which side a sample takes is a
// coin toss.
inline uint16_t unmap_sample(uint32_t prediction, uint32_t mapped, int32_t xmax) {
    const int32_t p = static_cast<int32_t>(prediction);
    const int32_t d = static_cast<int32_t>(mapped);
    const int32_t upper = xmax - p;
    const int32_t mag = (d + 1) >> 1;
    const int32_t err = (d >> 1) ^ -(d & 1);
    const int32_t away = p <= upper ? d : xmax - d;
    const bool folds = (mag <= p) & (mag <= upper);
    return static_cast<uint16_t>(folds ? p + err : away);
}

// The exact per-sample road over out[from, to), predicted from p: the
// reference every faster road is redone with. Returns the last sample (the
// next prediction).
inline uint32_t unmap_scalar(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                             int32_t xmax) {
    for (uint32_t j = from; j < to; ++j) {
        const uint16_t x = unmap_sample(p, mapped[j], xmax);
        out[j] = x;
        p = x;
    }
    return p;
}

// One sample of up to 32 bits (xmax = 2^n - 1): with theta = min(p, xmax - p),
// residuals up to 2 theta fold about p, larger ones lie on the side away
// from the nearer end of the range.
inline uint32_t unmap_sample32(uint32_t p, uint32_t d, uint32_t xmax) {
    const uint32_t above = xmax - p;
    const uint32_t theta = p < above ? p : above;
    if (d <= 2 * static_cast<uint64_t>(theta)) return (d & 1) ? p - (d >> 1) - 1 : p + (d >> 1);
    return p < above ? d : xmax - d;
}

inline uint32_t unmap_scalar32(const uint32_t *mapped, uint32_t *out, uint32_t from, uint32_t to, uint32_t p,
                               uint32_t xmax) {
    for (uint32_t j = from; j < to; ++j) out[j] = p = unmap_sample32(p, mapped[j], xmax);
    return p;
}

// The faster roads test the mapper's range over chunks of this many samples
// and redo a chunk that fails the test exactly.
inline constexpr uint32_t kUnmapChunk = 64;

// A road: samples from..to-1 of mapped into out (which may be mapped),
// predicted from p, within 0..xmax; returns the last sample.
using Unmap16 = uint32_t (*)(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                             uint32_t xmax);
using Unmap32 = uint32_t (*)(const uint32_t *mapped, uint32_t *out, uint32_t from, uint32_t to, uint32_t p,
                             uint32_t xmax);

// The widest roads of one variant.
struct UnmapRoads {
    Unmap16 full;         // 16-bit samples (xmax 65535), packets and streams
    Unmap16 packet_part;  // packets of fewer bits
    Unmap16 stream_part;  // streams of fewer bits
    Unmap32 wide;         // streams of 17 to 32 bits
};

// The roads of variant v: the architecture's where it has them.
UnmapRoads select_unmap(Isa v);

namespace arch {
// Each architecture's folder defines it: the roads of variant v in place of
// the portable ones in r.
void unmap_roads(Isa v, UnmapRoads &r);
}  // namespace arch

// The resolutions that reconstruct takes (post_processing's rule): the range
// 2^n - 1 of the inverse mapper must fit a signed 32-bit value.
inline bool resolution_usable(int32_t resolution) { return resolution >= 0 && resolution <= 30; }

// Reconstructs sample_count samples; mapped and out may be the same buffer.
// Returns 0, or 1 for a resolution outside 0..30 (out untouched).
// v chooses the widest road that variant has.
int32_t reconstruct(Isa v, const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t sample_count,
                    decode_params p);

// A stretch of a standard stream with the preprocessor, in place: buf holds
// count entries from a block boundary, the mapped residuals and, at the
// first sample of every interval (first_ref, first_ref + period, ...), the
// reference sample's n-bit field. Each entry becomes its sample in the
// offset domain (signed samples plus 2^(n-1), where the mapper reads as for
// unsigned ones), predicted from `prediction` (the sample before buf[0], in
// that domain). Returns the last sample. 16-bit entries for n <= 16, 32-bit
// above; v chooses the widest road that variant has.
uint32_t reconstruct_stream(Isa v, uint16_t *buf, uint32_t count, uint64_t first_ref, uint32_t period,
                            uint32_t prediction, uint32_t n, bool is_signed);
uint32_t reconstruct_stream(Isa v, uint32_t *buf, uint32_t count, uint64_t first_ref, uint32_t period,
                            uint32_t prediction, uint32_t n, bool is_signed);

}  // namespace vorlix
