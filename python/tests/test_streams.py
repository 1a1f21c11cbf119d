"""Streams of any size from Python: the chunked decoder and encoder against
decode_format and encode_format for every way of cutting their input, the
index and ranges by it (intervals cut at both ends, the last interval, an
index that does not belong to its stream), cut and damaged streams, and
threads against one thread."""

import copy
import ctypes
import pickle
import random
import threading
import unittest

import numpy as np

import vorlix
from test_format import signal
from test_threads import seen_inside
from vorlix import FMT_3BYTE, FMT_MSB, FMT_PAD_RSI, FMT_PREPROCESS, FMT_RESTRICTED, FMT_SIGNED

# bits, block size, rsi, flags, count: interval sizes from one block to
# 4096 blocks, padded intervals, every storage width.
FORMATS = [
    (12, 16, 4, FMT_PREPROCESS, 5000),                    # 64-sample intervals
    (8, 8, 1, FMT_SIGNED, 1001),                          # one block per interval, no preprocessor
    (3, 16, 2, FMT_PREPROCESS | FMT_RESTRICTED | FMT_PAD_RSI, 999),
    (16, 64, 7, 0, 3000),
    (16, 16, 64, FMT_PREPROCESS | FMT_PAD_RSI, 8191),
    (24, 8, 64, FMT_PREPROCESS | FMT_SIGNED | FMT_3BYTE | FMT_MSB, 4097),
    (32, 64, 4096, FMT_PREPROCESS, 300000),               # one interval, less than full
]


def label(f):
    bits, j, rsi, flags, count = f
    return f"n {bits}, J {j}, RSI {rsi}, flags {flags}, {count} samples"


def sample_of(f, seed):
    bits, _, _, flags, count = f
    return signal(bits, count, bool(flags & FMT_SIGNED), seed)


def pieces(data, largest, rng):
    """data cut into pieces of 1 to largest items (all of 1 for largest 1)."""
    out, at = [], 0
    while at < len(data):
        n = 1 if largest <= 1 else int(rng.integers(1, largest + 1))
        out.append(data[at:at + n])
        at += n
    return out


def chunked_decode(stream, fmt, pieces_of, count, **kwargs):
    """The decoder's samples for the stream in those pieces, and the decoder."""
    dec = vorlix.StreamDecoder(*fmt, count=count, **kwargs)
    parts = [dec.decode(p) for p in pieces_of(stream)]
    parts.append(dec.end())
    for p in parts:
        assert p.dtype == dec.dtype
    return np.concatenate(parts), dec


