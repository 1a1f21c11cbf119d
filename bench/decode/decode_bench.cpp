// Decoding speed of uncompress_data and of the quiet API against libaec's
// aec_buffer_decode on the same packets, and of vorlix_format_decode against
// aec_buffer_decode on the same standard streams at every width.
//
//   decode_bench [rounds] [--targets | --main | --widths]
//     --targets: only the table of targets; --main: only the block-size-16
//     packet table; --widths: only the standard-stream tables.
//
// The table of targets comes first: per case, uncompress_data with a fully
// buffered and with a line-buffered standard output (as on a terminal), and
// the quiet API, each as a ratio against libaec, with the target beside it.
// The table of targets and the standard-stream tables have rows for every
// instruction-set variant the processor runs (widest first): the program
// runs itself once per variant with VORLIX_DISABLE_CPU_FEATURES set (a value
// set by the caller keeps that one variant alone). The processor's name
// heads the output, and each row names its variant; the other packet tables
// are of the widest variant.
//
// Packets of 32768 samples come from libaec's encoder (preprocessing on, 16
// bits, MSB first). Data sets: the ALSA test sounds (16-bit PCM offset by
// 32768, concatenated) and an instrument-like series (smooth signals with
// noise and flat stretches). Each round times every method on all packets of
// a set, one after the other; a ratio is the median over rounds of libaec's
// time divided by ours in the same round. uncompress_data prints, so the
// standard output and error point at /dev/null while it is timed.
//
// Standard streams: 2^20 samples per stream from libaec's encoder, n = 8, 12,
// 16, 24, 32 bits, most significant byte first (24 bits in 3 bytes),
// unsigned, with the preprocessor and without, at J 8, 16 and 32 with a
// 128-block interval. Data: the instrument-like series quantised at n bits
// (the same physical signal and noise at every resolution: at 8 bits it is
// nearly noiseless, at 32 bits its noise spans 2^18), and the ALSA test
// sounds scaled to n bits (shifted down, or up into a wider container with
// zero low bits, as 16-bit sound is stored in 24 or 32 bits). Each round
// decodes the stream once with each decoder, the order alternating.
#include <glob.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aec_format_peer.hpp"
#include "aec_peer.hpp"
#include "console.hpp"
#include "core/cpu.hpp"  // the variant in force, to name it
#include "vorlix.h"

// ---- Heap accounting: every malloc/calloc/realloc of the process ----------

namespace heap {
bool counting = false;
size_t calls = 0, bytes = 0;
}  // namespace heap

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t n) {
    if (heap::counting) ++heap::calls, heap::bytes += n;
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m) {
    if (heap::counting) ++heap::calls, heap::bytes += n * m;
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n) {
    if (heap::counting) ++heap::calls, heap::bytes += n;
    return __libc_realloc(p, n);
}
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kPacket = VORLIX_MAX_SAMPLES;

// ---- Processor and variant ----------------------------------------------------

// The processor's model name, family and model (x86), as /proc/cpuinfo gives them.
std::string processor_name() {
    std::string name, family, model;
    if (FILE *f = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            std::string l(line);
            const size_t colon = l.find(':');
            if (colon == std::string::npos) {
                if (!name.empty()) break;  // the first processor is enough
                continue;
            }
            std::string key = l.substr(0, colon), value = l.substr(colon + 1);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
            if (key == "model name" && name.empty()) name = value;
            else if (key == "cpu family" && family.empty()) family = value;
            else if (key == "model" && model.empty()) model = value;
        }
        std::fclose(f);
    }
    if (name.empty()) name = "unknown processor";
    if (!family.empty() && !model.empty()) name += " (family " + family + ", model " + model + ")";
    return name;
}

const char *variant_in_force() { return vorlix::isa_name(vorlix::active_isa()); }

