// The standard streams' fast walk (format/fast_walk.cpp, on the walk of
// core/walk.hpp): whole blocks of any width into a buffer of mapped
// residuals, stretch by stretch; its careful reader is the model
// (format/model.hpp), which reads every block the walk gives back.
#pragma once
#include <cstdint>

#include "core/cpu.hpp"
#include "format/rules.hpp"

namespace vorlix {

// One stretch of a standard stream's walk: whole blocks from a block
// boundary into a buffer of mapped residuals, as far as the buffer allows,
// up to the first block that the bits do not hold in full or that holds a
// code no encoder writes (that block is left to the careful reader).
struct StreamLoop {
    // The stream and its format (fmt::Rules): n bits per sample, J samples
    // per block (even, 2..64), rsi blocks per interval.
    const uint8_t *data;
    uint64_t size;  // bytes
    uint32_t J, rsi, n;
    bool preprocess, pad;
    // In and out: the next block's first bit, and its index in its interval.
    uint64_t bit;
    uint32_t block;
    // In: blocks are read while fewer than target entries are filled (a
    // target above room - J + 1 counts as that), and a run only when it fits
    // the room (an empty buffer of 64 * J entries holds every run).
    uint32_t target, room;
    // Out: the entries filled, whole blocks and runs (a block's reference
    // sample, n bits as coded, in its first entry; a run's zeros written), and
    // whether the walk stopped at a block it gave back (else it stopped for
    // room; a run that does not fit is left for an empty buffer).
    uint32_t filled;
    bool gave_back;
    // In: a wide format's rules (fmt::Rules::wide: split-sample codes may
    // carry sign extensions, which the walk folds to n-bit fields), else null.
    const fmt::Rules *wide = nullptr;
};

// Walks s with variant v into buf (room entries). M is uint16_t for n <= 16
// and uint32_t above; IdBits the identifier's width (fmt::id_length).
template <class M, uint32_t IdBits>
void walk_stream(Isa v, StreamLoop &s, M *buf);

}  // namespace vorlix
