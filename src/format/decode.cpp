// Decoding standard streams: the fast walk (format/fast_walk.cpp, on core/walk.hpp) fills a small
// buffer with whole blocks of residuals, which are reconstructed and stored
// in the caller's units stretch by stretch; a block the walk gives back (the
// bits do not hold it in full, or it holds a code no encoder writes, or an
// absurdly long code) goes to the model's careful reader, which decides what
// it is, and the walk goes on after it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/fast_walk.hpp"
#include "format/model.hpp"
#include "format/rules.hpp"
#include "format/store.hpp"
#include "format/stream.hpp"
#include "core/reconstruct.hpp"
#include "vorlix.h"

namespace vorlix::fmt {
namespace {

// Entries the walk fills before a stretch is reconstructed and stored
// (tuning: the buffer stays in the first-level cache), and the room that
// holds every run in an empty buffer.
constexpr uint32_t kStretch = 2048;
constexpr uint32_t kBufferRoom = fmt::kSegmentBlocks * 64;
static_assert(kStretch - 1 + 64 <= kBufferRoom);

// The careful reader's prediction is the sample itself; the walk's is the
// sample in the offset domain (signed samples plus 2^(n-1)).
int64_t natural(uint32_t y, const Rules &r) {
    return r.is_signed ? static_cast<int64_t>(y) - (int64_t{1} << (r.n - 1)) : static_cast<int64_t>(y);
}
uint32_t offset(int64_t x, const Rules &r) {
    return static_cast<uint32_t>(r.is_signed ? x + (int64_t{1} << (r.n - 1)) : x);
}

template <class M, uint32_t IdBits>
int32_t decode_with(const uint8_t *in, size_t in_size, const Rules &r, StreamState &st, uint8_t *out, size_t count,
                    size_t &done, Isa v, bool whole) {
    alignas(64) M buf[kBufferRoom];
    StreamLoop s{in, in_size, r.J, r.rsi, r.n, r.preprocess, r.pad_rsi, st.bit, st.block, 0, kBufferRoom, 0, false};
    s.wide = r.wide ? &r : nullptr;
    const uint32_t period = r.J * r.rsi;
    while (done < count) {
        s.target = count - done < kStretch ? static_cast<uint32_t>(count - done) : kStretch;
        const uint32_t first_block = s.block;
        walk_stream<M, IdBits>(v, s, buf);
        if (s.filled > 0) {
            if (r.preprocess) {
                const uint64_t first_ref = first_block == 0 ? 0 : uint64_t{r.rsi - first_block} * r.J;
                st.prediction = reconstruct_stream(v, buf, s.filled, first_ref, period, st.prediction, r.n, r.is_signed);
            }
            const size_t keep = s.filled < count - done ? s.filled : count - done;
            store_samples(v, buf, keep, out + done * r.storage, r);
            done += keep;
        }
        st.bit = s.bit;
        st.block = s.block;
        if (done == count || (s.filled > 0 && !s.gave_back)) continue;
        // The careful reader takes the block the walk gave back.
        ModelState m{st.bit, st.block, natural(st.prediction, r), done};
        const int32_t status = model_step(in, in_size, r, m, out, count, whole);
        if (status != VORLIX_OK) return status;
        done = m.done;
        st.bit = s.bit = m.bit;
        st.block = s.block = m.block;
        st.prediction = offset(m.prev, r);
    }
    return VORLIX_OK;
}

}  // namespace

int32_t decode_samples(const uint8_t *in, size_t in_size, const Rules &r, StreamState &st, void *out, size_t count,
                       size_t &written, Isa v, bool whole) {
    written = 0;
    if (count == 0) return VORLIX_OK;
    uint8_t *to = static_cast<uint8_t *>(out);
    switch (r.id_len) {
    case 1: return decode_with<uint16_t, 1>(in, in_size, r, st, to, count, written, v, whole);
    case 2: return decode_with<uint16_t, 2>(in, in_size, r, st, to, count, written, v, whole);
    case 3: return decode_with<uint16_t, 3>(in, in_size, r, st, to, count, written, v, whole);
    case 4: return decode_with<uint16_t, 4>(in, in_size, r, st, to, count, written, v, whole);
    default: return decode_with<uint32_t, 5>(in, in_size, r, st, to, count, written, v, whole);
    }
}

}  // namespace vorlix::fmt

extern "C" {

VORLIX_API int32_t vorlix_format_decode(const uint8_t *in, size_t in_size, const vorlix_format *fmt,
                                        void *out, size_t out_size, size_t *out_written) {
    if (out_written) *out_written = 0;
    if (!fmt || !out_written || (in_size > 0 && !in) || (out_size > 0 && !out)) return VORLIX_ERR_ARGUMENT;
    vorlix::fmt::Rules r{};
    if (!vorlix::fmt::make_rules(*fmt, r)) return VORLIX_ERR_PARAMS;
    if (out_size % r.storage != 0) return VORLIX_ERR_ARGUMENT;
    vorlix::fmt::StreamState st;
    size_t samples = 0;
    const int32_t status = vorlix::fmt::decode_samples(in, in_size, r, st, out, out_size / r.storage, samples);
    *out_written = samples * r.storage;
    return status;
}

}  // extern "C"
