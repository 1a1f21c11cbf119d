/*
 * An example host: loads libVorlix.so at run time, as ground-segment hosts
 * do, decodes one packet file through uncompress_data and prints a summary
 * of the samples after the library's own console report.
 *
 *   host PACKET_FILE LCI [LIBRARY] [REFERENCE_SAMPLES]
 *
 * LCI is decimal or 0x hex. LIBRARY defaults to libVorlix.so.1 on the loader
 * path. REFERENCE_SAMPLES, when given, is a raw file of native-endian 16-bit
 * samples that the decoded packet must match.
 *
 * uncompress_data passes on every sample it decoded, a cut block's noise
 * included; the host asks the packet report which samples came from
 * complete blocks, sums up only those, and fails (status 1) on a cut packet.
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorlix.h"

typedef int32_t (*uncompress_fn)(const uint8_t *, int32_t, int32_t, void *, int32_t *);
typedef int32_t (*range_fn)(const int32_t *, int32_t);
typedef int32_t (*lci_fn)(int32_t, decode_params *);
typedef int32_t (*packet_fn)(const uint8_t *, int32_t, decode_params, uint16_t *, int32_t, vorlix_packet_report *);

static uint8_t *read_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    uint8_t *buf = NULL;
    if (fseek(f, 0, SEEK_END) == 0) {
        long n = ftell(f);
        if (n >= 0 && fseek(f, 0, SEEK_SET) == 0) {
            buf = malloc(n > 0 ? (size_t)n : 1);
            if (buf && fread(buf, 1, (size_t)n, f) != (size_t)n) {
                free(buf);
                buf = NULL;
            } else {
                *size = n;
            }
        }
    }
    fclose(f);
    return buf;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s PACKET_FILE LCI [LIBRARY] [REFERENCE_SAMPLES]\n", argv[0]);
        return 2;
    }
    const char *libname = argc > 3 ? argv[3] : "libVorlix.so.1";
    void *lib = dlopen(libname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "host: cannot load %s: %s\n", libname, dlerror());
        return 1;
    }
    uncompress_fn uncompress = (uncompress_fn)dlsym(lib, "uncompress_data");
    range_fn get_min = (range_fn)dlsym(lib, "GetMin");
    range_fn get_max = (range_fn)dlsym(lib, "GetMax");
    lci_fn params_from_lci = (lci_fn)dlsym(lib, "vorlix_params_from_lci");
    packet_fn decode_packet = (packet_fn)dlsym(lib, "vorlix_decode_packet");
    if (!uncompress || !get_min || !get_max || !params_from_lci || !decode_packet) {
        fprintf(stderr, "host: %s lacks the decoder's entry points\n", libname);
        return 1;
    }

    /* A word that is not a number would silently become 0. */
    char *end = NULL;
    const long word = strtol(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0' || word < 0 || word > 0xFF) {
        fprintf(stderr, "host: LCI '%s' is not a number from 0 to 0xFF\n", argv[2]);
        return 2;
    }
    const int32_t lci = (int32_t)word;

    long size = 0;
    uint8_t *packet = read_file(argv[1], &size);
    if (!packet || size > INT32_MAX) {
        fprintf(stderr, "host: cannot read %s\n", argv[1]);
        return 1;
    }

    static uint16_t samples[VORLIX_MAX_SAMPLES];
    int32_t bytes = 0;
    const int32_t status = uncompress(packet, (int32_t)size, lci, samples, &bytes);
    fflush(stdout);
    if (status != 0) {
        free(packet);
        fprintf(stderr, "host: the packet could not be decoded\n");
        return 1;
    }
    /* The same decode once more, for its report of the complete blocks. */
    static uint16_t again[VORLIX_MAX_SAMPLES];
    decode_params params;
    vorlix_packet_report report;
    memset(&report, 0, sizeof report);
    report.size = sizeof report;
    params_from_lci(lci, &params);
    const int32_t checked = decode_packet(packet, (int32_t)size, params, again, VORLIX_MAX_SAMPLES, &report);
    free(packet);
    int rc = 0;
    int32_t n = bytes / 2;
    if (checked != VORLIX_OK) {
        fprintf(stderr, "host: the packet report could not be made (status %d)\n", checked);
        rc = 1;
    } else if (report.cut) {
        fprintf(stderr, "host: damaged packet: its bits run out inside the block at sample %u; "
                        "the summary covers the %u samples before it\n",
                report.cut_sample, report.complete_samples);
        rc = 1;
    }
    if (checked == VORLIX_OK && (int32_t)report.complete_samples < n) n = (int32_t)report.complete_samples;
    static int32_t wide[VORLIX_MAX_SAMPLES];
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        wide[i] = samples[i];
        sum += samples[i];
    }
    printf("\nHost summary: %ld packet bytes, %d samples of complete blocks (%d bytes)\n", size, n, 2 * n);
    if (n > 0) {
        printf("  min %d, max %d, mean %.1f\n", get_min(wide, n), get_max(wide, n), sum / n);
        printf("  first samples:");
        for (int32_t i = 0; i < n && i < 8; ++i) printf(" %u", samples[i]);
        printf("\n  compression ratio %.2f\n", size > 0 ? 2.0 * n / (double)size : 0.0);
    }

    if (argc > 4) {
        long ref_size = 0;
        uint8_t *ref = read_file(argv[4], &ref_size);
        if (!ref) {
            fprintf(stderr, "host: cannot read %s\n", argv[4]);
            rc = 1;
        } else if (ref_size > 2 * (long)n || memcmp(ref, samples, (size_t)ref_size) != 0) {
            fprintf(stderr, "host: decoded samples differ from %s\n", argv[4]);
            rc = 1;
        } else {
            printf("  matches %s: %ld samples\n", argv[4], ref_size / 2);
        }
        free(ref);
    }
    dlclose(lib);
    return rc;
}
