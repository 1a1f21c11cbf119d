// The packet loop: framing, reference samples and the block counter. Quiet
// core; everything it would say goes to a sink (PacketSink).
#pragma once
#include <concepts>
#include <cstdint>
#include <cstring>

#include "packet/block_readers.hpp"
#include "core/cpu.hpp"
#include "packet/fast_walk.hpp"
#include "packet/rules.hpp"
#include "vorlix.h"

namespace vorlix {

// What the packet loop tells its sink:
//   exhausted(to_read, read_value)  a failed fixed-width read (ExhaustionSink)
//   block(info)                     after each block or run, where wants_blocks
//   wants_blocks                    whether block() is used (the careful loop throughout)
//   fills_runs (optional)           zero-block runs write their zeros
template <class S>
concept PacketSink = ExhaustionSink<S> && requires(S &sink, const vorlix_block_info &info) {
    sink.block(info);
    { S::wants_blocks } -> std::convertible_to<bool>;
};

// Whether zero-block runs write their zeros into the sink's buffer (else they
// write nothing: the caller's zero fill stands for them).
template <class Sink>
inline constexpr bool fills_runs_v = requires { requires Sink::fills_runs; };

inline uint64_t bit_position(const Cursor &c, int32_t data_size) {
    int64_t bytes = c.byte_index;
    if (bytes > data_size) bytes = data_size < 0 ? 0 : data_size;
    if (bytes < 0) bytes = 0;
    const int64_t bits = bytes * 8 - static_cast<int64_t>(c.bits_left);
    return bits < 0 ? 0 : static_cast<uint64_t>(bits);
}

// The careful loop, exactly as the host interface's readers behave, from the
// state in r (a default state for a whole packet) to the end of the walk.
// The record is usable (params_usable), so no reader fails.
template <PacketSink Sink>
inline void decode_careful(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                           uint16_t *refs, decode_params p, Sink &sink, LoopState &r) {
    Cursor &c = r.cursor;
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t cap = static_cast<uint32_t>(capacity);
    int32_t ref_flag = r.ref_flag;
    // Whatever handed over stopped at a block boundary within the packet.
    if (c.byte_index <= data_size) {
        r.complete_samples = r.sample_count;
        r.complete_bits = bit_position(c, data_size);
    }
    for (;;) {
        if (!(r.sample_count < cap && c.byte_index <= data_size)) {
            r.end = r.sample_count >= cap ? LoopEnd::Capacity : LoopEnd::Exhausted;
            break;
        }
        const uint32_t room = cap - r.sample_count;
        const uint32_t block_len = room <= J ? room : J;
        vorlix_block_info info{};
        if constexpr (Sink::wants_blocks) {
            info.first_sample = r.sample_count;
            info.bit_offset = bit_position(c, data_size);
            info.k = -1;
        }
        const uint32_t id = read_bits(data, kIdBits, c, data_size, sink);
        if (id == kAllOnes) {
            r.end = LoopEnd::Exhausted;
            r.ran_out = true;
            break;
        }
        bool zero_run = false, second = false;
        if (id == 0) {
            const uint32_t ext = read_bits(data, 1, c, data_size, sink);
            if (ext == kAllOnes) {
                r.end = LoopEnd::Exhausted;
                r.ran_out = true;
                break;
            }
            zero_run = ext == 0;
            second = ext == 1;
        }
        const bool with_ref = ref_flag == 1;
        if (with_ref) {
            const uint32_t ref = read_bits(data, p.resolution, c, data_size, sink);
            refs[r.ref_index] = static_cast<uint16_t>(ref);
            if constexpr (Sink::wants_blocks) {
                info.has_ref = 1;
                info.ref_value = static_cast<uint16_t>(ref);
            }
        }
        if (zero_run) {
            const uint32_t before = r.sample_count;
            if (with_ref) {
                ref_flag = 0;
                ++r.ref_index;
            }
            uint32_t code = 0;
            read_zero(data, r.sample_count, c, capacity, p, data_size, &code);  // cannot fail: usable record
            if constexpr (fills_runs_v<Sink>)
                std::memset(mapped + before, 0, static_cast<size_t>(r.sample_count - before) * sizeof(uint16_t));
            const uint32_t covered = (r.sample_count - before) / J;
            if (static_cast<int32_t>(covered) > 0) r.block_counter += covered;
            if constexpr (Sink::wants_blocks) {
                info.option = VORLIX_OPT_ZERO;
                info.run_blocks = static_cast<int32_t>(covered);
                info.ros = code == 4 ? 1 : 0;
            }
        } else {
            int32_t option, k = -1;
            if (second) {
                option = VORLIX_OPT_SECOND;
                read_second(data, mapped, r.sample_count, c, block_len, p, data_size);
            } else if (id == kIdNoComp) {
                option = VORLIX_OPT_NOCOMP;
                read_nocomp(data, mapped, r.sample_count, c, block_len, p, ref_flag, data_size, sink);
            } else {
                option = VORLIX_OPT_KSPLIT;
                k = static_cast<int32_t>(id) - 1;
                read_ksplit(data, k, mapped, r.sample_count, c, block_len, p, ref_flag, data_size, sink);
            }
            if (with_ref) {
                ref_flag = 0;
                ++r.ref_index;
            }
            ++r.block_counter;
            if constexpr (Sink::wants_blocks) {
                info.option = option;
                info.k = k;
            }
        }
        if constexpr (Sink::wants_blocks) {
            info.samples = r.sample_count - info.first_sample;
            info.bits = static_cast<uint32_t>(bit_position(c, data_size) - info.bit_offset);
            info.exhausted = c.byte_index > data_size ? 1 : 0;
            sink.block(info);
        }
        if (c.byte_index > data_size) {
            r.ran_out = true;  // the loop ends at the next test
        } else {
            r.complete_samples = r.sample_count;
            r.complete_bits = bit_position(c, data_size);
        }
        if (r.block_counter % static_cast<uint32_t>(p.ref_interval) == 0) ref_flag = 1;
    }
    r.ref_flag = ref_flag;
}

// One whole packet: the fast loop (variant v) as far as it is safe, then the
// careful loop from the exact state it reached. A sink that wants per-block
// reports gets the careful loop throughout. The record is usable
// (params_usable) and the processor runs v.
template <PacketSink Sink>
inline LoopState decode_packet(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                               uint16_t *refs, decode_params p, Sink &sink, Isa v = active_isa()) {
    LoopState r;
    if constexpr (!Sink::wants_blocks) decode_fast(v, data, data_size, capacity, mapped, refs, p, r, fills_runs_v<Sink>);
    decode_careful(data, data_size, capacity, mapped, refs, p, sink, r);
    return r;
}

// The careful loop alone: the reference the fast loop is checked against.
template <PacketSink Sink>
inline LoopState decode_packet_careful(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                                       uint16_t *refs, decode_params p, Sink &sink) {
    LoopState r;
    decode_careful(data, data_size, capacity, mapped, refs, p, sink, r);
    return r;
}

}  // namespace vorlix
