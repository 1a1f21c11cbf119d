// Encoder round trip: arbitrary samples and LCI word (or parameter record),
// encoded with vorlix_encode into a buffer of exactly vorlix_encode_bound
// bytes, come back equal from vorlix_decode and from uncompress_data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console.hpp"
#include "fuzz_input.hpp"
#include "vorlix.h"

namespace {
const int32_t kBlockSizes[] = {8, 16, 32, 64, 1, 2, 3, 7, 63, 0, 65};
const int32_t kIntervals[] = {32, 64, 128, 1, 2, 3, 31, 0, 4096};

// Both the low four bits and bits 4 to 6 must be nonzero; other bits are ignored. 0x11 is usable,
// 0x10 and 0x81 are not.
bool lci_usable(int32_t lci) { return (lci & 0x0F) != 0 && (lci & 0x70) != 0; }

// The samples: the input as they are, as a walk of small steps (smooth
// data), or as runs of repeated values (zero-block runs).
std::vector<uint16_t> make_samples(fuzz::Input &in) {
    const int shape = static_cast<int>(in.range(0, 2));
    const size_t repeat = static_cast<size_t>(in.range(1, 64));
    uint16_t x = in.take<uint16_t>();
    std::vector<uint16_t> s;
    // Asking for two bytes keeps take() from padding a sample with zeros; an odd last byte is
    // dropped.
    while (in.left() >= 2 && s.size() < VORLIX_MAX_SAMPLES) {
        const uint16_t v = in.take<uint16_t>();
        switch (shape) {
        case 0: s.push_back(v); break;
        case 1:
            // The low byte is a signed step and the sum wraps at 16 bits: from x = 2, a low byte
            // of 0xFD (-3) gives 65535.
            x = static_cast<uint16_t>(x + static_cast<int8_t>(v & 0xFF));
            s.push_back(x);
            break;
        default:
            // One value can add up to 64 samples, so the limit is tested here as well as in the
            // outer loop.
            for (size_t r = 0; r < repeat && s.size() < VORLIX_MAX_SAMPLES; ++r) s.push_back(v);
            break;
        }
    }
    return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vtest::silence_for_fuzzing();
    fuzz::Input in(data, size);
    const bool by_record = in.range(0, 3) == 0;
    int32_t lci = in.take<uint8_t>();
    // Sets higher bits at random and leaves the low byte alone, so usability must not depend on
    // them.
    if (in.flag()) lci |= in.take<int32_t>() & ~0xFF;
    decode_params p;
    if (by_record) {
        p.block_size = in.wild_int(kBlockSizes, std::size(kBlockSizes));
        p.resolution = 16;
        p.ref_interval = in.wild_int(kIntervals, std::size(kIntervals));
        p.segment_size = in.flag() ? p.ref_interval : in.wild_int(kIntervals, std::size(kIntervals));
        p.compression_mode = 0;
    } else {
        // The LCI path needs the record too: the bound, the decode check and the padding limit
        // below all use p.
        vorlix_params_from_lci(lci, &p);
    }
    const std::vector<uint16_t> samples = make_samples(in);
    const int32_t count = static_cast<int32_t>(samples.size());

    const int32_t bound = vorlix_encode_bound(count, p);
    // For an LCI word the expected answer is worked out independently and checked against the
    // bound; for a record the bound itself decides.
    const bool usable = by_record ? bound >= 0 : lci_usable(lci) && count >= 1;
    if (!by_record) FUZZ_CHECK(usable == (bound >= 0), bound, count);
    if (!usable) {
        int32_t size_out = -1;
        uint8_t probe[16];
        const int32_t st = by_record ? vorlix_encode_params(samples.data(), count, p, probe, 16, &size_out)
                                     : vorlix_encode(samples.data(), count, lci, probe, 16, &size_out);
        // Whatever the bound refuses, the encoder must refuse as well. Nothing has been allocated
        // yet, so returning here leaks nothing.
        FUZZ_CHECK(st != VORLIX_OK, st);
        return 0;
    }

    uint8_t *packet = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(bound)));
    int32_t packet_size = -1;
    const int32_t st = by_record ? vorlix_encode_params(samples.data(), count, p, packet, bound, &packet_size)
                                 : vorlix_encode(samples.data(), count, lci, packet, bound, &packet_size);
    // The buffer holds exactly bound bytes, so a bound that is too small shows up as a failed
    // encode.
    FUZZ_CHECK(st == VORLIX_OK, st, count);
    FUZZ_CHECK(packet_size > 0 && packet_size <= bound, packet_size, bound);

    uint16_t *back = static_cast<uint16_t *>(std::malloc(static_cast<size_t>(count) * 2));
    vorlix_report rep;
    // With capacity count the decoder stops at the last real sample, and the padding never reaches
    // back.
    FUZZ_CHECK(vorlix_decode_params(packet, packet_size, p, back, count, &rep) == VORLIX_OK);
    FUZZ_CHECK(rep.samples == static_cast<uint32_t>(count), rep.samples, count);
    for (int32_t i = 0; i < count; ++i) FUZZ_CHECK(back[i] == samples[i], i, back[i]);
    std::free(back);

    // The host interface decodes to the end of the packet: the samples, then
    // at most the padding of the last block.
    if (!by_record) {
        // uncompress_data is given no capacity, so the buffer has room for VORLIX_MAX_SAMPLES.
        uint8_t *dst = static_cast<uint8_t *>(std::malloc(2 * VORLIX_MAX_SAMPLES));
        int32_t out_size = -1;
        FUZZ_CHECK(uncompress_data(packet, packet_size, lci, dst, &out_size) == 0);
        // With 10 samples in blocks of 8, two blocks decode to 16 samples, or 32 bytes: at least
        // 20 and below 36. A whole extra block would fail.
        FUZZ_CHECK(out_size >= 2 * count && out_size < 2 * (count + p.block_size), out_size, count);
        FUZZ_CHECK(std::memcmp(dst, samples.data(), static_cast<size_t>(count) * 2) == 0);
        std::free(dst);
    }
    std::free(packet);
    return 0;
}
