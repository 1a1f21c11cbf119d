// A plain decoder of standard streams, written for reading rather than
// speed: one bit at a time, one block at a time, every code checked. It is
// the model that the fast decoder is compared with, and its careful reader:
// the fast walk leaves to model_step every block that the bits do not hold
// in full or that holds a code no encoder writes, so that the model alone
// decides what such a block means (VORLIX_ERR_TRUNCATED or VORLIX_ERR_DATA).
#pragma once
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/block_code.hpp"
#include "core/zero_fill.hpp"
#include "format/rules.hpp"
#include "vorlix.h"

namespace vorlix::fmt {

class ModelReader {
  public:
    ModelReader(const uint8_t *data, size_t size, uint64_t pos = 0)
        : data_(data), total_(static_cast<uint64_t>(size) * 8u), pos_(pos < total_ ? pos : total_) {}

    // count bits (0..32), most significant first; false when they run out.
    bool bits(uint32_t count, uint64_t &value) {
        if (total_ - pos_ < count) return false;
        value = 0;
        for (uint32_t i = 0; i < count; ++i, ++pos_)
            value = value << 1 | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return true;
    }

    // A fundamental-sequence code: the 0 bits before a 1 bit. More than
    // limit of them is a fault of the stream (Status::Bad), as is a code the
    // bits run out in (Status::Short), whichever comes first.
    enum class Status { Ok, Short, Bad };
    Status fs(uint64_t limit, uint64_t &zeros) {
        zeros = 0;
        for (;;) {
            if (pos_ == total_) return Status::Short;
            const bool one = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
            ++pos_;
            if (one) return Status::Ok;
            if (++zeros > limit) return Status::Bad;
        }
    }

    uint64_t position() const { return pos_; }
    uint64_t end() const { return total_; }

    // Whether the bits up to the next byte are all zero (padding).
    bool zero_to_byte() const { return zero_bits(data_, pos_, std::min<uint64_t>((pos_ + 7) / 8 * 8, total_)); }

    void align() {
        const uint64_t next = (pos_ + 7) / 8 * 8;
        pos_ = next < total_ ? next : total_;
    }

