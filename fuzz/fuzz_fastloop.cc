// The fast packet loop against the careful loop alone, on arbitrary packets,
// records and capacities: the same residuals, reference samples, counts,
// cursor, end and exhaustion count. Every variant of the fast loop that the
// processor runs is checked, not only the one that decodes pick.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "loop_state.hpp"
#include "model.hpp"
#include "packet/packet_loop.hpp"
#include "vorlix.h"

namespace {
const int32_t kBlockSizes[] = {8, 16, 32, 64, 8, 16, 1, 2, 3, 7, 63};
const int32_t kResolutions[] = {16, 16, 16, 1, 8, 12, 15, 0, 17, 31, 32, -1};
const int32_t kIntervals[] = {32, 64, 128, 32, 1, 2, 3, 31, (1 << 26) + 1};

struct Counting {
    static constexpr bool wants_blocks = false;
    uint32_t events = 0;
    void exhausted(int32_t, uint32_t) { ++events; }
    void block(const vorlix_block_info &) {}
};

struct Run {
    std::vector<uint16_t> mapped, refs;
    vorlix::LoopState r;
    uint32_t events = 0;
};

void expect_same(const Run &fast, const Run &careful) {
    const std::string d = vtest::loop_difference(fast.r, careful.r);
    if (!d.empty()) fuzz::fail(d.c_str());
    FUZZ_CHECK(fast.events == careful.events, fast.events, careful.events);
    FUZZ_CHECK(fast.mapped == careful.mapped);
    FUZZ_CHECK(fast.refs == careful.refs);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const decode_params p = in.record(kBlockSizes, kResolutions, kIntervals);
    const int32_t capacity = static_cast<int32_t>(in.range(0, 65536));
    const std::vector<uint8_t> bytes = in.rest();
    if (!vorlix::params_usable(p)) return 0;
    uint8_t *packet = fuzz::exact_copy(bytes);
    const int32_t n = static_cast<int32_t>(bytes.size());
    const size_t n_refs = vtest::refs_room(capacity, p);

    // The careful loop alone, then the fast loop as decodes pick it, then
    // each variant of it.
    constexpr int kVariants = static_cast<int>(std::size(vorlix::kIsas));
    Run runs[2 + kVariants];
    for (int v = 0; v < 2 + kVariants; ++v) {
        Run &run = runs[v];
        run.mapped.assign(static_cast<size_t>(capacity), 0);
        run.refs.assign(n_refs, 0);
        run.mapped.shrink_to_fit();
        run.refs.shrink_to_fit();
        Counting sink;
        uint16_t *m = run.mapped.data(), *r = run.refs.data();
        if (v == 0) {
            run.r = vorlix::decode_packet_careful(packet, n, capacity, m, r, p, sink);
        } else if (v == 1) {
            run.r = vorlix::decode_packet(packet, n, capacity, m, r, p, sink);
        } else if (vorlix::runs(vorlix::kIsas[v - 2])) {
            run.r = vorlix::decode_packet(packet, n, capacity, m, r, p, sink, vorlix::kIsas[v - 2]);
        } else {
            continue;  // a variant this processor does not run
        }
        run.events = sink.events;
        if (v > 0) expect_same(run, runs[0]);
    }
    std::free(packet);
    return 0;
}
