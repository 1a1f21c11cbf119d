#include "stream/reader.hpp"

#include <algorithm>
#include <cstring>

namespace vorlix::stream {

uint64_t next_stop(uint64_t s, const Rules &r) {
    const uint64_t per = uint64_t{r.J} * r.rsi;
    const uint64_t start = s - s % per;
    const uint64_t block = (s % per) / r.J;
    const uint64_t next = std::min<uint64_t>((block / fmt::kSegmentBlocks + 1) * fmt::kSegmentBlocks, r.rsi);
    return start + next * r.J;
}

uint64_t last_stop(uint64_t s, uint64_t limit, const Rules &r) {
    if (limit <= s) return s;
    const uint64_t per = uint64_t{r.J} * r.rsi;
    const uint64_t segment = uint64_t{fmt::kSegmentBlocks} * r.J;
    const uint64_t at = limit - limit % per + (limit % per) / segment * segment;
    return at > s ? at : s;
}

int32_t Reader::take(const uint8_t *in, size_t in_size, uint8_t *out, size_t room, uint64_t stop, size_t &given) {
    return give(in, in_size, out, room, stop, given, false);
}

int32_t Reader::give(const uint8_t *in, size_t in_size, uint8_t *out, size_t room, uint64_t stop, size_t &given,
                     bool probing) {
    const uint32_t S = r_.storage;
    given = 0;
    stop = std::min(stop, total_);
    while (given < room || (probing && held_pos_ == held_)) {
        if (held_pos_ < held_) {
            const size_t k = std::min(held_ - held_pos_, room - given);
            if (out) std::memcpy(out + given, hold_ + held_pos_, k);
            held_pos_ += k;
            given += k;
            continue;
        }
        if (held_status_ != VORLIX_OK) {
            const int32_t s = held_status_;
            held_status_ = VORLIX_OK;
            return s;
        }
        if (pos_ >= stop) break;
        const uint64_t limit = std::min(pos_ + (room - given) / S, stop);
        // Straight into out up to a point where no run is cut.
        const uint64_t end = limit == stop ? limit : last_stop(pos_, limit, r_);
        size_t got = 0;
        if (out && end > pos_) {
            const int32_t s = fmt::decode_samples(in, in_size, r_, st, out + given, end - pos_, got, active_isa(), whole);
            pos_ += got;
            given += got * S;
            if (s != VORLIX_OK) return s;
            continue;
        }
        // The rest of a segment through the hold.
        const uint64_t to = std::min(next_stop(pos_, r_), stop);
        const int32_t s = fmt::decode_samples(in, in_size, r_, st, hold_, to - pos_, got, active_isa(), whole);
        pos_ += got;
        held_ = got * S;
        held_pos_ = 0;
        // A cut says only that this source ends inside a block: the held
        // samples may go out in a later call, with more of the stream, so the
        // cut block is tried again then rather than reported from now.
        if (s == VORLIX_ERR_TRUNCATED) {
            if (got == 0) return s;
        } else {
            held_status_ = s;
        }
    }
    return VORLIX_OK;
}

}  // namespace vorlix::stream
