"""libaec's interface, Debian's library against ours, in separate processes
(aec_peer.c under each side): what each writes the other reads, the streaming
calls give the bytes of the buffer calls under any split, the bookkeeping of
total_in and total_out, the statuses of cut streams, of too little room and
of every configuration, and the exported symbols. Where Debian's library
passes a cut stream as data or cannot do a split, each case shows it and
holds ours to the sound result instead."""

import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

import aec_sides

SIGNED, BYTE3, MSB, PRE, RESTRICTED, PAD, NOT_ENFORCE = 1, 2, 4, 8, 16, 32, 64
OK, CONF_ERROR, STREAM_ERROR, DATA_ERROR, MEM_ERROR = 0, -1, -2, -3, -4


def storage(n, flags):
    return 1 if n <= 8 else 2 if n <= 16 else 3 if n <= 24 and flags & BYTE3 else 4


def values(n, signed, count, seed):
    """A walk with steps of every size, the range's ends among them."""
    rng = np.random.default_rng(seed)
    lo, hi = (-(1 << (n - 1)), (1 << (n - 1)) - 1) if signed else (0, (1 << n) - 1)
    steps = rng.integers(-3, 4, count) << rng.integers(0, max(1, n - 2), count)
    v = np.clip(np.cumsum(steps) + (lo + hi) // 2, lo, hi)
    v[: min(count, 3)] = [lo, hi, 0][: min(count, 3)]
    v[count // 3: count // 3 + min(count // 5, 200)] = v[count // 3]  # a flat stretch: zero blocks
    return v.astype(np.int64)


def store(v, n, flags, layout="sext"):
    """Samples as libaec's callers lay them out: storage by n and the 3-byte
    flag, byte order by MSB; signed ones sign-extended, or as the bare n-bit
    field."""
    s = storage(n, flags)
    u = v & ((1 << (8 * s)) - 1)
    if layout == "field":
        u = v & ((1 << n) - 1)
    b = np.stack([(u >> (8 * i)) & 0xFF for i in range(s)], axis=1).astype(np.uint8)
    return (b[:, ::-1] if flags & MSB else b).tobytes()


def decoded_layout(flags):
    """How libaec lays out the samples it decodes: signed ones sign-extended
    with the preprocessor, as bare n-bit fields without it."""
    return "field" if flags & SIGNED and not flags & PRE else "sext"


def parse(reply):
    out = {}
    for field in reply.split():
        k, _, v = field.partition("=")
        out[k] = v if k == "book" else (None if v == "none" else int(v))
    return out


class Sides:
    """The two peers and a folder for the files they read and write."""

    @classmethod
    def setUpClass(cls):
        cls.peers = {side: aec_sides.Peer(side) for side in aec_sides.SIDES}
        cls.tmp = tempfile.mkdtemp(prefix="vorlix-aec-")
        cls.files = 0

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers.values():
            p.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_op(self, side, op, fmt, data, *args):
        """(reply, bytes given out) of one command on a side."""
        type(self).files += 1
        src = os.path.join(self.tmp, f"{self.files}.in")
        dst = os.path.join(self.tmp, f"{self.files}.out")
        with open(src, "wb") as f:
            f.write(data)
        reply = parse(self.peers[side].ask(" ".join(map(str, (op, *fmt, src, dst, *args)))))
        out = b""
        if os.path.exists(dst):
            with open(dst, "rb") as f:
                out = f.read()
        for p in (src, dst):
            if os.path.exists(p):
                os.remove(p)
        if side == "ours":  # Debian's moves them apart at times (test_encoders_bookkeeping)
            self.assertEqual(reply.get("book"), "ok", f"{side} {op} {fmt}: next/avail/total out of step")
        return reply, out


# n, J, rsi, flags, count. Every width, with and without the preprocessor,
# signed, 3-byte and MSB storage, the restricted set where it exists; counts
# that end inside a block and inside an interval.
def formats():
    table = []
    sizes, rsis = (8, 16, 32, 64), (1, 2, 32, 64, 128, 4096)
    for n in range(1, 33):
        masks = [PRE | MSB, 0, SIGNED | PRE, SIGNED, PRE | BYTE3 | MSB | SIGNED]
        if n <= 4:
            masks += [PRE | RESTRICTED, RESTRICTED | SIGNED]
        if n > 8:
            masks += [PRE | RESTRICTED]  # means nothing above 8 bits
        for i, flags in enumerate(masks):
            j, rsi = sizes[(n + i) % 4], rsis[(n + 2 * i) % 6]
            table.append((n, j, rsi, flags, 3 * j * min(rsi, 8) + j // 2 + 1))
    table.append((16, 16, 128, PRE | MSB, 64 * 1440 + 7))  # a longer field
    return table


class Interchange(Sides, unittest.TestCase):

    def test_each_reads_what_the_other_writes(self):
        for n, j, rsi, flags, count in formats():
            fmt = (n, j, rsi, flags)
            v = values(n, flags & SIGNED, count, n * 131 + flags)
            # libaec encodes signed samples right only as n-bit fields (with
            # the preprocessor, sign-extended ones of fewer bits than their
            # unit come out as other samples); ours takes both.
            given = store(v, n, flags, "field")
            want = store(v, n, flags, decoded_layout(flags))
            with self.subTest(format=fmt, count=count):
                streams = {}
                for side in aec_sides.SIDES:
                    r, streams[side] = self.run_op(side, "benc", fmt, given, 4 * len(given) + 64)
                    self.assertEqual((r["rc"], r["ti"], r["to"]), (OK, len(given), len(streams[side])))
                _, ours_sext = self.run_op("ours", "benc", fmt, store(v, n, flags), 4 * len(given) + 64)
                self.assertEqual(ours_sext, streams["ours"], "ours codes a value the same in either layout")
                self.assertLessEqual(len(streams["ours"]), len(streams["debian"]))
                for writer in aec_sides.SIDES:
                    for reader in aec_sides.SIDES:
                        r, back = self.run_op(reader, "bdec", fmt, streams[writer], len(want))
                        self.assertEqual((r["rc"], r["to"], back), (OK, len(want), want),
                                         f"{reader} reading {writer}'s stream")

    def test_signed_streams_of_sign_extended_samples(self):
        """Debian's encoder codes signed samples without the preprocessor by
        their storage unit: a block of small samples with one of -1 among
        them costs least as split-sample at a large k, whose high part of
        the -1 then carries the unit's sign extension past n bits (n = 30,
        k = 28: 0xFFFFFFFF >> 28 = 15, where an n-bit field gives 3). Both
        decoders read such streams to the same n-bit values; ours gives the
        fields, as for every signed stream without the preprocessor, in the
        buffer call and in pieces."""
        for n, j, rsi, flags in ((30, 32, 8, SIGNED), (6, 16, 32, SIGNED), (3, 8, 4, SIGNED),
                                 (12, 64, 2, SIGNED | MSB), (20, 16, 16, SIGNED | BYTE3),
                                 (13, 10, 4, SIGNED | NOT_ENFORCE)):
            fmt = (n, j, rsi, flags)
            v = (np.arange(2 * j * rsi + 5) * 7) % 4
            v[::j] = -1
            field = store(v, n, flags, "field")
            with self.subTest(format=fmt):
                _, stream = self.run_op("debian", "benc", fmt, store(v, n, flags), 8 * len(field) + 64)
                _, of_fields = self.run_op("debian", "benc", fmt, field, 8 * len(field) + 64)
                self.assertTrue(stream != of_fields, "Debian's stream codes the sign-extended units")
                # Debian's gives back the units at some widths, the fields at
                # others; ours the fields.
                r, back = self.run_op("debian", "bdec", fmt, stream, len(field))
                S = storage(n, flags)
                units = np.frombuffer(back, np.uint8).reshape(-1, S)[:, ::-1 if flags & MSB else 1]
                self.assertEqual((r["rc"], store(units.astype(np.int64) @ (256 ** np.arange(S)), n, flags, "field")),
                                 (OK, field))
                r, back = self.run_op("ours", "bdec", fmt, stream, len(field))
                self.assertEqual((r["rc"], back), (OK, field))
                r, back = self.run_op("ours", "sdec", fmt, stream, 7, 5, 0, len(field))
                self.assertEqual((r["rc"], back), (OK, field))

    def test_padded_intervals(self):
        """Debian's encoder ignores AEC_PAD_RSI (its stream is the unpadded
        one); its decoder skips to the byte after each interval, so it reads
        our padded streams, and ours reads them too."""
        for n, j, rsi in ((16, 16, 3), (12, 8, 1), (24, 32, 5), (3, 64, 2)):
            fmt = (n, j, rsi, PRE | PAD)
            v = values(n, False, j * rsi * 7 + 5, n)
            data = store(v, n, 0)
            with self.subTest(format=fmt):
                _, padded = self.run_op("debian", "benc", fmt, data, 4 * len(data) + 64)
                _, plain = self.run_op("debian", "benc", (n, j, rsi, PRE), data, 4 * len(data) + 64)
                self.assertEqual(padded, plain, "Debian's encoder writes no padding")
                _, ours = self.run_op("ours", "benc", fmt, data, 4 * len(data) + 64)
                self.assertGreater(len(ours), len(plain))
                for reader in aec_sides.SIDES:
                    self.assertEqual(self.run_op(reader, "bdec", fmt, ours, len(data))[1], data)

    def test_other_block_sizes(self):
        """libsz codes every even block size with AEC_NOT_ENFORCE and
        decodes them without it: the decoders take them as they come, the
        encoders only with the flag."""
        for j in (2, 6, 10, 30, 62):
            v = values(16, False, j * 40 + 3, j)
            data = store(v, 16, 0)
            for flags in (PRE, 0):
                with self.subTest(block_size=j, flags=flags):
                    for writer in aec_sides.SIDES:
                        self.assertEqual(self.run_op(writer, "benc", (16, j, 20, flags), data, 99999)[0]["rc"],
                                         CONF_ERROR)
                        _, stream = self.run_op(writer, "benc", (16, j, 20, flags | NOT_ENFORCE), data, 99999)
                        for reader in aec_sides.SIDES:
                            self.assertEqual(self.run_op(reader, "bdec", (16, j, 20, flags), stream,
                                                         len(data))[1], data)


class Streaming(Sides, unittest.TestCase):
    """Streaming calls with any split give the bytes of the buffer call.
    Debian's decoder fails (AEC_MEM_ERROR) whenever a room is not a whole
    number of samples; ours takes any."""

    CASES = [(16, 16, 32, PRE | MSB, 3000), (12, 8, 1, PRE, 1001), (24, 32, 64, PRE | BYTE3 | MSB, 2500),
             (32, 64, 4096, 0, 4000), (7, 16, 2, SIGNED, 999), (3, 8, 128, PRE | RESTRICTED, 5000),
             (16, 16, 64, PRE, 64 * 16 * 3),
             # szip's block sizes, as libsz codes them
             (16, 10, 20, PRE | NOT_ENFORCE, 1003), (8, 2, 7, NOT_ENFORCE, 901),
             (24, 62, 3, PRE | BYTE3 | MSB | NOT_ENFORCE, 777)]
    # input piece, output room, flush (0 never, 1 last, 2 every call)
    SPLITS = [(0, 0, 1), (1, 0, 0), (1, 0, 2), (7, 64, 1), (1000, 0, 1)]

    def test_decoding_splits(self):
        for n, j, rsi, flags, count in self.CASES:
            fmt = (n, j, rsi, flags)
            data = store(values(n, flags & SIGNED, count, n), n, flags, "field")
            want = store(values(n, flags & SIGNED, count, n), n, flags, decoded_layout(flags))
            _, stream = self.run_op("debian", "benc", fmt, data, 4 * len(data) + 64)
            S = storage(n, flags)
            _, whole = self.run_op("ours", "bdec", fmt, stream, len(want) + 64 * S)
            blocks = -(-count // j) * j * S  # the stream's samples: whole blocks
            self.assertEqual(whole[:len(want)], want)
            for side in aec_sides.SIDES:
                for piece, room, flush in self.SPLITS + [(1, S, 0), (3, 5 * S, 1)]:
                    with self.subTest(format=fmt, side=side, piece=piece, room=room, flush=flush):
                        r, out = self.run_op(side, "sdec", fmt, stream, piece, room, flush)
                        if side == "debian" and room % S:
                            self.assertEqual(r["rc"], MEM_ERROR, "Debian's decoder takes whole samples only")
                            continue
                        self.assertEqual((r["rc"], r["ti"]), (OK, len(stream)))
                        if side == "ours":  # a sound end (Debian's never says otherwise)
                            self.assertEqual(r["end"], OK)
                        self.assertEqual(out[:blocks], whole[:blocks])
                        self.assertGreaterEqual(len(out), blocks)
            for room in (1, S + 1, 3):  # rooms that end inside a sample
                if room % S == 0:
                    continue
                with self.subTest(format=fmt, room=room):
                    r, out = self.run_op("ours", "sdec", fmt, stream, 1, room, 0, len(want))
                    self.assertEqual((r["rc"], r["to"], out), (OK, len(want), want))
                    r, _ = self.run_op("debian", "sdec", fmt, stream, 1, room, 0, len(want))
                    self.assertEqual(r["rc"], MEM_ERROR, "Debian's decoder takes whole samples only")
                    r, out = self.run_op("ours", "bdec", fmt, stream, len(want) - room % S)
                    self.assertEqual((r["rc"], out), (OK, want[:len(want) - room % S]))

    def test_encoding_splits(self):
        for n, j, rsi, flags, count in self.CASES:
            fmt = (n, j, rsi, flags)
            data = store(values(n, flags & SIGNED, count, n), n, flags)
            S = storage(n, flags)
            for side in aec_sides.SIDES:
                _, whole = self.run_op(side, "benc", fmt, data, 4 * len(data) + 64)
                # the encoders take whole samples only: pieces of at least one
                for piece, room in ((0, 0), (S, 1), (S, 7), (3 * S + 1, 0), (1000, 3)):
                    with self.subTest(format=fmt, side=side, piece=piece, room=room):
                        r, out = self.run_op(side, "senc", fmt, data, piece, room, 1)
                        self.assertEqual((r["rc"], r["end"], r["ti"]), (OK, OK, len(data)))
                        if side == "debian" and len(out) > len(whole):
                            # When its flush fills the room exactly, the caller
                            # calls again, as it must, and it goes on giving
                            # bytes after the stream (one a call for ever).
                            self.assertEqual(out[:len(whole)], whole)
                            continue
                        self.assertEqual(out, whole)

    def test_partial_samples_stay_with_the_caller(self):
        """Both encoders take whole samples only: a partial one stays in
        avail_in, and the stream is that of the whole ones."""
        data = store(values(16, False, 1000, 1), 16, PRE)
        for side in aec_sides.SIDES:
            with self.subTest(side=side):
                r, out = self.run_op(side, "benc", (16, 16, 32, PRE), data + b"\x07", 9999)
                self.assertEqual((r["rc"], r["ti"], r["ai"]), (OK, len(data), 1))
                self.assertEqual(out, self.run_op(side, "benc", (16, 16, 32, PRE), data, 9999)[1])


class Bookkeeping(Sides, unittest.TestCase):
    """The buffer decode, room by room and cut by cut."""

    FMT = (16, 16, 32, PRE)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.data = store(values(16, False, 1000, 1), 16, 0)  # 62.5 blocks

    def stream(self):
        return self.run_op("debian", "benc", self.FMT, self.data, 9999)[1]

    def test_rooms(self):
        stream, data = self.stream(), self.data
        for room in (2000, 1000, 2, 0):
            with self.subTest(room=room):
                want = data[:room]
                for side in aec_sides.SIDES:
                    r, out = self.run_op(side, "bdec", self.FMT, stream, room)
                    self.assertEqual((r["rc"], r["to"], r["ao"], out), (OK, room, 0, want))
                    self.assertEqual(r["ti"] + r["ai"], len(stream))
                # Debian's reads on to fill its bit buffer, or stops at the
                # last sample's bits; ours reads to the end of that sample's
                # block.
                o = self.run_op("ours", "bdec", self.FMT, stream, room)[0]
                self.assertEqual(o["ti"] == len(stream), room == 2000)

    def test_rooms_of_partial_samples(self):
        stream = self.stream()
        for room in (1999, 1, 2001):
            with self.subTest(room=room):
                self.assertEqual(self.run_op("debian", "bdec", self.FMT, stream, room)[0]["rc"], MEM_ERROR)
                r, out = self.run_op("ours", "bdec", self.FMT, stream, room)
                self.assertEqual((r["rc"], r["to"]), (OK, room))
                self.assertEqual(out[:2000], self.data[:room])

    def test_more_room_than_the_stream_holds(self):
        """Debian's returns AEC_OK with the stream's whole blocks, padding
        and all (1008 samples for 1000): a caller that trusts the status
        takes the rest of its buffer for data. Ours gives the same blocks and
        AEC_DATA_ERROR."""
        stream = self.stream()
        d, dout = self.run_op("debian", "bdec", self.FMT, stream, 2500)
        o, oout = self.run_op("ours", "bdec", self.FMT, stream, 2500)
        self.assertEqual((d["rc"], d["to"]), (OK, 2016))
        self.assertEqual((o["rc"], o["to"]), (DATA_ERROR, 2016))
        self.assertEqual(oout, dout)

    def test_cut_streams(self):
        """A stream cut anywhere: Debian's says AEC_OK and gives fewer bytes
        than asked for (ecCodes then reads the rest of its buffer as
        values); ours says AEC_DATA_ERROR and gives the samples of the
        blocks before the cut, every one of them right."""
        stream = self.stream()
        for cut in (1, 10, len(stream) // 2, len(stream) - 30):
            with self.subTest(cut=cut):
                d, dout = self.run_op("debian", "bdec", self.FMT, stream[:cut], 2000)
                self.assertEqual(d["rc"], OK)
                self.assertLess(d["to"], 2000)
                o, oout = self.run_op("ours", "bdec", self.FMT, stream[:cut], 2000)
                self.assertEqual(o["rc"], DATA_ERROR)
                self.assertEqual(o["to"] % 32, 0)
                self.assertLessEqual(o["to"], d["to"])
                self.assertEqual(oout, self.data[:o["to"]])
                # Streaming, the stream may yet go on after any call: its
                # end says that it was cut (Debian's says nothing).
                for flush in (0, 1, 2):
                    for side, end in (("ours", DATA_ERROR), ("debian", OK)):
                        r, out = self.run_op(side, "sdec", self.FMT, stream[:cut], 7, 0, flush)
                        self.assertEqual((r["rc"], r["end"]), (OK, end))
                        if side == "ours":
                            self.assertEqual(out, self.data[:len(out)])

    def test_empty_stream_ends_soundly(self):
        for side in aec_sides.SIDES:
            r, out = self.run_op(side, "sdec", self.FMT, b"", 0, 0, 1)
            self.assertEqual((r["rc"], r["end"], out), (OK, OK, b""))

    def test_damaged_stream(self):
        """A zero-block run coded as 70 blocks (the code goes to 64): ours
        stops there with AEC_DATA_ERROR, in both kinds of call."""
        bad = "0000" + "0" + "0" * 16 + "0" * 70 + "1"  # id 0, zero blocks, reference, run code 70
        bad += "0" * (-len(bad) % 8)
        stream = bytes(int(bad[i:i + 8], 2) for i in range(0, len(bad), 8)) + b"\xff" * 64
        self.assertEqual(self.run_op("ours", "bdec", self.FMT, stream, 2000)[0]["rc"], DATA_ERROR)
        r = self.run_op("ours", "sdec", self.FMT, stream, 3, 0, 0)[0]
        self.assertEqual((r["rc"], r["to"]), (DATA_ERROR, 0))

    def test_encoding_room(self):
        stream = self.stream()
        for side in aec_sides.SIDES:
            with self.subTest(side=side):
                r, out = self.run_op(side, "benc", self.FMT, self.data, len(stream) + 1)
                self.assertEqual((r["rc"], r["ti"], r["to"]), (OK, 2000, len(out)))
                r, _ = self.run_op(side, "benc", self.FMT, self.data, len(out) - 1)
                self.assertEqual(r["rc"], STREAM_ERROR)

    def test_encoders_bookkeeping(self):
        """Debian's encoder leaves next_out one byte short of the stream
        (before its last byte) while total_out and avail_out count it; ours
        moves the three together."""
        d = self.run_op("debian", "benc", self.FMT, self.data, 9999)[0]
        o = self.run_op("ours", "benc", self.FMT, self.data, 9999)[0]
        self.assertEqual((d["nout"], d["ao"]), (d["to"] - 1, 9999 - d["to"]))
        self.assertEqual((o["nout"], o["ao"], o["book"]), (o["to"], 9999 - o["to"], "ok"))

    def test_empty_input(self):
        for side in aec_sides.SIDES:
            r, out = self.run_op(side, "benc", self.FMT, b"", 16)
            self.assertEqual(r["rc"], OK)
            self.assertEqual(out, b"\0" if side == "debian" else b"")
            self.assertEqual(self.run_op(side, "bdec", self.FMT, out, 0)[0]["rc"], OK)


class LastBlockCut(Sides, unittest.TestCase):
    """Streams Debian's libaec writes, with counts that end inside a block,
    whole and cut at every byte of their last blocks, read with room for the
    count:
    Debian's gives every sample where their bits are all left (it stops
    writing a block at times once its samples are coded), and ours does
    exactly then, with the same samples; elsewhere Debian's gives fewer
    bytes with AEC_OK, ours those of the complete blocks with
    AEC_DATA_ERROR. Neither gives a sample of a zero-block run whose code
    is cut."""

    # n, J, rsi, flags, count, signal: the last block's option.
    CASES = [
        (8, 16, 4, PRE, 16 * 5 + 7, "split"),
        (16, 8, 16, 0, 8 * 3 + 5, "split"),
        (12, 16, 64, SIGNED | PRE, 1, "minus one"),  # 7f ff c0: the block stops after 2 high parts
        (16, 16, 2, PRE, 16 * 4 + 1, "zero"),  # the reference sample alone, in a run
        (24, 16, 8, PRE | BYTE3 | MSB, 16 * 2 + 9, "split"),
        (32, 64, 2, PRE, 64 + 40, "split"),
        (8, 16, 4, 0, 16 * 2 + 9, "nocomp"),
        (16, 8, 2, PRE, 8 * 5 + 7, "nocomp"),
        (12, 32, 4, 0, 32 + 29, "nocomp"),
        (4, 64, 8, 0, 64 * 2 + 30, "second"),
        (8, 32, 4, PRE, 32 * 2 + 11, "second"),
    ]

    @staticmethod
    def signal(n, flags, count, kind, seed):
        rng = np.random.default_rng(seed)
        lo, hi = (-(1 << (n - 1)), (1 << (n - 1)) - 1) if flags & SIGNED else (0, (1 << n) - 1)
        if kind == "nocomp":
            return rng.integers(lo, hi + 1, count, dtype=np.int64)
        if kind == "zero":
            return np.full(count, lo + 5, dtype=np.int64)
        if kind == "minus one":
            return np.full(count, -1, dtype=np.int64)
        if kind == "second":
            ones = (rng.integers(0, 4, count) == 0).astype(np.int64)
            return (np.cumsum(ones) % 2 + (lo + hi) // 2) if flags & PRE else ones + lo
        base = (lo + hi) // 2 if flags & PRE else lo
        return base + rng.integers(0, 200, count, dtype=np.int64)

    def test_every_cut_of_the_last_block(self):
        for i, (n, j, rsi, flags, count, kind) in enumerate(self.CASES):
            fmt = (n, j, rsi, flags)
            data = store(self.signal(n, flags, count, kind, 40 + i), n, flags)
            want = store(self.signal(n, flags, count, kind, 40 + i), n, flags, decoded_layout(flags))
            stream = self.run_op("debian", "benc", fmt, data, 99999)[1]
            room = len(want)
            all_there = 0  # cuts that leave every sample's bits
            if kind == "minus one":
                self.assertEqual(stream, b"\x7f\xff\xc0")
            # The whole stream too: its last block may be short already.
            for cut in range(max(0, len(stream) - (j * n + 48) // 8), len(stream) + 1):
                with self.subTest(fmt=fmt, kind=kind, count=count, cut=cut, of=len(stream)):
                    d, dout = self.run_op("debian", "bdec", fmt, stream[:cut], room)
                    o, oout = self.run_op("ours", "bdec", fmt, stream[:cut], room)
                    self.assertEqual(d["rc"], OK)
                    if d["to"] == room:
                        all_there += cut < len(stream)
                        self.assertEqual((o["rc"], oout, dout), (OK, want, want))
                    else:
                        self.assertEqual(o["rc"], DATA_ERROR)
                        self.assertEqual(len(oout) % (j * storage(n, flags)), 0)
                        self.assertLessEqual(len(oout), d["to"])
                        self.assertEqual(oout, want[:len(oout)])
            with self.subTest(fmt=fmt, kind=kind):
                # A run's samples, its reference sample too, come only
                # with its code, which ends the block.
                if kind == "zero":
                    self.assertEqual(all_there, 0)
                else:
                    self.assertGreater(all_there, 0, "no cut left every sample's bits")


class Configurations(Sides, unittest.TestCase):
    """init and the buffer calls on every kind of configuration."""

    # n, J, rsi, flags: Debian's (decode, encode) statuses, ours
    TABLE = [
        ((16, 16, 32, PRE), (OK, OK), (OK, OK)),
        ((1, 8, 1, 0), (OK, OK), (OK, OK)),
        ((32, 64, 4096, SIGNED | PRE | MSB), (OK, OK), (OK, OK)),
        ((0, 16, 32, PRE), (CONF_ERROR, CONF_ERROR), (CONF_ERROR, CONF_ERROR)),
        ((33, 16, 32, PRE), (CONF_ERROR, CONF_ERROR), (CONF_ERROR, CONF_ERROR)),
        ((16, 16, 4097, PRE), (OK, CONF_ERROR), (CONF_ERROR, CONF_ERROR)),   # Debian's decoder takes it
        ((16, 7, 32, PRE), (OK, CONF_ERROR), (CONF_ERROR, CONF_ERROR)),      # ... and an odd block
        ((16, 0, 32, PRE), (OK, CONF_ERROR), (CONF_ERROR, CONF_ERROR)),
        ((16, 10, 32, PRE), (OK, CONF_ERROR), (OK, CONF_ERROR)),             # szip's sizes decode
        ((16, 10, 32, PRE | NOT_ENFORCE), (OK, OK), (OK, OK)),                # ... and encode with the flag
        ((16, 2, 32, NOT_ENFORCE), (OK, OK), (OK, OK)),
        ((16, 66, 32, PRE | NOT_ENFORCE), (OK, OK), (CONF_ERROR, CONF_ERROR)),  # the core codes up to 64
        ((16, 128, 32, PRE | NOT_ENFORCE), (OK, OK), (CONF_ERROR, CONF_ERROR)),
        ((4, 16, 32, PRE | RESTRICTED), (OK, OK), (OK, OK)),
        ((5, 16, 32, PRE | RESTRICTED), (CONF_ERROR, CONF_ERROR), (CONF_ERROR, CONF_ERROR)),
        ((8, 16, 32, RESTRICTED), (CONF_ERROR, CONF_ERROR), (CONF_ERROR, CONF_ERROR)),
        ((9, 16, 32, PRE | RESTRICTED), (OK, OK), (OK, OK)),
        ((16, 16, 32, PRE | 128), (OK, OK), (OK, OK)),  # a GRIB2 mask's top bit
        ((16, 16, 32, PRE | 1 << 20), (OK, OK), (OK, OK)),
    ]

    def test_init(self):
        for fmt, debian, ours in self.TABLE:
            for side, want in (("debian", debian), ("ours", ours)):
                with self.subTest(format=fmt, side=side):
                    r = parse(self.peers[side].ask(" ".join(map(str, ("init", *fmt, "/dev/null", "-", 0)))))
                    self.assertEqual((r["decode"], r["encode"]), want)
                    for status, end in ((r["decode"], r["dend"]), (r["encode"], r["eend"])):
                        self.assertEqual(end, OK if status == OK else 99)

    def test_buffer_calls_refuse_what_cannot_be(self):
        data = store(values(16, False, 512, 3), 16, 0)
        for fmt in [(0, 16, 32, PRE), (33, 16, 32, PRE), (16, 16, 0, PRE), (16, 16, 4097, PRE), (16, 7, 32, PRE),
                    (16, 0, 32, PRE), (16, 66, 32, PRE | NOT_ENFORCE), (6, 16, 32, PRE | RESTRICTED)]:
            with self.subTest(format=fmt):
                self.assertEqual(self.run_op("ours", "bdec", fmt, b"\x55" * 64, 1024)[0]["rc"], CONF_ERROR)
                self.assertEqual(self.run_op("ours", "benc", fmt, data, 9999)[0]["rc"], CONF_ERROR)

    def test_samples_out_of_range(self):
        """Debian's encoder drops the bits above n (or garbles the sample
        with the preprocessor) and says AEC_OK; ours refuses."""
        v = np.arange(256) * 3
        wide = np.array(v, "<u2")
        wide[5] |= 0xF000
        for flags in (PRE, 0):
            with self.subTest(flags=flags):
                self.assertEqual(self.run_op("debian", "benc", (12, 16, 32, flags), wide.tobytes(), 9999)[0]["rc"], OK)
                self.assertEqual(self.run_op("ours", "benc", (12, 16, 32, flags), wide.tobytes(), 9999)[0]["rc"],
                                 DATA_ERROR)
        # A signed sample that is neither an n-bit field nor its sign extension.
        bad = np.array([1, -1, 0x7F0], "<i2").tobytes()
        self.assertEqual(self.run_op("ours", "benc", (10, 16, 32, SIGNED | PRE), bad, 999)[0]["rc"], DATA_ERROR)


def dynamic_symbols(path, defined):
    """{name: version} of the aec_ symbols a file defines (or imports)."""
    r = subprocess.run(["objdump", "-T", path], capture_output=True, text=True, check=True)
    found = {}
    for line in r.stdout.splitlines():
        fields = line.split()
        if len(fields) < 4 or not fields[-1].startswith("aec_"):
            continue
        if ("*UND*" not in fields) == defined:
            found[fields[-1]] = fields[-2]
    return found


class Links(unittest.TestCase):
    """The loader takes our library for libaec.so.0 when its SONAME is that
    and it defines, unversioned, every name its callers import; it defines
    nothing else."""

    def test_soname_and_symbols(self):
        aec_sides.require("ours")
        ours = aec_sides.library_path("ours")
        r = subprocess.run(["readelf", "-d", ours], capture_output=True, text=True, check=True)
        self.assertIn("Library soname: [libaec.so.0]", r.stdout)
        self.assertNotRegex(r.stdout, r"NEEDED.*lib(Vorlix|aec|sz)|R(UN)?PATH")
        # libaec.h's eight (Debian's library exports its helpers too)
        self.assertEqual(dynamic_symbols(ours, True), {name: "Base" for name in (
            "aec_encode_init", "aec_encode", "aec_encode_end", "aec_decode_init", "aec_decode",
            "aec_decode_end", "aec_buffer_encode", "aec_buffer_decode")})
        r = subprocess.run(["nm", "-D", "--defined-only", ours], capture_output=True, text=True, check=True)
        self.assertEqual(len(r.stdout.split("\n")) - 1, 8, r.stdout)
        for caller in (shutil.which("aec"), aec_sides.system_library("libsz.so.2"),
                       aec_sides.system_library("libeccodes.so.0")):
            with self.subTest(caller=caller):
                imported = dynamic_symbols(caller, False)
                self.assertTrue(imported)
                for name, version in imported.items():
                    self.assertEqual(dynamic_symbols(ours, True).get(name), version)


if __name__ == "__main__":
    unittest.main()
