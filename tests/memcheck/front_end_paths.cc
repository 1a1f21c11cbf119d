// Walks the front end's success and failure paths once each, for valgrind:
// a clean packet, LCI words without a block size or an interval, empty and
// negative sizes, damaged packets, the parameter-record checks of the stages,
// and the quiet interface and encoder on good and bad arguments. Exits 1 when
// a result is not the one expected; valgrind adds its own verdict on leaks
// and invalid accesses.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vorlix.h"

namespace {

int failures = 0;

void expect(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "memcheck program: unexpected result: %s\n", what);
        ++failures;
    }
}

// Forty samples in four options (split-sample k = 0, a zero-block run,
// split-sample k = 2, second extension), blocks of 8.
const uint8_t kPacket[] = {0x11, 0x00, 0x03, 0x63, 0x10, 0x26, 0xED, 0xA9, 0x69, 0xC1, 0xA4, 0x04};

int32_t host(const uint8_t *data, int32_t size, int32_t lci, int32_t *out_size) {
    static uint8_t dst[2 * VORLIX_MAX_SAMPLES];
    *out_size = -1;
    return uncompress_data(data, size, lci, dst, out_size);
}

}  // namespace

int main() {
    int32_t n = 0;
    expect(host(kPacket, sizeof kPacket, 0x11, &n) == 0 && n == 80, "clean packet");
    expect(host(kPacket, sizeof kPacket, 0x91, &n) == 0 && n == 80, "compression-mode bit");
    expect(host(kPacket, sizeof kPacket, 0x10, &n) == -1 && n == -1, "LCI without a block size");
    expect(host(kPacket, sizeof kPacket, 0x01, &n) == -1 && n == -1, "LCI without an interval");
    expect(host(kPacket, sizeof kPacket, 0, &n) == -1, "LCI 0");
    expect(host(kPacket, 0, 0x11, &n) == 0 && n == 0, "data_size 0");
    expect(host(nullptr, -5, 0x11, &n) == 0 && n == 0, "negative data_size");

    std::vector<uint8_t> bad(kPacket, kPacket + sizeof kPacket);
    bad[5] ^= 0xFF;
    expect(host(bad.data(), static_cast<int32_t>(bad.size()), 0x11, &n) == 0, "damaged packet");
    expect(host(kPacket, 7, 0x11, &n) == 0, "cut packet");
    bad.assign(kPacket, kPacket + sizeof kPacket);
    bad.insert(bad.end(), 3000, 0xFF);
    expect(host(bad.data(), static_cast<int32_t>(bad.size()), 0x11, &n) == 0 && n <= 2 * VORLIX_MAX_SAMPLES,
           "garbage appended");

    // The stages on unusable records refuse without touching the buffers.
    std::vector<uint16_t> mapped(64), refs(4), out(64);
    expect(Vorlix_decoder(kPacket, sizeof kPacket, 64, mapped.data(), refs.data(), "", {0, 16, 32, 32, 0}) == -1,
           "decoder, block size 0");
    expect(Vorlix_decoder(kPacket, sizeof kPacket, 64, mapped.data(), refs.data(), "", {8, 16, 0, 0, 0}) == -1,
           "decoder, interval 0");
    expect(post_processing(mapped.data(), out.data(), refs.data(), 64, {8, 40, 32, 32, 0}) != 0,
           "post-processing, resolution 40");

    // The quiet interface.
    std::vector<uint16_t> q(VORLIX_MAX_SAMPLES);
    vorlix_report rep;
    expect(vorlix_decode(kPacket, sizeof kPacket, 0x11, q.data(), VORLIX_MAX_SAMPLES, &rep) == VORLIX_OK &&
               rep.samples == 40,
           "quiet decode");
    expect(vorlix_decode(kPacket, sizeof kPacket, 0x0F, q.data(), VORLIX_MAX_SAMPLES, &rep) == VORLIX_ERR_PARAMS,
           "quiet decode, no interval");
    expect(vorlix_decode(nullptr, 12, 0x11, q.data(), VORLIX_MAX_SAMPLES, &rep) == VORLIX_ERR_ARGUMENT,
           "quiet decode, null packet");
    expect(vorlix_decode(kPacket, sizeof kPacket, 0x11, nullptr, 10, &rep) == VORLIX_ERR_ARGUMENT,
           "quiet decode, null output");
    // Intervals of one block need more reference samples than the fixed room.
    expect(vorlix_decode_params(kPacket, sizeof kPacket, {1, 16, 1, 1, 0}, q.data(), VORLIX_MAX_SAMPLES, &rep) ==
               VORLIX_OK,
           "quiet decode, one-sample reference period");
    vorlix_block_info blocks[8];
    int32_t nblocks = 0;
    expect(vorlix_inspect(kPacket, sizeof kPacket, {8, 16, 32, 32, 0}, VORLIX_MAX_SAMPLES, blocks, 8, &nblocks,
                          &rep) == VORLIX_OK &&
               nblocks == 4,
           "inspect");
    expect(vorlix_inspect(kPacket, sizeof kPacket, {8, 16, 32, 32, 0}, 0, nullptr, 0, &nblocks, &rep) == VORLIX_OK,
           "inspect, capacity 0");

    // The encoder, with room and without.
    std::vector<uint16_t> x(1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint16_t>(500 + (i * i) % 300);
    decode_params p{16, 16, 64, 64, 0};
    std::vector<uint8_t> pkt(static_cast<size_t>(vorlix_encode_bound(1000, p)));
    int32_t size = 0;
    expect(vorlix_encode_params(x.data(), 1000, p, pkt.data(), static_cast<int32_t>(pkt.size()), &size) ==
               VORLIX_OK,
           "encode");
    std::vector<uint16_t> back(1000);
    expect(vorlix_decode_params(pkt.data(), size, p, back.data(), 1000, &rep) == VORLIX_OK && back == x,
           "round trip");
    uint8_t tiny[8];
    expect(vorlix_encode_params(x.data(), 1000, p, tiny, sizeof tiny, &size) == VORLIX_ERR_BUFFER,
           "encode, buffer too small");
    expect(vorlix_encode(x.data(), 0, 0x22, pkt.data(), static_cast<int32_t>(pkt.size()), &size) == VORLIX_ERR_LENGTH,
           "encode, no samples");
    expect(std::strlen(vorlix_strerror(-1234)) > 0, "strerror");

    std::fprintf(stderr, "memcheck program: %d unexpected results\n", failures);
    return failures ? 1 : 0;
}
