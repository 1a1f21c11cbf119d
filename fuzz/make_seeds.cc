// Writes the committed seed corpora: real packets from the library's encoder,
// wrapped in each target's input layout (the field order of the target's
// fuzz::Input reads), for a few signal shapes and parameter words.
//
//   vorlix_fuzz_seeds OUTDIR      (fuzz/run.sh --seeds)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vorlix.h"

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

uint32_t rng = 0x9E3779B9u;
uint32_t next() {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return rng;
}

// Signals that reach every option of the coder: smooth (low k, second
// extension), noisy (high k), flat (zero-block runs, remainder of segment),
// jumps between the range's ends (no compression).
std::vector<uint16_t> signal(int shape, int n) {
    std::vector<uint16_t> x(n);
    for (int i = 0; i < n; ++i) {
        double v;
        switch (shape) {
        case 0: v = 30000 + 2000 * std::sin(i / 40.0) + (next() % 16); break;
        case 1: v = 30000 + static_cast<double>(next() % 4096); break;
        case 2: v = (i / 300) % 2 ? 1234 : 1234 + (i % 7 == 0 ? 1 : 0); break;
        case 3: v = (next() & 1) ? 65535 : 0; break;
        case 4: v = 1000 + (i % 3); break;
        default: v = (i < n / 2) ? 500 : 500 + static_cast<double>(next() % 200000) / 3; break;
        }
        x[i] = static_cast<uint16_t>(std::fmin(65535.0, std::fmax(0.0, v)));
    }
    return x;
}

