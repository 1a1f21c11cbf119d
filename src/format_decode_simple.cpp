// vorlix_format_decode on the plain model decoder: correct for every format,
// not fast.
#include <cstddef>
#include <cstdint>

#include "format_model.hpp"
#include "format_rules.hpp"
#include "vorlix.h"

extern "C" {

// Turns the output size into a sample count and has the model decode blocks until that many are
// stored, so bits left over in the input are no error.
VORLIX_API int32_t vorlix_format_decode(const uint8_t *in, size_t in_size, const vorlix_format *fmt,
                                        void *out, size_t out_size, size_t *out_written) {
    // Cleared before the checks, so an early error return never leaves a stale count.
    if (out_written) *out_written = 0;
    if (!fmt || !out_written || (in_size > 0 && !in) || (out_size > 0 && !out)) return VORLIX_ERR_ARGUMENT;
    vorlix::fmt::Rules r{};
    if (!vorlix::fmt::make_rules(*fmt, r)) return VORLIX_ERR_PARAMS;
    if (out_size % r.storage != 0) return VORLIX_ERR_ARGUMENT;
    const vorlix::fmt::ModelResult res =
        vorlix::fmt::model_decode(in, in_size, r, static_cast<uint8_t *>(out), out_size / r.storage);
    *out_written = res.samples * r.storage;
    // On a stream fault the count still covers the blocks decoded before it.
    return res.status;
}

}  // extern "C"
