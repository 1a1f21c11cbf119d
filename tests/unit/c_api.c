/* Compiled as C: the public header must be usable from C, and the library
 * callable with C linkage. Each function returns 0 when all went right. */
#include <stddef.h>
#include <string.h>

#include "vorlix.h"

int c_api_bit_reader(void) {
    static const uint8_t packet[] = {0xB4, 0x5C};
    uint8_t cur = 0;
    uint32_t left = 0;
    int32_t index = 0;
    if (read_bits(packet, 3, &cur, &left, 2, &index) != 5u) return 1;
    if (read_fs(packet, 0xFFFFFFFFu, &cur, &left, 2, &index) != 0u) return 2;
    return left == 4u && index == 1 ? 0 : 3;
}

int c_api_quiet_decode(void) {
    static const uint8_t packet[] = {0x11, 0x00, 0x03, 0x63, 0x10, 0x26, 0xED, 0xA9, 0x69, 0xC1, 0xA4, 0x04};
    uint16_t out[40];
    vorlix_report report;
    decode_params params;
    memset(&report, 0, sizeof report);
    if (vorlix_params_from_lci(17, &params) != VORLIX_OK) return 1;
    if (vorlix_decode_params(packet, (int32_t)sizeof packet, params, out, 40, &report) != VORLIX_OK) return 2;
    if (report.samples != 40u || out[0] != 4096 || out[39] != 4086) return 3;
    return vorlix_strerror(VORLIX_ERR_PARAMS) != NULL ? 0 : 4;
}

int c_api_helpers(void) {
    const int32_t values[] = {3, -8, 1, 9};
    uint32_t ms = 0, beta = 0;
    decorrelate(13u, &ms, &beta);
    if (ms != 10u || beta != 4u) return 1;
    return GetMin(values, 4) == -8 && GetMax(values, 4) == 9 ? 0 : 2;
}
