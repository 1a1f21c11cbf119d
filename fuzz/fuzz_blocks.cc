// Each block reader from an arbitrary cursor state and geometry (block_size
// 1..64, block_len up to block_size, k 0..13, any ref_flag, resolution,
// interval and segment size), mapped in an exactly sized heap block; checked
// against the model readers: same residuals, same cursor, same count, and no
// entry outside the block touched.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bit_model.hpp"
#include "console.hpp"
#include "fuzz_input.hpp"
#include "vorlix.h"

namespace {
const int32_t kResolutions[] = {16, 16, 1, 8, 12, 15, 0, 17, 24, 31, 32, 33, -1};
const int32_t kIntervals[] = {32, 64, 128, 1, 2, 3, 31, 0, -1};
const int32_t kRefFlags[] = {0, 1, 1, 2, -1};
// Both arrays start out filled with this value, so an entry that the library's reader stores and
// the model doesn't, or the reverse, shows up as a mismatch in the final comparison.
constexpr uint16_t kGuard = 0x5A5A;
}  // namespace

// Runs one reader and its model from the same cursor, sample count and geometry, each on its own
// copy of that state, then compares everything they leave behind. The fields are drawn in a fixed
// order and rest() comes last, because the packet is whatever input remains.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vtest::silence_for_fuzzing();
    fuzz::Input in(data, size);
    const int reader = static_cast<int>(in.range(0, 3));
    const int32_t k = static_cast<int32_t>(in.range(0, 13));
    decode_params p;
    p.block_size = static_cast<int32_t>(in.range(1, 64));
    p.resolution = in.wild_int(kResolutions, std::size(kResolutions));
    p.ref_interval = in.wild_int(kIntervals, std::size(kIntervals));
    // Equal intervals make both distances in model_zero the same; different ones make it take the
    // nearer end. With sc 100, block_size 8, ref_interval 32 and segment_size 3, block 12 is 20
    // blocks from one end and 3 from the other, so the run is 3 blocks.
    p.segment_size = in.flag() ? p.ref_interval : in.wild_int(kIntervals, std::size(kIntervals));
    p.compression_mode = 0;
    // A block cut short still uses up the codes of a whole one in the k-split and second readers:
    // with block_size 16 and block_len 5, sixteen codes are read (fifteen if ref_flag is 1) and at
    // most five entries stored.
    const uint32_t block_len = static_cast<uint32_t>(in.range(0, p.block_size));
    const int32_t ref_flag = in.wild_int(kRefFlags, std::size(kRefFlags));
    const uint32_t start = static_cast<uint32_t>(in.range(0, 300));
    // Runs from -1000 to 69000. The zero-block model takes a negative capacity as unsigned, so -1
    // becomes a limit of 4294967295.
    const int32_t capacity = static_cast<int32_t>(in.range(0, 70000)) - 1000;

    const uint32_t bits_left = static_cast<uint32_t>(in.range(0, 8));
    uint8_t cur_byte = in.take<uint8_t>();
    // Keeps only the top bits_left bits: 3 gives 0xE0, 0 gives 0x00 and 8 gives 0xFF.
    if (in.flag()) cur_byte &= static_cast<uint8_t>(0xFF00u >> bits_left);
    const bool index_inside = in.flag();
    const int32_t index_raw = in.take<int32_t>();
    const std::vector<uint8_t> bytes = in.rest();
    uint8_t *packet = fuzz::exact_copy(bytes);
    const int32_t packet_size = static_cast<int32_t>(bytes.size());
    // The modulus is size + 1, so the index can also sit exactly at the end and an empty packet
    // doesn't divide by zero.
    const int32_t byte_index =
        index_inside ? static_cast<int32_t>(static_cast<uint32_t>(index_raw) % (bytes.size() + 1))
                     : index_raw;

    // Room up to sample_count + block_size - 1, as the readers' callers give.
    const size_t room = start + static_cast<size_t>(p.block_size);
    uint16_t *mapped = static_cast<uint16_t *>(std::malloc(room * sizeof(uint16_t)));
    std::vector<uint16_t> want(room, kGuard);
    for (size_t i = 0; i < room; ++i) mapped[i] = kGuard;

    uint8_t cb = cur_byte;
    uint32_t bl = bits_left;
    int32_t bi = byte_index;
    uint32_t sc = start;
    fuzz::BitModel m{packet, packet_size, cur_byte, bits_left, byte_index};
    uint32_t msc = start;
    int32_t rc = 0, mrc = 0;
    // Only the zero-block model returns a status; for the other readers mrc stays 0, so they must
    // return 0 whatever the geometry.
    switch (reader) {
    case 0:
        rc = read_ksplit_block(packet, k, mapped, &sc, &cb, &bl, block_len, capacity, p, ref_flag,
                               packet_size, &bi);
        fuzz::model_ksplit(m, k, want.data(), msc, block_len, p, ref_flag);
        break;
    case 1:
        rc = read_nocomp_block(packet, mapped, &sc, &cb, &bl, block_len, capacity, p, ref_flag,
                               packet_size, &bi);
        fuzz::model_nocomp(m, want.data(), msc, block_len, p, ref_flag);
        break;
    case 2:
        // The model takes no ref_flag here, so the reader has to give the same result for every
        // value of it.
        rc = read_second_block(packet, mapped, &sc, &cb, &bl, block_len, capacity, p, ref_flag,
                               packet_size, &bi);
        fuzz::model_second(m, want.data(), msc, block_len, p);
        break;
    default:
        // The model gets no array, so mapped must keep its guard value throughout, even when the
        // count moves far past the room allocated.
        rc = read_zero_block(packet, mapped, &sc, &cb, &bl, capacity, p, packet_size, &bi);
        mrc = fuzz::model_zero(m, msc, capacity, p);
        break;
    }
    FUZZ_CHECK(rc == mrc, rc, mrc);
    FUZZ_CHECK(sc == msc, sc, msc);
    FUZZ_CHECK(cb == m.cb && bl == m.bl && bi == m.bi, bi, m.bi);
    for (size_t i = 0; i < room; ++i) FUZZ_CHECK(mapped[i] == want[i], static_cast<long>(i), mapped[i]);
    std::free(mapped);
    std::free(packet);
    return 0;
}
