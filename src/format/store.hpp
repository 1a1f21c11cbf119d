// Samples from the decoder's entries into the caller's storage units: 1, 2,
// 3 or 4 bytes a sample, most or least significant byte first, signed
// samples sign-extended (format/rules.hpp says which unit a format takes).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/cpu.hpp"
#include "format/rules.hpp"

namespace vorlix::fmt {

// count entries of in into out (count * r.storage bytes). With the
// preprocessor the entries are samples in the offset domain (signed ones
// plus 2^(n-1): reconstruct_stream's result); without it they are the coded
// n-bit fields (two's complement for signed data). 16-bit entries for
// n <= 16, 32-bit above; v chooses the widest road that variant has.
void store_samples(Isa v, const uint16_t *in, size_t count, uint8_t *out, const Rules &r);
void store_samples(Isa v, const uint32_t *in, size_t count, uint8_t *out, const Rules &r);

}  // namespace vorlix::fmt
