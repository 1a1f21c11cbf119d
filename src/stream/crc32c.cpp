#include "stream/crc32c.hpp"

#include "core/cpu.hpp"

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
        lo ^= c;
        c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
            kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFF];
    return c;
}

#ifdef VORLIX_CRC_X86
// The instruction takes 8 bytes a cycle but waits 3 cycles for its result:
// three runs over three stretches of kLane bytes keep it busy. A CRC state
// after a stretch of kLane bytes is the state before it, moved through
// kLane zero bytes (a linear map, four tables here), xor the stretch's own
// CRC from 0; so the three runs join into one.
constexpr size_t kLane = 512;

struct Shift {
    std::array<std::array<uint32_t, 256>, 4> t{};
    Shift() {
        uint32_t basis[32];
        for (int b = 0; b < 32; ++b) {
            uint32_t c = uint32_t{1} << b;
            for (size_t i = 0; i < kLane; ++i) c = (c >> 8) ^ kTables[0][c & 0xFF];
            basis[b] = c;
        }
        for (int k = 0; k < 4; ++k)
            for (uint32_t v = 0; v < 256; ++v) {
                uint32_t m = 0;
                for (int b = 0; b < 8; ++b)
                    if (v >> b & 1) m ^= basis[8 * k + b];
                t[k][v] = m;
            }
    }
    uint32_t operator()(uint32_t c) const {
        return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
    }
};

__attribute__((target("sse4.2"))) uint32_t crc_instruction(uint32_t c, const uint8_t *p, size_t n) {
    static const Shift shift;
    uint64_t c0 = c;
    for (; n >= 3 * kLane; n -= 3 * kLane, p += 3 * kLane) {
        uint64_t c1 = 0, c2 = 0;
        for (size_t i = 0; i < kLane; i += 8) {
            uint64_t w0, w1, w2;
            std::memcpy(&w0, p + i, 8);
            std::memcpy(&w1, p + kLane + i, 8);
            std::memcpy(&w2, p + 2 * kLane + i, 8);
            c0 = _mm_crc32_u64(c0, w0);
            c1 = _mm_crc32_u64(c1, w1);
            c2 = _mm_crc32_u64(c2, w2);
        }
        c0 = shift(shift(static_cast<uint32_t>(c0)) ^ static_cast<uint32_t>(c1)) ^ static_cast<uint32_t>(c2);
    }
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        c0 = _mm_crc32_u64(c0, w);
    }
    uint32_t c32 = static_cast<uint32_t>(c0);
    for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
    return c32;
}

#endif

}  // namespace

uint32_t crc_add(uint32_t state, const uint8_t *p, size_t n) {
#ifdef VORLIX_CRC_X86
    // Every processor of the AVX2 variant has the instruction (SSE4.2); the
    // variants' test runs take the table.
    if (runs(Isa::Avx2)) return crc_instruction(state, p, n);
#endif
    return crc_table(state, p, n);
}

}  // namespace vorlix::stream
