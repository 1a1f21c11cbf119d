// CRC-32C by a table, and the choice of the road (stream/crc32c.hpp); the
// instruction's road is the architecture's (x86/crc32c.cpp, arm/crc32c.cpp).
#include "stream/crc32c.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "core/cpu.hpp"

// The architecture's road.
#if defined(VORLIX_X86)
#include "x86/crc32c.hpp"
#elif defined(VORLIX_ARM)
#include "arm/crc32c.hpp"
#else
namespace vorlix::arch {
// No instruction yet: the table.
inline vorlix::stream::CrcRoad crc32c_road(uint32_t) { return nullptr; }
}  // namespace vorlix::arch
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

}  // namespace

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

CrcRoad select_crc32c(uint32_t features) {
    const CrcRoad road = arch::crc32c_road(features);
    return road ? road : crc_table;
}

uint32_t crc_add(uint32_t state, const uint8_t *p, size_t n) {
    static const CrcRoad road = select_crc32c(active_features());
    return road(state, p, n);
}

}  // namespace vorlix::stream
