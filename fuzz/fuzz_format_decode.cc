// vorlix_format_decode on arbitrary bytes, and on real streams with bits
// flipped or cut: a defined status, no access outside the stream or the
// output (heap blocks of exactly their size), and the same status, count and
// samples as the plain model decoder; so too the fast decoder under every
// instruction-set variant that the processor runs. A stream only cut gives
// the samples coded, whatever its status. Signed samples without
// the preprocessor are also coded from their units, sign extensions past n
// bits included, by a writer of their own (unit_streams.hpp): such a stream
// decodes to the samples, through the fast decoder and the model alike.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format_input.hpp"
#include "format/model.hpp"
#include "format/rules.hpp"
#include "format/stream.hpp"
#include "fuzz_input.hpp"
#include "unit_streams.hpp"
#include "vorlix.h"

namespace {

// The samples coded from their units at the k of each block that ks names
// (cycled), decoded by the library and by the model: both give them back.
void check_unit_coded(const std::vector<uint8_t> &samples, const vorlix_format &f, const vorlix::fmt::Rules &r,
                      uint32_t ks) {
    const size_t count = samples.size() / r.storage;
    if (count == 0) return;
    std::vector<int64_t> x(count);
    for (size_t i = 0; i < count; ++i) x[i] = vorlix::fmt::load_sample(&samples[i * r.storage], r);
    const std::vector<uint8_t> stream = vtest::unit_coded_stream(
        x, r.n, r.J, 8 * r.storage, [&](size_t b) { return (ks >> (5 * (b % 6))) & 31u; });
    uint8_t *src = fuzz::exact_copy(stream);
    std::vector<uint8_t> out(samples.size() + 1), model(samples.size() + 1);
    size_t written = 0;
    const int32_t status = vorlix_format_decode(src, stream.size(), &f, out.data(), samples.size(), &written);
    FUZZ_CHECK(status == VORLIX_OK && written == samples.size(), status, static_cast<long>(written));
    FUZZ_CHECK(std::memcmp(out.data(), samples.data(), samples.size()) == 0);
    const vorlix::fmt::ModelResult m = vorlix::fmt::model_decode(src, stream.size(), r, model.data(), count);
    FUZZ_CHECK(m.status == VORLIX_OK && m.samples == count, m.status, static_cast<long>(m.samples));
    FUZZ_CHECK(std::memcmp(model.data(), samples.data(), samples.size()) == 0);
    std::free(src);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const vorlix_format f = fuzz::take_format(in);
    const bool usable = fuzz::format_usable(f);
    const uint32_t st = usable ? fuzz::storage_bytes(f) : 1;
    const size_t count = static_cast<size_t>(in.range(0, 40000));
    const bool from_encoder = in.flag();
    const uint32_t flips = static_cast<uint32_t>(in.range(0, 8));
    const uint32_t cut = in.take<uint32_t>();
    std::vector<uint8_t> stream;
    std::vector<uint8_t> coded;  // the samples of a stream that was only cut
    if (from_encoder && usable) {
        // Samples from the input, masked into range, through the encoder.
        std::vector<uint32_t> pos;
        for (uint32_t i = 0; i < flips; ++i) pos.push_back(in.take<uint32_t>());
        std::vector<uint8_t> samples = in.rest();
        samples.resize(samples.size() / st * st);
        vorlix::fmt::Rules r{};
        vorlix::fmt::make_rules(f, r);
        for (size_t at = 0; at < samples.size(); at += st) {
            const int64_t v = vorlix::fmt::load_sample(&samples[at], r);
            const int64_t folded = r.xmin + static_cast<int64_t>(static_cast<uint64_t>(v - r.xmin) & r.mask);
            vorlix::fmt::store_sample(&samples[at], folded, r);
        }
        // The writer codes the full set of options, without padding.
        if (r.wide && !r.pad_rsi && r.id_len == vtest::full_id_bits(r.n)) check_unit_coded(samples, f, r, cut);
        stream.resize(vorlix_format_encode_bound(samples.size(), &f));
        size_t w = 0;
        FUZZ_CHECK(vorlix_format_encode(samples.data(), samples.size(), &f, stream.data(), stream.size(), &w) ==
                   VORLIX_OK);
        stream.resize(w);
        for (uint32_t p : pos)
            if (!stream.empty()) stream[(p >> 3) % stream.size()] ^= static_cast<uint8_t>(1u << (p & 7));
        if (cut & 1) stream.resize(stream.size() - (cut >> 1) % (stream.size() + 1));
        if (flips == 0) coded = samples;
    } else {
        stream = in.rest();
    }
    uint8_t *src = fuzz::exact_copy(stream);
    const size_t out_size = count * st;
    uint8_t *out = static_cast<uint8_t *>(std::malloc(out_size ? out_size : 1));
    size_t written = 1;
    const int32_t status = vorlix_format_decode(stream.empty() ? nullptr : src, stream.size(), &f,
                                                out_size ? out : nullptr, out_size, &written);
    if (!usable) {
        FUZZ_CHECK(status == VORLIX_ERR_PARAMS && written == 0, status);
    } else {
        FUZZ_CHECK(status == VORLIX_OK || status == VORLIX_ERR_TRUNCATED || status == VORLIX_ERR_DATA, status);
        FUZZ_CHECK(written <= out_size && written % st == 0, static_cast<long>(written));
        FUZZ_CHECK(status != VORLIX_OK || written == out_size, static_cast<long>(written));
        // The model decoder reads the same.
        vorlix::fmt::Rules r{};
        vorlix::fmt::make_rules(f, r);
        uint8_t *model = static_cast<uint8_t *>(std::malloc(out_size ? out_size : 1));
        const vorlix::fmt::ModelResult m = vorlix::fmt::model_decode(src, stream.size(), r, model, count);
        FUZZ_CHECK(m.status == status, m.status, status);
        FUZZ_CHECK(m.samples * st == written, static_cast<long>(m.samples), static_cast<long>(written));
        FUZZ_CHECK(std::memcmp(model, out, written) == 0);
        for (vorlix::Isa v : vorlix::kIsas) {
            if (!vorlix::runs(v)) continue;
            vorlix::fmt::StreamState state;
            size_t samples = 0;
            const int32_t s = vorlix::fmt::decode_samples(src, stream.size(), r, state, out, count, samples, v);
            FUZZ_CHECK(s == m.status, s, m.status);
            FUZZ_CHECK(samples == m.samples, static_cast<long>(samples), static_cast<long>(m.samples));
            FUZZ_CHECK(std::memcmp(model, out, samples * st) == 0);
        }
        std::free(model);
        // Cut short only: every sample given is the one coded, those of a
        // last block cut short too (past the samples coded, the encoder's
        // fill of the last block decodes as samples).
        if (from_encoder && flips == 0) {
            const size_t n = std::min(written, coded.size());
            FUZZ_CHECK(n == 0 || std::memcmp(out, coded.data(), n) == 0, static_cast<long>(n));
        }
    }
    std::free(out);
    std::free(src);
    return 0;
}
