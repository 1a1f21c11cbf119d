// The packet encoder: 16-bit samples to one packet that the packet decoder
// reads back to the same samples, on the encoder that standard streams use
// (core/encoder.hpp) with the packet dialect's policy. Quiet: it never
// prints and never allocates.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/encoder.hpp"
#include "packet/block_readers.hpp"
#include "packet/lci.hpp"
#include "packet/rules.hpp"
#include "vorlix.h"

// The architecture's variants.
#if defined(VORLIX_X86)
#include "x86/variants.hpp"
#elif defined(VORLIX_ARM)
#include "arm/variants.hpp"
#else
#include "core/variants.hpp"
#endif

namespace {

using namespace vorlix::enc;

// What the packet dialect adds: segments of any size counted from the
// packet's start (so runs may be long), the final-run rule and the lone zero
// block. The samples are the caller's uint16_t, always predicted, a
// reference sample opening every interval.
class PacketPolicy {
  public:
    static constexpr uint32_t kStorage = sizeof(uint16_t);
    static constexpr bool kPreprocess = true;
    static constexpr bool kSigned = false;
    static constexpr bool kLoneZeroBlock = true;
    static constexpr bool kLongRuns = true;

    // p is usable (encode_params_usable).
    explicit PacketPolicy(decode_params p)
        : coder_(make_coder(static_cast<uint32_t>(p.resolution), static_cast<uint32_t>(p.block_size),
                            vorlix::kIdBits)),
          interval_(static_cast<uint32_t>(p.ref_interval)),
          segment_(static_cast<uint32_t>(p.segment_size)) {}

    const Coder &coder() const { return coder_; }
    uint32_t rsi() const { return interval_; }
    uint32_t half() const { return 0; }
    bool pad() const { return false; }

    template <uint32_t W>
    VORLIX_HOT_INLINE typename Vec<W>::u32 load(const uint8_t *src) const {
        typedef uint16_t h __attribute__((vector_size(2 * W)));
        h v;
        std::memcpy(&v, src, sizeof v);
        return __builtin_convertvector(v, typename Vec<W>::u32);
    }

    // Runs end at every interval and segment boundary. 64-block segments
    // inside longer intervals are the standard's reading, for packets that
    // other decoders read with the count known: there data that ends in
    // zero blocks ends with the rest-of-segment code, as the standard
    // allows. Elsewhere (every LCI geometry) a packet decodes to exactly its
    // padded count, so a final run keeps its explicit length.
    bool run_closes(uint32_t, uint64_t block, bool last) const {
        const uint64_t end = block + 1;
        return end % interval_ == 0 || end % segment_ == 0 || (last && segment_ == 64 && interval_ > 64);
    }

  private:
    Coder coder_;
    uint32_t interval_, segment_;
};
static_assert(EncodePolicy<PacketPolicy>);
// The packet readers keep the low 16 bits of a second-extension code
// (read_second): the option choice never takes a longer one.
static_assert(max_chosen_pair_code(vorlix::kIdBits, vorlix::kMaxBlockSize, vorlix::kMaxSampleBits) <=
              std::numeric_limits<uint16_t>::max());

// The walk with one sink, built once per variant (core/variants.hpp).
template <class S>
struct EncodePacket {
    // Vector bodies for x86's variants; elsewhere the portable one alone.
    static constexpr vorlix::Isa kWidest = vorlix::Isa::Avx512;
    template <vorlix::Isa V>
    [[gnu::always_inline]] static Outcome run(const PacketPolicy &pol, const uint8_t *in, size_t count, S &sink) {
        BitStream w;
        return encode_walk<V>(pol, in, count, sink, w, nullptr);
    }
};

Outcome encode_packet(const PacketPolicy &pol, const uint8_t *in, size_t count, ByteSink &sink) {
    static const auto fn =
        vorlix::Variants<EncodePacket<ByteSink>, Outcome(const PacketPolicy &, const uint8_t *, size_t, ByteSink &)>::
            select(vorlix::active_isa());
    return fn(pol, in, count, sink);
}

uint64_t bound(int32_t count, const PacketPolicy &pol) {
    return static_cast<uint64_t>(bound_bytes(static_cast<uint64_t>(count), pol.coder(), pol.rsi(), false));
}

}  // namespace

extern "C" {

VORLIX_API int32_t vorlix_encode_bound(int32_t count, decode_params params) {
    if (count < 1 || count > VORLIX_MAX_SAMPLES) return VORLIX_ERR_LENGTH;
    if (!vorlix::encode_params_usable(params)) return VORLIX_ERR_PARAMS;
    return static_cast<int32_t>(bound(count, PacketPolicy(params)));
}

VORLIX_API int32_t vorlix_encode_params(const uint16_t *samples, int32_t count, decode_params params,
                                        uint8_t *out, int32_t out_capacity, int32_t *out_size) {
    if (!samples || !out || !out_size || out_capacity < 0) return VORLIX_ERR_ARGUMENT;
    if (count < 1 || count > VORLIX_MAX_SAMPLES) return VORLIX_ERR_LENGTH;
    if (!vorlix::encode_params_usable(params)) return VORLIX_ERR_PARAMS;
    const PacketPolicy pol(params);
    const auto *in = reinterpret_cast<const uint8_t *>(samples);
    const size_t n = static_cast<size_t>(count);
    const size_t capacity = static_cast<size_t>(out_capacity);
    // A buffer below the bound gets a sizing pass first (a sink that only
    // counts), so that nothing is written when the packet would not fit.
    if (capacity < bound(count, pol)) {
        ByteSink counter(out, 0);
        if (encode_packet(pol, in, n, counter).size > capacity) return VORLIX_ERR_BUFFER;
    }
    ByteSink sink(out, capacity);
    *out_size = static_cast<int32_t>(encode_packet(pol, in, n, sink).size);
    return VORLIX_OK;
}

VORLIX_API int32_t vorlix_encode(const uint16_t *samples, int32_t count, int32_t lci, uint8_t *out,
                                 int32_t out_capacity, int32_t *out_size) {
    if (!samples || !out || !out_size || out_capacity < 0) return VORLIX_ERR_ARGUMENT;
    if (count < 1 || count > VORLIX_MAX_SAMPLES) return VORLIX_ERR_LENGTH;
    if (!vorlix::lci_usable(lci)) return VORLIX_ERR_PARAMS;
    return vorlix_encode_params(samples, count, vorlix::params_from_lci(lci), out, out_capacity,
                                out_size);
}

}  // extern "C"