// Runs this program with `args` once per variant the processor runs, widest
// first, each with VORLIX_DISABLE_CPU_FEATURES set so that it is the widest;
// false when a run fails. The child prints its own rows.
bool for_each_variant(const char *self, const std::vector<std::string> &args) {
    bool ok = true;
    for (int v = 2; v >= 0; --v) {
        const vorlix::Isa isa = vorlix::kIsas[v];
        if (!vorlix::runs(isa)) continue;
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("VORLIX_DISABLE_CPU_FEATURES", vorlix::disable_above(isa), 1);
            std::vector<char *> argv{const_cast<char *>(self)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv("/proc/self/exe", argv.data());
            std::perror("decode_bench: execv");
            _exit(127);
        }
        int status = 0;
        ok &= pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// ---- Data -------------------------------------------------------------------

// 16-bit mono or multi-channel PCM of every WAV file, samples offset by 32768.
std::vector<uint16_t> alsa_sounds() {
    std::vector<uint16_t> out;
    glob_t g{};
    if (glob("/usr/share/sounds/alsa/*.wav", 0, nullptr, &g) != 0) return out;
    for (size_t f = 0; f < g.gl_pathc; ++f) {
        FILE *fp = std::fopen(g.gl_pathv[f], "rb");
        if (!fp) continue;
        std::vector<uint8_t> d;
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) d.insert(d.end(), buf, buf + n);
        std::fclose(fp);
        if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) continue;
        uint16_t bits = 0, format = 0;
        for (size_t at = 12; at + 8 <= d.size();) {
            uint32_t len;
            std::memcpy(&len, d.data() + at + 4, 4);
            const uint8_t *body = d.data() + at + 8;
            const size_t avail = std::min<size_t>(len, d.size() - at - 8);
            if (!std::memcmp(d.data() + at, "fmt ", 4) && avail >= 16) {
                std::memcpy(&format, body, 2);
                std::memcpy(&bits, body + 14, 2);
            } else if (!std::memcmp(d.data() + at, "data", 4) && format == 1 && bits == 16) {
                for (size_t i = 0; i + 1 < avail; i += 2) {
                    int16_t s;
                    std::memcpy(&s, body + i, 2);
                    out.push_back(static_cast<uint16_t>(s + 32768));
                }
            }
            at += 8 + static_cast<size_t>(len) + (len & 1u);
        }
    }
    globfree(&g);
    return out;
}

// Slow drifts and oscillations with sensor noise, flat stretches and steps,
// quantised at `bits` bits (the signal and its noise in units of 16 bits,
// scaled).
std::vector<uint32_t> instrument_at(size_t n, uint32_t seed, int bits) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    const double scale = std::ldexp(1.0, bits - 16), top = std::ldexp(1.0, bits) - 1;
    std::vector<uint32_t> s(n);
    double hold = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        double v = 30000 + 9000 * std::sin(t * 0.0011) + 2500 * std::sin(t * 0.013 + 1.0) + 0.02 * t;
        if ((i / 4096) % 3 == 1 && i % 4096 < 1500) {
            s[i] = static_cast<uint32_t>(hold);  // sensor holds its last reading
            continue;
        }
        if ((i / 9000) % 2) v += 1200;  // a step
        v += noise(rng);
        hold = std::fmin(top, std::fmax(0.0, std::round(v * scale)));
        s[i] = static_cast<uint32_t>(hold);
    }
    return s;
}

std::vector<uint16_t> instrument(size_t n, uint32_t seed) {
    const std::vector<uint32_t> x = instrument_at(n, seed, 16);
    return std::vector<uint16_t>(x.begin(), x.end());
}

// ---- Packets ------------------------------------------------------------------

struct Packet {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> samples;
};

Packet encode(const uint16_t *s, size_t n, int J, int rsi) {
    Packet p;
    p.samples.assign(s, s + n);
    p.bytes = vconf::aec_pack(p.samples, static_cast<unsigned>(J), static_cast<unsigned>(rsi));
    if (p.bytes.empty()) {
        std::fprintf(stderr, "libaec cannot encode J %d rsi %d\n", J, rsi);
        std::exit(1);
    }
    return p;
}

// ---- Methods ------------------------------------------------------------------

struct Setup {
    int J, rsi;
    decode_params params;  // 64-block segments, as libaec codes them
    int32_t lci;           // 0 when no LCI word gives this geometry exactly
};

