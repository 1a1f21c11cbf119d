"""Tests of standard streams through an index: ranges, the index command, -j,
streams read and written in pieces, and what an index verifies."""
import fcntl
import os
import random
import re
import select
import signal as signal_module
import struct
import subprocess
import unittest
import wave

from support import (
    TOOL, ENV, run, signal, storage_of, pack_values, unpack_values, stream_signal, slurp, fmt_args,
    parse_npy_any, StreamCase, walk_signal,
)


class IndexedStreamCase(StreamCase):
    """A stream of 20000 16-bit samples and its index, with spans of 192 samples."""

    def setUp(self):
        super().setUp()
        # Small intervals, so that a short stream has many spans.
        self.fargs = fmt_args(16, 16, 4)
        self.values = walk_signal(16, 20000, seed=7)
        self.raw = pack_values(self.values, 16, [])
        self.stream = self.path("s.bin")
        rc, _, err = run(["encode"] + self.fargs + ["--index", self.path("s.idx"), "--stride", "3",
                                                    self.write("s.raw", self.raw), "-o", self.stream])
        self.assertEqual(rc, 0, err)

    def decode(self, extra, stdin=b"", name="out.raw"):
        self.write(name, b"OLD")
        rc, _, err = run(["decode"] + self.fargs + extra + ["-o", self.path(name)], stdin)
        return rc, self.read(name), err


