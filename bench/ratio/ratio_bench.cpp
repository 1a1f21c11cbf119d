// Prints, per data set and parameter set, the bytes of our encoder and of
// libaec's on the same 32768-sample packets, the difference in percent
// (negative: ours is smaller), and the encoding time of both in this run
// (best of seven per packet).
//
//   ratio_bench [wav files...]   (default: the alsa-utils sounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "aec_peer.hpp"
#include "signals.hpp"
#include "vorlix.h"

namespace {

using namespace vconf;

// One named row group of the table. The packets must not be empty, since main divides by their
// number and by libaec's total bytes.
struct DataSet {
    std::string name;
    std::vector<Samples> packets;
};

// Cuts x into consecutive packets, copying the samples. A tail shorter than a packet becomes a
// short last one, and an empty x gives no packets; the recording is trimmed beforehand so that it
// has no such tail.
std::vector<Samples> split(const Samples &x) {
    std::vector<Samples> out;
    for (size_t at = 0; at < x.size(); at += VORLIX_MAX_SAMPLES)
        out.emplace_back(x.begin() + static_cast<long>(at),
                         x.begin() + static_cast<long>(std::min(x.size(), at + VORLIX_MAX_SAMPLES)));
    return out;
}

// Files named on the command line replace the default sounds rather than adding to them.
std::vector<DataSet> data_sets(int argc, char **argv) {
    std::vector<std::string> wavs;
    for (int i = 1; i < argc; ++i) wavs.push_back(argv[i]);
    if (wavs.empty())
        for (const char *n : {"Front_Center", "Front_Left", "Front_Right", "Rear_Center", "Rear_Left",
                              "Rear_Right", "Side_Left", "Side_Right", "Noise"})
            wavs.push_back(std::string("/usr/share/sounds/alsa/") + n + ".wav");
    // The files are joined end to end, so a packet may span two of them. With 100000 samples in
    // all, the trim below keeps 3 packets (98304 samples) and drops the last 1696.
    Samples rec;
    for (const std::string &w : wavs) {
        const Samples x = read_wav(w);
        rec.insert(rec.end(), x.begin(), x.end());
    }
    // Whole packets only, so that both encoders code the same samples.
    rec.resize(rec.size() / VORLIX_MAX_SAMPLES * VORLIX_MAX_SAMPLES);
    std::vector<DataSet> sets;
    // Fewer samples than one packet are trimmed to nothing; the set is then left out, as its byte
    // totals would be zero and diff would divide by zero.
    if (!rec.empty()) sets.push_back({"recording", split(rec)});
    const size_t n = 8 * VORLIX_MAX_SAMPLES;
    sets.push_back({"instrument", split(instrument(n, 1))});
    sets.push_back({"patchwork", split(patchwork(n, 2))});
    sets.push_back({"ramp", split(ramp(n, 1000, 3))});
    for (int amp : {1, 4, 64, 1024, 16384}) sets.push_back({"noise+-" + std::to_string(amp), split(walk(n, amp, 3))});
    sets.push_back({"white", split(white(n, 4))});
    return sets;
}

template <class F>
double seconds(F &&f) {
    // A steady clock never steps back, so an adjustment of the system time cannot distort an
    // interval.
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<DataSet> sets = data_sets(argc, argv);
    std::printf("%-12s %3s %4s %4s %12s %12s %8s %10s %10s %7s\n", "data", "J", "rsi", "seg", "ours(B)",
                "libaec(B)", "diff%", "ours(us)", "libaec(us)", "speed");
    // Starts below every real difference, so that the first row replaces it even when ours is
    // smaller throughout.
    double worst = -1e9;
    // Room for a packet's raw 16-bit samples plus 4096 bytes, for data that coding does not
    // shrink. Every run overwrites it; only the size is kept.
    std::vector<uint8_t> out(2 * VORLIX_MAX_SAMPLES + 4096);
    for (const DataSet &set : sets) {
        for (int rsi : {32, 64, 128}) {
            for (int J : {8, 16, 32, 64}) {
                // At 128 both sides use 64-block segments, libaec's fixed size.
                const decode_params p{J, 16, rsi, rsi > 64 ? 64 : rsi, 0};
                uint64_t ours = 0, theirs = 0;
                double t_ours = 0, t_theirs = 0;
                for (const Samples &x : set.packets) {
                    // Both live outside the timing loop, so the sizes of the last run are still
                    // there to be added up after it.
                    int32_t size = 0;
                    std::vector<uint8_t> peer;
                    // The best of a few runs, which shrugs off other load.
                    double best_ours = 1e9, best_theirs = 1e9;
                    for (int r = 0; r < 7; ++r) {
                        best_ours = std::min(best_ours, seconds([&] {
                            vorlix_encode_params(x.data(), static_cast<int32_t>(x.size()), p, out.data(),
                                                 static_cast<int32_t>(out.size()), &size);
                        }));
                        best_theirs = std::min(best_theirs, seconds([&] {
                            peer = aec_pack(x, static_cast<unsigned>(J), static_cast<unsigned>(rsi));
                        }));
                    }
                    // Sums each packet's own minimum, so the fastest runs of different packets
                    // need not come from the same pass.
                    t_ours += best_ours;
                    t_theirs += best_theirs;
                    ours += static_cast<uint64_t>(size);
                    theirs += peer.size();
                }
                // Taken from the totals over all packets, not averaged per packet: 995 bytes
                // against 1000 gives -0.5.
                const double diff = 100.0 * (static_cast<double>(ours) - static_cast<double>(theirs)) /
                                    static_cast<double>(theirs);
                if (diff > worst) worst = diff;
                // Turns summed seconds into microseconds per packet: for 8 packets it is 125000,
                // so 0.004 s prints as 500.0.
                const double per = 1e6 / static_cast<double>(set.packets.size());
                std::printf("%-12s %3d %4d %4d %12llu %12llu %+8.3f %10.1f %10.1f %6.2fx\n", set.name.c_str(), J,
                            rsi, p.segment_size, static_cast<unsigned long long>(ours),
                            static_cast<unsigned long long>(theirs), diff, t_ours * per, t_theirs * per,
                            t_theirs / t_ours);
            }
        }
    }
    // The target is only printed for the reader; the exit status is 0 whether or not it is met.
    std::printf("\nworst difference: %+.3f %% (target: +0.5 %% or less); times are per 32768-sample packet,\n"
                "speed is libaec's time over ours (libaec's includes its buffer set-up)\n",
                worst);
    return 0;
}
