// Inside the core (vorlix_core): the first field in which two states of the
// packet loop differ, for the tests and the fuzz target that check the fast
// loop against the careful loop.
#pragma once
#include <string>

#include "packet/fast_walk.hpp"

namespace vtest {

// "" when a and b agree in every field; else the field and both values.
inline std::string loop_difference(const vorlix::LoopState &a, const vorlix::LoopState &b) {
    auto field = [](const char *name, auto x, auto y) {
        return x == y ? std::string() : std::string(name) + " " + std::to_string(x) + " != " + std::to_string(y);
    };
    for (const std::string &d : {
             field("sample_count", a.sample_count, b.sample_count),
             field("block_counter", a.block_counter, b.block_counter),
             field("ref_index", a.ref_index, b.ref_index),
             field("ref_flag", a.ref_flag, b.ref_flag),
             field("cursor.cur_byte", a.cursor.cur_byte, b.cursor.cur_byte),
             field("cursor.bits_left", a.cursor.bits_left, b.cursor.bits_left),
             field("cursor.byte_index", a.cursor.byte_index, b.cursor.byte_index),
             field("end", static_cast<int32_t>(a.end), static_cast<int32_t>(b.end)),
             field("complete_samples", a.complete_samples, b.complete_samples),
             field("complete_bits", a.complete_bits, b.complete_bits),
             field("ran_out", a.ran_out, b.ran_out),
         })
        if (!d.empty()) return d;
    return {};
}

}  // namespace vtest
