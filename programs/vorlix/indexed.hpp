// A standard stream's index as decode, encode and index use it: read from a
// file (and checked against the stream's format), built from the stream,
// written, and the samples of a range decoded from it span by span on
// threads, each span checked against its sum.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "files.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "vorlix.h"

namespace cli {

struct IndexFree {
    void operator()(vorlix_index *ix) const { vorlix_index_free(ix); }
};
using IndexPtr = std::unique_ptr<vorlix_index, IndexFree>;

vorlix_index_info info_of(const vorlix_index *ix);

// An index file of a stream of the format s (an input failure otherwise).
IndexPtr read_index_file(const std::string &path, const Standard &s);
// The index of the whole input in one pass, or the damage that stops it.
IndexPtr build_index(const Whole &whole, const Standard &s, std::optional<uint64_t> count, uint32_t stride,
                     int32_t &status);
// Where a stream holds no more than its index covers: every byte after it zero.
bool ends_at(const Whole &whole, uint64_t stream_bytes);
// The index to path (command names the command for a usage error).
void write_index(const vorlix_index *ix, const std::string &path, bool force, const std::string &command);

// The index a decode reads, for its messages: a file's (name), or one built
// from the stream itself (no name), which verifies nothing. length: whether
// the stream's length is known to agree with the index's, to disagree, or
// is not known (a pipe).
struct IndexCheck {
    std::string name;
    enum class Length { Agrees, Differs, Unknown } length = Length::Agrees;
    uint64_t stream_bytes = 0;  // the input's, when known
};

// Samples [first, first + count) from the index, span by span: each round
// decodes spans side by side into a bounded buffer (on one thread, one span
// at a time), and hands them on in order once each span has passed its
// check. The first span that fails ends the decode; the samples before it
// are given, and none of its own.
Outcome decode_indexed(const vorlix_index *ix, const Standard &s, Windows &windows, uint64_t first, uint64_t count,
                       int32_t jobs, const std::function<void(const uint8_t *, uint64_t)> &take,
                       const IndexCheck &check);

}  // namespace cli
