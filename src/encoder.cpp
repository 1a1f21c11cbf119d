// Placeholder until the encoder lands: every call reports an unusable request.
#include "vorlix.h"

extern "C" {
VORLIX_API int32_t vorlix_encode_params(const uint16_t *, int32_t, decode_params, uint8_t *, int32_t,
                                        int32_t *) {
    return VORLIX_ERR_PARAMS;
}
VORLIX_API int32_t vorlix_encode(const uint16_t *, int32_t, int32_t, uint8_t *, int32_t, int32_t *) {
    return VORLIX_ERR_PARAMS;
}
VORLIX_API int32_t vorlix_encode_bound(int32_t, decode_params) { return VORLIX_ERR_PARAMS; }
}
