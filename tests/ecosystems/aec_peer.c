/* The black-box experiments on a libaec: built against Debian's libaec and
 * run as it is, or with LD_LIBRARY_PATH on our folder, where the loader takes
 * ours for libaec.so.0. test_aec.py runs the same commands under both and
 * compares the replies.
 *
 * Commands on standard input, one a line, one reply line each:
 *   which                                    the file of the libaec loaded
 *   OP n J rsi flags IN OUT a [b c [d]]
 * OP: bdec (buffer decode, room a), benc (buffer encode, room a), sdec and
 * senc (streaming: input in pieces of a bytes, output rooms of b bytes, 0 for
 * all at once; c: 0 never flush, 1 flush once the input is all given, 2
 * flush on every call; d, when given, the room of all calls together),
 * init (the init and end statuses alone). IN is read
 * whole; OUT receives the bytes given out. A reply:
 *   rc=R end=E ti=.. to=.. ai=.. ao=.. [nout=..] calls=C book=ok|bad
 * R the last call's status (of init when it fails), E the end's; ti, to, ai
 * and ao the stream's fields after the last call (nout: how far next_out
 * moved); book says whether every call moved next_in, avail_in, total_in
 * (and the same for out) together. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libaec.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char *slurp(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char *p = malloc(n > 0 ? (size_t)n : 1);
    *len = n > 0 && fread(p, 1, (size_t)n, f) == (size_t)n ? (size_t)n : 0;
    fclose(f);
    return p;
}

static void spill(const char *path, const unsigned char *p, size_t len) {
    FILE *f = fopen(path, "wb");
    if (!f) return;
    if (len) fwrite(p, 1, len, f);
    fclose(f);
}

typedef struct {
    const unsigned char *in;
    size_t in_len;
    unsigned char *out;
    size_t cap;
    int book;
    size_t calls;
} Run;

/* One streaming call with the pieces given; checks the bookkeeping. */
static int call(Run *r, struct aec_stream *s, int decode, size_t in_piece, size_t out_piece, int flush) {
    const size_t done_in = s->total_in, done_out = s->total_out;
    size_t give = r->in_len - done_in;
    if (in_piece && give > in_piece) give = in_piece;
    size_t room = r->cap - done_out;
    if (out_piece && room > out_piece) room = out_piece;
    s->next_in = r->in + done_in;
    s->avail_in = give;
    s->next_out = r->out + done_out;
    s->avail_out = room;
    const int rc = decode ? aec_decode(s, flush) : aec_encode(s, flush);
    const size_t took = give - s->avail_in, gave = room - s->avail_out;
    if (s->next_in != r->in + done_in + took || s->total_in != done_in + took ||
        s->next_out != r->out + done_out + gave || s->total_out != done_out + gave)
        r->book = 0;
    r->calls++;
    return rc;
}

static void streaming(const char *op, struct aec_stream *s, Run *r, size_t a, size_t b, int c,
                      const char *out_path) {
    const int decode = op[1] == 'd';
    int rc = decode ? aec_decode_init(s) : aec_encode_init(s);
    if (rc != AEC_OK) {
        printf("rc=%d end=none\n", rc);
        return;
    }
    size_t idle = 0;
    while (r->calls < 50000000) {
        const size_t in_before = s->total_in, out_before = s->total_out;
        const int all_given = s->total_in == r->in_len || (a && r->in_len - s->total_in <= a);
        const int flush = c == 2 || (c == 1 && all_given);
        rc = call(r, s, decode, a, b, flush);
        if (rc != AEC_OK) break;
        const int moved = s->total_in != in_before || s->total_out != out_before;
        if (s->total_out == r->cap) break;
        /* Done when a call moves nothing twice over (a caller's last call
           after the input ran out), or an encoder's flush left room. */
        idle = moved ? 0 : idle + 1;
        if (idle >= 2) break;
        if (!decode && flush && s->avail_out > 0) break;
    }
    const size_t ti = s->total_in, to = s->total_out, ai = s->avail_in, ao = s->avail_out;
    const int end = decode ? aec_decode_end(s) : aec_encode_end(s);
    spill(out_path, r->out, to <= r->cap ? to : 0);
    printf("rc=%d end=%d ti=%zu to=%zu ai=%zu ao=%zu calls=%zu book=%s\n", rc, end, ti, to, ai, ao, r->calls,
           r->book ? "ok" : "bad");
}

int main(void) {
    char line[4096];
    setvbuf(stdout, NULL, _IOLBF, 0);
    while (fgets(line, sizeof line, stdin)) {
        char op[16], in_path[2048], out_path[2048];
        unsigned n, j, rsi, flags;
        size_t a = 0, b = 0, d = 0;
        int c = 0;
        if (strncmp(line, "which", 5) == 0) {
            Dl_info info;
            const char *path = dladdr((void *)aec_buffer_decode, &info) && info.dli_fname ? info.dli_fname : "?";
            char *real = realpath(path, NULL);
            printf("%s\n", real ? real : path);
            free(real);
            continue;
        }
        if (sscanf(line, "%15s %u %u %u %u %2047s %2047s %zu %zu %d %zu", op, &n, &j, &rsi, &flags, in_path, out_path,
                   &a, &b, &c, &d) < 7) {
            printf("bad command\n");
            continue;
        }
        struct aec_stream s;
        memset(&s, 0, sizeof s);
        s.bits_per_sample = n;
        s.block_size = j;
        s.rsi = rsi;
        s.flags = flags;
        Run r = {0};
        r.in = slurp(in_path, &r.in_len);
        if (!r.in) {
            printf("no input %s\n", in_path);
            continue;
        }
        r.book = 1;
        if (op[0] == 'b') {
            r.cap = a;
            r.out = malloc(a + 1);
            memset(r.out, 0xA5, a + 1);
            s.next_in = r.in;
            s.avail_in = r.in_len;
            s.next_out = r.out;
            s.avail_out = a;
            const int rc = op[1] == 'd' ? aec_buffer_decode(&s) : aec_buffer_encode(&s);
            if (s.next_in != r.in + (r.in_len - s.avail_in) || s.next_out != r.out + (a - s.avail_out)) r.book = 0;
            if (rc == AEC_OK && (s.total_in != r.in_len - s.avail_in || s.total_out != a - s.avail_out)) r.book = 0;
            if (r.out[a] != 0xA5) r.book = 0; /* written past the room */
            spill(out_path, r.out, s.total_out <= a ? s.total_out : 0);
            printf("rc=%d end=none ti=%zu to=%zu ai=%zu ao=%zu nout=%zu calls=1 book=%s\n", rc, s.total_in,
                   s.total_out, s.avail_in, s.avail_out, (size_t)(s.next_out - r.out), r.book ? "ok" : "bad");
        } else if (strcmp(op, "init") == 0) {
            const int d = aec_decode_init(&s);
            const int de = d == AEC_OK ? aec_decode_end(&s) : 99;
            const int e = aec_encode_init(&s);
            const int ee = e == AEC_OK ? aec_encode_end(&s) : 99;
            printf("decode=%d dend=%d encode=%d eend=%d\n", d, de, e, ee);
        } else {
            /* Room for what any stream of this input can take. */
            r.cap = d ? d : op[1] == 'd' ? 64 * r.in_len + 65536 : 2 * r.in_len + 65536;
            r.out = malloc(r.cap);
            streaming(op, &s, &r, a, b, c, out_path);
        }
        free((void *)r.in);
        free(r.out);
    }
    return 0;
}