class ChunkedDecoder(unittest.TestCase):
    def test_every_chunking_equals_decode_format(self):
        rng = np.random.default_rng(7)
        for i, f in enumerate(FORMATS):
            fmt, count = f[:4], f[4]
            x = sample_of(f, i)
            stream = vorlix.encode_format(x, *fmt)
            whole = vorlix.decode_format(stream, *fmt, count=count)
            for largest in (1, 7, 300, 20000, len(stream)):
                if largest == 1 and len(stream) > 20000:
                    continue  # single bytes on the smaller streams: they show the same
                with self.subTest(label(f), pieces=largest):
                    y, dec = chunked_decode(stream, fmt, lambda s: pieces(s, largest, rng), count)
                    np.testing.assert_array_equal(y, whole)
                    self.assertTrue(dec.eof)
                    self.assertEqual((dec.samples, dec.unused_data), (count, b""))
                    self.assertEqual(dec.bytes_in, len(stream))

    def test_into_an_array_of_any_size(self):
        # decode_into with room from one sample up: the samples written are
        # decode_format's, the bytes taken say what to pass again.
        rng = np.random.default_rng(11)
        for i, f in enumerate(FORMATS[:6]):
            fmt, count = f[:4], f[4]
            x = sample_of(f, 40 + i)
            stream = vorlix.encode_format(x, *fmt) + b"tail"
            for room in (1, 7, 1000, count + 5):
                with self.subTest(label(f), room=room):
                    dec = vorlix.StreamDecoder(*fmt, count=count)
                    out = np.zeros(room, dec.dtype)
                    got = []
                    for p in pieces(stream, 500, rng):
                        while len(p):
                            written, taken = dec.decode_into(p, out)
                            got.append(out[:written].copy())
                            p = p[taken:]
                    got.append(dec.end())
                    np.testing.assert_array_equal(np.concatenate(got), x)
                    self.assertEqual(dec.unused_data, b"tail")
        dec = vorlix.StreamDecoder(16, 16, 128, count=10)
        with self.assertRaisesRegex(TypeError, "out must be"):
            dec.decode_into(b"\x00", np.zeros(4, np.int16))

    def test_into_an_array_a_cut_stream(self):
        f = FORMATS[0]
        x = sample_of(f, 12)
        stream = vorlix.encode_format(x, *f[:4])
        dec = vorlix.StreamDecoder(*f[:4], count=f[4])
        out = np.zeros(f[4], dec.dtype)
        written, taken = dec.decode_into(stream[:len(stream) // 2], out)
        self.assertEqual(taken, len(stream) // 2)
        with self.assertRaises(vorlix.VorlixError) as cm:
            dec.end()
        self.assertEqual(cm.exception.sample, written)
        np.testing.assert_array_equal(out[:written], x[:written])
        self.assertEqual(dec.decode_into(b"\x00", out, partial=True), (0, 0, cm.exception))

    def test_to_the_end_without_a_count(self):
        for i, f in enumerate(FORMATS[:5]):
            fmt, count = f[:4], f[4]
            x = sample_of(f, 10 + i)
            stream = vorlix.encode_format(x, *fmt)
            with self.subTest(label(f)):
                y, dec = chunked_decode(stream, fmt, lambda s: pieces(s, 5, np.random.default_rng(i)),
                                        None)
                # The last block's fill decodes as samples too: a count is
                # what tells them apart.
                self.assertGreaterEqual(y.size, count)
                self.assertLess(y.size, count + 64 * fmt[1])
                np.testing.assert_array_equal(y[:count], x)
                self.assertIsNone(dec.count)

    def test_any_bytes_like_piece(self):
        f = FORMATS[0]
        x = sample_of(f, 3)
        stream = vorlix.encode_format(x, *f[:4])
        kinds = [bytes, bytearray, memoryview, lambda b: np.frombuffer(b, np.uint8),
                 lambda b: memoryview(np.repeat(np.frombuffer(b, np.uint8), 2)[::2])]  # not contiguous
        for kind in kinds:
            with self.subTest(kind):
                dec = vorlix.StreamDecoder(*f[:4], count=f[4])
                y = np.concatenate([dec.decode(kind(p)) for p in pieces(stream, 100, np.random.default_rng(0))]
                                   + [dec.end()])
                np.testing.assert_array_equal(y, x)

    def test_bytes_after_the_stream_are_not_read(self):
        f = FORMATS[0]
        x = sample_of(f, 4)
        stream = vorlix.encode_format(x, *f[:4])
        dec = vorlix.StreamDecoder(*f[:4], count=f[4])
        y = dec.decode(stream + b"tail")
        self.assertTrue(dec.eof)
        self.assertEqual(dec.unused_data, b"tail")
        self.assertEqual(dec.decode(b"more").size, 0)
        self.assertEqual(dec.unused_data, b"tailmore")
        self.assertEqual(dec.end().size, 0)
        np.testing.assert_array_equal(y, x)
        with self.assertRaisesRegex(ValueError, "after end"):
            dec.decode(b"x")

    def test_cut_anywhere_gives_no_sample_of_the_cut_block(self):
        # Every cut of the stream, fed in pieces: what came out is exactly
        # what decode_format keeps, the error names the first sample that is
        # not data and where its block begins, and every later call raises
        # the same.
        rng = np.random.default_rng(8)
        for i, f in enumerate([FORMATS[0], FORMATS[1], FORMATS[2], (32, 64, 128, FMT_PREPROCESS, 900)]):
            fmt, count = f[:4], f[4]
            x = sample_of(f, 20 + i)
            stream = vorlix.encode_format(x, *fmt)
            with self.subTest(label(f)):
                for length in range(len(stream)):
                    cut = stream[:length]
                    good, expected = vorlix.decode_format(cut, *fmt, count=count, partial=True)
                    dec = vorlix.StreamDecoder(*fmt, count=count)
                    got, error = [], None
                    try:
                        for p in pieces(cut, 40, rng):
                            got.append(dec.decode(p))
                        got.append(dec.end())
                    except vorlix.VorlixError as e:
                        error = e
                    if expected is None:  # every sample's bits left: decode_format's samples
                        self.assertIsNone(error, f"cut at {length}")
                        np.testing.assert_array_equal(np.concatenate(got), good)
                        continue
                    self.assertIsNotNone(error, f"cut at {length}")
                    y = np.concatenate(got) if got else np.zeros(0, dec.dtype)
                    self.assertEqual((error.status, error.sample, y.size),
                                     (expected.status, expected.sample, good.size), f"cut at {length}")
                    np.testing.assert_array_equal(y, x[:y.size])
                    self.assertIn(f"sample {error.sample}", str(error))
                    self.assertIn("stream byte", str(error))
                    self.assertFalse(dec.eof)
                    with self.assertRaises(vorlix.VorlixError) as again:
                        dec.end()
                    self.assertIs(again.exception, error)
                    self.assertEqual(dec.decode(b"\x00", partial=True)[1], error)

    def test_damaged_streams_as_decode_format_reads_them(self):
        # Bits flipped anywhere: with partial=True the pieces give exactly
        # the samples decode_format keeps, and the same error (or none: a
        # flip may leave codes that any encoder could write).
        rng = np.random.default_rng(13)
        for i, f in enumerate([FORMATS[0], FORMATS[1], FORMATS[2]]):
            fmt, count = f[:4], f[4]
            stream = vorlix.encode_format(sample_of(f, 90 + i), *fmt)
            with self.subTest(label(f)):
                for _ in range(150):
                    damaged = bytearray(stream)
                    for at in rng.integers(0, len(stream), int(rng.integers(1, 4))):
                        damaged[at] ^= 1 << int(rng.integers(0, 8))
                    want, expected = vorlix.decode_format(bytes(damaged), *fmt, count=count,
                                                          partial=True)
                    dec = vorlix.StreamDecoder(*fmt, count=count)
                    got, error = [], None
                    for p in pieces(bytes(damaged), 30, rng) + [None]:
                        y, error = dec.decode(p, partial=True) if p is not None else dec.end(partial=True)
                        got.append(y)
                        if error is not None:
                            break
                    np.testing.assert_array_equal(np.concatenate(got), want)
                    self.assertEqual(None if error is None else (error.status, error.sample),
                                     None if expected is None else (expected.status, expected.sample))

    def test_cut_without_a_count(self):
        f = FORMATS[0]
        x = sample_of(f, 5)
        stream = vorlix.encode_format(x, *f[:4])
        dec = vorlix.StreamDecoder(*f[:4])
        y = dec.decode(stream[:len(stream) // 2 + 1])
        samples, error = dec.end(partial=True)
        self.assertEqual(samples.size, 0)
        self.assertEqual(error.status, vorlix.ERR_TRUNCATED)
        self.assertEqual(error.sample, y.size)
        self.assertIn(f"the block that begins at sample {y.size}", str(error))
        np.testing.assert_array_equal(y, x[:y.size])

    def test_a_code_no_encoder_writes_raises_when_it_arrives(self):
        # 8-bit samples without the preprocessor: the fundamental sequence
        # with a value of 300, beyond 255.
        bits = "001" + "0" * 300 + "1" + "1" * 7
        data = int(bits + "0" * (-len(bits) % 8), 2).to_bytes((len(bits) + 7) // 8, "big")
        dec = vorlix.StreamDecoder(8, 8, 1, 0, count=8)
        with self.assertRaises(vorlix.VorlixError) as cm:
            for b in data:
                dec.decode(bytes([b]))
        e = cm.exception
        self.assertEqual((e.status, e.sample, e.operation), (vorlix.ERR_DATA, 0, "StreamDecoder.decode"))
        self.assertIn("damaged stream: the block that begins at sample 0 (stream byte 0, bit 0)", str(e))

    def test_index_is_ready_once_the_stream_has_ended(self):
        f = FORMATS[0]
        x = sample_of(f, 6)
        stream = vorlix.encode_format(x, *f[:4])
        dec = vorlix.StreamDecoder(*f[:4], count=f[4], index=1)
        dec.decode(stream[:100])
        with self.assertRaisesRegex(ValueError, "ended soundly"):
            dec.index()
        dec.decode(stream[100:])
        dec.end()
        self.assertEqual(dec.index(), vorlix.build_index(stream, *f[:4], count=f[4], stride=1))
        plain = vorlix.StreamDecoder(*f[:4], count=f[4])
        plain.decode(stream)
        with self.assertRaisesRegex(vorlix.VorlixError, "builds no index"):
            plain.index()


class ChunkedEncoder(unittest.TestCase):
    def test_every_chunking_equals_encode_format(self):
        rng = np.random.default_rng(9)
        for i, f in enumerate(FORMATS):
            fmt = f[:4]
            x = sample_of(f, 30 + i)
            whole = vorlix.encode_format(x, *fmt)
            for largest in (1, 13, 5000, x.size):
                if largest == 1 and x.size > 10000:
                    continue
                with self.subTest(label(f), pieces=largest):
                    enc = vorlix.StreamEncoder(*fmt)
                    out = []
                    for k, p in enumerate(pieces(x, largest, rng)):
                        out.append(enc.encode(p))
                        if k % 97 == 5:
                            out.append(enc.flush())  # changes nothing in the stream
                    out.append(enc.end())
                    self.assertEqual(b"".join(out), whole)
                    self.assertEqual((enc.samples, enc.bytes_out), (x.size, len(whole)))

    def test_other_integer_types_and_lists(self):
        x = np.arange(3000) % 4096
        whole = vorlix.encode_format(x, 12, 16, 128)
        enc = vorlix.StreamEncoder(12, 16, 128)
        out = enc.encode(list(x[:1000])) + enc.encode(x[1000:2000].astype(">u2")) + \
            enc.encode(x[2000:]) + enc.end()
        self.assertEqual(out, whole)

    def test_a_sample_out_of_range_is_named_by_its_place_in_the_stream(self):
        for x_bad, dtype in [(4096, np.uint16), (5000, np.int64)]:  # checked by the library, by us
            with self.subTest(dtype=dtype):
                enc = vorlix.StreamEncoder(12, 16, 128)
                enc.encode(np.zeros(1000, np.uint16))
                bad = np.zeros(10, dtype)
                bad[5] = x_bad
                with self.assertRaises(vorlix.VorlixError) as cm:
                    enc.encode(bad)
                e = cm.exception
                self.assertEqual((e.status, e.sample), (vorlix.ERR_RANGE, 1005))
                self.assertIn(f"sample 1005 is {x_bad}, outside the 12-bit unsigned range", str(e))
                for later in (lambda: enc.encode([1]), enc.flush, enc.end):
                    with self.assertRaises(vorlix.VorlixError) as again:
                        later()
                    self.assertIs(again.exception, e)

    def test_after_end(self):
        enc = vorlix.StreamEncoder(16, 16, 128, index=True)
        with self.assertRaisesRegex(ValueError, "after end"):
            enc.index()
        self.assertEqual(enc.end(), b"")
        for call in (lambda: enc.encode([1]), enc.flush, enc.end):
            with self.assertRaisesRegex(ValueError, "after end"):
                call()
        self.assertEqual(enc.index().samples, 0)


class Refusals(unittest.TestCase):
    def test_wrong_arguments(self):
        cases = [
            (lambda: vorlix.StreamDecoder(16, 7, 128), vorlix.VorlixError, "unusable|param"),
            (lambda: vorlix.StreamEncoder(5, 16, 128, FMT_RESTRICTED), vorlix.VorlixError, "unusable|param"),
            (lambda: vorlix.StreamDecoder(16, 16, 128, count=-1), ValueError, "negative"),
            (lambda: vorlix.StreamDecoder(16, 16, 128, index=0), ValueError, "at least 1"),
            (lambda: vorlix.StreamEncoder(16, 16, 128, index="yes"), TypeError, "index must be"),
            (lambda: vorlix.StreamDecoder(16, 16, 128).decode("text"), TypeError, "bytes-like"),
            (lambda: vorlix.StreamEncoder(16, 16, 128).encode(b"\x00\x01"), TypeError, "raw bytes"),
            (lambda: vorlix.StreamEncoder(16, 16, 128).encode(np.zeros(4, np.float32)), TypeError, "integers"),
            (lambda: vorlix.build_index(b"", 16, 16, 128, stride=0), ValueError, "at least 1"),
            (lambda: vorlix.decode_range(b"", 0, 1), TypeError, "needs index="),
            (lambda: vorlix.decode_range(b"", -1, 1, 16, 16, 128), ValueError, "negative"),
            (lambda: vorlix.decode_range(b"", 0, 1, index="ix"), TypeError, "vorlix.Index"),
            (lambda: vorlix.decode_range(b"", 0, 1, index=b"not an index"), vorlix.VorlixError, "damaged"),
            (lambda: vorlix.decode_format(b"", 16, 16, 128, count=1, threads=-1), ValueError, "threads"),
        ]
        for call, kind, text in cases:
            with self.subTest(text):
                with self.assertRaisesRegex(kind, text):
                    call()

    def test_coders_do_not_pickle(self):
        for coder in (vorlix.StreamDecoder(16, 16, 128), vorlix.StreamEncoder(16, 16, 128)):
            with self.assertRaises(TypeError):
                pickle.dumps(coder)


class Copies(unittest.TestCase):
    """copy() (and copy.copy, copy.deepcopy), as zlib's objects have: the
    copy and its original go on independently to the same results. The
    original is taken to the end first, then the copy, in other pieces."""

    def test_a_decoder_copy_goes_on_as_its_original(self):
        rng = np.random.default_rng(11)
        for i, f in enumerate(FORMATS[:6]):
            fmt, n = f[:4], f[4]
            x = sample_of(f, 40 + i)
            stream = vorlix.encode_format(x, *fmt)
            data = stream + b"\xa5trailer"
            for count in (n, None):
                whole = vorlix.decode_format(stream, *fmt, count=count)
                # Before any byte, inside a block, after the last sample
                # (the trailer then in unused_data).
                for head in (0, len(stream) // 2 + 1, len(data) if count else len(stream)):
                    with self.subTest(label(f), count=count, head=head):
                        dec = vorlix.StreamDecoder(*fmt, count=count, index=1)
                        first = dec.decode(data[:head])
                        twin = dec.copy()
                        self.assertIs(type(twin), vorlix.StreamDecoder)
                        self.assertEqual((twin.samples, twin.bytes_in, twin.eof, twin.unused_data),
                                         (dec.samples, dec.bytes_in, dec.eof, dec.unused_data))
                        rest = data[head:] if count else stream[head:]
                        ours = [dec.decode(p) for p in pieces(rest, 1 << 20, rng)] + [dec.end()]
                        theirs = [twin.decode(p) for p in pieces(rest, 5, rng)] + [twin.end()]
                        np.testing.assert_array_equal(np.concatenate(theirs), np.concatenate(ours))
                        np.testing.assert_array_equal(np.concatenate([first] + ours), whole)
                        self.assertEqual((twin.samples, twin.bytes_in, twin.eof, twin.unused_data),
                                         (dec.samples, dec.bytes_in, dec.eof, dec.unused_data))
                        self.assertEqual(twin.index(), dec.index())

    def test_an_encoder_copy_goes_on_as_its_original(self):
        rng = np.random.default_rng(12)
        for i, f in enumerate(FORMATS[:6]):
            fmt = f[:4]
            x = sample_of(f, 50 + i)
            whole = vorlix.encode_format(x, *fmt)
            for head in (0, x.size // 2 + 1, x.size):
                with self.subTest(label(f), head=head):
                    enc = vorlix.StreamEncoder(*fmt, index=1)
                    first = enc.encode(x[:head])
                    twin = enc.copy()
                    self.assertEqual((twin.samples, twin.bytes_out), (enc.samples, enc.bytes_out))
                    ours = b"".join(enc.encode(p) for p in pieces(x[head:], 1 << 20, rng)) + enc.end()
                    theirs = b"".join([twin.encode(p) for p in pieces(x[head:], 7, rng)] +
                                      [twin.flush(), twin.end()])
                    self.assertEqual(theirs, ours)
                    self.assertEqual(first + ours, whole)
                    self.assertEqual(twin.index(), enc.index())
                    with self.assertRaisesRegex(ValueError, "after end"):
                        twin.encode([1])

    def test_errors_and_ends_are_copied(self):
        x = sample_of(FORMATS[0], 60)
        fmt = FORMATS[0][:4]
        stream = vorlix.encode_format(x, *fmt)
        dec = vorlix.StreamDecoder(*fmt, count=x.size)
        dec.decode(stream[:-40])  # more than the last block
        with self.assertRaises(vorlix.VorlixError) as cm:
            dec.end()
        twin = copy.copy(dec)
        with self.assertRaises(vorlix.VorlixError) as again:
            twin.end()
        self.assertIs(again.exception, cm.exception)
        self.assertFalse(twin.eof)

        enc = vorlix.StreamEncoder(12, 16, 4)
        with self.assertRaises(vorlix.VorlixError) as cm:
            enc.encode([1, 2, 4096])
        twin = copy.deepcopy(enc)
        with self.assertRaises(vorlix.VorlixError) as again:
            twin.end()
        self.assertIs(again.exception, cm.exception)

        ended = vorlix.StreamDecoder(*fmt, count=x.size)
        ended.decode(stream)
        ended.end()
        twin = ended.copy()
        self.assertTrue(twin.eof)
        with self.assertRaisesRegex(ValueError, "after end"):
            twin.decode(b"\x00")

    def test_a_subclass_copies_as_itself(self):
        class Mine(vorlix.StreamDecoder):
            pass

        dec = Mine(16, 16, 128, count=10)
        self.assertIs(type(dec.copy()), Mine)


# Intervals of 64 samples (J 16, RSI 4); 1000 samples end inside the 16th.
RANGE_FORMATS = [(12, 16, 4, FMT_PREPROCESS), (12, 16, 4, FMT_PREPROCESS | FMT_PAD_RSI),
                 (16, 8, 8, FMT_SIGNED)]


def ranges(count, per):
    last = (count - 1) // per * per
    return [
        (0, 1), (0, count), (per - 1, 2),            # across the first interval's end
        (per + 3, 3 * per - 10),                     # cutting intervals at both ends
        (5 * per, per),                              # one whole interval
        (last - 1, count - last + 1),                # into the last interval, to the end
        (last + 2, count - last - 2), (count - 1, 1),
        (count // 2, 0),
    ]


class Ranges(unittest.TestCase):
    def test_ranges_from_every_index(self):
        count = 1000
        for i, fmt in enumerate(RANGE_FORMATS):
            x = signal(fmt[0], count, bool(fmt[3] & FMT_SIGNED), 40 + i)
            stream, made = vorlix.encode_format(x, *fmt, index=1)
            for stride in (1, 3, None):
                ix = vorlix.build_index(stream, *fmt, count=count, stride=stride)
                if stride == 1:
                    self.assertEqual(ix, made)
                for first, n in ranges(count, fmt[1] * fmt[2]):
                    with self.subTest(fmt=fmt, stride=stride, first=first, count=n):
                        want = x[first:first + n]
                        np.testing.assert_array_equal(
                            vorlix.decode_range(stream, first, n, index=ix), want)
                        np.testing.assert_array_equal(
                            vorlix.decode_range(stream, first, n, *fmt, index=bytes(ix)), want)
                        a, b = ix.range_bytes(first, n)
                        np.testing.assert_array_equal(
                            vorlix.decode_range(stream[a:b], first, n, index=ix, offset=a), want)
                        np.testing.assert_array_equal(
                            vorlix.decode_range(stream, first, n, *fmt), want)  # no index

    def test_the_index_itself(self):
        fmt = RANGE_FORMATS[0]
        x = signal(12, 1000, False, 50)
        stream, ix = vorlix.encode_format(x, *fmt, index=3)
        self.assertEqual((ix.format, ix.samples, ix.intervals, ix.stride, len(ix)),
                         (fmt, 1000, 16, 3, 6))
        self.assertEqual(ix.stream_bytes, len(stream))
        self.assertEqual([e.first_sample for e in ix], [0, 192, 384, 576, 768, 960])
        self.assertEqual(ix[0], (0, 0))
        self.assertEqual(ix[-1], ix[5])
        self.assertEqual(ix[1:3], [ix[1], ix[2]])
        with self.assertRaises(IndexError):
            ix[6]
        self.assertEqual(vorlix.Index.from_bytes(ix.to_bytes()), ix)
        self.assertEqual(pickle.loads(pickle.dumps(ix)), ix)
        self.assertEqual(len({ix, vorlix.Index.from_bytes(bytes(ix))}), 1)
        self.assertIn("1000 samples", repr(ix))
        with self.assertRaises(TypeError):
            vorlix.Index()

    def test_an_index_that_does_not_belong(self):
        fmt = RANGE_FORMATS[0]
        x = signal(12, 1000, False, 51)
        stream, ix = vorlix.encode_format(x, *fmt, index=1)
        other = vorlix.encode_format(x[::-1], *fmt)  # same format, same count
        damaged = bytearray(stream)
        damaged[len(stream) // 2] ^= 0x10
        serial = bytes(ix)
        cases = [
            # data, first, count, format, index, status, text
            (other, 100, 300, fmt, ix, vorlix.ERR_MISMATCH, "does not belong to this stream"),
            # Damage is named as such: the index's own sum held.
            (bytes(damaged), 400, 300, None, ix, vorlix.ERR_MISMATCH,
             "the stream is damaged in span 9 (samples 576 to 639)"),
            (stream, 0, 10, (12, 16, 8, FMT_PREPROCESS), ix, vorlix.ERR_MISMATCH, "another format"),
            (stream, 0, 10, (12, 16, 4, 0), ix, vorlix.ERR_MISMATCH, "another format"),
            (stream, 990, 11, None, ix, vorlix.ERR_LENGTH, "samples 990 to 1000 pass the stream's end"),
            (stream[:len(stream) // 2], 900, 10, None, ix, vorlix.ERR_TRUNCATED, "the data ends at byte"),
            (stream, 0, 10, None, serial[:-1], vorlix.ERR_INDEX, "damaged, cut short"),
            (stream, 0, 10, None, serial[:20] + bytes([serial[20] ^ 1]) + serial[21:], vorlix.ERR_INDEX,
             "damaged"),
            (stream, 0, 10, None, serial + b"\x00", vorlix.ERR_INDEX, "damaged"),
        ]
        for data, first, n, f, index, status, text in cases:
            with self.subTest(text, status=status):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.decode_range(data, first, n, *(f or ()), index=index)
                self.assertEqual(cm.exception.status, status)
                self.assertIn(text, str(cm.exception))
        # Spans that the damage does not touch still decode: only what is read is checked.
        np.testing.assert_array_equal(vorlix.decode_range(bytes(damaged), 0, 64, index=ix), x[:64])
        a, b = ix.range_bytes(500, 10)
        with self.assertRaisesRegex(vorlix.VorlixError, f"begins at byte {a + 1} of the stream, after byte {a}"):
            vorlix.decode_range(stream[a + 1:b], 500, 10, index=ix, offset=a + 1)
        with self.assertRaisesRegex(vorlix.VorlixError, "pass the stream's end"):
            ix.range_bytes(999, 2)

    def test_an_index_made_for_another_memory_layout(self):
        # The library keeps an index's format as its maker gave it; a C
        # program that stores 24-bit samples in 3 bytes, most significant
        # first, writes such an index. Ranges by it are samples like any.
        lib = ctypes.CDLL(vorlix.library_path)
        lib.vorlix_index_serialized_size.restype = ctypes.c_size_t

        class Format(ctypes.Structure):
            _fields_ = [("n", ctypes.c_int32), ("j", ctypes.c_int32), ("rsi", ctypes.c_int32),
                        ("flags", ctypes.c_uint32)]

        flags = FMT_PREPROCESS | FMT_SIGNED
        x = signal(24, 5000, True, 52)
        stream = vorlix.encode_format(x, 24, 16, 8, flags)
        for layout in (FMT_3BYTE | FMT_MSB, FMT_3BYTE, FMT_MSB):
            with self.subTest(layout=layout):
                f, made = Format(24, 16, 8, flags | layout), ctypes.c_void_p()
                self.assertEqual(lib.vorlix_index_build(stream, ctypes.c_size_t(len(stream)), ctypes.byref(f),
                                                        ctypes.c_uint64(5000), ctypes.c_uint32(2),
                                                        ctypes.byref(made)), 0)
                size = lib.vorlix_index_serialized_size(made)
                buf, written = ctypes.create_string_buffer(size), ctypes.c_size_t()
                self.assertEqual(lib.vorlix_index_write(made, buf, ctypes.c_size_t(size), ctypes.byref(written)), 0)
                lib.vorlix_index_free(made)
                ix = vorlix.Index.from_bytes(buf.raw)
                self.assertEqual(ix.format, (24, 16, 8, flags | layout))
                y = vorlix.decode_range(stream, 130, 2000, 24, 16, 8, flags, index=ix)
                self.assertEqual(y.dtype, np.int32)
                np.testing.assert_array_equal(y, x[130:2130])
                out = np.zeros(3000, np.int32)
                self.assertIs(vorlix.decode_range(stream, 7, 100, index=ix, out=out).base, out)
                np.testing.assert_array_equal(out[:100], x[7:107])
                np.testing.assert_array_equal(vorlix.decode_format(stream, 24, 16, 8, flags, threads=3, index=ix), x)

    def test_into_out(self):
        fmt = RANGE_FORMATS[0]
        x = signal(12, 1000, False, 53)
        stream, ix = vorlix.encode_format(x, *fmt, index=True)
        out = np.zeros(500, np.uint16)
        for index in (ix, None):
            y = vorlix.decode_range(stream, 300, 400, *fmt, index=index, out=out)
            self.assertIs(y.base, out)
            # The samples of the range, not what out held after them.
            self.assertEqual(y.size, 400)
            np.testing.assert_array_equal(out[:400], x[300:700])
        for index, threads in ((ix, 1), (None, 3)):
            y = vorlix.decode_format(stream, *fmt, count=400, index=index, threads=threads, out=out)
            self.assertEqual(y.size, 400)
        with self.assertRaisesRegex(ValueError, "exceeds"):
            vorlix.decode_range(stream, 0, 501, index=ix, out=out)


class Threads(unittest.TestCase):
    def test_threads_equal_one_thread(self):
        for i, f in enumerate(FORMATS):
            fmt, count = f[:4], f[4]
            x = sample_of(f, 60 + i)
            stream = vorlix.encode_format(x, *fmt)
            ix = vorlix.build_index(stream, *fmt, count=count, stride=1)
            for threads in (0, 2, 3, 8):
                with self.subTest(label(f), threads=threads):
                    self.assertEqual(vorlix.encode_format(x, *fmt, threads=threads), stream)
                    again, made = vorlix.encode_format(x, *fmt, threads=threads, index=1)
                    self.assertEqual((again, made), (stream, ix))
                    np.testing.assert_array_equal(vorlix.decode_format(stream, *fmt, count=count, threads=threads), x)
                    np.testing.assert_array_equal(vorlix.decode_format(stream, *fmt, threads=threads, index=ix), x)
                    np.testing.assert_array_equal(
                        vorlix.decode_format(stream, *fmt, count=count // 3, threads=threads, index=bytes(ix)),
                        x[:count // 3])

    def test_damage_on_threads_as_on_one(self):
        f = (16, 16, 4, FMT_PREPROCESS, 20000)
        fmt, count = f[:4], f[4]
        x = sample_of(f, 70)
        stream = vorlix.encode_format(x, *fmt)
        bits = "001" + "0" * 300 + "1" + "1" * 7
        data_fault = vorlix.encode_format(x[:64], *fmt) + int(bits, 2).to_bytes(39, "big")
        for data in (stream[:len(stream) // 3], stream[:-1], data_fault):
            one_good, one = vorlix.decode_format(data, *fmt, count=count, partial=True)
            for threads in (2, 5):
                with self.subTest(len(data), threads=threads):
                    good, error = vorlix.decode_format(data, *fmt, count=count, partial=True, threads=threads)
                    self.assertEqual((error.status, error.sample), (one.status, one.sample))
                    np.testing.assert_array_equal(good, one_good)
                    with self.assertRaises(vorlix.VorlixError) as cm:
                        vorlix.decode_format(data, *fmt, count=count, threads=threads)
                    self.assertEqual(str(cm.exception), str(one))
        # By an index: nothing of a span that fails (here the only one).
        ix = vorlix.build_index(stream, *fmt, count=count)
        damaged = bytearray(stream)
        damaged[len(stream) // 2] ^= 0x10
        cases = [(bytes(damaged), count, vorlix.ERR_MISMATCH, "the stream is damaged in span 0 (samples 0 to"),
                 (stream[:-1], count, vorlix.ERR_TRUNCATED, f"the data ends at byte {len(stream) - 1}"),
                 (stream, count + 1, vorlix.ERR_LENGTH, "pass the stream's end")]
        for data, n, status, text in cases:
            with self.subTest(text):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.decode_format(data, *fmt, count=n, threads=4, index=ix)
                self.assertEqual(cm.exception.status, status)
                self.assertIn(text, str(cm.exception))
                if status != vorlix.ERR_LENGTH:
                    good, error = vorlix.decode_format(data, *fmt, count=n, threads=4, index=ix,
                                                       partial=True)
                    self.assertEqual((good.size, good.dtype, str(error)), (0, x.dtype, str(cm.exception)))

    def test_python_threads_each_on_several_threads(self):
        x = signal(16, 1 << 20, False, 71)
        fmt = (16, 16, 64, FMT_PREPROCESS)
        stream, ix = vorlix.encode_format(x, *fmt, threads=4, index=True)
        results = [None] * 6

        def work(k):
            if k % 3 == 0:
                results[k] = vorlix.decode_format(stream, *fmt, count=x.size, threads=3)
            elif k % 3 == 1:
                results[k] = vorlix.decode_range(stream, k * 1000, 500000, index=ix)
            else:
                dec = vorlix.StreamDecoder(*fmt, count=x.size)
                results[k] = np.concatenate([dec.decode(stream[a:a + 65536])
                                             for a in range(0, len(stream), 65536)] + [dec.end()])

        pool = [threading.Thread(target=work, args=(k,)) for k in range(6)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        for k, y in enumerate(results):
            want = x[k * 1000:k * 1000 + 500000] if k % 3 == 1 else x
            np.testing.assert_array_equal(y, want)

    def test_one_decoder_fed_from_two_threads_stays_whole(self):
        # Feeding one decoder from two threads at once is no way to use it,
        # but it must not break it: the decoder takes one piece at a time.
        x = signal(16, 200000, False, 72)
        fmt = (16, 16, 64, FMT_PREPROCESS)
        stream = vorlix.encode_format(x, *fmt)
        dec = vorlix.StreamDecoder(*fmt, count=x.size)
        lock, order, out = threading.Lock(), iter(range(0, len(stream), 4096)), {}

        def feeder():
            while True:
                with lock:
                    a = next(order, None)
                if a is None:
                    return
                # The pieces may reach the decoder out of order; only whether
                # it survives is asked here.
                try:
                    out[a] = dec.decode(stream[a:a + 4096])
                except vorlix.VorlixError:
                    return

        pool = [threading.Thread(target=feeder) for _ in range(2)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        self.assertLessEqual(dec.samples, x.size)

    def test_long_calls_release_the_gil(self):
        x = signal(16, 1 << 22, False, 73)
        fmt = (16, 16, 128, FMT_PREPROCESS)
        stream, ix = vorlix.encode_format(x, *fmt, index=True)
        calls = {
            "decode_format on threads": lambda: vorlix.decode_format(stream, *fmt, count=x.size, threads=2),
            "encode_format on threads": lambda: vorlix.encode_format(x, *fmt, threads=2),
            "decode_range": lambda: vorlix.decode_range(stream, 0, x.size, index=ix),
            "build_index": lambda: vorlix.build_index(stream, *fmt, count=x.size),
            "StreamDecoder.decode": lambda: vorlix.StreamDecoder(*fmt, count=x.size).decode(stream),
            "StreamDecoder.decode_into": lambda: vorlix.StreamDecoder(*fmt, count=x.size).decode_into(
                stream, np.empty(x.size, np.uint16)),
            "StreamEncoder.encode": lambda: vorlix.StreamEncoder(*fmt).encode(x),
        }
        # Each call takes a few milliseconds; on a busy two-core machine the
        # watching thread may wait longer than that to be scheduled, so it
        # gets ten calls in a row, each of which lets go of the GIL.
        for name, call in calls.items():
            with self.subTest(name):
                self.assertTrue(seen_inside(lambda: [call() for _ in range(10)]))


def walk(n, seed):
    """A random walk within 16 bits, as the tool's tests make it."""
    rnd = random.Random(seed)
    v, out = 1 << 15, []
    for _ in range(n):
        v = min(0xFFFF, max(0, v + rnd.randint(-40, 40)))
        out.append(v)
    return np.array(out, np.uint16)


class Verification(unittest.TestCase):
    """A flipped bit: without an index the samples before the damage are
    unverified, and said to be; with one, only the spans that pass their
    sums are returned, and the span that fails is named."""

    FMT = (16, 16, 4, FMT_PREPROCESS)
    SPAN = 16 * 4 * 3
    # (byte, bit, what a decode without an index finds): wrong samples come
    # before the code that shows the damage, before a cut, or with no sign.
    FLIPS = [(0, 6, vorlix.ERR_DATA), (291, 3, None), (582, 0, vorlix.ERR_DATA),
             (1261, 0, vorlix.ERR_TRUNCATED)]

    @classmethod
    def setUpClass(cls):
        cls.x = walk(20000, 7)
        cls.stream, cls.ix = vorlix.encode_format(cls.x, *cls.FMT, index=3)

    def flipped(self, byte, bit):
        data = bytearray(self.stream)
        data[byte] ^= 1 << bit
        return bytes(data)

    def failing_span(self, byte):
        # The first span whose bytes hold the flipped one (a byte where two
        # spans meet counts in both sums).
        ends = [e.bit_offset for e in self.ix][1:] + [self.ix.stream_bits]
        return next(e for e, end in enumerate(ends) if (end - 1) // 8 >= byte)

    def test_without_an_index_the_samples_before_damage_are_unverified(self):
        n = self.x.size
        for byte, bit, status in self.FLIPS:
            data = self.flipped(byte, bit)
            for threads in (1, 3):
                with self.subTest(byte=byte, bit=bit, threads=threads):
                    y, error = vorlix.decode_format(data, *self.FMT, count=n, partial=True,
                                                    threads=threads)
                    # What nothing can know: wrong samples among those decoded.
                    self.assertFalse(np.array_equal(y, self.x[:y.size]))
                    if status is None:
                        self.assertIsNone(error)
                        continue
                    self.assertEqual((error.status, error.sample, error.verified),
                                     (status, y.size, 0))
                    self.assertIn("unverified", str(error))
                    if status == vorlix.ERR_TRUNCATED:
                        self.assertIn("exact if the stream was only cut short", str(error))
            if status is not None:
                with self.subTest(byte=byte, bit=bit, road="StreamDecoder"):
                    dec = vorlix.StreamDecoder(*self.FMT, count=n)
                    _, error = dec.decode(data, partial=True)
                    if error is None:
                        _, error = dec.end(partial=True)
                    self.assertEqual((error.status, error.verified), (status, 0))
                    self.assertIn("unverified", str(error))

    def test_an_index_returns_only_verified_spans(self):
        n = self.x.size
        for byte, bit, _ in self.FLIPS:
            data = self.flipped(byte, bit)
            e = self.failing_span(byte)
            first, last = e * self.SPAN, min(n, (e + 1) * self.SPAN) - 1
            which = f"the stream is damaged in span {e} (samples {first} to {last})"
            for index in (self.ix, bytes(self.ix)):
                for threads in (1, 4):
                    with self.subTest(byte=byte, bit=bit, threads=threads):
                        y, error = vorlix.decode_format(data, *self.FMT, count=n, partial=True,
                                                        threads=threads, index=index)
                        np.testing.assert_array_equal(y, self.x[:first])
                        self.assertEqual((error.status, error.sample, error.verified),
                                         (vorlix.ERR_MISMATCH, first, first))
                        self.assertIn(which, str(error))
                        self.assertNotIn("does not belong", str(error))
                        with self.assertRaises(vorlix.VorlixError) as cm:
                            vorlix.decode_format(data, *self.FMT, count=n, threads=threads,
                                                 index=index)
                        self.assertEqual(str(cm.exception), str(error))
            # Into out: the verified spans, and nothing said of the rest.
            out = np.zeros(n, np.uint16)
            y, error = vorlix.decode_format(data, *self.FMT, partial=True, index=self.ix, out=out)
            self.assertEqual((y.size, error.verified), (first, first))
            np.testing.assert_array_equal(out[:first], self.x[:first])
            # A range across the span: named, and counted from the range's start.
            start = max(0, first - 5)
            with self.assertRaises(vorlix.VorlixError) as cm:
                vorlix.decode_range(data, start, 300, index=self.ix)
            self.assertEqual((cm.exception.sample, cm.exception.verified), (first, first - start))
            self.assertIn(which, str(cm.exception))
            # Ranges that do not touch it are sound.
            if first:
                np.testing.assert_array_equal(vorlix.decode_range(data, 0, first, index=self.ix),
                                              self.x[:first])
            np.testing.assert_array_equal(
                vorlix.decode_range(data, last + 1, n - last - 1, index=self.ix), self.x[last + 1:])

    def test_what_the_index_cannot_tell_from_the_stream(self):
        # A window of the stream (its length unknown) that fails in its first
        # span may be another stream's; a stream longer than the index's,
        # with more than zero fill, is not the one indexed.
        e = self.failing_span(582)
        data = self.flipped(582, 0)
        a, b = self.ix.range_bytes(e * self.SPAN, 10)
        with self.assertRaises(vorlix.VorlixError) as cm:
            vorlix.decode_range(data[a:b], e * self.SPAN, 10, index=self.ix, offset=a)
        self.assertIn(f"span {e} (samples {e * self.SPAN} to {e * self.SPAN + self.SPAN - 1}) "
                      f"disagrees with the index: the stream is damaged there, or the index is of "
                      f"another stream", str(cm.exception))
        for tail, text in ((b"\0\0", "the stream is damaged in span"),
                           (b"\0\1", f"the index does not belong to this stream: the stream has "
                                       f"{len(data) + 2} bytes, the index's {len(data)}")):
            with self.subTest(tail=tail):
                _, error = vorlix.decode_format(data + tail, *self.FMT, partial=True, index=self.ix)
                self.assertIn(text, str(error))

    def test_a_cut_stream_with_its_index(self):
        for cut in (len(self.stream) // 2, len(self.stream) - 1):
            e = self.failing_span(cut)
            y, error = vorlix.decode_format(self.stream[:cut], *self.FMT, partial=True, index=self.ix)
            np.testing.assert_array_equal(y, self.x[:e * self.SPAN])
            self.assertEqual((error.status, error.sample, error.verified),
                             (vorlix.ERR_TRUNCATED, e * self.SPAN, e * self.SPAN))
            self.assertIn(f"span {e}, from sample {e * self.SPAN}, runs past its end", str(error))


class Errors(unittest.TestCase):
    def test_new_errors_pickle(self):
        fmt = RANGE_FORMATS[0]
        x = signal(12, 1000, False, 80)
        stream, ix = vorlix.encode_format(x, *fmt, index=True)
        errors = []
        for call in (lambda: vorlix.decode_range(vorlix.encode_format(x[::-1], *fmt), 0, 10, index=ix),
                     lambda: vorlix.Index.from_bytes(b"x"),
                     lambda: vorlix.StreamDecoder(*fmt, count=1000).end(),
                     lambda: vorlix.StreamEncoder(*fmt).encode([5000])):
            with self.assertRaises(vorlix.VorlixError) as cm:
                call()
            errors.append(cm.exception)
        self.assertEqual([e.status for e in errors],
                         [vorlix.ERR_MISMATCH, vorlix.ERR_INDEX, vorlix.ERR_TRUNCATED, vorlix.ERR_RANGE])
        for e in errors:
            with self.subTest(str(e)):
                back = pickle.loads(pickle.dumps(e))
                self.assertIs(type(back), vorlix.VorlixError)
                self.assertEqual((back.status, back.operation, back.message, back.sample, back.verified,
                                  str(back)),
                                 (e.status, e.operation, e.message, e.sample, e.verified, str(e)))

    def test_statuses_have_the_librarys_texts(self):
        texts = {vorlix.strerror(s) for s in (vorlix.ERR_INDEX, vorlix.ERR_MISMATCH, vorlix.ERR_LIMIT, -999)}
        self.assertEqual(len(texts), 4)


if __name__ == "__main__":
    unittest.main()
