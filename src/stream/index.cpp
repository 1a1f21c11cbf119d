#include "stream/index.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "stream/reader.hpp"

namespace vorlix::stream {
namespace {

// The serialised form, little-endian: a 64-byte header, an entry per span
// (its length in bits in `width` bytes, then its sum), a CRC-32C of all
// that. The magic's last four bytes catch a transfer that mangles line ends
// or stops at a DOS end-of-file mark.
constexpr uint8_t kMagic[8] = {'V', 'X', 'I', 'X', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kVersion = VORLIX_INDEX_VERSION;
constexpr size_t kHeader = 64;

void put(uint8_t *p, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get(const uint8_t *p, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = bytes; i-- > 0;) v = v << 8 | p[i];
    return v;
}

uint32_t width_of(const Index &ix) {
    uint64_t longest = 0;
    for (uint64_t e = 0; e < ix.entries(); ++e) longest = std::max(longest, ix.starts[e + 1] - ix.starts[e]);
    uint32_t w = 1;
    while (w < 8 && (longest >> (8 * w)) != 0) ++w;
    return w;
}

}  // namespace

uint64_t spans_of(uint64_t samples, const Rules &r, uint32_t stride) {
    const uint64_t per = uint64_t{r.J} * r.rsi;
    const uint64_t intervals = samples / per + (samples % per != 0);
    return intervals / stride + (intervals % stride != 0);
}

uint32_t auto_stride(const Rules &r) {
    const uint64_t per = uint64_t{r.J} * r.rsi;
    return static_cast<uint32_t>((65536 + per - 1) / per);
}

uint32_t span_seed(uint64_t start_bit) {
    uint8_t b[8];
    put(b, start_bit, 8);
    return crc_add(kCrcStart, b, 8);
}

bool same_format(const vorlix_format &a, const vorlix_format &b) {
    return a.bits_per_sample == b.bits_per_sample && a.block_size == b.block_size && a.rsi == b.rsi &&
           a.flags == b.flags;
}

const Index *for_layout(const Index &ix, const vorlix_format &fmt, Index &copy) {
    if (same_format(fmt, ix.format)) return &ix;
    // Flags that leave the stream as it is: the samples' layout in memory,
    // and the restricted flag above 8 bits.
    const uint32_t layout = VORLIX_FMT_MSB | VORLIX_FMT_3BYTE | (fmt.bits_per_sample > 8 ? VORLIX_FMT_RESTRICTED : 0u);
    vorlix_format bits = fmt;
    bits.flags = (fmt.flags & ~layout) | (ix.format.flags & layout);
    Rules r{};
    if (!same_format(bits, ix.format) || !vorlix::fmt::make_rules(fmt, r)) return nullptr;
    copy = ix;
    copy.format = fmt;
    copy.r = r;
    return &copy;
}

// ---- Sums as the bytes go by ------------------------------------------------

void SpanSums::mark(uint64_t bit) {
    starts.push_back(bit);
    settle();
}

// Closes every open span whose bytes are all in (several spans can end in
// one byte).
void SpanSums::settle() {
    while (sums.size() + 1 < starts.size() && (starts[sums.size() + 1] + 7) / 8 <= fed_) {
        const uint64_t next = starts[sums.size() + 1];
        sums.push_back(crc_finish(state_));
        state_ = span_seed(next);
        // The next span begins inside the last byte: that byte is both's.
        if (next % 8 != 0) state_ = crc_add(state_, &last_, 1);
    }
}

void SpanSums::add(const uint8_t *p, size_t n) {
    while (n > 0) {
        // Up to the last byte of the open span, when its end is known.
        size_t k = n;
        if (sums.size() + 1 < starts.size())
            k = static_cast<size_t>(std::min<uint64_t>(n, (starts[sums.size() + 1] + 7) / 8 - fed_));
        state_ = crc_add(state_, p, k);
        fed_ += k;
        last_ = p[k - 1];
        p += k;
        n -= k;
        settle();
    }
}

void SpanSums::finish(uint64_t end_bit) {
    // A mark at the very end opens no span: it is the end.
    if (starts.back() != end_bit) starts.push_back(end_bit);
    settle();
}

// ---- The serialised form ------------------------------------------------------

size_t serial_size(const Index &ix) { return kHeader + ix.entries() * (width_of(ix) + 4) + 4; }

void serialise(const Index &ix, uint8_t *out) {
    const uint32_t w = width_of(ix);
    std::memset(out, 0, kHeader);
    std::memcpy(out, kMagic, 8);
    put(out + 8, kVersion, 4);
    put(out + 12, kHeader, 4);
    put(out + 16, static_cast<uint32_t>(ix.format.bits_per_sample), 4);
    put(out + 20, static_cast<uint32_t>(ix.format.block_size), 4);
    put(out + 24, static_cast<uint32_t>(ix.format.rsi), 4);
    put(out + 28, ix.format.flags, 4);
    put(out + 32, ix.stride, 4);
    out[36] = static_cast<uint8_t>(w);
    put(out + 40, ix.samples, 8);
    put(out + 48, ix.end_bit(), 8);
    put(out + 56, ix.entries(), 8);
    uint8_t *p = out + kHeader;
    for (uint64_t e = 0; e < ix.entries(); ++e, p += w + 4) {
        put(p, ix.starts[e + 1] - ix.starts[e], w);
        put(p + w, ix.sums[e], 4);
    }
    put(p, crc32c(out, static_cast<size_t>(p - out)), 4);
}

int32_t parse(const uint8_t *in, size_t size, Index &ix) {
    if (size < kHeader + 4 || std::memcmp(in, kMagic, 8) != 0) return VORLIX_ERR_INDEX;
    if (get(in + 8, 4) != kVersion || get(in + 12, 4) != kHeader) return VORLIX_ERR_INDEX;
    if (get(in + size - 4, 4) != crc32c(in, size - 4)) return VORLIX_ERR_INDEX;
    Index x;
    x.format = {static_cast<int32_t>(get(in + 16, 4)), static_cast<int32_t>(get(in + 20, 4)),
                static_cast<int32_t>(get(in + 24, 4)), static_cast<uint32_t>(get(in + 28, 4))};
    if (!fmt::make_rules(x.format, x.r)) return VORLIX_ERR_INDEX;
    const uint64_t stride = get(in + 32, 4);
    const uint32_t w = in[36];
    if (stride == 0 || stride == VORLIX_INDEX_AUTO || w < 1 || w > 8 || in[37] | in[38] | in[39])
        return VORLIX_ERR_INDEX;
    x.stride = static_cast<uint32_t>(stride);
    x.samples = get(in + 40, 8);
    const uint64_t end = get(in + 48, 8);
    const uint64_t entries = get(in + 56, 8);
    if (x.r.pad_rsi && end % 8 != 0) return VORLIX_ERR_INDEX;
    if (entries != spans_of(x.samples, x.r, x.stride)) return VORLIX_ERR_INDEX;
    if (entries > (size - kHeader - 4) / (w + 4) || size != kHeader + entries * (w + 4) + 4) return VORLIX_ERR_INDEX;
    x.starts.resize(static_cast<size_t>(entries) + 1);
    x.sums.resize(static_cast<size_t>(entries));
    const uint8_t *p = in + kHeader;
    uint64_t at = 0;
    for (uint64_t e = 0; e < entries; ++e, p += w + 4) {
        const uint64_t len = get(p, w);
        // Every span holds at least one block of two bits or more; with
        // padding, every span but the last ends on a byte.
        if (len < 2 || len > end - at) return VORLIX_ERR_INDEX;
        at += len;
        if (x.r.pad_rsi && e + 1 < entries && at % 8 != 0) return VORLIX_ERR_INDEX;
        x.starts[e + 1] = at;
        x.sums[e] = static_cast<uint32_t>(get(p + w, 4));
    }
    // One index, one form: the narrowest width that holds the longest span.
    if (at != end || width_of(x) != w) return VORLIX_ERR_INDEX;
    ix = std::move(x);
    return VORLIX_OK;
}

// ---- Decoding from the index ------------------------------------------------------

int32_t decode_range(const Index &ix, const uint8_t *in, size_t in_size, uint64_t in_offset, uint64_t first,
                     uint64_t count, uint8_t *out) {
    if (first > ix.samples || count > ix.samples - first) return VORLIX_ERR_LENGTH;
    if (count == 0) return VORLIX_OK;
    const uint64_t span = ix.span_samples();
    const uint64_t e0 = first / span, e1 = (first + count - 1) / span;
    if (ix.span_first(e0) < in_offset) return VORLIX_ERR_ARGUMENT;
    if (ix.span_last(e1) - in_offset > in_size) return VORLIX_ERR_TRUNCATED;
    // The stream's bytes only: a stream whose last block is cut short ends
    // at the index's end, whatever follows it in the buffer.
    in_size = static_cast<size_t>(std::min<uint64_t>(in_size, ix.stream_bytes() - in_offset));
    const uint32_t S = ix.r.storage;
    Reader rd(ix.r, ix.samples);
    rd.start(ix.starts[e0] - 8 * in_offset, e0 * span);
    uint64_t done = 0;  // samples of the range given out
    for (uint64_t e = e0; e <= e1; ++e) {
        const uint64_t end = std::min((e + 1) * span, ix.samples);
        // Before the range (first span), the range, after it (last span).
        const uint64_t from = std::max(first, e * span), to = std::min(first + count, end);
        const uint64_t parts[3][2] = {{e * span, from}, {from, to}, {to, end}};
        for (int part = 0; part < 3; ++part) {
            const uint64_t n = parts[part][1] - parts[part][0];
            if (n == 0) continue;
            uint8_t *dst = part == 1 && out ? out + done * S : nullptr;
            size_t given = 0;
            if (rd.take(in, in_size, dst, static_cast<size_t>(n * S), end, given) != VORLIX_OK || given != n * S)
                return VORLIX_ERR_MISMATCH;
            if (part == 1) done += n;
        }
        // The span ends where the next begins (at an interval's first block),
        // or, the last, where the stream ends.
        const uint64_t at = rd.st.bit + 8 * in_offset;
        const bool last = e + 1 == ix.entries();
        if (last ? stream_end(at, ix.r) != ix.end_bit() : at != ix.starts[e + 1] || rd.st.block != 0)
            return VORLIX_ERR_MISMATCH;
        // The sum last, over bytes the decode has just brought into the
        // cache; out is unspecified on a mismatch.
        const uint64_t a = ix.span_first(e), b = ix.span_last(e);
        if (span_sum(ix.starts[e], in + (a - in_offset), static_cast<size_t>(b - a)) != ix.sums[e])
            return VORLIX_ERR_MISMATCH;
    }
    return VORLIX_OK;
}

}  // namespace vorlix::stream

using vorlix::stream::Index;

extern "C" {

VORLIX_API int32_t vorlix_index_build(const uint8_t *in, size_t in_size, const vorlix_format *fmt, uint64_t count,
                                      uint32_t index_stride, vorlix_index **index) {
    if (index) *index = nullptr;
    if (!fmt || !index || (in_size > 0 && !in) || index_stride == 0) return VORLIX_ERR_ARGUMENT;
    return vorlix::stream::index_by_decoding(in, in_size, fmt, count, index_stride, index);
}

VORLIX_API void vorlix_index_free(vorlix_index *index) { delete index; }

VORLIX_API int32_t vorlix_index_describe(const vorlix_index *index, vorlix_index_info *info) {
    if (!index || !info) return VORLIX_ERR_ARGUMENT;
    const Index &ix = index->ix;
    *info = {};
    info->format = ix.format;
    info->samples = ix.samples;
    const uint64_t per = ix.per_interval();
    info->intervals = ix.samples / per + (ix.samples % per != 0);
    info->entries = ix.entries();
    info->stream_bits = ix.end_bit();
    info->stream_bytes = ix.stream_bytes();
    info->stride = ix.stride;
    info->version = VORLIX_INDEX_VERSION;
    return VORLIX_OK;
}

VORLIX_API int32_t vorlix_index_entry(const vorlix_index *index, uint64_t entry, uint64_t *bit_offset,
                                      uint64_t *first_sample) {
    if (!index || !bit_offset || !first_sample) return VORLIX_ERR_ARGUMENT;
    if (entry >= index->ix.entries()) return VORLIX_ERR_LENGTH;
    *bit_offset = index->ix.starts[entry];
    *first_sample = entry * index->ix.span_samples();
    return VORLIX_OK;
}

VORLIX_API int32_t vorlix_index_range_bytes(const vorlix_index *index, uint64_t first, uint64_t count,
                                            uint64_t *first_byte, uint64_t *end_byte) {
    if (!index || !first_byte || !end_byte) return VORLIX_ERR_ARGUMENT;
    const Index &ix = index->ix;
    *first_byte = *end_byte = 0;
    if (first > ix.samples || count > ix.samples - first) return VORLIX_ERR_LENGTH;
    if (count == 0) return VORLIX_OK;
    *first_byte = ix.span_first(first / ix.span_samples());
    *end_byte = ix.span_last((first + count - 1) / ix.span_samples());
    return VORLIX_OK;
}

VORLIX_API size_t vorlix_index_serialized_size(const vorlix_index *index) {
    return index ? vorlix::stream::serial_size(index->ix) : 0;
}

VORLIX_API int32_t vorlix_index_write(const vorlix_index *index, uint8_t *out, size_t out_capacity,
                                      size_t *out_written) {
    if (out_written) *out_written = 0;
    if (!index || !out_written || (out_capacity > 0 && !out)) return VORLIX_ERR_ARGUMENT;
    const size_t size = vorlix::stream::serial_size(index->ix);
    if (out_capacity < size) return VORLIX_ERR_BUFFER;
    vorlix::stream::serialise(index->ix, out);
    *out_written = size;
    return VORLIX_OK;
}

VORLIX_API int32_t vorlix_index_read(const uint8_t *in, size_t in_size, vorlix_index **index) {
    if (index) *index = nullptr;
    if (!index || (in_size > 0 && !in)) return VORLIX_ERR_ARGUMENT;
    try {
        auto *made = new vorlix_index;
        const int32_t status = vorlix::stream::parse(in, in_size, made->ix);
        if (status != VORLIX_OK) {
            delete made;
            return status;
        }
        *index = made;
        return VORLIX_OK;
    } catch (const std::bad_alloc &) {
        return VORLIX_ERR_NOMEM;
    }
}

VORLIX_API int32_t vorlix_format_decode_range(const vorlix_index *index, const vorlix_format *fmt,
                                              const uint8_t *in, size_t in_size, uint64_t in_offset,
                                              uint64_t first, void *out, size_t out_size, size_t *out_written) {
    if (out_written) *out_written = 0;
    if (!index || !out_written || (in_size > 0 && !in) || (out_size > 0 && !out)) return VORLIX_ERR_ARGUMENT;
    vorlix::stream::Index copy;
    const Index *found = fmt ? vorlix::stream::for_layout(index->ix, *fmt, copy) : &index->ix;
    if (!found) return VORLIX_ERR_MISMATCH;
    const Index &ix = *found;
    if (out_size % ix.r.storage != 0) return VORLIX_ERR_ARGUMENT;
    const int32_t status = vorlix::stream::decode_range(ix, in, in_size, in_offset, first, out_size / ix.r.storage,
                                                       static_cast<uint8_t *>(out));
    if (status == VORLIX_OK) *out_written = out_size;
    return status;
}

}  // extern "C"
