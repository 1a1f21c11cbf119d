/* The C side of python_bench.py: the same packets decoded by 1, 2, 4 and 8
 * threads of a C program through vorlix_decode_params, each thread its share
 * and its own output buffer, so that the Python figures can be set beside
 * what the library does on this machine at the same time.
 *
 *   threads_peer PACKETS_FILE COUNT ROUNDS LCI SAMPLES
 *
 * PACKETS_FILE holds packets, each after its length as a 32-bit little-endian
 * number. Prints one line per thread count: "threads median_seconds_per_packet". */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "vorlix.h"

enum { MAX_PACKETS = 256, ROUNDS_MAX = 64 };

static struct {
    const uint8_t *data[MAX_PACKETS];
    int32_t size[MAX_PACKETS];
    int count;
} packets;

static decode_params params;
static int32_t samples;
static int share;
static int failures;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void *work(void *arg) {
    const int k = (int)(intptr_t)arg;
    uint16_t *out = malloc((size_t)samples * sizeof *out);
    vorlix_report rep;
    int bad = !out;
    for (int i = 0; out && i < share; ++i) {
        const int j = (k + i) % packets.count;
        if (vorlix_decode_params(packets.data[j], packets.size[j], params, out, samples, &rep) !=
                VORLIX_OK ||
            rep.samples != (uint32_t)samples)
            bad = 1;
    }
    free(out);
    if (bad) {
        pthread_mutex_lock(&lock);
        ++failures;
        pthread_mutex_unlock(&lock);
    }
    return NULL;
}

static double run(int threads, int count) {
    pthread_t pool[8];
    share = count / threads;
    const double t0 = now();
    for (int k = 0; k < threads; ++k) pthread_create(&pool[k], NULL, work, (void *)(intptr_t)k);
    for (int k = 0; k < threads; ++k) pthread_join(pool[k], NULL);
    return (now() - t0) / (share * threads);
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static int load(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    unsigned char head[4];
    while (packets.count < MAX_PACKETS && fread(head, 1, 4, f) == 4) {
        const int32_t n = (int32_t)(head[0] | head[1] << 8 | head[2] << 16 | (uint32_t)head[3] << 24);
        uint8_t *p = malloc(n > 0 ? (size_t)n : 1);
        if (n < 0 || !p || fread(p, 1, (size_t)n, f) != (size_t)n) {
            free(p);
            fclose(f);
            return -1;
        }
        packets.data[packets.count] = p;
        packets.size[packets.count++] = n;
    }
    fclose(f);
    return packets.count > 0 ? 0 : -1;
}

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s PACKETS_FILE COUNT ROUNDS LCI SAMPLES\n", argv[0]);
        return 2;
    }
    const int count = atoi(argv[2]), rounds = atoi(argv[3]);
    samples = (int32_t)strtol(argv[5], NULL, 0);
    if (load(argv[1]) != 0 || count < 8 || rounds < 1 || rounds > ROUNDS_MAX || samples < 1 ||
        vorlix_params_from_lci((int32_t)strtol(argv[4], NULL, 0), &params) != VORLIX_OK) {
        fprintf(stderr, "%s: unusable arguments or packets file\n", argv[0]);
        return 2;
    }
    static const int counts[] = {1, 2, 4, 8};
    double times[4][ROUNDS_MAX];
    run(8, count); /* warm up */
    for (int r = 0; r < rounds; ++r)
        for (int c = 0; c < 4; ++c) times[c][r] = run(counts[c], count);
    if (failures) {
        fprintf(stderr, "%s: a packet did not decode to %d samples\n", argv[0], (int)samples);
        return 1;
    }
    for (int c = 0; c < 4; ++c) {
        qsort(times[c], (size_t)rounds, sizeof times[c][0], by_value);
        printf("%d %.9f\n", counts[c], times[c][rounds / 2]);
    }
    return 0;
}