template <class T>
void put(Bytes &b, T v) {
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

void write(const fs::path &dir, const std::string &name, const Bytes &b) {
    fs::create_directories(dir);
    FILE *f = std::fopen((dir / name).c_str(), "wb");
    if (!f) return;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

Bytes encode(const std::vector<uint16_t> &x, int32_t lci) {
    decode_params p;
    vorlix_params_from_lci(lci, &p);
    Bytes out(static_cast<size_t>(vorlix_encode_bound(static_cast<int32_t>(x.size()), p)));
    int32_t size = 0;
    if (vorlix_encode(x.data(), static_cast<int32_t>(x.size()), lci, out.data(),
                      static_cast<int32_t>(out.size()), &size) != VORLIX_OK)
        return {};
    out.resize(static_cast<size_t>(size));
    return out;
}

// Index, in the targets' tables of usual values, of the record of lci:
// block sizes 8, 16, 32, 64 come first, intervals 32, 64, 128 too.
uint8_t block_index(int32_t lci) {
    return lci & 8 ? 3 : lci & 4 ? 2 : lci & 2 ? 1 : 0;
}
uint8_t interval_index(int32_t lci) { return lci & 0x40 ? 2 : lci & 0x20 ? 1 : 0; }
}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    const int32_t lcis[] = {0x11, 0x22, 0x44, 0x78, 0x18, 0x41, 0x92, 0x7F};
    const int sizes[] = {64, 300, 1024};
    int n = 0;
    for (int32_t lci : lcis) {
        for (int shape = 0; shape < 6; ++shape) {
            const int count = sizes[(shape + lci) % 3];
            const std::vector<uint16_t> x = signal(shape, count);
            const Bytes pkt = encode(x, lci);
            if (pkt.empty()) continue;
            const std::string name = "lci" + std::to_string(lci) + "_s" + std::to_string(shape);
            const bool keep = (shape + lci) % 2 == 0;  // half the pairs for the slower targets

            Bytes u;
            put<int32_t>(u, lci);
            u.insert(u.end(), pkt.begin(), pkt.end());
            write(root / "uncompress", name, u);

            // decoder / fastloop / quiet: block size, resolution, interval, same segment,
            // mode, capacity (quiet adds max_blocks and an LCI word).
            Bytes d;
            put<uint8_t>(d, block_index(lci));
            put<uint8_t>(d, 0);
            put<uint8_t>(d, interval_index(lci));
            put<uint8_t>(d, 1);
            put<int8_t>(d, 0);
            put<uint32_t>(d, static_cast<uint32_t>(count));
            Bytes q = d;
            d.insert(d.end(), pkt.begin(), pkt.end());
            write(root / "decoder", name, d);
            if (keep) write(root / "fastloop", name, d);  // the same layout
            if (keep) {
                put<uint8_t>(q, 16);
                put<int32_t>(q, lci);
                q.insert(q.end(), pkt.begin(), pkt.end());
                write(root / "quiet", name, q);
            }

            // roundtrip: by LCI, the samples as they are.
            Bytes r;
            put<uint8_t>(r, 1);
            put<uint8_t>(r, static_cast<uint8_t>(lci));
            put<uint8_t>(r, 0);
            put<uint8_t>(r, 0);
            put<uint8_t>(r, 1);
            put<uint16_t>(r, 0);
            for (uint16_t v : x) put<uint16_t>(r, v);
            if (keep) write(root / "roundtrip", name, r);

            // blocks: each reader at the start of the packet's first body
            // (after the 4-bit identifier and 16-bit reference: 20 bits, so
            // byte 2 with 4 bits in hand).
            if (keep) {
                Bytes b;
                put<uint8_t>(b, static_cast<uint8_t>(shape % 4));
                put<uint8_t>(b, static_cast<uint8_t>(((pkt[0] >> 4) + 12) % 14));
                put<uint8_t>(b, static_cast<uint8_t>((8 << block_index(lci)) - 1));
                put<uint8_t>(b, 0);
                put<uint8_t>(b, interval_index(lci));
                put<uint8_t>(b, 1);
                put<uint8_t>(b, static_cast<uint8_t>(8 << block_index(lci)));
                put<uint8_t>(b, 1);
                put<uint32_t>(b, 0);
                put<uint32_t>(b, 40000);
                put<uint8_t>(b, 4);
                put<uint8_t>(b, static_cast<uint8_t>(pkt.size() > 2 ? pkt[2] << 4 : 0));
                put<uint8_t>(b, 1);
                put<uint8_t>(b, 1);
                put<int32_t>(b, 3);
                b.insert(b.end(), pkt.begin(), pkt.end());
                write(root / "blocks", name, b);
            }
            ++n;
        }
    }
    // bitreader and postproc read few structured fields; a handful of
    // packets behind plain headers start them off.
    for (int i = 0; i < 8; ++i) {
        const Bytes pkt = encode(signal(i % 6, 200), lcis[i]);
        Bytes b;
        put<uint8_t>(b, static_cast<uint8_t>(i));
        put<uint8_t>(b, 0xA0);
        put<uint8_t>(b, static_cast<uint8_t>(i & 1));
        put<uint8_t>(b, static_cast<uint8_t>(i % 4));
        put<int32_t>(b, i);
        put<uint8_t>(b, 47);
        for (int k = 0; k < 48; ++k) put<uint32_t>(b, next());
        b.insert(b.end(), pkt.begin(), pkt.end());
        write(root / "bitreader", "seed" + std::to_string(i), b);

        Bytes p;
        put<uint8_t>(p, static_cast<uint8_t>(i % 4));
        put<uint8_t>(p, static_cast<uint8_t>(i * 5));
        put<uint8_t>(p, static_cast<uint8_t>(i));
        put<uint8_t>(p, static_cast<uint8_t>(i % 3));
        put<int32_t>(p, 32);
        put<int32_t>(p, 0);
        put<uint32_t>(p, static_cast<uint32_t>(300 + 700 * i));
        put<uint8_t>(p, 1);
        put<uint32_t>(p, next());
        put<uint8_t>(p, static_cast<uint8_t>(i * 31));
        for (int k = 0; k < 200; ++k) put<uint16_t>(p, static_cast<uint16_t>(next() % (1 + i * 9)));
        write(root / "postproc", "seed" + std::to_string(i), p);
    }
    // formats: what (0 samples, 1 framing, 2 number, 3 magic), format,
    // channel, secondary header, bound flag and bound, then the file.
    auto formats_seed = [&](const std::string &name, uint8_t what, uint8_t format, uint8_t secondary,
                            const Bytes &file) {
        Bytes b = {what, format, 0, secondary, 1, 20};
        b.insert(b.end(), file.begin(), file.end());
        write(root / "formats", name, b);
    };
    const std::vector<uint16_t> few = signal(0, 24);
    Bytes raw;
    for (uint16_t v : few) put<uint16_t>(raw, v);
    formats_seed("raw", 0, 1, 0, raw);
    formats_seed("raw_be", 0, 2, 0, raw);
    std::string csv;
    for (size_t i = 0; i < few.size(); ++i) csv += std::to_string(few[i]) + (i % 4 == 3 ? "\n" : ",");
    formats_seed("csv", 0, 3, 0, Bytes(csv.begin(), csv.end()));
    std::string npy("\x93NUMPY\x01\x00", 8);
    std::string dict = "{'descr': '<u2', 'fortran_order': False, 'shape': (24,), }";
    dict.resize(117, ' ');
    dict += '\n';
    npy += static_cast<char>(dict.size());
    npy += '\0';
    npy += dict;
    Bytes npy_file(npy.begin(), npy.end());
    npy_file.insert(npy_file.end(), raw.begin(), raw.end());
    formats_seed("npy", 0, 0, 0, npy_file);
    Bytes wav = {'R', 'I', 'F', 'F'};
    put<uint32_t>(wav, 36 + static_cast<uint32_t>(raw.size()));
    for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
    put<uint32_t>(wav, 16);
    put<uint16_t>(wav, 1);      // PCM
    put<uint16_t>(wav, 2);      // two channels
    put<uint32_t>(wav, 8000);
    put<uint32_t>(wav, 32000);
    put<uint16_t>(wav, 4);
    put<uint16_t>(wav, 16);
    for (char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
    put<uint32_t>(wav, static_cast<uint32_t>(raw.size()));
    wav.insert(wav.end(), raw.begin(), raw.end());
    formats_seed("wav", 0, 5, 0, wav);
    formats_seed("wav_magic", 3, 0, 0, wav);
    Bytes frames;
    for (int i = 0; i < 3; ++i) {
        const Bytes pkt = encode(signal(i, 100), 0x22);
        const size_t len = pkt.size() + 2 - 1;  // two bytes of secondary header
        frames.insert(frames.end(), {0x08, 0x65, static_cast<uint8_t>(0xC0), static_cast<uint8_t>(i),
                                     static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
        frames.insert(frames.end(), {0xAB, 0xCD});
        frames.insert(frames.end(), pkt.begin(), pkt.end());
    }
    formats_seed("space_packets", 1, 0, 2, frames);
    formats_seed("number", 2, 0, 0, Bytes{'0', 'x', '1', 'F'});

    // szip: mask, then bits, block and scanline each as a selector of 255
    // and the value (4 bytes); the mode; for a round trip (modes 1-3) where
    // to cut and damage, the shrink and repeat fields, then the pixels of
    // a signal. Every block size HDF5 stores, and 64.
    struct SzipSeed {
        uint8_t mask;
        int32_t bits, block, scanline;
        uint8_t mode;
    };
    const SzipSeed szip[] = {
        {32, 16, 16, 300, 2}, {4, 8, 8, 256, 2},   {48, 12, 2, 7, 2},   {32, 32, 10, 100, 1},
        {4, 64, 4, 61, 1},    {32, 24, 6, 600, 2}, {20, 16, 14, 99, 2}, {32, 8, 20, 2560, 3},
        {4, 16, 24, 24, 3},   {32, 32, 30, 31, 3}, {4, 31, 64, 4096, 2}, {32, 16, 48, 1000, 2},
    };
    int k = 0;
    for (const SzipSeed &z : szip) {
        Bytes b = {z.mask};
        for (int32_t v : {z.bits, z.block, z.scanline}) {
            put<uint8_t>(b, 255);
            put<int32_t>(b, v);
        }
        put<uint8_t>(b, z.mode);
        put<uint32_t>(b, next());
        put<uint32_t>(b, next());
        put<uint8_t>(b, static_cast<uint8_t>(next()));
        put<uint32_t>(b, 7);
        put<uint8_t>(b, 40);
        const int width = z.bits <= 8 ? 1 : z.bits <= 16 ? 2 : z.bits <= 32 ? 4 : 8;
        for (uint16_t v : signal(k % 6, 3000 / width)) {
            const uint64_t wide = uint64_t{v} * 0x0001000100010001u;
            for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(wide >> (8 * i)));
        }
        write(root / "szip", "seed" + std::to_string(k++), b);
    }

    // stream_decode: a format (selectors of the usual widths, block sizes
    // and intervals, and the flags), until the end, the count, whether it
    // is within the samples, an index stride, the input and output pieces
    // (seed, bits, alternate bits), from the encoder, flips, the cut, bytes
    // after the stream, zero bytes put in and where, then the samples.
    // Streams of a few thousand samples, each block boundary a place where a
    // piece can end, with small and large rooms by turns.
    struct StreamSeed {
        uint8_t width, block, interval, flags;
        uint8_t until_end;
        uint32_t count;
        uint8_t stride;  // 0: no index
        uint8_t in_bits, in_alt, out_bits, out_alt;
        uint32_t cut;
        uint8_t after, zeros;
        int samples, storage;
    };
    const StreamSeed streams[] = {
        {11, 1, 6, 0x08, 0, 2900, 0, 31, 0, 5, 31, 0, 4, 0, 3000, 2},    // n 16, J 16, rsi 128
        {18, 3, 7, 0x09, 0, 2000, 0, 31, 3, 3, 31, 0, 3, 0, 2000, 4},    // n 32 signed, rsi 4096
        {15, 0, 4, 0x2E, 0, 2500, 2, 8, 31, 6, 16, 0, 2, 0, 2500, 3},    // n 24 3-byte MSB padded
        {11, 3, 5, 0x00, 0, 3000, 0, 10, 2, 2, 31, 0, 5, 0, 3000, 2},    // no preprocessor
        {8, 2, 0, 0x2C, 0, 2000, 0, 31, 1, 7, 31, 1601, 0, 0, 2000, 2},  // n 12, cut
        {6, 0, 2, 0x09, 1, 0, 0, 4, 31, 31, 2, 0, 0, 0, 3000, 1},        // n 8 signed, to the end
        {11, 1, 3, 0x08, 0, 3000, 1, 9, 31, 4, 31, 0, 1, 0, 3000, 2},    // with an index
        {18, 0, 1, 0x00, 0, 4000, 0, 9, 12, 31, 4, 0, 0, 1, 2000, 4},    // zeros put in
    };
    k = 0;
    for (const StreamSeed &z : streams) {
        Bytes b = {z.width, z.block, z.interval, z.flags, z.until_end};
        put<uint32_t>(b, z.count);
        put<uint8_t>(b, 1);
        put<uint8_t>(b, z.stride ? 1 : 0);
        if (z.stride) put<uint8_t>(b, static_cast<uint8_t>(z.stride - 1));
        const uint8_t pieces[2][2] = {{z.in_bits, z.in_alt}, {z.out_bits, z.out_alt}};
        for (const auto &bits : pieces) {
            put<uint32_t>(b, next());
            put<uint8_t>(b, bits[0]);
            put<uint8_t>(b, bits[1]);
        }
        put<uint8_t>(b, 1);  // from the encoder
        put<uint8_t>(b, 0);  // no flips
        put<uint32_t>(b, z.cut);
        put<uint8_t>(b, z.after);
        put<uint8_t>(b, z.zeros);
        if (z.zeros) put<uint32_t>(b, 300);
        put<uint32_t>(b, 3001);
        for (uint16_t v : signal(k % 6, z.samples))
            for (int i = 0; i < z.storage; ++i) b.push_back(static_cast<uint8_t>((uint32_t{v} * 0x10001u) >> (8 * i)));
        write(root / "stream_decode", "seed" + std::to_string(k++), b);
    }

    // aec: bits, block and rsi each as a selector of 255 and the value; the
    // flags and the extra byte; the mode; the room (4 bytes); four input and
    // four output piece sizes; then a stream from the format encoder (mode
    // 0, the standard's block sizes) or the samples of a signal (mode 1,
    // szip's block sizes too, with AEC_NOT_ENFORCE).
    struct AecSeed {
        int32_t bits, block, rsi;
        uint8_t flags, mode;
    };
    const AecSeed aec[] = {
        {16, 16, 32, 12, 0}, {8, 8, 128, 8, 0},  {12, 32, 1, 40, 0},  {24, 64, 64, 14, 0}, {3, 16, 2, 24, 0},
        {7, 8, 3, 1, 0},     {32, 64, 4096, 9, 0}, {16, 10, 20, 72, 1}, {8, 2, 7, 64, 1},    {30, 32, 5, 1, 1},
        {20, 62, 3, 79, 1},  {4, 8, 16, 48, 1},
    };
    const uint8_t pieces[][8] = {{1, 1, 1, 1, 1, 1, 1, 1}, {255, 255, 255, 255, 255, 255, 255, 255},
                                 {7, 0, 200, 3, 13, 1, 230, 0}, {1, 255, 2, 9, 255, 64, 0, 5}};
    k = 0;
    for (const AecSeed &a : aec) {
        const int width = a.bits <= 8 ? 1 : a.bits <= 16 ? 2 : a.bits <= 24 && (a.flags & 2) ? 3 : 4;
        const uint64_t mask = (uint64_t{1} << (a.flags & 1 ? a.bits - 1 : a.bits)) - 1;  // signed: positive ones
        Bytes samples;
        for (uint16_t v : signal(k % 6, 1500 / width)) {
            const uint64_t u = (uint64_t{v} * 0x00010001u >> (k % 5)) & mask;
            for (int i = 0; i < width; ++i)
                samples.push_back(static_cast<uint8_t>(u >> (8 * ((a.flags & 4) ? width - 1 - i : i))));
        }
        Bytes body = samples;
        size_t room = samples.size();
        if (a.mode == 0) {
            const vorlix_format f{a.bits, a.block, a.rsi, a.flags & 63u};
            body.assign(vorlix_format_encode_bound(samples.size(), &f), 0);
            size_t w = 0;
            if (vorlix_format_encode(samples.data(), samples.size(), &f, body.data(), body.size(), &w) != VORLIX_OK)
                continue;
            body.resize(w);
            room += static_cast<size_t>(k % 3) * static_cast<size_t>(width);  // now and then more than it holds
        }
        Bytes b;
        for (int32_t v : {a.bits, a.block, a.rsi}) {
            put<uint8_t>(b, 255);
            put<int32_t>(b, v);
        }
        put<uint8_t>(b, a.flags);
        put<uint8_t>(b, static_cast<uint8_t>(k % 2));
        put<uint8_t>(b, a.mode);
        put<uint32_t>(b, static_cast<uint32_t>(room));
        for (uint8_t p : pieces[k % 4]) put<uint8_t>(b, p);
        b.insert(b.end(), body.begin(), body.end());
        write(root / "aec", "seed" + std::to_string(k++), b);
    }

    std::printf("wrote seeds for %d packets into %s\n", n, root.c_str());
    return 0;
}
