// Round trip and per-block walk of a packet, through the installed header
// and library, from C++.
#include <cstdio>
#include <vector>

#include <vorlix.h>

// The same record p goes to the encoder, the decoder and the block inspection, and the first
// failed check ends the program with status 1.
int main() {
    std::vector<uint16_t> x(4096);
    // The ramp runs from 2048 * 13 = 26624 to 4095 * 13 = 53235, so it fits uint16_t without
    // wrapping.
    for (size_t i = 0; i < x.size(); ++i) x[i] = i < 2048 ? 500 : static_cast<uint16_t>(i * 13);
    decode_params p{};
    if (vorlix_params_from_lci(0x14, &p) != VORLIX_OK) return 1;  // 32-sample blocks, interval 32
    const int32_t count = static_cast<int32_t>(x.size());
    std::vector<uint8_t> packet(static_cast<size_t>(vorlix_encode_bound(count, p)));
    int32_t size = 0;
    int32_t st = vorlix_encode_params(x.data(), count, p, packet.data(),
                                      static_cast<int32_t>(packet.size()), &size);
    if (st != VORLIX_OK) {
        std::fprintf(stderr, "encode: %s\n", vorlix_strerror(st));
        return 1;
    }
    std::vector<uint16_t> y(x.size());
    vorlix_report rep{};
    st = vorlix_decode_params(packet.data(), size, p, y.data(), count, &rep);
    // The output has room for exactly the coded samples, so decoding must report that it stopped
    // on a full buffer.
    if (st != VORLIX_OK || y != x || rep.end != VORLIX_END_CAPACITY) {
        std::fprintf(stderr, "decode: %s\n", vorlix_strerror(st));
        return 1;
    }
    // 4096 / 32 gives 128 blocks, plus two spare entries; a zero-block run takes one entry for
    // several blocks, so fewer are filled.
    std::vector<vorlix_block_info> blocks(count / p.block_size + 2);
    int32_t nblocks = 0;
    st = vorlix_inspect(packet.data(), size, p, count, blocks.data(),
                        static_cast<int32_t>(blocks.size()), &nblocks, &rep);
    // The constant half is one zero-block run per interval.
    if (st != VORLIX_OK || nblocks < 2 || blocks[0].option != VORLIX_OPT_ZERO) {
        std::fprintf(stderr, "inspect: %s, %d blocks\n", vorlix_strerror(st), nblocks);
        return 1;
    }
    std::printf("consumer_cpp: %d samples in %d bytes, %d blocks\n", count, size, nblocks);
    return 0;
}
