// The public records that carry their size and version (vorlix_packet_report,
// vorlix_format_report): a caller's record may be of an older, shorter
// version, so a result is built whole (record_for) and copied out as far as
// the caller's record reaches (record_room).
#pragma once
#include <cstddef>
#include <cstdint>

namespace vorlix {

// The bytes of *caller that a result of type R fills: 0 when it is null or
// too short for the fields of the first version (first_size bytes).
template <class R>
size_t record_room(const R *caller, size_t first_size) {
    if (!caller || caller->size < first_size) return 0;
    return caller->size < sizeof(R) ? caller->size : sizeof(R);
}

// A record to fill: the caller's size, and this library's version.
template <class R>
R record_for(const R &caller, uint32_t version) {
    R r{};
    r.size = caller.size;
    r.version = version;
    return r;
}

}  // namespace vorlix
