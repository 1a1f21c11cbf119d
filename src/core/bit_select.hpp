// The place, counted from the top bit (0), of the c-th 1 bit of w from the
// top (w holds at least c of them): the portable loop, which an
// architecture's header specialises where a variant has an instruction
// (x86/bit_select.hpp).
#pragma once
#include <bit>
#include <cstdint>

#include "core/cpu.hpp"

namespace vorlix {

template <Isa V>
struct BitSelect {
    [[gnu::always_inline]] static unsigned from_top(uint64_t w, unsigned c) {
        for (;;) {
            const unsigned lz = static_cast<unsigned>(std::countl_zero(w));
            if (--c == 0) return lz;
            w &= ~(uint64_t{1} << (63 - lz));
        }
    }
};

}  // namespace vorlix
