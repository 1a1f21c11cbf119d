// Encoding speed of vorlix_format_encode against libaec's aec_buffer_encode
// on the same samples, per sample width, with and without the preprocessor;
// and of the packet encoder (vorlix_encode_params, packets of
// VORLIX_MAX_SAMPLES samples one after the other, segments as long as the
// interval) against libaec on the same 16-bit samples as one stream, at
// block sizes 8, 16 and J.
//
//   encode_bench [rounds] [--samples N] [--block J] [--rsi R]
//
// Every row is printed for each instruction-set variant that this processor
// runs (widest first): the program runs itself once per variant with
// VORLIX_DISABLE_CPU_FEATURES set, and each run pairs our figures with
// libaec's in the same process.
//
// Data per width n (8, 12, 16, 24, 32): signals of N samples (default
// 2^20), stored as the format says (MSB first; 24 bits in 3 bytes):
//  - smooth: a slow sine over the upper half of the range with noise of
//    about n/4 bits, the kind of field a model or an instrument writes;
//  - sound: the ALSA test sounds (when present), scaled to n bits;
//  - noise: uniform n-bit noise (packets only), where every block is
//    coded uncompressed and only the choice is work.
// Each round encodes the whole signal once with each coder, in alternating
// order; a ratio is the median over rounds of libaec's time divided by ours
// in the same round, MB/s the median input bytes per second. Each stream is
// decoded once by the other side's decoder before timing, as a check.
#include <libaec.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "aec_format_peer.hpp"
#include "signals.hpp"
#include "vorlix.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

uint32_t storage_of(int n, uint32_t flags) {
    if (n <= 8) return 1;
    if (n <= 16) return 2;
    if (n <= 24 && (flags & VORLIX_FMT_3BYTE)) return 3;
    return 4;
}

Bytes store(const std::vector<uint32_t> &x, uint32_t st) {
    Bytes b(x.size() * st);
    for (size_t i = 0; i < x.size(); ++i)
        for (uint32_t k = 0; k < st; ++k) b[i * st + k] = static_cast<uint8_t>(x[i] >> (8 * (st - 1 - k)));
    return b;
}

std::vector<uint32_t> smooth(size_t count, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    const double top = std::ldexp(1.0, n) - 1;
    const double noise = std::ldexp(1.0, std::max(1, n / 4));
    std::normal_distribution<double> g(0.0, noise);
    std::vector<uint32_t> x(count);
    for (size_t i = 0; i < count; ++i) {
        const double v = top * (0.5 + 0.2 * std::sin(static_cast<double>(i) * 1e-4)) + g(rng);
        x[i] = static_cast<uint32_t>(std::clamp(v, 0.0, top));
    }
    return x;
}

std::vector<uint32_t> noise(size_t count, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    const uint32_t mask = static_cast<uint32_t>((uint64_t{1} << n) - 1);
    std::vector<uint32_t> x(count);
    for (uint32_t &v : x) v = static_cast<uint32_t>(rng()) & mask;
    return x;
}

// 16-bit PCM of the ALSA test sounds, offset to unsigned; empty without them.
std::vector<uint16_t> alsa_pcm() {
    std::vector<uint16_t> out;
    for (const char *name : {"Front_Center", "Front_Left", "Front_Right", "Rear_Center", "Rear_Left",
                             "Rear_Right", "Side_Left", "Side_Right", "Noise"}) {
        const vconf::Samples x = vconf::read_wav(std::string("/usr/share/sounds/alsa/") + name + ".wav");
        out.insert(out.end(), x.begin(), x.end());
    }
    return out;
}

std::vector<uint32_t> sound(size_t count, int n, const std::vector<uint16_t> &pcm) {
    std::vector<uint32_t> x(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = pcm[i % pcm.size()];
        x[i] = n >= 16 ? v << (n - 16) : v >> (16 - n);
    }
    return x;
}

struct Coded {
    Bytes stream;
    bool ok = false;
};

