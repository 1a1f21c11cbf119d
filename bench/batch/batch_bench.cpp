// The per-packet work of 'vorlix batch' on one thread, two ways, in one run:
//
//  - walk + decode: the block walk (vorlix_inspect) to find where the bits
//    end, then vorlix_decode_params, as the tool did before the packet report;
//  - one decode: vorlix_decode_packet with its report, through the tool's
//    own decode_packet, as the tool does now.
//
// Each way then formats the samples as raw little-endian bytes, as batch
// does for its output. 400 packets of 32768 samples (block size 16, 64-block
// interval) of an instrument-like signal; a second set has every packet cut
// short, the damaged path. Rounds alternate the two ways; figures are the
// median over rounds. The verdicts are compared packet by packet: what the
// walk finds damaged must be damaged now too, and a packet sound both ways
// must give the same samples. The walk missed damage where the bits ran out
// in a block's option identifier; the count of those is printed.
//
//   batch_bench [rounds]   (default 11)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "packets.hpp"
#include "sample_files.hpp"
#include "vorlix.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPackets = 400;
constexpr int32_t kSamples = VORLIX_MAX_SAMPLES;

// A slow wave with noise, flat stretches and steps: several options per packet.
std::vector<uint16_t> instrument_signal(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 12);
    std::vector<uint16_t> s(n);
    double level = 30000;
    for (size_t i = 0; i < n; ++i) {
        if (i % 5000 == 0) level = 20000 + static_cast<double>(rng() % 20000);
        double v = level + 2000 * std::sin(static_cast<double>(i) / 40.0);
        if ((i / 700) % 9 != 3) v += noise(rng);  // every ninth stretch is flat
        s[i] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
    }
    return s;
}

struct Verdict {
    bool damaged = false;
    std::vector<uint16_t> samples;
};

// The way before the packet report: walk the blocks to see whether the bits
// ran out inside one, then decode.
struct WalkThenDecode {
    std::vector<vorlix_block_info> walk;
    std::vector<uint16_t> samples;

    bool run(cli::Bytes packet, decode_params p) {
        const int32_t size = static_cast<int32_t>(packet.size());
        const size_t room = static_cast<size_t>(kSamples) + 1;
        if (walk.size() < room) walk.resize(room);
        int32_t nblocks = 0;
        if (vorlix_inspect(packet.data(), size, p, kSamples, walk.data(), static_cast<int32_t>(room), &nblocks,
                           nullptr) != VORLIX_OK)
            return false;
        const size_t walked = std::min(static_cast<size_t>(std::max(nblocks, 0)), room);
        samples.resize(static_cast<size_t>(kSamples));
        vorlix_report r{};
        if (vorlix_decode_params(packet.data(), size, p, samples.data(), kSamples, &r) != VORLIX_OK) return false;
        samples.resize(r.samples);
        for (size_t i = walked >= 2 ? walked - 2 : 0; i < walked; ++i)
            if (walk[i].exhausted && walk[i].samples > 0) return false;
        return r.samples > 0;
    }
};

struct Set {
    const char *name;
    std::vector<std::vector<uint8_t>> packets;
    size_t bytes = 0;
};

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    decode_params p{};
    vorlix_params_from_lci(0x22, &p);

    Set sound{"sound packets", {}, 0}, cut{"packets cut short", {}, 0};
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(static_cast<size_t>(vorlix_encode_bound(kSamples, p)));
    for (int i = 0; i < kPackets; ++i) {
        const std::vector<uint16_t> s = instrument_signal(kSamples, static_cast<uint32_t>(i));
        int32_t size = 0;
        if (vorlix_encode_params(s.data(), kSamples, p, buf.data(), static_cast<int32_t>(buf.size()), &size) !=
            VORLIX_OK) {
            std::fprintf(stderr, "batch_bench: the encoder failed\n");
            return 1;
        }
        sound.packets.emplace_back(buf.begin(), buf.begin() + size);
        const size_t keep = static_cast<size_t>(size) / 10 + rng() % (static_cast<size_t>(size) * 8 / 10);
        cut.packets.emplace_back(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(keep));
        sound.bytes += static_cast<size_t>(size);
        cut.bytes += keep;
    }

    double load[3] = {0, 0, 0};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = -1;
        std::fclose(f);
    }
    std::printf("batch_bench: %d packets of %d samples (block size %d, %d-block interval), one thread, %d rounds "
                "(median); load average %.2f %.2f %.2f\n\n",
                kPackets, kSamples, p.block_size, p.ref_interval, rounds, load[0], load[1], load[2]);
    std::printf("%-18s %9s | %-22s | %-22s | %8s\n", "", "MB in", "walk + decode", "one decode (now)", "speed-up");
    std::printf("%-18s %9s | %10s %11s | %10s %11s | %8s\n", "", "", "s", "MB/s in", "s", "MB/s in", "");

    bool agree = true;
    size_t missed = 0;
    for (Set *set : {&sound, &cut}) {
        WalkThenDecode old_way;
        cli::Decoded d;
        std::string out;
        std::vector<double> t_old, t_new;
        size_t damaged_old = 0, damaged_new = 0;
        for (int r = 0; r < rounds; ++r) {
            damaged_old = damaged_new = 0;
            auto t0 = Clock::now();
            for (const auto &pk : set->packets) {
                out.clear();
                if (old_way.run(pk, p)) cli::append_samples(out, old_way.samples, cli::SampleFormat::RawLE);
                else ++damaged_old;
            }
            t_old.push_back(seconds_since(t0));
            t0 = Clock::now();
            for (const auto &pk : set->packets) {
                out.clear();
                cli::decode_packet(pk, p, 0, d);
                if (d.problem.empty() && !d.more_data) cli::append_samples(out, d.samples, cli::SampleFormat::RawLE);
                else ++damaged_new;
            }
            t_new.push_back(seconds_since(t0));
        }
        // The verdicts, packet by packet.
        for (const auto &pk : set->packets) {
            const bool old_ok = old_way.run(pk, p);
            cli::decode_packet(pk, p, 0, d);
            const bool new_ok = d.problem.empty() && !d.more_data;
            if ((new_ok && !old_ok) || (new_ok && old_way.samples != d.samples)) agree = false;
            if (old_ok && !new_ok) ++missed;
        }
        const double a = median(t_old), b = median(t_new);
        const double mb = static_cast<double>(set->bytes) / 1e6;
        std::printf("%-18s %9.1f | %10.4f %11.1f | %10.4f %11.1f | %7.1fx\n", set->name, mb, a, mb / a, b, mb / b,
                    a / b);
        std::printf("%-18s %9s | %10s %11s | %10s %11s |   (damaged: %zu and %zu)\n", "", "", "", "", "", "",
                    damaged_old, damaged_new);
    }
    std::printf("\nevery packet damaged by the walk is damaged now, and sound ones give the same samples: %s\n"
                "damaged packets the walk took as sound (its bits ran out in an option identifier): %zu\n",
                agree ? "yes" : "NO", missed);
    return agree ? 0 : 1;
}
