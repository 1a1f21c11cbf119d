"""Standard streams from Python: decode_format and encode_format at every
width, against libaec's `aec` command (a black box) where it is here; damage
never passes as data; values outside the format are refused, not wrapped."""

import os
import shutil
import subprocess
import tempfile
import threading
import tracemalloc
import unittest

import numpy as np

import vorlix
from vorlix import FMT_3BYTE, FMT_MSB, FMT_PAD_RSI, FMT_PREPROCESS, FMT_RESTRICTED, FMT_SIGNED

AEC = shutil.which("aec")


def signal(n, count, signed, seed):
    """A slow walk over the n-bit range, its extremes in it."""
    lo, hi = (-(1 << (n - 1)), (1 << (n - 1)) - 1) if signed else (0, (1 << n) - 1)
    rng = np.random.default_rng(seed)
    step = max(1, (hi - lo) >> 6)
    x = np.clip(np.cumsum(rng.integers(-step, step + 1, count)) + (lo + hi) // 2, lo, hi)
    x[:2] = [lo, hi][:count]
    x[count // 3: count // 3 + 200] = x[count // 3]  # runs of zero residuals
    return x.astype(vorlix.format_dtype(n, FMT_SIGNED if signed else 0))


# bits, block size, rsi, flags, count: what each format shows.
FORMATS = [
    (8, 16, 128, FMT_PREPROCESS, 5000),                   # 3-bit option identifiers
    (8, 8, 1, 0, 777),                                    # no preprocessor, RSI 1
    (1, 8, 64, FMT_PREPROCESS, 1000),
    (4, 16, 32, FMT_PREPROCESS | FMT_RESTRICTED, 999),    # restricted set
    (3, 32, 16, FMT_RESTRICTED, 4096),
    (12, 16, 128, FMT_PREPROCESS, 65160),                 # a GRIB2 field's count
    (12, 64, 4096, FMT_PREPROCESS | FMT_SIGNED, 10000),
    (16, 32, 2, FMT_SIGNED, 3333),                        # signed without the preprocessor
    (16, 16, 64, FMT_PREPROCESS | FMT_PAD_RSI, 8191),     # padded intervals
    (17, 16, 32, FMT_PREPROCESS, 2000),                   # 5-bit option identifiers
    (24, 16, 128, FMT_PREPROCESS | FMT_3BYTE | FMT_MSB, 4097),  # GRIB2's usual mask, 14
    (24, 32, 8, FMT_PREPROCESS | FMT_SIGNED | FMT_3BYTE, 1500),
    (31, 8, 32, FMT_PREPROCESS, 1234),
    (32, 64, 128, FMT_PREPROCESS, 6000),
    (32, 16, 16, FMT_PREPROCESS | FMT_SIGNED, 2001),
    (32, 8, 1, 0, 100),
]


def label(f):
    bits, j, rsi, flags, count = f
    return f"n {bits}, J {j}, RSI {rsi}, flags {flags}, {count} samples"


class RoundTrip(unittest.TestCase):
    def test_every_format(self):
        for i, f in enumerate(FORMATS):
            bits, j, rsi, flags, count = f
            with self.subTest(label(f)):
                x = signal(bits, count, bool(flags & FMT_SIGNED), i)
                stream = vorlix.encode_format(x, bits, j, rsi, flags)
                self.assertIsInstance(stream, bytes)
                y = vorlix.decode_format(stream, bits, j, rsi, flags, count=count)
                self.assertEqual(y.dtype, vorlix.format_dtype(bits, flags))
                self.assertTrue(y.dtype.isnative)
                np.testing.assert_array_equal(y, x)
                # Fewer samples than coded: the first ones, the rest is fill.
                np.testing.assert_array_equal(
                    vorlix.decode_format(stream, bits, j, rsi, flags, count=count // 2),
                    x[:count // 2])

    def test_natural_dtypes(self):
        for bits, flags, dtype in [(1, 0, "u1"), (8, FMT_SIGNED, "i1"), (9, 0, "u2"),
                                   (16, FMT_SIGNED, "i2"), (17, FMT_3BYTE, "u4"),
                                   (24, FMT_SIGNED | FMT_3BYTE | FMT_MSB, "i4"), (32, 0, "u4")]:
            with self.subTest(bits=bits, flags=flags):
                self.assertEqual(vorlix.format_dtype(bits, flags), np.dtype(dtype))
        self.assertIsNone(vorlix.format_dtype(33))

    def test_other_integer_types_are_converted(self):
        x = np.arange(3000) % 4096  # int64
        stream = vorlix.encode_format(x, 12, 16, 128)
        self.assertEqual(stream, vorlix.encode_format(x.astype(np.uint16), 12, 16, 128))
        self.assertEqual(stream, vorlix.encode_format(list(x), 12, 16, 128))
        self.assertEqual(stream, vorlix.encode_format(x.astype(">u2"), 12, 16, 128))
        self.assertEqual(stream, vorlix.encode_format(x.astype(np.uint16)[::-1][::-1], 12, 16, 128))

    def test_empty(self):
        stream = vorlix.encode_format(np.zeros(0, np.uint16), 16, 16, 128)
        self.assertEqual(vorlix.decode_format(stream, 16, 16, 128, count=0).size, 0)

    def test_into_out(self):
        x = signal(16, 5000, False, 1)
        stream = vorlix.encode_format(x, 16, 16, 128)
        out = np.zeros(6000, np.uint16)
        y = vorlix.decode_format(stream, 16, 16, 128, count=5000, out=out)
        self.assertIs(y.base, out)
        np.testing.assert_array_equal(out[:5000], x)
        y = vorlix.decode_format(stream, 16, 16, 128, out=out[:5000])
        np.testing.assert_array_equal(y, x)

    def test_threads_decode_alike(self):
        x = signal(24, 200000, True, 2)
        flags = FMT_PREPROCESS | FMT_SIGNED
        stream = vorlix.encode_format(x, 24, 32, 128, flags)
        results = [None] * 8

        def work(i):
            results[i] = vorlix.decode_format(stream, 24, 32, 128, flags, count=x.size)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for y in results:
            np.testing.assert_array_equal(y, x)


def streamed_to_the_end(stream, fmt, piece=7):
    """What StreamDecoder without a count makes of a stream fed in small
    pieces: (samples, error or None)."""
    dec = vorlix.StreamDecoder(*fmt)
    parts = []
    for at in range(0, len(stream), piece):
        y, error = dec.decode(stream[at:at + piece], partial=True)
        parts.append(y)
        if error:
            return np.concatenate(parts), error
    y, error = dec.end(partial=True)
    return np.concatenate(parts + [y]), error


class ToTheEnd(unittest.TestCase):
    """decode_format without a count reads every complete block, as the
    chunked decoder does without one and as the tool does without -n, on
    one thread or several."""

    def assert_as_streamed(self, stream, fmt):
        """decode_format without a count, on one and on three threads, gives
        what the chunked decoder gives in pieces: the same samples, or the
        same error after the same samples. Returns (samples, error)."""
        want, want_error = streamed_to_the_end(stream, fmt)
        for threads in (1, 3):
            y, error = vorlix.decode_format(stream, *fmt, partial=True, threads=threads)
            np.testing.assert_array_equal(y, want)
            self.assertEqual(y.dtype, vorlix.format_dtype(fmt[0], fmt[3]))
            if want_error is None:
                self.assertIsNone(error)
                np.testing.assert_array_equal(vorlix.decode_format(stream, *fmt, threads=threads), y)
            else:
                self.assertEqual((error.status, error.sample), (want_error.status, want_error.sample))
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.decode_format(stream, *fmt, threads=threads)
                self.assertEqual(str(cm.exception), str(error))
                self.assertIn(f"sample {y.size}", str(error))
        return want, want_error

    def test_every_format(self):
        for i, f in enumerate(FORMATS):
            fmt, count = f[:4], f[4]
            x = signal(fmt[0], count, bool(fmt[3] & FMT_SIGNED), 20 + i)
            stream = vorlix.encode_format(x, *fmt)
            with self.subTest(label(f)):
                y, error = self.assert_as_streamed(stream, fmt)
                self.assertIsNone(error)
                # The coded samples, then the last block's fill (or a final
                # zero-block run to the end of its segment).
                np.testing.assert_array_equal(y[:count], x)
                self.assertLess(y.size, count + 64 * fmt[1])
                np.testing.assert_array_equal(
                    vorlix.decode_format(stream, *fmt, count=y.size), y)
                # Zero bits after the stream are more fill.
                np.testing.assert_array_equal(vorlix.decode_format(stream + bytes(70000), *fmt), y)

    def test_cut_damaged_and_followed(self):
        fmt = (12, 16, 32, FMT_PREPROCESS)
        x = signal(12, 3000, False, 6)
        stream = vorlix.encode_format(x, *fmt)
        rng = np.random.default_rng(6)
        cases = [stream[:n] for n in (1, len(stream) // 3, len(stream) - 1)]
        for k in range(6):
            damaged = bytearray(stream)
            damaged[int(rng.integers(len(stream)))] ^= 1 << int(rng.integers(8))
            cases.append(bytes(damaged))
        cases += [stream + b"\x80", stream + b"\x00\x01" + bytes(10)]
        for data in cases:
            with self.subTest(bytes=len(data), first_difference=next(
                    (i for i, (a, b) in enumerate(zip(data, stream)) if a != b), None)):
                y, error = self.assert_as_streamed(data, fmt)
                if error is not None:
                    self.assertIn(error.status, (vorlix.ERR_TRUNCATED, vorlix.ERR_DATA))

    def compressible(self):
        """Streams that decode to far more samples than their bytes hold
        uncoded (long zero-block runs), sound, cut and followed by junk."""
        fmt = (16, 64, 64, FMT_PREPROCESS)
        x = np.zeros(300000, np.uint16)
        x[::50000] = 7
        stream = vorlix.encode_format(x, *fmt)
        self.assertLess(len(stream), x.size // 100)
        return fmt, x, [stream, stream[:-2], stream + b"\x40"]

    def test_streams_of_many_samples_a_byte(self):
        fmt, x, streams = self.compressible()
        y, error = self.assert_as_streamed(streams[0], fmt)
        self.assertIsNone(error)
        np.testing.assert_array_equal(y[:x.size], x)
        for data in streams[1:]:
            self.assert_as_streamed(data, fmt)

    def test_more_samples_than_any_room(self):
        # A stream that holds more samples than the package will set aside
        # address space for (half the machine's memory) is counted first,
        # then decoded as with a count: the same samples, the same errors.
        fmt, x, streams = self.compressible()
        real = vorlix._ext.format_decode_to_end

        def no_room(data, record, grow):
            if grow:
                return real(data, record, grow)
            return None, vorlix._ext.OUTPUT_FULL, 0, 0

        wanted = [streamed_to_the_end(data, fmt) for data in streams]
        vorlix._ext.format_decode_to_end = no_room
        try:
            for data, (want, want_error) in zip(streams, wanted):
                for threads in (1, 4):
                    with self.subTest(bytes=len(data), threads=threads):
                        y, error = vorlix.decode_format(data, *fmt, partial=True, threads=threads)
                        np.testing.assert_array_equal(y, want)
                        # The same text but for what verifies: decode_format
                        # takes index=, the chunked decoder does not.
                        self.assertEqual(getattr(error, "message", None), getattr(
                            want_error, "message", "").replace("(an Index of it verifies)",
                                                               "(index= verifies)") or None)
        finally:
            vorlix._ext.format_decode_to_end = real

    def test_a_cut_is_named(self):
        x = signal(16, 2000, False, 7)
        stream = vorlix.encode_format(x, 16, 16, 128)
        with self.assertRaises(vorlix.VorlixError) as cm:
            vorlix.decode_format(stream[:-5], 16, 16, 128)
        e = cm.exception
        self.assertEqual(e.status, vorlix.ERR_TRUNCATED)
        self.assertRegex(str(e), rf"^decode_format: the stream is cut short: its bits run out inside "
                                 rf"the block that begins at sample {e.sample} \(stream byte \d+, "
                                 rf"bit \d\); samples from {e.sample} on are not data; those "
                                 rf"before it are exact if the stream was only cut short")
        self.assertEqual(e.verified, 0)
        self.assertEqual(e.sample % 16, 0)
        self.assertLess(e.sample, 2000)

    def test_empty_stream(self):
        for threads in (1, 2):
            y = vorlix.decode_format(b"", 20, 16, 128, FMT_SIGNED, threads=threads)
            self.assertEqual((y.size, y.dtype), (0, np.dtype(np.int32)))


class WhatVerifies(unittest.TestCase):
    def test_only_calls_that_take_an_index_point_to_index(self):
        # A damaged stream's message says what verifies the samples before
        # the fault: index= where the call takes one, an Index otherwise;
        # decode_range without one names itself, not decode_format.
        x = signal(16, 3000, False, 9)
        stream = vorlix.encode_format(x, 16, 16, 128)
        cut = stream[:-20]
        f = (16, 16, 128)

        def chunked(data):
            dec = vorlix.StreamDecoder(*f, count=3000)
            dec.decode(data)
            dec.end()

        cases = [
            ("decode_format", lambda: vorlix.decode_format(cut, *f, count=3000), "index= verifies"),
            ("decode_range", lambda: vorlix.decode_range(cut, 2900, 100, *f), "index= verifies"),
            ("build_index", lambda: vorlix.build_index(cut, *f, count=3000),
             "an Index of it verifies"),
            ("StreamDecoder.end", lambda: chunked(cut), "an Index of it verifies"),
        ]
        for operation, call, verifies in cases:
            with self.subTest(operation):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    call()
                e = cm.exception
                self.assertEqual((e.operation, e.status), (operation, vorlix.ERR_TRUNCATED))
                self.assertTrue(str(e).startswith(f"{operation}: the stream ends at sample "
                                                  f"{e.sample}"), str(e))
                self.assertTrue(e.message.endswith(f"unverified if it is damaged ({verifies})"),
                                e.message)


class CountBeyondTheStream(unittest.TestCase):
    """A count larger than the stream holds (a damaged count, a slip) is
    ERR_TRUNCATED where the stream ends, as for any count past it, and is
    found without an array of count samples: no MemoryError, no huge
    allocation, on one thread or more."""

    def assert_small_peak(self, call):
        tracemalloc.start()
        try:
            return call()
        finally:
            peak = tracemalloc.get_traced_memory()[1]
            tracemalloc.stop()
            self.assertLess(peak, 8 << 20)

    def test_no_array_of_count(self):
        cases = [
            # samples coded, counts asked for
            (1000, (10**7, 10**9, 10**15, 2**63, 2**64 - 1)),
            # a stream long enough that a count within the most it can hold
            # is checked by a pass over it first
            (600000, (50 * 10**6,)),
        ]
        for n, counts in cases:
            x = signal(16, n, False, 3)
            stream = vorlix.encode_format(x, 16, 16, 128)
            held = vorlix.decode_format(stream, 16, 16, 128).size  # to its end
            just_past, want = vorlix.decode_format(stream, 16, 16, 128, count=held + 1,
                                                   partial=True)
            self.assertEqual((want.status, want.sample, just_past.size), (vorlix.ERR_TRUNCATED,
                                                                          held, held))
            for count in counts:
                for threads in (1, 2):
                    with self.subTest(samples=n, count=count, threads=threads):
                        with self.assertRaises(vorlix.VorlixError) as cm:
                            self.assert_small_peak(lambda: vorlix.decode_format(
                                stream, 16, 16, 128, count=count, threads=threads))
                        e = cm.exception
                        self.assertEqual((e.status, e.sample), (vorlix.ERR_TRUNCATED, held))
                        self.assertEqual(str(e), str(want).replace(f"of the {held + 1} samples",
                                                                   f"of the {count} samples"))
                        y, error = vorlix.decode_format(stream, 16, 16, 128, count=count,
                                                        threads=threads, partial=True)
                        np.testing.assert_array_equal(y, just_past)
                        self.assertEqual(str(error), str(e))
                        with self.assertRaises(vorlix.VorlixError) as cm:
                            vorlix.decode_range(stream, count - 1, 1, 16, 16, 128)
                        self.assertEqual(cm.exception.sample, held)

    def test_counts_the_stream_holds_still_decode(self):
        # Many samples a byte, an array larger than is made at once: the
        # stream is found to hold them, then decoded.
        x = np.zeros(1 << 25, np.uint16)
        x[::100000] = 3
        stream = vorlix.encode_format(x, 16, 16, 128)
        self.assertLess(len(stream) * 64, x.size)
        for threads in (1, 2):
            with self.subTest(threads=threads):
                np.testing.assert_array_equal(
                    vorlix.decode_format(stream, 16, 16, 128, count=x.size, threads=threads), x)


def aec_options(bits, j, rsi, flags):
    opts = ["-n", str(bits), "-j", str(j), "-r", str(rsi)]
    opts += [o for bit, o in ((FMT_SIGNED, "-s"), (FMT_3BYTE, "-3"), (FMT_MSB, "-m"),
                              (FMT_RESTRICTED, "-t"), (FMT_PAD_RSI, "-p")) if flags & bit]
    if not flags & FMT_PREPROCESS:
        opts.append("-N")
    return opts


def aec_storage(bits, flags):
    """How aec lays samples out, as a dtype (3-byte samples: None)."""
    width = 1 if bits <= 8 else 2 if bits <= 16 else 3 if bits <= 24 and flags & FMT_3BYTE else 4
    if width == 3:
        return None
    dt = np.dtype(f"{'i' if flags & FMT_SIGNED else 'u'}{width}")
    return dt.newbyteorder(">" if flags & FMT_MSB else "<")


def to_aec(x, bits, flags):
    dt = aec_storage(bits, flags)
    if dt is not None:
        return x.astype(dt).tobytes()
    b = x.astype("<u4").view(np.uint8).reshape(-1, 4)[:, :3]
    return np.ascontiguousarray(b[:, ::-1] if flags & FMT_MSB else b).tobytes()


def from_aec(raw, bits, flags, count):
    dt = aec_storage(bits, flags)
    if dt is not None:
        return np.frombuffer(raw, dt)[:count]
    b = np.frombuffer(raw, np.uint8)[:3 * count].reshape(-1, 3)
    b = b[:, ::-1] if flags & FMT_MSB else b
    v = b[:, 0].astype(np.int64) | b[:, 1].astype(np.int64) << 8 | b[:, 2].astype(np.int64) << 16
    if flags & FMT_SIGNED:
        v = np.where(v >= 1 << 23, v - (1 << 24), v)
    return v


def aec(args, data):
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in"), os.path.join(d, "out")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run([AEC, *args, src, dst], check=True, capture_output=True)
        with open(dst, "rb") as f:
            return f.read()


# Formats where libaec 1.0.6 reads its own streams back (it does not for
# signed data with the preprocessor at widths other than 8, 16 and 32, nor
# for many padded intervals).
def peer_formats():
    for f in FORMATS:
        bits, j, rsi, flags, count = f
        if flags & FMT_SIGNED and flags & FMT_PREPROCESS and bits not in (8, 16, 32):
            continue
        if flags & FMT_PAD_RSI:
            continue
        yield f


@unittest.skipIf(AEC is None, "libaec's aec command is not here (libaec-tools)")
class AgainstLibaec(unittest.TestCase):
    """MSB and 3BYTE change aec's files, never the stream nor our arrays."""

    def test_libaec_reads_ours(self):
        for i, f in enumerate(peer_formats()):
            bits, j, rsi, flags, count = f
            with self.subTest(label(f)):
                x = signal(bits, count, bool(flags & FMT_SIGNED), 100 + i)
                raw = aec(["-d", *aec_options(bits, j, rsi, flags)],
                          vorlix.encode_format(x, bits, j, rsi, flags))
                np.testing.assert_array_equal(from_aec(raw, bits, flags, count), x)

    def test_we_read_libaecs(self):
        for i, f in enumerate(peer_formats()):
            bits, j, rsi, flags, count = f
            with self.subTest(label(f)):
                x = signal(bits, count, bool(flags & FMT_SIGNED), 200 + i)
                stream = aec(aec_options(bits, j, rsi, flags), to_aec(x, bits, flags))
                np.testing.assert_array_equal(
                    vorlix.decode_format(stream, bits, j, rsi, flags, count=count), x)


class Damage(unittest.TestCase):
    """A stream cut anywhere raises, naming the first sample that is not data,
    and partial=True gives exactly the samples before it; but a cut that
    leaves the bits of every sample asked for (in a last block that is not
    full) gives them."""

    def test_every_cut(self):
        for f in [(12, 16, 32, FMT_PREPROCESS, 1500), (8, 8, 4, FMT_SIGNED, 700),
                  (32, 64, 128, FMT_PREPROCESS, 900)]:
            bits, j, rsi, flags, count = f
            x = signal(bits, count, bool(flags & FMT_SIGNED), 3)
            stream = vorlix.encode_format(x, bits, j, rsi, flags)
            with self.subTest(label(f)):
                held = False
                for length in range(len(stream)):
                    cut = stream[:length]
                    if vorlix.decode_format(cut, bits, j, rsi, flags, count=count, partial=True)[1] is None:
                        # Cut in the last block after every sample's bits: the
                        # samples, exactly, and so at every longer cut.
                        np.testing.assert_array_equal(vorlix.decode_format(cut, bits, j, rsi, flags, count=count), x)
                        held = True
                        continue
                    self.assertFalse(held, f"cut at {length}")
                    with self.assertRaises(vorlix.VorlixError) as cm:
                        vorlix.decode_format(cut, bits, j, rsi, flags, count=count)
                    e = cm.exception
                    good, error = vorlix.decode_format(cut, bits, j, rsi, flags, count=count,
                                                       partial=True)
                    self.assertEqual(e.status, vorlix.ERR_TRUNCATED)
                    self.assertEqual((e.sample, error.sample, str(error)),
                                     (good.size, good.size, str(e)))
                    self.assertIn(f"sample {good.size}", str(e))
                    self.assertLess(good.size, count)
                    np.testing.assert_array_equal(good, x[:good.size])

    def test_whole_stream_with_partial(self):
        x = signal(16, 1000, False, 4)
        stream = vorlix.encode_format(x, 16, 16, 128)
        y, error = vorlix.decode_format(stream + b"\x5a\x00", 16, 16, 128, count=1000, partial=True)
        self.assertIsNone(error)
        np.testing.assert_array_equal(y, x)

    def test_a_code_no_encoder_writes(self):
        # 8-bit samples without the preprocessor: option 001 (fundamental
        # sequence) with a value of 300, beyond 255.
        bits = "001" + "0" * 300 + "1" + "1" * 7
        data = int(bits + "0" * (-len(bits) % 8), 2).to_bytes((len(bits) + 7) // 8, "big")
        with self.assertRaises(vorlix.VorlixError) as cm:
            vorlix.decode_format(data, 8, 8, 1, 0, count=8)
        self.assertEqual((cm.exception.status, cm.exception.sample), (vorlix.ERR_DATA, 0))
        self.assertIn("damaged stream: the block that begins at sample 0", str(cm.exception))

    def test_damage_into_out(self):
        x = signal(16, 4000, False, 5)
        stream = vorlix.encode_format(x, 16, 16, 128)
        out = np.zeros(4000, np.uint16)
        good, error = vorlix.decode_format(stream[:len(stream) // 2], 16, 16, 128, out=out,
                                           partial=True)
        self.assertIs(good.base, out)
        self.assertEqual(error.sample, good.size)
        np.testing.assert_array_equal(good, x[:good.size])


class Refusals(unittest.TestCase):
    def test_unusable_formats(self):
        stream = vorlix.encode_format(np.arange(100, dtype=np.uint8), 8, 16, 128)
        for bits, j, rsi, flags in [(0, 16, 128, 8), (33, 16, 128, 8), (16, 7, 128, 8),
                                    (16, 128, 128, 8), (16, 16, 0, 8), (16, 16, 4097, 8),
                                    (8, 16, 128, 64), (8, 16, 128, 1 << 20),
                                    (5, 16, 128, FMT_RESTRICTED), (8, 16, 128, FMT_RESTRICTED | 8)]:
            with self.subTest(bits=bits, block_size=j, rsi=rsi, flags=flags):
                for call in (lambda: vorlix.decode_format(stream, bits, j, rsi, flags, count=100),
                             lambda: vorlix.encode_format(np.zeros(100, np.uint8), bits, j, rsi, flags)):
                    with self.assertRaises(vorlix.VorlixError) as cm:
                        call()
                    self.assertEqual(cm.exception.status, vorlix.ERR_PARAMS)
                    # The format is named, not a packet's LCI word.
                    self.assertIn(f"unusable stream format: bits_per_sample {bits}, block_size {j}, "
                                  f"rsi {rsi}, flags {flags}", str(cm.exception))
                    self.assertNotIn("LCI", str(cm.exception))

    def test_the_restricted_flag_above_8_bits_has_no_effect(self):
        # GRIB2 options masks 24, 28 and 30 carry it; the streams are those without it.
        rng = np.random.default_rng(3)
        for bits, flags in [(9, 24), (16, 28), (24, 30), (32, FMT_RESTRICTED | FMT_SIGNED)]:
            with self.subTest(bits=bits, flags=flags):
                dtype = vorlix.format_dtype(bits, flags)
                lo, hi = (-(1 << (bits - 1)), 1 << (bits - 1)) if flags & FMT_SIGNED else (0, 1 << bits)
                x = rng.integers(lo, hi, 5000, dtype=np.int64).astype(dtype)
                plain = flags & ~FMT_RESTRICTED
                stream = vorlix.encode_format(x, bits, 16, 128, flags)
                self.assertEqual(stream, vorlix.encode_format(x, bits, 16, 128, plain))
                np.testing.assert_array_equal(vorlix.decode_format(stream, bits, 16, 128, flags, count=x.size), x)
                dec = vorlix.StreamDecoder(bits, 16, 128, flags, count=x.size)
                np.testing.assert_array_equal(np.concatenate([dec.decode(stream), dec.end()]), x)

    def test_values_outside_the_range(self):
        cases = [
            # samples, bits, flags, the message
            (np.array([0, 4095, 4096, 7], np.uint16), 12, 0, "sample 2 is 4096, outside the 12-bit unsigned range 0..4095"),
            (np.array([5, -1]), 8, 0, "sample 1 is -1, outside the 8-bit unsigned range 0..255"),
            (np.array([-128, 127, 128], np.int16), 8, FMT_SIGNED, "sample 2 is 128, outside the 8-bit signed range -128..127"),
            (np.array([1, -2049], np.int16), 12, FMT_SIGNED, "sample 1 is -2049, outside the 12-bit signed range -2048..2047"),
            (np.array([0, 2**32]), 32, 0, "sample 1 is 4294967296, outside the 32-bit unsigned range"),
            (np.array([3, 2], np.uint8), 1, 0, "sample 0 is 3, outside the 1-bit unsigned range 0..1"),
        ]
        for x, bits, flags, message in cases:
            with self.subTest(message):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.encode_format(x, bits, 16, 128, flags | FMT_PREPROCESS)
                self.assertEqual(cm.exception.status, vorlix.ERR_RANGE)
                self.assertIn(message, str(cm.exception))

    def test_wrong_types(self):
        x = np.arange(64, dtype=np.uint16)
        stream = vorlix.encode_format(x, 16, 16, 128)
        cases = [
            (lambda: vorlix.encode_format(x.astype(np.float32), 16, 16, 128), TypeError, "integers, not float32"),
            (lambda: vorlix.encode_format(x.tobytes(), 16, 16, 128), TypeError, "not raw bytes"),
            (lambda: vorlix.encode_format(x.reshape(8, 8), 16, 16, 128), ValueError, "one-dimensional"),
            (lambda: vorlix.decode_format(stream, 16, 16, 128, count=-1), ValueError, "negative"),
            (lambda: vorlix.decode_format(stream, 16, 16, 128, out=np.zeros(64, np.int16)), TypeError, "uint16"),
            (lambda: vorlix.decode_format(stream, 16, 16, 128, count=65, out=np.zeros(64, np.uint16)), ValueError, "exceeds"),
            (lambda: vorlix.decode_format("text", 16, 16, 128, count=1), TypeError, "bytes-like"),
            (lambda: vorlix.decode_format(stream, 16.0, 16, 128, count=1), TypeError, "bits_per_sample"),
            (lambda: vorlix.decode_format(stream, 16, 16, 128, -8, count=1), ValueError, "flags"),
        ]
        for call, kind, text in cases:
            with self.subTest(text):
                with self.assertRaisesRegex(kind, text):
                    call()


if __name__ == "__main__":
    unittest.main()