Setup setup_for(int J, int rsi) {
    Setup s{J, rsi, {J, 16, rsi, std::min(rsi, 64), 0}, 0};
    const int jbit = J == 8 ? 0 : J == 16 ? 1 : J == 32 ? 2 : 3;
    if (rsi <= 64) s.lci = (1 << jbit) | (rsi == 32 ? 0x10 : 0x20);
    return s;
}

std::vector<uint8_t> g_dst(2 * kPacket), g_aec_out(2 * kPacket + 64);
std::vector<uint16_t> g_quiet(kPacket);

// Each method checks its result only when asked, outside the timed rounds.
bool run_host(const Setup &s, const Packet &p, bool check) {
    int32_t bytes = 0;
    if (uncompress_data(p.bytes.data(), static_cast<int32_t>(p.bytes.size()), s.lci, g_dst.data(), &bytes) != 0)
        return false;
    return !check || (bytes == static_cast<int32_t>(2 * p.samples.size()) &&
                      !std::memcmp(g_dst.data(), p.samples.data(), 2 * p.samples.size()));
}

bool run_quiet(const Setup &s, const Packet &p, bool check) {
    vorlix_report r;
    const int32_t n = static_cast<int32_t>(p.samples.size());
    if (vorlix_decode_params(p.bytes.data(), static_cast<int32_t>(p.bytes.size()), s.params, g_quiet.data(), n, &r))
        return false;
    return !check || (r.samples == static_cast<uint32_t>(n) && !std::memcmp(g_quiet.data(), p.samples.data(), 2u * n));
}

bool run_aec(const Setup &s, const Packet &p, bool check) {
    aec_stream st = vconf::aec_setup(static_cast<unsigned>(s.J), static_cast<unsigned>(s.rsi));
    st.next_in = p.bytes.data();
    st.avail_in = p.bytes.size();
    st.next_out = g_aec_out.data();
    st.avail_out = 2 * p.samples.size();
    if (aec_buffer_decode(&st) != AEC_OK) return false;
    if (!check) return true;
    for (size_t i = 0; i < p.samples.size(); ++i)
        if (g_aec_out[2 * i] != (p.samples[i] >> 8) || g_aec_out[2 * i + 1] != (p.samples[i] & 0xFF)) return false;
    return st.total_out == 2 * p.samples.size();
}

