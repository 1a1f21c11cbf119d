/*
 * Makes the bundled example: an instrument-like series (a detector count
 * riding a slow thermal drift and an orbital cycle, with sensor noise, a
 * saturated stretch at full scale and a calibration plateau), written as raw
 * little-endian samples and compressed into one packet with the library's
 * own encoder.
 *
 *   make_packet SAMPLES_OUT PACKET_OUT [LCI]
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "vorlix.h"

/* A small deterministic generator so the example is the same everywhere. */
static uint32_t rng_state = 0x12345678u;
static double uniform(void) {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return (rng_state + 0.5) / 4294967296.0;
}
static double gaussian(void) {
    const double pi = 3.14159265358979323846;
    return sqrt(-2.0 * log(uniform())) * cos(2.0 * pi * uniform());
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s SAMPLES_OUT PACKET_OUT [LCI]\n", argv[0]);
        return 2;
    }
    const int32_t lci = argc > 3 ? (int32_t)strtol(argv[3], NULL, 0) : 0x22;
    enum { N = VORLIX_MAX_SAMPLES };
    static uint16_t x[N];
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < N; ++i) {
        double t = (double)i / N;
        double v = 21000.0 + 6000.0 * sin(2.0 * pi * 1.7 * t) + 2500.0 * t +
                   900.0 * sin(2.0 * pi * 23.0 * t) + 12.0 * gaussian();
        if (i >= 9000 && i < 9600) v = 65535.0;  /* detector saturated */
        if (i >= 20480 && i < 22528) v = 30000.0; /* calibration plateau */
        if (v < 0) v = 0;
        if (v > 65535) v = 65535;
        x[i] = (uint16_t)lround(v);
    }
    static uint8_t packet[2 * N + 4096];
    int32_t size = 0;
    int32_t status = vorlix_encode(x, N, lci, packet, (int32_t)sizeof packet, &size);
    if (status != VORLIX_OK) {
        fprintf(stderr, "make_packet: %s\n", vorlix_strerror(status));
        return 1;
    }
    FILE *fs = fopen(argv[1], "wb");
    FILE *fp = fopen(argv[2], "wb");
    if (!fs || !fp) {
        fprintf(stderr, "make_packet: cannot write the output files\n");
        return 1;
    }
    /* Little-endian on disk, whatever the host. */
    for (int i = 0; i < N; ++i) {
        fputc(x[i] & 0xFF, fs);
        fputc(x[i] >> 8, fs);
    }
    fwrite(packet, 1, (size_t)size, fp);
    fclose(fs);
    fclose(fp);
    printf("%d samples -> %d bytes (ratio %.2f)\n", N, size, 2.0 * N / size);
    return 0;
}