  private:
    const uint8_t *data_;
    uint64_t total_;
    uint64_t pos_;
};

struct ModelResult {
    int32_t status;  // VORLIX_OK, VORLIX_ERR_TRUNCATED or VORLIX_ERR_DATA
    size_t samples;  // samples written to out
};

// What the model read for one block or zero-block run, for tests that look
// into streams (which option, how many bits).
struct ModelBlock {
    enum Option { ZeroRun, Second, Split, NoComp } option;
    uint32_t k;             // split-sample only
    uint32_t block;         // its first block within the interval
    uint32_t blocks;        // 1, or the blocks of a zero-block run
    bool ros;               // a run coded as the remainder of its segment
    bool ref;               // a reference sample preceded the body
    uint64_t bits;          // identifier to end of body, reference sample included
    const uint64_t *delta;  // the J mapped residuals, n-bit fields (delta[0] unused after a reference)
    uint64_t ref_field;     // the reference sample as its n-bit field (when ref)
};

// The observer sees each block once it is read in full, before its samples
// are stored; a block() that returns bool may end the walk (false).
template <class O>
concept BlockObserver = requires(O &observer, const ModelBlock &seen) {
    requires std::same_as<decltype(observer.block(seen)), void> ||
                 std::same_as<decltype(observer.block(seen)), bool>;
};

struct NoObserver {
    void block(const ModelBlock &) {}
};

// Where a decode stands between blocks: the state that model_step and the
// fast decoder hand each other.
struct ModelState {
    uint64_t bit = 0;   // the next block's first bit
    uint32_t block = 0;  // its index within its interval
    int64_t prev = 0;    // the last sample: the prediction of the next one
    size_t done = 0;     // samples written to out
};

// What model_step returns when the observer ends the walk (no status: the
// statuses are 0 or negative).
inline constexpr int32_t kModelStopped = 1;

// One block or zero-block run from st: its samples, as far as count, into
// out (count * r.storage bytes; with out null nothing is stored, for an
// observer that only walks the stream), and st past it (prev from the
// block's last sample, stored or not). VORLIX_OK, or VORLIX_ERR_TRUNCATED or
// VORLIX_ERR_DATA with st unchanged; kModelStopped, st unchanged, when the
// observer's block() returns false (an observer whose block() returns bool
// may end the walk).
//
// The end of an interval with VORLIX_FMT_PAD_RSI: the padding to the byte
// is fill, which every encoder writes as zeros; a one there is damage
// (VORLIX_ERR_DATA), the fault of the interval's last block, since the
// format has no other check in those bits.
//
// whole: in is all of the stream, so bits that run out inside a block are
// its end, not the end of a piece. An encoder may stop writing the last
// block once the samples it was given are coded (libaec does, at times):
// when count ends inside such a block and the bits of every sample up to
// count are there, those samples are decoded (VORLIX_OK, st at the end of
// in; the observer sees the block with the bits that are there). A sample's
// bits are there when nothing that decides it is missing: in a split-sample
// block all the high parts and its low part, in the others the codes up to
// its own. A zero-block run gives nothing before its code is read, its
// reference sample neither: zero fill reads as identifier 0, extension 0,
// reference 0 and a code that never closes.
template <class Observer = NoObserver>
    requires BlockObserver<std::remove_reference_t<Observer>>
inline int32_t model_step(const uint8_t *in, size_t in_size, const Rules &r, ModelState &st, uint8_t *out,
                          size_t count, bool whole, Observer &&observer = Observer{}) {
    using S = ModelReader::Status;
    ModelReader rd(in, in_size, st.bit);
    uint64_t delta[64];
    auto fault = [](S s) { return s == S::Short ? VORLIX_ERR_TRUNCATED : VORLIX_ERR_DATA; };
    const uint32_t b = st.block;
    const bool with_ref = r.preprocess && b == 0;
    ModelBlock seen{ModelBlock::Split, 0, b, 1, false, with_ref, 0, delta, 0};
    uint64_t ref = 0;
    // The reference sample takes the place of the first residual.
    const uint32_t first = with_ref ? 1 : 0;
    uint32_t blocks = 1;
    uint32_t known = 0;  // samples of the block whose bits are read, in order
    auto body = [&]() -> int32_t {
        uint64_t id, ext = 1;
        if (!rd.bits(r.id_len, id)) return VORLIX_ERR_TRUNCATED;
        if (id == 0 && !rd.bits(1, ext)) return VORLIX_ERR_TRUNCATED;
        if (with_ref && !rd.bits(r.n, ref)) return VORLIX_ERR_TRUNCATED;
        seen.ref_field = ref;
        if (id == 0 && ext == 0) {
            // Zero-block run: 1..4 blocks, the rest of the segment, or 5..64.
            uint64_t m;
            if (S s = rd.fs(kSegmentBlocks, m); s != S::Ok) return fault(s);
            const uint32_t ros = remainder_of_segment(b, r.rsi);
            blocks = zero_run_length(static_cast<uint32_t>(m), ros);
            if (blocks > ros) return VORLIX_ERR_DATA;
            for (uint32_t i = 0; i < r.J; ++i) delta[i] = 0;
            seen.option = ModelBlock::ZeroRun;
            seen.ros = m == 4;
            return VORLIX_OK;
        }
        known = first;
        if (id == 0) {
            // Second extension: pairs coded as one value, the first pair of
            // a block with a reference sample standing in for its position.
            seen.option = ModelBlock::Second;
            for (uint32_t i = 0; i < r.J; i += 2) {
                uint64_t gamma;
                if (S s = rd.fs(~uint64_t{0}, gamma); s != S::Ok) return fault(s);
                const uint64_t beta = triangular_root(gamma);
                const uint64_t second = gamma - beta * (beta + 1) / 2;
                const uint64_t first_of_pair = beta - second;
                if (second > r.mask || first_of_pair > r.mask) return VORLIX_ERR_DATA;
                delta[i] = first_of_pair;
                delta[i + 1] = second;
                known = i + 2;
            }
        } else if (id == r.id_nocomp()) {
            seen.option = ModelBlock::NoComp;
            for (uint32_t i = first; i < r.J; ++i, known = i)
                if (!rd.bits(r.n, delta[i])) return VORLIX_ERR_TRUNCATED;
        } else {
            // Split-sample: all high parts (fundamental sequence), then all
            // k-bit low parts. A high part past the largest value a code may
            // carry (r.top: the n-bit range, or a sign extension in a wide
            // format) is a fault at once; a value that is neither an n-bit
            // field nor such an extension, once its low part is read.
            const uint32_t k = static_cast<uint32_t>(id) - 1;
            seen.k = k;
            const uint64_t high_limit = r.top >> k;
            for (uint32_t i = first; i < r.J; ++i) {
                if (S s = rd.fs(high_limit, delta[i]); s != S::Ok) return fault(s);
            }
            for (uint32_t i = first; i < r.J; ++i, known = i) {
                uint64_t low;
                if (!rd.bits(k, low)) return VORLIX_ERR_TRUNCATED;
                if (!split_value(delta[i] << k | low, r, delta[i])) return VORLIX_ERR_DATA;
            }
        }
        return VORLIX_OK;
    };
    const int32_t status = body();
    // A last block cut short that holds every sample up to count.
    const bool cut = status == VORLIX_ERR_TRUNCATED && whole && count > st.done && known >= count - st.done;
    if (status != VORLIX_OK && !cut) return status;
    if (cut) {
        for (uint32_t i = known; i < r.J; ++i) delta[i] = 0;
    } else if (r.pad_rsi && b + blocks == r.rsi && !rd.zero_to_byte()) {
        return VORLIX_ERR_DATA;
    }
    seen.blocks = blocks;
    seen.bits = (cut ? rd.end() : rd.position()) - st.bit;
    if constexpr (std::is_same_v<decltype(observer.block(seen)), bool>) {
        if (!observer.block(seen)) return kModelStopped;
    } else {
        observer.block(seen);
    }
    // The samples of the block (or of each block of the run; of a block cut
    // short, those up to count).
    const uint32_t per_block = cut ? static_cast<uint32_t>(count - st.done) : r.J;
    for (uint32_t rb = 0; rb < blocks; ++rb) {
        for (uint32_t i = 0; i < per_block; ++i, ++st.done) {
            int64_t x;
            if (with_ref && rb == 0 && i == 0) {
                x = r.is_signed ? sign_extend(ref, r.n) : static_cast<int64_t>(ref);
            } else if (r.preprocess) {
                x = unmap_residual(delta[i], st.prev, r.xmin, r.xmax);
            } else if (r.is_signed) {
                x = sign_extend(delta[i], r.n);
            } else {
                x = static_cast<int64_t>(delta[i]);
            }
            if (out && st.done < count) store_sample(out + st.done * r.storage, x, r);
            st.prev = x;
        }
    }
    if (st.done > count) st.done = count;
    if (cut) {
        // The stream ends here: nothing follows the block.
        st.block = b + 1 == r.rsi ? 0 : b + 1;
        st.bit = rd.end();
        return VORLIX_OK;
    }
    st.block = b + blocks;
    if (st.block == r.rsi) {
        st.block = 0;
        if (r.pad_rsi) rd.align();
    }
    st.bit = rd.position();
    return VORLIX_OK;
}

// Decodes count samples into out (count * r.storage bytes) from in, all of
// the stream.
template <class Observer = NoObserver>
    requires BlockObserver<std::remove_reference_t<Observer>>
inline ModelResult model_decode(const uint8_t *in, size_t in_size, const Rules &r, uint8_t *out,
                                size_t count, Observer &&observer = Observer{}) {
    ModelState st;
    while (st.done < count) {
        const int32_t status = model_step(in, in_size, r, st, out, count, true, observer);
        if (status != VORLIX_OK) return {status, st.done};
    }
    return {VORLIX_OK, st.done};
}

}  // namespace vorlix::fmt
