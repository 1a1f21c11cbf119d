// The packet dialect's fast loop and the states it hands over. Two loops
// walk a packet: the fast loop (packet/fast_walk.cpp, on the walk of
// core/walk.hpp) decodes whole blocks from a 64-bit bit buffer while every
// bit a block reads lies safely within the packet, and the careful loop
// (decode_careful in packet/packet_loop.hpp) goes on from the exact state it
// reached, byte by byte, as the exported readers do, to the end.
#pragma once
#include <cstdint>

#include "core/cpu.hpp"
#include "packet/careful_reader.hpp"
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

}  // namespace vorlix
