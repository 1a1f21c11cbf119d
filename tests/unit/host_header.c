/* Compiled as C: the host interface's header stands alone, and brings
 * nothing of the quiet interface or the standard streams with it. */
#include "vorlix_host.h"

#if defined(VORLIX_H) || defined(VORLIX_OK) || defined(VORLIX_FMT_SIGNED)
#error "vorlix_host.h brought in vorlix.h"
#endif

/* The host's decoding of one LCI word's record through the stage functions:
 * 0 when the header declares them as the library defines them. */
int host_header_stages(void) {
    static const uint8_t packet[] = {0xB4, 0x5C};
    uint8_t cur = 0;
    uint32_t left = 0;
    int32_t index = 0;
    const int32_t values[3] = {4, -2, 9};
    uint32_t ms = 0, beta = 0;
    if (read_bits(packet, 3, &cur, &left, 2, &index) != 5u) return 1;
    decorrelate(4u, &ms, &beta);
    if (ms != 3u || beta != 2u) return 2;
    return GetMin(values, 3) == -2 && GetMax(values, 3) == 9 ? 0 : 3;
}