// Round 0 checks every result and is not timed.
template <class F>
double time_set(F &&f, const Setup &s, const std::vector<Packet> &set, bool &ok, bool check) {
    const auto t0 = Clock::now();
    for (const Packet &p : set) ok &= f(s, p, check);
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Figures {
    double host_ns, host_lb_ns, quiet_ns, aec_ns;  // per sample, medians
    double host_ratio, host_lb_ratio, quiet_ratio;  // libaec time / ours, median of rounds
    bool host_ok, quiet_ok, aec_ok;
};

// The standard output's buffering while uncompress_data is timed: fully
// buffered (as on a file or a pipe) or line-buffered (as on a terminal).
// The program's own mode is put back afterwards.
class StdoutMode {
  public:
    explicit StdoutMode(int mode) {
        std::fflush(stdout);
        std::setvbuf(stdout, nullptr, mode, BUFSIZ);
    }
    ~StdoutMode() {
        std::fflush(stdout);
        std::setvbuf(stdout, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
    }
    StdoutMode(const StdoutMode &) = delete;
    StdoutMode &operator=(const StdoutMode &) = delete;
};

// line_buffered: uncompress_data is also timed with a line-buffered
// standard output, in the same rounds.
Figures measure(const Setup &s, const std::vector<Packet> &set, int rounds, bool line_buffered = false) {
    size_t samples = 0;
    for (const Packet &p : set) samples += p.samples.size();
    std::vector<double> th, thl, tq, ta, rh, rhl, rq;
    Figures f{};
    f.host_ok = s.lci != 0;
    f.quiet_ok = f.aec_ok = true;
    for (int r = 0; r < rounds + 1; ++r) {  // round 0 checks and warms up
        double h = 0, hl = 0;
        if (s.lci) {
            vtest::Silenced quiet_console;
            {
                StdoutMode full(_IOFBF);
                h = time_set(run_host, s, set, f.host_ok, r == 0);
            }
            if (line_buffered) {
                StdoutMode line(_IOLBF);
                hl = time_set(run_host, s, set, f.host_ok, r == 0);
            }
        }
        const double q = time_set(run_quiet, s, set, f.quiet_ok, r == 0);
        const double a = time_set(run_aec, s, set, f.aec_ok, r == 0);
        if (r == 0) continue;
        th.push_back(h / samples);
        thl.push_back(hl / samples);
        tq.push_back(q / samples);
        ta.push_back(a / samples);
        if (s.lci) rh.push_back(a / h);
        if (s.lci && line_buffered) rhl.push_back(a / hl);
        rq.push_back(a / q);
    }
    f.host_ns = median(th);
    f.host_lb_ns = median(thl);
    f.quiet_ns = median(tq);
    f.aec_ns = median(ta);
    f.host_ratio = s.lci ? median(rh) : 0;
    f.host_lb_ratio = rhl.empty() ? 0 : median(rhl);
    f.quiet_ratio = median(rq);
    return f;
}

std::vector<Packet> packets_of(const std::vector<uint16_t> &data, size_t n, int J, int rsi, size_t max_packets) {
    std::vector<Packet> set;
    for (size_t at = 0; at + n <= data.size() && set.size() < max_packets; at += n)
        set.push_back(encode(data.data() + at, n, J, rsi));
    return set;
}

double ratio_of(const std::vector<Packet> &set) {
    size_t in = 0, out = 0;
    for (const Packet &p : set) in += p.bytes.size(), out += 2 * p.samples.size();
    return static_cast<double>(out) / static_cast<double>(in);
}

constexpr const char *kHeader =
    "| data       |  J | RSI | comp | uncompress_data ns/S |  MB/s | ratio | quiet ns/S |  MB/s | ratio | libaec ns/S |  MB/s |\n"
    "|------------|---:|----:|-----:|---------------------:|------:|------:|-----------:|------:|------:|------------:|------:|\n";

void print_row(const char *name, const Setup &s, const std::vector<Packet> &set, const Figures &f) {
    auto mbs = [](double ns) { return 2.0 / ns * 1000.0; };  // output bytes per sample
    char host[64];
    if (s.lci && f.host_ok)
        std::snprintf(host, sizeof host, "%20.3f | %5.0f | %4.2fx", f.host_ns, mbs(f.host_ns), f.host_ratio);
    else
        std::snprintf(host, sizeof host, "%20s | %5s | %5s", s.lci ? "FAIL" : "-", "-", "-");
    std::printf("| %-10s | %2d | %3d | %4.2f | %s | %10.3f | %5.0f | %4.2fx%s | %11.3f | %5.0f |\n", name, s.J, s.rsi,
                ratio_of(set), host, f.quiet_ns, mbs(f.quiet_ns), f.quiet_ratio, f.quiet_ok ? "" : " FAIL", f.aec_ns,
                mbs(f.aec_ns));
}

// ---- The table of targets -------------------------------------------------------

// Uniformly distributed 16-bit samples: every block goes without compression.
std::vector<uint16_t> uniform_noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> u(0, 65535);
    std::vector<uint16_t> s(n);
    for (uint16_t &x : s) x = static_cast<uint16_t>(u(rng));
    return s;
}

// The targets of one case for one variant: ratios against libaec (0: none).
struct Targets {
    double host, host_lb, quiet;
};

struct TargetCase {
    const char *name;  // the case as the targets name it
    const char *data;
    const std::vector<uint16_t> *samples;
    int J;
    size_t packet, packets;  // samples per packet, packets per set
    Targets avx512, avx2;    // the baseline has none
};

void target_header(int rounds) {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("Processor: %s\n\n", processor_name().c_str());
    std::printf("Targets: ratio = median over %d paired rounds of libaec's time / ours on the same packets (RSI 64; "
                "uncompress_data with its console on /dev/null, the standard output fully buffered, and "
                "line-buffered as on a terminal), for each variant. Load average %.2f %.2f %.2f.\n\n",
                rounds, load[0], load[1], load[2]);
    std::printf("| variant  | case                    | data       |  J | uncompress_data |  target | line-buffered | "
                " target | quiet API |  target | libaec ns/S |\n"
                "|----------|-------------------------|------------|---:|----------------:|--------:|--------------:|"
                "--------:|----------:|--------:|------------:|\n");
}

void target_footer() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("\n* below the target. Load average after: %.2f %.2f %.2f\n\n", load[0], load[1], load[2]);
}

