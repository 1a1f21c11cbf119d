/*
 * Updates a running CRC-32C (reflected polynomial 0x82F63B78) over a byte range, with the SSE4.2
 * instruction where the processor has it and lookup tables otherwise. Both paths yield the same
 * state, so the choice never shows in the result. The state goes in and out without inversion, so
 * a buffer may be fed in consecutive pieces; an empty piece leaves it unchanged.
 */
#include "stream_crc.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <nmmintrin.h>
#define VORLIX_CRC_X86 1
#endif

namespace vorlix::stream {
namespace {

// Eight tables: slicing by eight bytes at a time.
constexpr std::array<std::array<uint32_t, 256>, 8> make_tables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[0][i] = c;
    }
    // Table s holds the CRC of byte i followed by s zero bytes, so each table needs the one before
    // it.
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr auto kTables = make_tables();

uint32_t crc_table(uint32_t c, const uint8_t *p, size_t n) {
    // Words are read in the host's order: eight at a time on little-endian
    // hosts only.
    for (; std::endian::native == std::endian::little && n >= 8; n -= 8, p += 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        // The state overlaps only the first four bytes. Byte 0 has seven bytes after it, hence
        // table 7; byte 7 has none, hence table 0.
        lo ^= c;
        c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
            kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFF];
    return c;
}

#ifdef VORLIX_CRC_X86
// Call only after has_instruction() returns true: the attribute lets the compiler emit SSE4.2 here
// whatever the build's baseline.
__attribute__((target("sse4.2"))) uint32_t crc_instruction(uint32_t c, const uint8_t *p, size_t n) {
    uint64_t c64 = c;
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        c64 = _mm_crc32_u64(c64, w);
    }
    // The 64-bit instruction leaves the upper half zero, so narrowing loses nothing.
    uint32_t c32 = static_cast<uint32_t>(c64);
    for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
    return c32;
}

bool has_instruction() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
}
#endif

}  // namespace

uint32_t crc_add(uint32_t state, const uint8_t *p, size_t n) {
#ifdef VORLIX_CRC_X86
    static const bool hw = has_instruction();
    if (hw) return crc_instruction(state, p, n);
#endif
    return crc_table(state, p, n);
}

}  // namespace vorlix::stream