Coded ours(const Bytes &in, const vorlix_format &f) {
    Coded c;
    c.stream.resize(vorlix_format_encode_bound(in.size(), &f));
    size_t w = 0;
    c.ok = vorlix_format_encode(in.data(), in.size(), &f, c.stream.data(), c.stream.size(), &w) == VORLIX_OK;
    c.stream.resize(w);
    return c;
}

Coded theirs(const Bytes &in, const vorlix_format &f, Bytes &scratch) {
    Coded c;
    aec_stream s = vconf::aec_format_setup(f);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = scratch.data();
    s.avail_out = scratch.size();
    c.ok = aec_buffer_encode(&s) == AEC_OK;
    c.stream.assign(scratch.begin(), scratch.begin() + static_cast<long>(s.total_out));
    return c;
}

bool aec_reads(const Bytes &stream, const Bytes &want, const vorlix_format &f) {
    Bytes out(want.size());
    aec_stream s = vconf::aec_format_setup(f);
    s.next_in = stream.data();
    s.avail_in = stream.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    return aec_buffer_decode(&s) == AEC_OK && out == want;
}

bool we_read(const Bytes &stream, const Bytes &want, const vorlix_format &f) {
    Bytes out(want.size());
    size_t w = 0;
    return vorlix_format_decode(stream.data(), stream.size(), &f, out.data(), out.size(), &w) == VORLIX_OK &&
           out == want;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double seconds(F &&f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Row {
    double ours_mbs, aec_mbs, ratio;
    size_t ours_bytes, aec_bytes;
    bool checked;
};

Row measure(const Bytes &in, const vorlix_format &f, int rounds) {
    Bytes out(vorlix_format_encode_bound(in.size(), &f));
    Bytes scratch(in.size() * 2 + 4096);
    const Coded a = ours(in, f), b = theirs(in, f, scratch);
    Row row{};
    row.ours_bytes = a.stream.size();
    row.aec_bytes = b.stream.size();
    row.checked = a.ok && b.ok && aec_reads(a.stream, in, f) && we_read(b.stream, in, f);
    std::vector<double> to, ta, ratio;
    for (int r = 0; r < rounds; ++r) {
        double t_ours = 0, t_aec = 0;
        auto run_ours = [&] {
            t_ours = seconds([&] {
                size_t w;
                vorlix_format_encode(in.data(), in.size(), &f, out.data(), out.size(), &w);
            });
        };
        auto run_aec = [&] {
            t_aec = seconds([&] {
                aec_stream s = vconf::aec_format_setup(f);
                s.next_in = in.data();
                s.avail_in = in.size();
                s.next_out = scratch.data();
                s.avail_out = scratch.size();
                aec_buffer_encode(&s);
            });
        };
        if (r % 2) {
            run_ours();
            run_aec();
        } else {
            run_aec();
            run_ours();
        }
        to.push_back(static_cast<double>(in.size()) / t_ours / 1e6);
        ta.push_back(static_cast<double>(in.size()) / t_aec / 1e6);
        ratio.push_back(t_aec / t_ours);
    }
    row.ours_mbs = median(to);
    row.aec_mbs = median(ta);
    row.ratio = median(ratio);
    return row;
}

// The packet encoder over the whole signal, packet after packet; each packet
// is decoded once by our decoder before timing, as a check.
Row measure_packets(const std::vector<uint16_t> &x, int J, int rsi, int rounds) {
    const decode_params p{J, 16, rsi, rsi, 0};
    const int32_t bound = vorlix_encode_bound(VORLIX_MAX_SAMPLES, p);
    Bytes out(static_cast<size_t>(bound));
    auto encode_all = [&](bool check, size_t &bytes) {
        bool ok = true;
        bytes = 0;
        for (size_t at = 0; at < x.size(); at += VORLIX_MAX_SAMPLES) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(VORLIX_MAX_SAMPLES, x.size() - at));
            int32_t size = 0;
            ok &= vorlix_encode_params(x.data() + at, n, p, out.data(), bound, &size) == VORLIX_OK;
            bytes += static_cast<size_t>(size);
            if (check) {
                std::vector<uint16_t> back(static_cast<size_t>(n));
                vorlix_report rep{};
                ok &= vorlix_decode_params(out.data(), size, p, back.data(), n, &rep) == VORLIX_OK &&
                      rep.samples == static_cast<uint32_t>(n) &&
                      std::equal(back.begin(), back.end(), x.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        return ok;
    };
    // libaec on the same samples, MSB first.
    const vorlix_format f{16, J, rsi, VORLIX_FMT_MSB | VORLIX_FMT_PREPROCESS};
    Bytes in(x.size() * 2);
    for (size_t i = 0; i < x.size(); ++i) {
        in[2 * i] = static_cast<uint8_t>(x[i] >> 8);
        in[2 * i + 1] = static_cast<uint8_t>(x[i]);
    }
    Bytes scratch(in.size() * 2 + 4096);
    const Coded b = theirs(in, f, scratch);
    Row row{};
    row.checked = encode_all(true, row.ours_bytes) && b.ok && we_read(b.stream, in, f);
    row.aec_bytes = b.stream.size();
    std::vector<double> to, ta, ratio;
    for (int r = 0; r < rounds; ++r) {
        double t_ours = 0, t_aec = 0;
        auto run_ours = [&] {
            size_t bytes;
            t_ours = seconds([&] { encode_all(false, bytes); });
        };
        auto run_aec = [&] {
            t_aec = seconds([&] {
                aec_stream s = vconf::aec_format_setup(f);
                s.next_in = in.data();
                s.avail_in = in.size();
                s.next_out = scratch.data();
                s.avail_out = scratch.size();
                aec_buffer_encode(&s);
            });
        };
        if (r % 2) {
            run_ours();
            run_aec();
        } else {
            run_aec();
            run_ours();
        }
        to.push_back(static_cast<double>(in.size()) / t_ours / 1e6);
        ta.push_back(static_cast<double>(in.size()) / t_aec / 1e6);
        ratio.push_back(t_aec / t_ours);
    }
    row.ours_mbs = median(to);
    row.aec_mbs = median(ta);
    row.ratio = median(ratio);
    return row;
}

// The processor's name and its flags, as the kernel reports them.
struct Processor {
    std::string name = "unknown processor";
    std::string flags;
};

Processor processor() {
    Processor p;
    std::ifstream f("/proc/cpuinfo");
    std::string line, family = "?", model = "?";
    bool named = false, flagged = false, fam = false, mod = false;
    while (std::getline(f, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "model name" && !named) p.name = value, named = true;
        else if (key == "flags" && !flagged) p.flags = " " + value + " ", flagged = true;
        else if (key == "cpu family" && !fam) family = value, fam = true;
        else if (key == "model" && !mod) model = value, mod = true;
    }
    p.name += " (family " + family + ", model " + model + ")";
    return p;
}

// The variants, widest first: the value of VORLIX_DISABLE_CPU_FEATURES that
// leaves each the widest, and the processor flag it needs.
struct Variant {
    const char *name, *disable, *flag;
};
constexpr Variant kVariants[] = {{"avx512", "", "avx512bw"}, {"avx2", "avx512", "avx2"}, {"baseline", "avx2", nullptr}};

void rows(const char *variant, size_t count, int J, int rsi, int rounds) {
    const std::vector<uint16_t> pcm = alsa_pcm();
    for (const char *signal : {"smooth", "sound"}) {
        if (std::strcmp(signal, "sound") == 0 && pcm.empty()) continue;
        for (int n : {8, 12, 16, 24, 32}) {
            for (bool pre : {true, false}) {
                vorlix_format f{n, J, rsi, VORLIX_FMT_MSB | (pre ? VORLIX_FMT_PREPROCESS : 0u) |
                                                   (n == 24 ? VORLIX_FMT_3BYTE : 0u)};
                const std::vector<uint32_t> x =
                    std::strcmp(signal, "smooth") == 0 ? smooth(count, n, 7) : sound(count, n, pcm);
                const Bytes in = store(x, storage_of(n, f.flags));
                const Row row = measure(in, f, rounds);
                std::printf("| %s | %s | %d | %d | %s | %.0f | %.0f | %.2f | %zu | %zu | %s |\n", variant, signal, J, n,
                            pre ? "on" : "off", row.ours_mbs, row.aec_mbs, row.ratio, row.ours_bytes, row.aec_bytes,
                            row.checked ? "yes" : "NO");
                std::fflush(stdout);
            }
        }
    }
    // The packet encoder: 16-bit samples only.
    std::vector<int> blocks = {8, 16};
    if (J != 8 && J != 16) blocks.push_back(J);
    for (const char *signal : {"smooth", "sound", "noise"}) {
        if (std::strcmp(signal, "sound") == 0 && pcm.empty()) continue;
        const std::vector<uint32_t> wide = std::strcmp(signal, "smooth") == 0  ? smooth(count, 16, 7)
                                           : std::strcmp(signal, "sound") == 0 ? sound(count, 16, pcm)
                                                                                : noise(count, 16, 7);
        const std::vector<uint16_t> x(wide.begin(), wide.end());
        for (int b : blocks) {
            const Row row = measure_packets(x, b, rsi, rounds);
            std::printf("| %s | %s (packets) | %d | 16 | on | %.0f | %.0f | %.2f | %zu | %zu | %s |\n", variant, signal,
                        b, row.ours_mbs, row.aec_mbs, row.ratio, row.ours_bytes, row.aec_bytes,
                        row.checked ? "yes" : "NO");
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 11;
    size_t count = size_t{1} << 20;
    int J = 32, rsi = 128;
    const char *variant = nullptr;  // set in the run of one variant
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--samples" && i + 1 < argc) count = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--block" && i + 1 < argc) J = std::atoi(argv[++i]);
        else if (a == "--rsi" && i + 1 < argc) rsi = std::atoi(argv[++i]);
        else if (a == "--variant" && i + 1 < argc) variant = argv[++i];
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    if (variant) {
        rows(variant, count, J, rsi, rounds);
        return 0;
    }
    const Processor cpu = processor();
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("encode_bench on %s: %zu samples per signal, J %d (packets: 8, 16 and J), rsi %d, MSB first "
                "(24 bits in 3 bytes); median of %d paired rounds; load average %.2f %.2f %.2f\n\n",
                cpu.name.c_str(), count, J, rsi, rounds, load[0], load[1], load[2]);
    std::printf("| variant | signal | J | n | preprocess | ours MB/s | libaec MB/s | ratio (libaec time / ours) | ours bytes | libaec bytes | checked |\n");
    std::printf("|---|---|---:|---:|---|---:|---:|---:|---:|---:|---|\n");
    std::fflush(stdout);
    int status = 0;
    for (const Variant &v : kVariants) {
#if defined(__x86_64__)
        if (v.flag && cpu.flags.find(std::string(" ") + v.flag + " ") == std::string::npos) continue;
#else
        if (v.flag) continue;
#endif
        std::vector<std::string> args(argv, argv + argc);
        args.push_back("--variant");
        args.push_back(v.name);
        std::vector<char *> cargs;
        for (std::string &a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Keep what the caller disabled; add what leaves this variant the widest.
            const char *before = std::getenv("VORLIX_DISABLE_CPU_FEATURES");
            std::string off = before && *before ? std::string(before) + "," + v.disable : std::string(v.disable);
            setenv("VORLIX_DISABLE_CPU_FEATURES", off.c_str(), 1);
            execv("/proc/self/exe", cargs.data());
            std::perror("encode_bench");
            _exit(127);
        }
        int st = 0;
        if (pid < 0 || waitpid(pid, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) status = 1;
    }
    getloadavg(load, 3);
    std::printf("\nload average after: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return status;
}
