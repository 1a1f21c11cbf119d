#include "vorlix.h"

extern "C" {

// The first element is read whatever count is: callers pass at least one.
VORLIX_API int32_t GetMin(const int32_t *values, int32_t count) {
    int32_t result = values[0];
    for (int32_t i = 0; i < count; ++i)
        if (values[i] < result) result = values[i];
    return result;
}

VORLIX_API int32_t GetMax(const int32_t *values, int32_t count) {
    int32_t result = values[0];
    for (int32_t i = 0; i < count; ++i)
        if (values[i] > result) result = values[i];
    return result;
}

}  // extern "C"