// The rows of the variant in force.
bool target_rows(const std::vector<uint16_t> &alsa, const std::vector<uint16_t> &inst, int rounds) {
    const std::vector<uint16_t> noise = uniform_noise(16 * kPacket, 11);
    const bool sound = alsa.size() >= static_cast<size_t>(kPacket);
    std::vector<TargetCase> cases;
    for (int J : {16, 32, 64, 8}) {
        const Targets wide = J == 8 ? Targets{6, 0, 6.5} : Targets{9, 0, 10};
        const Targets avx2 = J == 8 ? Targets{5.5, 0, 6} : Targets{7.5, 0, 8};
        const char *name = J == 16 ? "J 16, real data" : J == 32 ? "J 32" : J == 64 ? "J 64" : "J 8";
        if (sound) cases.push_back({name, "alsa", &alsa, J, kPacket, 16, wide, avx2});
        cases.push_back({J == 16 ? "J 16, instrument-like" : name, "instrument", &inst, J, kPacket, 16, wide, avx2});
    }
    cases.push_back({"uniform noise, J 16", "noise", &noise, 16, kPacket, 16, {3, 0, 3}, {3.8, 0, 4}});
    // uncompress_data on small packets: bounded by the host interface's fixed cost per call (docs/performance.md).
    cases.push_back({"1k-sample packets, J 16", "instrument", &inst, 16, 1024, 128, {4, 3, 6}, {0, 0, 6.5}});
    const vorlix::Isa isa = vorlix::active_isa();
    bool all_ok = true;
    auto cell = [](double ratio, double target, char *buf, size_t n) {
        std::snprintf(buf, n, "%5.2fx%s", ratio, target <= 0 || ratio >= target ? "  " : " *");
    };
    auto goal = [](double target, char *buf, size_t n) {
        if (target > 0)
            std::snprintf(buf, n, ">= %.*fx", target == static_cast<int>(target) ? 0 : 1, target);
        else
            std::snprintf(buf, n, "-");
    };
    for (const TargetCase &c : cases) {
        const Targets t = isa == vorlix::Isa::Avx512 ? c.avx512 : isa == vorlix::Isa::Avx2 ? c.avx2 : Targets{};
        const Setup s = setup_for(c.J, 64);
        const std::vector<Packet> packets = packets_of(*c.samples, c.packet, c.J, 64, c.packets);
        const Figures f = measure(s, packets, rounds, true);
        char host[32], host_lb[32], quiet[32], host_goal[16], lb_goal[16], quiet_goal[16];
        cell(f.host_ratio, t.host, host, sizeof host);
        cell(f.host_lb_ratio, t.host_lb, host_lb, sizeof host_lb);
        cell(f.quiet_ratio, t.quiet, quiet, sizeof quiet);
        goal(t.host, host_goal, sizeof host_goal);
        goal(t.host_lb, lb_goal, sizeof lb_goal);
        goal(t.quiet, quiet_goal, sizeof quiet_goal);
        std::printf("| %-8s | %-23s | %-10s | %2d | %15s | %7s | %13s | %7s | %9s | %7s | %11.3f |%s\n",
                    variant_in_force(), c.name, c.data, c.J, host, host_goal, host_lb, lb_goal, quiet, quiet_goal,
                    f.aec_ns, f.host_ok && f.quiet_ok && f.aec_ok ? "" : " FAIL");
        std::fflush(stdout);
        all_ok &= f.host_ok && f.quiet_ok && f.aec_ok;
    }
    return all_ok;
}

