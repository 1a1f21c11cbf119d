// The fast loop's entry points and the states it hands over. Two loops walk
// a packet: the fast loop (fast_loop.cpp) decodes whole blocks from a 64-bit
// bit buffer while every bit a block reads lies safely within the packet,
// and the careful loop (decode_careful in packet.hpp) goes on from the exact
// state it reached, byte by byte, as the exported readers do, to the end.
// The same loop walks standard streams of every width (walk_stream), whose
// careful reader is the model (format_model.hpp).
#pragma once
#include <cstdint>

#include "bitstream.hpp"
#include "cpu.hpp"
#include "format_rules.hpp"
#include "vorlix.h"

namespace vorlix {

enum class LoopEnd : int32_t { Capacity = VORLIX_END_CAPACITY, Exhausted = VORLIX_END_EXHAUSTED };

// Where the walk through one packet stands. A default state is the start of
// a packet; each loop takes it over where the other left it.
struct LoopState {
    uint32_t sample_count = 0;
    uint32_t block_counter = 0;
    int32_t ref_index = 0;
    int32_t ref_flag = 1;  // a reference sample is due before the next block
    Cursor cursor;
    // Set by the careful loop, which ends every walk: how it ended, and how
    // the packet ends, seen block by block: the samples and bits of the
    // blocks whose every bit lies within the packet, and whether the bits ran
    // out inside the block after them (which began at complete_samples).
    LoopEnd end = LoopEnd::Exhausted;
    uint32_t complete_samples = 0;
    uint64_t complete_bits = 0;
    bool ran_out = false;
};

// Decodes whole, uncut blocks from the start of the packet (st is a default
// state) as far as it is safe, with variant v of the loop, and leaves in st
// the state from which decode_careful goes on. The record is usable (params_usable); on a resolution that
// width_usable refuses it decodes nothing. v must be one that the processor
// runs (runs(v)). fill_runs: zero-block runs write their zeros (else they
// write nothing, and the caller's zero fill stands for them).
void decode_fast(Isa v, const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped, uint16_t *refs,
                 decode_params p, LoopState &st, bool fill_runs = false);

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
