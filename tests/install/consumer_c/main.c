/* Compresses a signal, decodes it back and checks every sample, through the
 * installed header and library. */
#include <stdio.h>
#include <string.h>

#include <vorlix.h>

enum { N = 3000 };

/* Each check returns 1 at the first failure, so exit status 0 means that all of them passed. The
   arrays are static, which keeps the large output buffer off the stack. */
int main(void) {
    static uint16_t x[N], y[VORLIX_MAX_SAMPLES];
    static uint8_t packet[2 * N + 1024];
    /* The largest value is 30000 + 299 * 7 + 5 * 900 = 36593, so the cast to uint16_t loses
       nothing. */
    for (int i = 0; i < N; ++i) x[i] = (uint16_t)(30000 + (i % 300) * 7 + (i / 500) * 900);
    if (strcmp(vorlix_version(), VORLIX_VERSION_STRING) != 0) {
        fprintf(stderr, "header %s but library %s\n", VORLIX_VERSION_STRING, vorlix_version());
        return 1;
    }
    const int32_t lci = 0x22; /* 16-sample blocks, 64-block interval */
    int32_t size = 0;
    int32_t st = vorlix_encode(x, N, lci, packet, (int32_t)sizeof packet, &size);
    if (st != VORLIX_OK) {
        fprintf(stderr, "encode: %s\n", vorlix_strerror(st));
        return 1;
    }
    vorlix_report rep;
    st = vorlix_decode(packet, size, lci, y, N, &rep);
    /* y is longer than x, so the comparison is bounded by sizeof x, the N samples coded. */
    if (st != VORLIX_OK || rep.samples != N || memcmp(x, y, sizeof x) != 0) {
        fprintf(stderr, "decode: %s, %u samples\n", vorlix_strerror(st), rep.samples);
        return 1;
    }
    if (vorlix_decode(packet, size, 0, y, N, &rep) != VORLIX_ERR_PARAMS) {
        fprintf(stderr, "an unusable LCI word was accepted\n");
        return 1;
    }
    printf("consumer_c: %d samples in %d bytes, library %s\n", N, size, vorlix_version());
    return 0;
}