class StreamLargeTests(IndexedStreamCase):
    """Ranges through an index, the index command, -j, and streams read and written in pieces."""

    def test_ranges_equal_the_whole_decode(self):
        n, span = len(self.values), 16 * 4 * 3
        ranges = [(0, 1), (n - 1, 1), (0, n), (span - 1, 2), (span, span), (span // 2, 5 * span + 7),
                  (n - n % span, n % span), (n - 100, 100), (12345, 1)]
        for first, count in ranges:
            want = self.raw[2 * first:2 * (first + count)]
            r = "%d:%d" % (first, count)
            for how, extra, stdin in (("index", ["--index", self.path("s.idx"), self.stream], b""),
                                      ("built", [self.stream], b""),
                                      ("pipe", ["--index", self.path("s.idx")], slurp(self.stream)),
                                      ("threads", ["-j", "3", "--index", self.path("s.idx"), self.stream], b"")):
                with self.subTest(range=r, how=how):
                    rc, out, err = self.decode(["--range", r] + extra, stdin)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual(out, want)
        # Other formats: padded intervals, a width whose samples take 3 bytes, 1-bit samples.
        for bits, block, rsi, flags in ((12, 8, 3, ["--pad-rsi", "--signed"]), (20, 16, 2, ["--3byte", "--msb"]),
                                        (1, 8, 1, [])):
            fargs = fmt_args(bits, block, rsi, flags)
            values = stream_signal(bits, flags, 3001, seed=8)
            with self.subTest(fargs=fargs):
                stream = self.encode_stream(values, fargs, "f.bin")
                size = storage_of(bits, flags)
                for first, count in ((0, 3001), (block * rsi - 1, 2), (1000, 1001), (3000, 1)):
                    rc, out, err = run(["decode"] + fargs + ["--range", "%d:%d" % (first, count), "-n", "3001",
                                                             stream])
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(unpack_values(out, bits, flags), values[first:first + count])

    def test_the_index_command_writes_the_encoders_index(self):
        rc, out, err = run(["index"] + self.fargs + ["--stride", "3", self.stream])
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, self.read("s.idx"))
        # From a pipe, with the count, every interval an entry: another index, the same samples.
        rc, out, err = run(["index"] + self.fargs + ["-n", str(len(self.values)), "--stride", "1", "-v",
                                                     "-o", self.path("one.idx")], slurp(self.stream))
        self.assertEqual(rc, 0, err)
        self.assertIn("20000 samples in 313 interval(s); 313 entries of 1 interval(s)", err)
        rc, out, err = self.decode(["--range", "777:3000", "--index", self.path("one.idx"), self.stream])
        self.assertEqual((rc, out), (0, self.raw[2 * 777:2 * 3777]), err)
        # An index of version 1 begins with its magic and version; it is small.
        self.assertEqual(self.read("s.idx")[8:12], b"\x01\x00\x00\x00")
        self.assertLess(len(self.read("one.idx")), 64 + 313 * 6 + 4 + 1)
        # No index of a damaged stream, nor to a terminal's place of an output.
        self.write("x.idx", b"OLD")
        err = self.assert_fails(["index"] + self.fargs + ["-n", "20000", self.write("cut.bin", slurp(self.stream)[:5000]),
                                                         "-o", self.path("x.idx")], 1, "no index written")
        self.assertEqual(self.read("x.idx"), b"OLD")
        self.assert_fails(["index", "--lci", "0x12", self.stream], 2, "an index is of a standard stream")

    def test_threads_give_the_same_output(self):
        # Enough samples for several spans of the index built in a first pass.
        values = walk_signal(16, 300000, seed=9)
        raw = pack_values(values, 16, [])
        fargs = fmt_args(16, 32, 16)
        src = self.write("big.raw", raw)
        rc, one, err = run(["encode"] + fargs + [src, "--index", self.path("one.idx")])
        self.assertEqual(rc, 0, err)
        for jobs in ("2", "5", "0"):
            with self.subTest(jobs=jobs):
                rc, out, err = run(["encode", "-j", jobs] + fargs + [src, "--index", self.path("j.idx")])
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(out, one)
                self.assertEqual(self.read("j.idx"), self.read("one.idx"))
                stream = self.write("big.bin", one)
                for extra in (["-n", "300000"], ["--index", self.path("one.idx")], []):
                    rc, out, err = run(["decode", "-j", jobs] + fargs + extra + [stream])
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(out[:len(raw)], raw)
        # Counts that a decode without one would miss: the same note on threads.
        for values, fa in ((stream_signal(12, [], 1000), fmt_args(12, 16, 64)),
                           ([7] * 50 + [5] * 3000, fmt_args(8, 64, 128, ["--signed"])),
                           (walk_signal(16, 70001), fmt_args(16, 8, 3, ["--pad-rsi"]))):
            src = self.write("n.raw", pack_values(values, int(fa[1]), fa))
            with self.subTest(fargs=fa):
                results = [run(["encode"] + j + fa + [src, "-o", self.path("n.bin")]) for j in ([], ["-j", "4"])]
                self.assertEqual(results[0], results[1])
                self.assertIn("note: the stream holds %d samples but decodes to" % len(values), results[0][2])
        # Cut streams on threads: what one thread gives, status and samples.
        for cut in (1, 1000, len(one) // 3, len(one) - 1):
            stream = self.write("cut.bin", one[:cut])
            for extra in (["-n", "300000"], []):
                with self.subTest(cut=cut, extra=extra):
                    rc1, out1, err1 = run(["decode"] + fargs + extra + [stream])
                    rcj, outj, errj = run(["decode", "-j", "4"] + fargs + extra + [stream])
                    self.assertEqual((rcj, outj, errj), (rc1, out1, err1))
                    self.assertEqual(out1, raw[:len(out1)])

    def test_bad_ranges_and_indexes_are_refused(self):
        # Another stream of the same format and length: same samples at the
        # start, other ones after sample 5000.
        other = self.values[:5000] + walk_signal(16, 15000, seed=11)
        rc, _, err = run(["encode"] + self.fargs + ["--index", self.path("o.idx"), "--stride", "3",
                                                    self.write("o.raw", pack_values(other, 16, [])),
                                                    "-o", self.path("o.bin")])
        self.assertEqual(rc, 0, err)
        idx = self.read("s.idx")
        flipped = bytearray(idx)
        flipped[70] ^= 1
        self.write("flipped.idx", bytes(flipped))
        self.write("short.idx", idx[:-1])
        self.write("cut.bin", slurp(self.stream)[:len(slurp(self.stream)) // 2])
        usage = [
            (["--range", "5"], "give FIRST:COUNT"),
            (["--range", "5:0"], "give FIRST:COUNT"),
            (["--range", "-1:5"], "give FIRST:COUNT"),
            (["--range", "18446744073709551615:2"], "give FIRST:COUNT"),
            (["--stride", "2", "--range", "0:1"], "--stride sets the entries of an index that is written"),
            (["-j", "x"], "is not a number"),
        ]
        for extra, message in usage:
            with self.subTest(extra=extra):
                self.write("out.raw", b"OLD")
                self.assert_fails(["decode"] + self.fargs + extra + [self.stream, "-o", self.path("out.raw")], 2,
                                  message)
                self.assertEqual(self.read("out.raw"), b"OLD")
        for cmd, extra, message in (("decode", ["--range", "0:1"], "--range applies to standard streams"),
                                    ("decode", ["-j", "2"], "--jobs applies to standard streams"),
                                    ("encode", ["--index", "x.idx"], "--index applies to standard streams")):
            self.assert_fails([cmd, "--lci", "0x12"] + extra + [self.stream], 2, message)
        self.assert_fails(["encode"] + self.fargs + ["--range", "0:1", self.path("s.raw")], 2, "--range selects samples")
        for extra in (["--index", "-"], ["--index", self.path("x.bin"), "-o", self.path("x.bin")]):
            self.assert_fails(["encode"] + self.fargs + extra + [self.path("s.raw")], 2,
                              "--index and -o name the same file")
        failing = [
            (["--range", "19999:2", self.stream], "--range 19999:2 passes the end of the stream, whose index holds 20000"),
            (["--range", "20000:1", "--index", self.path("s.idx"), self.stream], "passes the end"),
            (["-n", "20001", "-j", "2", "--index", self.path("s.idx"), self.stream], "--samples 20001 passes the end"),
            (["--range", "6000:10", "--index", self.path("o.idx"), self.stream], "does not belong to this stream"),
            (["--range", "0:20000", "--index", self.path("o.idx"), self.stream], "does not belong to this stream"),
            (["-j", "3", "--index", self.path("o.idx"), self.stream], "does not belong to this stream"),
            (["--range", "0:10", "--index", self.path("flipped.idx"), self.stream], "not a stream index"),
            (["--range", "0:10", "--index", self.path("short.idx"), self.stream], "not a stream index"),
            (["--range", "0:10", "--index", self.path("s.raw"), self.stream], "not a stream index"),
            (["--range", "0:10", "--index", self.path("missing.idx"), self.stream], "missing.idx"),
            (["--range", "15000:10", "--index", self.path("s.idx"), self.path("cut.bin")], "shorter than its index"),
            (["--range", "15000:10", self.path("cut.bin")], "truncated or damaged stream: its bits run out inside"),
        ]
        for extra, message in failing:
            with self.subTest(extra=extra):
                rc, out, err = self.decode(extra)
                self.assertEqual(rc, 1, err)
                self.assertIn(message, err)
                self.assertEqual(self.leftovers(), [])
                # Never a wrong sample: the output is left alone, or holds
                # the stream's own samples from the range's start.
                if out != b"OLD":
                    m = re.search(r"--range (\d+):", " ".join(extra))
                    first = int(m.group(1)) if m else 0
                    self.assertEqual(out, self.raw[2 * first:2 * first + len(out)])
                    self.assertIn("the output holds the %d samples before it" % (len(out) // 2), err)
        # A range of a stream that cannot be indexed: the reason a whole
        # decode gives, and the range's samples before the damage.
        cut = slurp(self.path("cut.bin"))
        for extra, stdin, kept in ((["--range", "100:50", self.path("cut.bin")], b"", 50),
                                   (["--range", "100:50"], cut, 50),
                                   (["--range", "15000:10", self.path("cut.bin")], b"", 0),
                                   (["--range", "100:50", "-n", "20000", self.path("cut.bin")], b"", 50)):
            with self.subTest(extra=extra):
                rc, out, err = self.decode(extra, stdin)
                self.assertEqual(rc, 1, err)
                whole = [a for a in extra if a not in ("--range", "100:50", "15000:10")]
                _, _, err_whole = self.decode(whole, stdin, name="whole.raw")
                reason = err_whole.split("; the output holds")[0].split(": ", 1)[1]
                self.assertIn("run out in", reason)
                self.assertIn(reason, err)
                if kept:
                    self.assertEqual(out, self.raw[200:300])
                    self.assertIn("the output holds the 50 samples before it: exact if the stream was only cut "
                                  "short", err)
                else:
                    self.assertEqual(out, b"OLD")
                    self.assertIn("nothing was written", err)
        # The index and the stream cannot both come from standard input.
        for extra in (["--index", "-", "-"], ["--index", "-"], ["--index", "/dev/stdin"]):
            with self.subTest(extra=extra):
                err = self.assert_fails(["decode"] + self.fargs + extra, 2,
                                        "--index - and the stream would both read standard input",
                                        stdin=self.read("s.idx") + slurp(self.stream))
                self.assertEqual(len([l for l in err.splitlines() if l.startswith("vorlix:")]), 1, err)
        rc, out, err = run(["decode"] + self.fargs + ["--index", "-", self.stream], self.read("s.idx"))
        self.assertEqual((rc, out), (0, self.raw), err)
        # The index of another format names that format.
        self.assert_fails(["decode"] + fmt_args(16, 16, 8) + ["--range", "0:1", "--index", self.path("s.idx"),
                                                              self.stream], 1,
                          "the index is of a stream of another format (--bits 16 --block-size 16 --rsi 4)")

    def test_pieces_pipes_and_headers(self):
        # A stream from a pipe into a pipe, as .npy without a count (held
        # until the end) and as WAV into a file (its header mended).
        rc, out, err = run(["decode", "-f", "npy"] + self.fargs, slurp(self.stream))
        self.assertEqual(rc, 0, err)
        self.assertEqual(parse_npy_any(out), ("<u2", self.values))
        rc, _, err = run(["decode"] + self.fargs + [self.stream, "-o", self.path("v.wav")])
        self.assertEqual(rc, 0, err)
        with wave.open(self.path("v.wav")) as w:
            self.assertEqual(w.getnframes(), len(self.values))
        # Samples from a pipe give the same stream; an out-of-range sample far
        # into the input is named where it stands, and nothing is written.
        big = walk_signal(12, 700000, seed=12)
        raw = pack_values(big, 12, [])
        fargs = fmt_args(12, 16, 64)
        rc, from_file, err = run(["encode"] + fargs + [self.write("b.raw", raw)])
        self.assertEqual(rc, 0, err)
        rc, from_pipe, err = run(["encode"] + fargs, raw)
        self.assertEqual((rc, from_pipe), (0, from_file), err)
        bad = bytearray(raw)
        bad[2 * 654321:2 * 654322] = (4096).to_bytes(2, "little")
        for name, data, message in (("bad.raw", bytes(bad), "sample 654321 is 4096, outside the 12-bit sample range"),
                                    ("odd.raw", raw + b"\x01", "an even number of bytes, the file has %d" % (len(raw) + 1))):
            with self.subTest(name=name):
                self.write("out.bin", b"OLD")
                self.assert_fails(["encode"] + fargs + [self.write(name, data), "-o", self.path("out.bin")], 1, message)
                self.assertEqual(self.read("out.bin"), b"OLD")
                self.assertEqual(self.leftovers(), [])


    def test_a_pipe_is_decoded_as_it_comes(self):
        # The samples of the bytes that have come are written while the
        # writer still writes (a live feed), and the pipe is widened so that
        # the writer need not wait for every 64 KiB the tool takes.
        values = walk_signal(16, 400000, seed=21)
        fargs = fmt_args(16, 16, 64)
        stream = slurp(self.encode_stream(values, fargs))
        self.assertGreater(len(stream), 300000)
        with open("/proc/sys/fs/pipe-max-size") as f:
            widest = min(1 << 20, int(f.read()))
        r, w = os.pipe()
        p = subprocess.Popen([TOOL, "decode", "-n", str(len(values))] + fargs, stdin=r, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=ENV)
        for end in (p.wait, p.stderr.close, p.stdout.close):
            self.addCleanup(end)
        os.close(r)
        try:
            os.write(w, stream[:200000])
            ready, _, _ = select.select([p.stdout], [], [], 60)
            self.assertTrue(ready, "no samples out before the input ends")
            first = os.read(p.stdout.fileno(), 1 << 20)
            self.assertEqual(first, self.raw_of(values)[:len(first)])
            self.assertGreaterEqual(fcntl.fcntl(w, fcntl.F_GETPIPE_SZ), widest)
            os.write(w, stream[200000:])
        finally:
            os.close(w)
        rest, err = p.communicate(timeout=120)
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertEqual(first + rest, self.raw_of(values))

    def raw_of(self, values):
        return pack_values(values, 16, [])

    def test_encode_stages_end_cleanly_whatever_stops_them(self):
        # The samples are read, coded and decoded back on stages of their own.
        # Intervals of 1 MiB (the encoder holds one back) across pieces of a
        # fraction of that: the stream from a pipe is the threads' own, and
        # decodes back.
        raw = random.Random(13).randbytes(4 * 3000017)
        fargs = fmt_args(32, 64, 4096)
        src = self.write("big.raw", raw)
        rc, piped, err = run(["encode", "-v"] + fargs, raw)
        self.assertEqual(rc, 0, err)
        self.assertIn("3000017 samples", err)
        rc, threads, err = run(["encode", "-j", "3"] + fargs + [src])
        self.assertEqual((rc, piped), (0, threads), err)
        rc, back, err = run(["decode", "-n", "3000017"] + fargs, piped)
        self.assertEqual((rc, back), (0, raw), err)
        # Samples in 3 bytes are coded from 4-byte copies, except with an
        # index: the same stream every way, and the index of 'vorlix index'.
        for flags in (["--3byte", "--msb", "--signed"], ["--3byte"]):
            fa = fmt_args(20, 16, 64, flags)
            values = walk_signal(20, 400003, seed=15)
            values = [v - (1 << 19) for v in values] if "--signed" in flags else values
            src3 = self.write("w.raw", pack_values(values, 20, flags))
            with self.subTest(flags=flags):
                outs = [run(["encode"] + extra + fa + [src3])
                        for extra in ([], ["-j", "2"], ["--index", self.path("w.idx")])]
                self.assertEqual([o[:2] for o in outs], [(0, outs[0][1])] * 3, outs[0][2])
                rc, idx, err = run(["index"] + fa + ["-n", str(len(values))], outs[0][1])
                self.assertEqual((rc, idx), (0, self.read("w.idx")), err)
                rc, back, err = run(["decode", "-n", str(len(values))] + fa, outs[0][1])
                self.assertEqual((rc, unpack_values(back, 20, flags)), (0, values), err)
        # A reader that leaves: the tool ends by the signal, silently.
        p = subprocess.Popen([TOOL, "encode"] + fargs + [src], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        self.assertTrue(p.stdout.read(16))
        p.stdout.close()
        err = p.stderr.read().decode()
        self.assertEqual((p.wait(timeout=60), err), (-signal_module.SIGPIPE, ""))
        # A full device: the write fails, named, on whichever stage wrote.
        if os.path.exists("/dev/full"):
            self.assert_fails(["encode"] + fargs + [src, "-o", "/dev/full"], 1, "/dev/full: No space left on device")
        # A sample outside the range in the last piece: the reader's failure
        # stops the others; a file is left alone, a pipe has a stream that
        # stops short.
        bad = pack_values(walk_signal(12, 2000000, seed=14), 12, [])
        bad = bad[:-2] + (5000).to_bytes(2, "little")
        for out in (["-o", self.path("out.bin")], []):
            with self.subTest(out=out):
                self.write("out.bin", b"OLD")
                err = self.assert_fails(["encode"] + fmt_args(12, 16, 128) + out, 1,
                                        "(stdin): sample 1999999 is 5000, outside the 12-bit sample range", bad)
                self.assertEqual(self.read("out.bin"), b"OLD")
                self.assertEqual(self.leftovers(), [])


def index_span_bytes(index):
    """The stream bytes of each span of a serialised index: (first, last) byte, inclusive."""
    w, entries = index[36], struct.unpack_from("<Q", index, 56)[0]
    spans, at = [], 0
    for e in range(entries):
        length = int.from_bytes(index[64 + e * (w + 4):64 + e * (w + 4) + w], "little")
        spans.append((at // 8, (at + length - 1) // 8))
        at += length
    return spans


class StreamVerifyTests(IndexedStreamCase):
    """A flipped bit: without an index the samples before the damage are unverified, and said to be;
    with one, every road writes only the spans that pass their sums and names the span that fails."""

    SPAN = 16 * 4 * 3  # samples: J 16, 4-block intervals, 3 intervals a span

    # (byte, bit, what a decode without an index finds). The format has no
    # checksum: wrong samples come before the code that shows the damage,
    # before a cut, or with no sign at all.
    FLIPS = [
        (0, 6, "code"),      # the first reference sample: wrong from sample 1, told at sample 2736
        (291, 3, "silent"),  # 64 wrong samples, and the stream decodes without an error
        (582, 0, "code"),
        (1261, 0, "cut"),    # wrong from sample 1409, and the bits run out at sample 19872
    ]

    def setUp(self):
        super().setUp()
        self.spans = index_span_bytes(self.read("s.idx"))

    def flipped(self, byte, bit):
        data = bytearray(slurp(self.stream))
        data[byte] ^= 1 << bit
        return self.write("f.bin", bytes(data)), bytes(data)

    def test_without_an_index_the_samples_before_damage_are_unverified(self):
        n = str(len(self.values))
        for byte, bit, kind in self.FLIPS:
            path, data = self.flipped(byte, bit)
            for road, extra, stdin in (("file", ["-n", n, path], b""), ("pipe", ["-n", n], data),
                                       ("threads", ["-j", "3", "-n", n, path], b""),
                                       ("to the end", ["-v", path], b"")):
                with self.subTest(byte=byte, bit=bit, road=road):
                    rc, out, err = self.decode(extra, stdin)
                    # What the tool cannot know: wrong samples pass as decoded ones.
                    self.assertNotEqual(out, self.raw[:len(out)])
                    # Without a count, the bits of the cut one end soundly.
                    if kind == "silent" or (kind == "cut" and road == "to the end"):
                        self.assertEqual(rc, 0, err)
                        if road == "to the end":
                            self.assertIn("unverified: the format has no checksum", err)
                        continue
                    self.assertEqual(rc, 1, err)
                    held = len(out) // 2
                    self.assertIn("the output holds the %d samples before it" % held, err)
                    if kind == "cut":
                        self.assertIn("exact if the stream was only cut short, unverified if it is damaged", err)
                    else:
                        self.assertIn("holds a code that no encoder writes", err)
                        self.assertIn("samples before it, unverified: the format has no checksum", err)
                    self.assertNotIn("verified by the index", err)

    def test_an_index_verifies_every_road(self):
        n = len(self.values)
        for byte, bit, kind in self.FLIPS:
            path, data = self.flipped(byte, bit)
            # The first span whose sum covers the flipped byte (a byte where
            # two spans meet counts in both).
            e = next(i for i, (_, last) in enumerate(self.spans) if last >= byte)
            first, last = e * self.SPAN, min(n, (e + 1) * self.SPAN) - 1
            idx = ["--index", self.path("s.idx")]
            roads = [("one thread", idx + [path], b"", 0), ("count", idx + ["-n", str(n), path], b"", 0),
                     ("pipe", idx, data, 0), ("threads", ["-j", "3"] + idx + [path], b"", 0),
                     ("threads from a pipe", ["-j", "3"] + idx, data, 0),
                     ("range", ["--range", "%d:%d" % (max(0, first - 5), 300)] + idx + [path], b"",
                      max(0, first - 5)),
                     ("range from a pipe", ["--range", "%d:%d" % (max(0, first - 5), 300)] + idx, data,
                      max(0, first - 5))]
            for road, extra, stdin, start in roads:
                with self.subTest(byte=byte, bit=bit, kind=kind, road=road):
                    rc, out, err = self.decode(["-v"] + extra, stdin)
                    self.assertEqual(rc, 1, err)
                    verified = first - start
                    self.assertIn("verified %d samples against the index" % verified, err)
                    if verified:
                        self.assertEqual(out, self.raw[2 * start:2 * first])
                        self.assertIn("the output holds the %d samples before it, each span verified by the "
                                      "index's sums" % verified, err)
                    else:
                        self.assertEqual(out, b"OLD")
                        self.assertIn("nothing was written", err)
                    which = "span %d (samples %d to %d)" % (e, first, last)
                    if stdin and first == start:
                        # Nothing verified yet, and the stream's length unknown.
                        self.assertIn(which + " disagrees with the index", err)
                        self.assertIn("the stream is damaged there, or the index is of another stream", err)
                    else:
                        self.assertIn("the stream is damaged in " + which, err)
                    self.assertNotIn("does not belong", err)
                    self.assertEqual(self.leftovers(), [])
            # A range that ends before the span, or starts after it, is sound.
            for r in (("0:%d" % first) if first else None, "%d:%d" % (last + 1, n - last - 1)):
                if r and not r.endswith(":0"):
                    with self.subTest(byte=byte, bit=bit, range=r):
                        rc, out, err = self.decode(["--range", r] + idx + [path])
                        self.assertEqual((rc, err), (0, ""))
                        a, c = map(int, r.split(":"))
                        self.assertEqual(out, self.raw[2 * a:2 * (a + c)])

    def test_a_sound_stream_is_verified_whole(self):
        idx = ["--index", self.path("s.idx")]
        for road, extra, stdin in (("file", idx + [self.stream], b""), ("pipe", idx, slurp(self.stream)),
                                   ("count", idx + ["-n", "20000", self.stream], b""),
                                   ("threads", ["-j", "2"] + idx + [self.stream], b"")):
            with self.subTest(road=road):
                rc, out, err = self.decode(["-v"] + extra, stdin)
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, self.raw)
                self.assertIn("verified 20000 samples against the index", err)
        # Fewer samples than the index holds: verified, and the rest told.
        rc, out, err = self.decode(idx + ["-n", "1000", self.stream])
        self.assertEqual((rc, out), (0, self.raw[:2000]), err)
        self.assertIn("warning: the stream holds more than the 1000 samples asked for (its index holds 20000)", err)
        # Bits after the stream from a pipe are seen once it has been read.
        rc, out, err = self.decode(idx + ["-n", "20000"], slurp(self.stream) + b"\x00\x07")
        self.assertEqual((rc, out), (0, self.raw), err)
        self.assertIn("warning: the bits after the 20000 samples are not zero fill", err)
        rc, out, err = self.decode(idx + ["-n", "20000"], slurp(self.stream) + b"\x00\x00")
        self.assertEqual((rc, out, err), (0, self.raw, ""))

    def test_bytes_after_the_stream_are_told_on_every_road(self):
        # What follows the stream that the index covers: without a count a
        # fault (status 1), as a decode without an index finds such bytes
        # damage; with one a warning; zero fill nothing. The samples are
        # written whole and verified either way.
        data = slurp(self.stream)
        idx = ["--index", self.path("s.idx")]
        n = str(len(self.values))
        tails = [(b"\x00\x07", "junk"), (random.Random(3).randbytes(3000), "junk"), (bytes(70000), "zero")]
        for tail, kind in tails:
            path = self.write("t.bin", data + tail)
            roads = [("file", idx + [path], b""), ("pipe", idx, data + tail), ("threads", ["-j", "3"] + idx + [path], b""),
                     ("threads from a pipe", ["-j", "3"] + idx, data + tail),
                     ("range", ["--range", "100:50"] + idx + [path], b""),
                     ("range from a pipe", ["--range", "100:50"] + idx, data + tail)]
            for road, extra, stdin in roads:
                for count in ([], ["-n", n]):
                    with self.subTest(tail=len(tail), road=road, count=count):
                        rc, out, err = self.decode(count + extra, stdin)
                        want = self.raw[200:300] if "--range" in extra else self.raw
                        self.assertEqual(out, want, err)
                        # The same status as the decode without the index.
                        plain = [a for a in count + extra if a not in idx]
                        rc_plain, _, _ = self.decode(plain, stdin, name="plain.raw")
                        self.assertEqual(rc, rc_plain, err)
                        if kind == "zero":
                            self.assertEqual((rc, err), (0, ""))
                            continue
                        told = "the bits after the 20000 samples are not zero fill: the input holds more than the " \
                               "stream that the index %s covers" % self.path("s.idx")
                        if count:
                            self.assertEqual(rc, 0)
                            self.assertIn("warning: " + told, err)
                        else:
                            self.assertEqual(rc, 1)
                            self.assertIn(told + "; the output holds the %d samples before it, each span verified"
                                          % (len(want) // 2), err)

    def test_a_cut_stream_with_its_index(self):
        data = slurp(self.stream)
        for cut in (len(data) // 2, len(data) - 1):
            # The first span whose bytes pass the cut.
            e = next(i for i, (_, last) in enumerate(self.spans) if last >= cut)
            for road, extra, stdin in (("file", [self.write("c.bin", data[:cut])], b""), ("pipe", [], data[:cut])):
                with self.subTest(cut=cut, road=road):
                    rc, out, err = self.decode(["--index", self.path("s.idx")] + extra, stdin)
                    self.assertEqual(rc, 1, err)
                    self.assertIn("the stream is shorter than its index", err)
                    self.assertIn("span %d (samples %d to" % (e, e * self.SPAN), err)
                    self.assertEqual(out, self.raw[:2 * e * self.SPAN])


if __name__ == "__main__":
    unittest.main()
