// The chunked decoder and encoder at every block size the coder takes (even,
// 2 to 64), without an index: for libaec's interface, whose streaming calls
// take the block sizes its buffer calls take (HDF5's szip sizes among them).
// The public functions take the standard's four; these stay out of the
// exported API. The objects are the public ones: fed, ended and freed with
// the vorlix_stream_* functions.
#pragma once
#include <cstdint>

#include "vorlix.h"

namespace vorlix::stream {

// A decoder of a stream without a known count (VORLIX_UNTIL_END), and an
// encoder; statuses as vorlix_stream_decoder_new / vorlix_stream_encoder_new.
int32_t decoder_new_any_block(const vorlix_format *fmt, vorlix_stream_decoder **decoder);
int32_t encoder_new_any_block(const vorlix_format *fmt, vorlix_stream_encoder **encoder);

}  // namespace vorlix::stream