// ---- Standard streams at every width ------------------------------------------

// Bytes per sample of the tables' formats (24 bits in 3 bytes).
uint32_t unit_of(int n) { return n <= 8 ? 1 : n <= 16 ? 2 : n <= 24 ? 3 : 4; }

struct WidthCase {
    vorlix_format format;
    std::vector<uint8_t> samples, stream;  // samples as the format stores them; libaec's stream
};

std::vector<uint8_t> store_msb(const std::vector<uint32_t> &x, uint32_t unit) {
    std::vector<uint8_t> b(x.size() * unit);
    for (size_t i = 0; i < x.size(); ++i)
        for (uint32_t k = 0; k < unit; ++k) b[i * unit + k] = static_cast<uint8_t>(x[i] >> (8 * (unit - 1 - k)));
    return b;
}

WidthCase width_case(const std::vector<uint32_t> &x, int n, int J, bool pre) {
    WidthCase c;
    c.format = {n, J, 128, VORLIX_FMT_MSB | (n == 24 ? VORLIX_FMT_3BYTE : 0u) | (pre ? VORLIX_FMT_PREPROCESS : 0u)};
    c.samples = store_msb(x, unit_of(n));
    c.stream.resize(c.samples.size() * 2 + 4096);
    aec_stream s = vconf::aec_format_setup(c.format);
    s.next_in = c.samples.data();
    s.avail_in = c.samples.size();
    s.next_out = c.stream.data();
    s.avail_out = c.stream.size();
    if (aec_buffer_encode(&s) != AEC_OK) {
        std::fprintf(stderr, "libaec cannot encode n %d J %d\n", n, J);
        std::exit(1);
    }
    c.stream.resize(s.total_out);
    return c;
}

struct WidthFigures {
    double ours_ns, aec_ns, ratio;  // per sample, medians; libaec time / ours, median of rounds
    bool ok;
};

WidthFigures measure_width(const WidthCase &c, int rounds) {
    std::vector<uint8_t> ours(c.samples.size()), theirs(c.samples.size());
    auto run_ours = [&] {
        size_t w = 0;
        return vorlix_format_decode(c.stream.data(), c.stream.size(), &c.format, ours.data(), ours.size(), &w) ==
                   VORLIX_OK &&
               w == ours.size();
    };
    auto run_aec = [&] {
        aec_stream s = vconf::aec_format_setup(c.format);
        s.next_in = c.stream.data();
        s.avail_in = c.stream.size();
        s.next_out = theirs.data();
        s.avail_out = theirs.size();
        return aec_buffer_decode(&s) == AEC_OK && s.total_out == theirs.size();
    };
    WidthFigures f{};
    f.ok = run_ours() && run_aec() && ours == c.samples && theirs == c.samples;  // checked, and warmed up
    const double count = static_cast<double>(c.samples.size() / unit_of(c.format.bits_per_sample));
    std::vector<double> to, ta, ratio;
    for (int r = 0; r < rounds; ++r) {
        double t_ours = 0, t_aec = 0;
        auto time = [](auto &&fn) {
            const auto t0 = Clock::now();
            fn();
            return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        };
        if (r % 2) {
            t_ours = time(run_ours);
            t_aec = time(run_aec);
        } else {
            t_aec = time(run_aec);
            t_ours = time(run_ours);
        }
        to.push_back(t_ours / count);
        ta.push_back(t_aec / count);
        ratio.push_back(t_aec / t_ours);
    }
    f.ours_ns = median(to);
    f.aec_ns = median(ta);
    f.ratio = median(ratio);
    return f;
}

// 16-bit sound to n bits: shifted down, or up into a wider container.
std::vector<uint32_t> sound_at(const std::vector<uint16_t> &pcm, size_t count, int n) {
    std::vector<uint32_t> x(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = pcm[i % pcm.size()];
        x[i] = n >= 16 ? v << (n - 16) : v >> (16 - n);
    }
    return x;
}

bool width_tables(const std::vector<uint16_t> &alsa, int rounds) {
    constexpr size_t kCount = size_t{1} << 20;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const vorlix::Isa isa = vorlix::active_isa();
    std::printf("\nStandard streams, every width, variant %s: vorlix_format_decode against aec_buffer_decode on "
                "libaec's streams of %zu samples (MSB first, 24 bits in 3 bytes, RSI 128); ns per sample, median of "
                "%d paired rounds; ratio = libaec's time / ours (* below the target: avx512 3x, avx2 4x at J 16). "
                "Load average %.2f %.2f %.2f.\n",
                variant_in_force(), kCount, rounds, load[0], load[1], load[2]);
    bool all_ok = true;
    for (int J : {16, 8, 32}) {
        const double target = isa == vorlix::Isa::Avx512 ? 3 : isa == vorlix::Isa::Avx2 && J == 16 ? 4 : 0;
        std::printf("\nJ %d, variant %s:\n\n", J, variant_in_force());
        std::printf("| variant  | data       |  n | preprocess |  comp | vorlix ns/S |  MB/s | libaec ns/S |  MB/s | "
                    "ratio |\n"
                    "|----------|------------|---:|------------|------:|------------:|------:|------------:|------:|"
                    "------:|\n");
        for (const char *data : {"instrument", "alsa"}) {
            if (!std::strcmp(data, "alsa") && alsa.empty()) continue;
            for (int n : {8, 12, 16, 24, 32}) {
                const std::vector<uint32_t> x =
                    !std::strcmp(data, "alsa") ? sound_at(alsa, kCount, n) : instrument_at(kCount, 7, n);
                for (bool pre : {true, false}) {
                    const WidthCase c = width_case(x, n, J, pre);
                    const WidthFigures f = measure_width(c, rounds);
                    const double bytes = static_cast<double>(c.samples.size()) / static_cast<double>(kCount);
                    std::printf("| %-8s | %-10s | %2d | %-10s | %5.2f | %11.3f | %5.0f | %11.3f | %5.0f | %4.2fx%s%s |\n",
                                variant_in_force(), data, n, pre ? "on" : "off",
                                static_cast<double>(c.samples.size()) / static_cast<double>(c.stream.size()),
                                f.ours_ns, bytes / f.ours_ns * 1000.0, f.aec_ns, bytes / f.aec_ns * 1000.0, f.ratio,
                                target > 0 && f.ratio < target ? " *" : "", f.ok ? "" : " FAIL");
                    std::fflush(stdout);
                    all_ok &= f.ok;
                }
            }
        }
    }
    getloadavg(load, 3);
    std::printf("\nLoad average after: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return all_ok;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const bool main_only = argc > 2 && !std::strcmp(argv[2], "--main");
    const bool widths_only = argc > 2 && !std::strcmp(argv[2], "--widths");
    const bool targets_only = argc > 2 && !std::strcmp(argv[2], "--targets");
    // A run for one variant, started by for_each_variant: its rows alone.
    const bool target_child = argc > 2 && !std::strcmp(argv[2], "--target-rows");
    const bool width_child = argc > 2 && !std::strcmp(argv[2], "--width-rows");
    // A variant the caller chose is measured alone, in this process.
    const bool chosen = std::getenv("VORLIX_DISABLE_CPU_FEATURES") != nullptr;
    const std::string r = std::to_string(rounds);
    std::vector<uint16_t> alsa = alsa_sounds();
    auto widths = [&] {
        if (chosen || width_child) return width_tables(alsa, rounds);
        return for_each_variant(argv[0], {r, "--width-rows"});
    };
    if (width_child) return widths() ? 0 : 1;
    if (widths_only) {
        std::printf("Processor: %s\n", processor_name().c_str());
        return widths() ? 0 : 1;
    }
    const std::vector<uint16_t> inst = instrument(16 * kPacket, 7);
    if (target_child) return target_rows(alsa, inst, rounds) ? 0 : 1;
    if (!main_only) {
        target_header(rounds);
        const bool ok = chosen ? target_rows(alsa, inst, rounds) : for_each_variant(argv[0], {r, "--target-rows"});
        target_footer();
        if (targets_only) return ok ? 0 : 1;
    } else {
        std::printf("Processor: %s\n\n", processor_name().c_str());
    }
    struct Set {
        const char *name;
        const std::vector<uint16_t> *data;
    };
    std::vector<Set> sets;
    if (alsa.size() >= static_cast<size_t>(kPacket))
        sets.push_back({"alsa", &alsa});
    else
        std::printf("note: no 16-bit WAV files in /usr/share/sounds/alsa (Debian's alsa-utils); "
                    "the recording is left out\n");
    sets.push_back({"instrument", &inst});

    std::printf("Decoding 32768-sample packets (16 per set), variant %s: ns per sample, MB/s of output, and the\n"
                "median over %d paired rounds of libaec's time / ours. comp = original size / packed size.\n\n",
                variant_in_force(), rounds);
    std::fputs(kHeader, stdout);
    bool all_ok = true;
    for (const Set &set : sets) {
        const Setup main_setup = setup_for(16, 64);
        const std::vector<Packet> packets = packets_of(*set.data, kPacket, 16, 64, 16);
        const Figures f = measure(main_setup, packets, rounds * 2);
        print_row(set.name, main_setup, packets, f);
        all_ok &= f.quiet_ok && f.host_ok && f.aec_ok;
    }
    if (main_only) return all_ok ? 0 : 1;
    std::printf("\nEvery block size and interval (8 packets per set):\n\n");
    std::fputs(kHeader, stdout);
    for (const Set &set : sets)
        for (int J : {8, 16, 32, 64})
            for (int rsi : {32, 64, 128}) {
                const Setup s = setup_for(J, rsi);
                const std::vector<Packet> packets = packets_of(*set.data, kPacket, J, rsi, 8);
                const Figures f = measure(s, packets, rounds);
                print_row(set.name, s, packets, f);
                all_ok &= f.quiet_ok && (f.host_ok || !s.lci) && f.aec_ok;
            }
    std::printf("\nRSI 128: decoded with vorlix_decode_params and 64-block segments, as libaec codes them; "
                "no LCI word selects that, so uncompress_data is not run.\n");

    // Linearity in the packet size (instrument data, J 16, RSI 64).
    std::printf("\nns per sample by packet size (instrument, J 16, RSI 64):\n\n");
    std::printf("| samples | uncompress_data | quiet API | libaec |\n|---------|-----------------|-----------|--------|\n");
    for (size_t n = 1024; n <= static_cast<size_t>(kPacket); n *= 2) {
        const std::vector<Packet> packets = packets_of(inst, n, 16, 64, std::max<size_t>(16, 16 * kPacket / n / 4));
        const Figures f = measure(setup_for(16, 64), packets, rounds);
        std::printf("| %7zu | %15.3f | %9.3f | %6.3f |\n", n, f.host_ns, f.quiet_ns, f.aec_ns);
        all_ok &= f.quiet_ok && f.host_ok && f.aec_ok;
    }

    // Heap per uncompress_data call.
    {
        const std::vector<Packet> packets = packets_of(inst, kPacket, 16, 64, 1);
        const Setup s = setup_for(16, 64);
        size_t calls, bytes;
        {
            vtest::Silenced quiet_console;
            run_host(s, packets[0], false);  // the first call may set up stdio buffers
            heap::calls = heap::bytes = 0;
            heap::counting = true;
            run_host(s, packets[0], false);
            heap::counting = false;
            calls = heap::calls;
            bytes = heap::bytes;
        }
        heap::calls = heap::bytes = 0;
        heap::counting = true;
        run_quiet(s, packets[0], false);
        heap::counting = false;
        std::printf("\nheap per uncompress_data call: %zu allocations, %zu bytes "
                    "(its three working buffers: 2 x 65536 + 1026 bytes)\n",
                    calls, bytes);
        std::printf("heap per vorlix_decode_params call: %zu allocations, %zu bytes\n", heap::calls, heap::bytes);
    }
    all_ok &= widths();
    if (!all_ok) {
        std::printf("\nSOME DECODES DID NOT GIVE THE ORIGINAL SAMPLES (marked FAIL)\n");
        return 1;
    }
    return 0;
}
