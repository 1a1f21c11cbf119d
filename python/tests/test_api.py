"""The package's conventions: its namespace holds its public names only; a
bool where a number is meant is refused, not taken for 1 or 0; an unusable
format names what is wrong with it; a refused count names its limit."""

import subprocess
import sys
import unittest

import numpy as np

import vorlix
from vorlix import FMT_PREPROCESS, FMT_RESTRICTED


class Namespace(unittest.TestCase):
    def test_the_public_names_and_nothing_else(self):
        public = {n for n in dir(vorlix) if not n.startswith("_")}
        # Submodules appear once imported; numcodecs is one (imported by
        # the tests that run before, or not).
        public.discard("numcodecs")
        self.assertEqual(public, set(vorlix.__all__))
        self.assertEqual(len(vorlix.__all__), len(set(vorlix.__all__)))

    def test_star_import_in_a_fresh_interpreter(self):
        probe = ("import vorlix; names = {}; exec('from vorlix import *', names); "
                 "names.pop('__builtins__'); print(sorted(names) == sorted(vorlix.__all__)); "
                 "print(sorted(n for n in dir(vorlix) if not n.startswith('_')) "
                 "== sorted(vorlix.__all__))")
        out = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                             check=True).stdout
        self.assertEqual(out.split(), ["True", "True"])

    def test_stream_objects_are_the_packages(self):
        for name in ("StreamDecoder", "StreamEncoder", "Index", "build_index", "decode_range"):
            with self.subTest(name):
                self.assertIs(getattr(vorlix, name), getattr(vorlix._streams, name))
        self.assertEqual(set(vorlix._streams.__all__) - set(vorlix.__all__), set())


class Bools(unittest.TestCase):
    """True where a number is meant would be 1 (flags=True: FMT_SIGNED,
    block_size=True, threads=True: one thread): refused with TypeError
    naming the argument, NumPy's bools too."""

    x = np.arange(300, dtype=np.uint16)

    def test_refused_wherever_a_number_is_meant(self):
        packet = vorlix.encode(self.x, 0x22)
        stream = vorlix.encode_format(self.x, 16, 16, 128)
        ix = vorlix.build_index(stream, 16, 16, 128, count=300, stride=1)
        f = (16, 16, 128)
        cases = [
            # the argument named, the call
            ("lci", lambda b: vorlix.decode(packet, b)),
            ("lci", lambda b: vorlix.params(b)),
            ("lci", lambda b: vorlix.encode(self.x, b)),
            ("block_size", lambda b: vorlix.decode(packet, block_size=b, interval=64)),
            ("interval", lambda b: vorlix.params(block_size=16, interval=b)),
            ("segment_size", lambda b: vorlix.decode(packet, 0x22, segment_size=b)),
            ("resolution", lambda b: vorlix.decode(packet, 0x22, resolution=b)),
            ("samples", lambda b: vorlix.decode(packet, 0x22, samples=b)),
            ("samples", lambda b: vorlix.inspect(packet, 0x22, samples=b)),
            ("interval", lambda b: vorlix.decode(packet, vorlix.Params(16, b, 64, 16, 0))),
            ("bits_per_sample", lambda b: vorlix.decode_format(stream, b, 16, 128, count=1)),
            ("block_size", lambda b: vorlix.encode_format(self.x, 16, b, 128)),
            ("rsi", lambda b: vorlix.StreamDecoder(16, 16, b)),
            ("flags", lambda b: vorlix.decode_format(stream, *f, b, count=1)),
            ("flags", lambda b: vorlix.encode_format(self.x, *f, b)),
            ("flags", lambda b: vorlix.StreamEncoder(*f, b)),
            ("flags", lambda b: vorlix.format_dtype(8, b)),
            ("bits_per_sample", lambda b: vorlix.format_dtype(b)),
            ("count", lambda b: vorlix.decode_format(stream, *f, count=b)),
            ("count", lambda b: vorlix.decode_format(stream, *f, count=b, threads=2)),
            ("count", lambda b: vorlix.StreamDecoder(*f, count=b)),
            ("count", lambda b: vorlix.build_index(stream, *f, count=b)),
            ("count", lambda b: vorlix.decode_range(stream, 0, b, index=ix)),
            ("first", lambda b: vorlix.decode_range(stream, b, 1, *f)),
            ("offset", lambda b: vorlix.decode_range(stream, 0, 1, index=ix, offset=b)),
            ("count", lambda b: ix.range_bytes(0, b)),
            ("span", lambda b: ix[b]),
            ("stride", lambda b: vorlix.build_index(stream, *f, stride=b)),
            ("threads", lambda b: vorlix.decode_format(stream, *f, count=300, threads=b)),
            ("threads", lambda b: vorlix.decode_format(stream, *f, threads=b)),
            ("threads", lambda b: vorlix.encode_format(self.x, *f, threads=b)),
            ("status", lambda b: vorlix.strerror(b)),
        ]
        for name, call in cases:
            for b in (True, False, np.True_):
                with self.subTest(name, value=repr(b)):
                    with self.assertRaisesRegex(TypeError, rf"^{name} must be an integer, not bool"):
                        call(b)

    def test_numbers_of_any_integer_type_still_pass(self):
        stream = vorlix.encode_format(self.x, np.int64(16), np.uint8(16), np.int32(128),
                                      np.uint16(FMT_PREPROCESS), threads=np.int8(2))
        y = vorlix.decode_format(stream, 16, 16, 128, count=np.uint64(300))
        np.testing.assert_array_equal(y, self.x)
        self.assertEqual(vorlix.decode(vorlix.encode(self.x, np.uint8(0x22)), np.int16(0x22),
                                       samples=np.int64(300)).size, 300)

    def test_index_takes_bools_as_yes_and_no(self):
        # index= of a maker is True/False or a number of intervals per span.
        for yes in (True, np.True_):
            _, ix = vorlix.encode_format(self.x, 16, 16, 128, index=yes)
            self.assertIsInstance(ix, vorlix.Index)
        self.assertIsInstance(vorlix.encode_format(self.x, 16, 16, 128, index=False), bytes)


class IntegersOutOfRange(unittest.TestCase):
    """An integer past what its argument takes (2**80, or below its least)
    is refused with ValueError naming the argument and its bound: never a
    bare OverflowError, nor a message that blames another argument."""

    def test_named_for_the_argument(self):
        x = np.arange(300, dtype=np.uint16)
        packet = vorlix.encode(x, 0x22)
        stream = vorlix.encode_format(x, 16, 16, 128)
        ix = vorlix.build_index(stream, 16, 16, 128, count=300, stride=1)
        f = (16, 16, 128)
        big = 2**80
        word = "(an LCI word has 8 bits: 0 to 0xFF)"
        i32 = "(at most 2147483647)"
        u64 = "(at most 18446744073709551615)"
        count = "(a stream holds at most 2**64 - 1 samples)"
        cases = [
            (lambda v: vorlix.decode(packet, v), f"lci is too large: {big} {word}"),
            (lambda v: vorlix.params(v), f"lci is too large: {big} {word}"),
            (lambda v: vorlix.encode(x, v), f"lci is too large: {big} {word}"),
            (lambda v: vorlix.decode(packet, 0x122), f"lci is too large: 290 {word}"),
            (lambda v: vorlix.decode(packet, 0x22, samples=v), f"samples is too large: {big} {i32}"),
            (lambda v: vorlix.inspect(packet, 0x22, samples=v), f"samples is too large: {big} {i32}"),
            (lambda v: vorlix.decode(packet, block_size=v, interval=64),
             f"block_size is too large: {big} {i32}"),
            (lambda v: vorlix.params(block_size=16, interval=v), f"interval is too large: {big} {i32}"),
            (lambda v: vorlix.decode_format(stream, v, 16, 128, count=1),
             f"bits_per_sample is too large: {big} {i32}"),
            (lambda v: vorlix.StreamDecoder(16, 16, v), f"rsi is too large: {big} {i32}"),
            (lambda v: vorlix.decode_format(stream, *f, v, count=1),
             f"flags is too large: {big} (at most 4294967295)"),
            (lambda v: vorlix.decode_format(stream, *f, count=v), f"count is too large: {big} {count}"),
            (lambda v: vorlix.decode_format(stream, *f, count=v, threads=2),
             f"count is too large: {big} {count}"),
            (lambda v: vorlix.decode_format(stream, *f, count=v, out=np.zeros(300, np.uint16)),
             f"count is too large: {big} {count}"),
            (lambda v: vorlix.build_index(stream, *f, count=v), f"count is too large: {big} {count}"),
            (lambda v: vorlix.StreamDecoder(*f, count=v), f"count is too large: {big} {count}"),
            (lambda v: vorlix.StreamDecoder(*f, count=2**62),
             "StreamDecoder: count is too large: 4611686018427387904 (a chunked decoder takes at "
             "most 2305843009213693951 samples)"),
            (lambda v: vorlix.decode_format(stream, *f, threads=v), f"threads is too large: {big} {i32}"),
            (lambda v: vorlix.encode_format(x, *f, index=v),
             f"encode_format: index is too large: {big} intervals per span (at most 4294967294)"),
            (lambda v: vorlix.build_index(stream, *f, stride=v),
             f"build_index: stride is too large: {big} intervals per span (at most 4294967294)"),
            (lambda v: ix.range_bytes(v, 1), f"first is too large: {big} {u64}"),
            (lambda v: vorlix.decode_range(stream, 0, 1, index=ix, offset=v),
             f"offset is too large: {big} {u64}"),
            (lambda v: vorlix.decode_range(stream, v, 1, *f),
             f"decode_range: first + count is too large: {big} + 1 {count}"),
        ]
        for call, text in cases:
            with self.subTest(text):
                with self.assertRaises(ValueError) as cm:
                    call(big)
                self.assertEqual(str(cm.exception), text)
                self.assertNotIsInstance(cm.exception, vorlix.VorlixError)

    def test_below_the_least(self):
        packet = vorlix.encode(np.arange(300, dtype=np.uint16), 0x22)
        stream = vorlix.encode_format(np.arange(300, dtype=np.uint16), 16, 16, 128)
        cases = [
            (lambda: vorlix.decode(packet, -2**80),
             f"lci must not be negative, not {-2**80} (an LCI word has 8 bits: 0 to 0xFF)"),
            (lambda: vorlix.decode(packet, -1), "lci must not be negative, not -1 (an LCI word has "
                                                "8 bits: 0 to 0xFF)"),
            (lambda: vorlix.decode(packet, 0x22, samples=0), "samples must be at least 1, not 0"),
            (lambda: vorlix.decode(packet, 0x22, block_size=-2**80, interval=64),
             f"block_size is too small: {-2**80} (at least -2147483648)"),
            (lambda: vorlix.decode_format(stream, 16, 16, 128, count=-1),
             "count must not be negative, not -1"),
            (lambda: vorlix.decode_format(stream, 16, 16, 128, threads=-1),
             "threads must not be negative, not -1"),
            (lambda: vorlix.decode_format(stream, 16, 16, 128, -8, count=1),
             "flags must not be negative, not -8"),
        ]
        for call, text in cases:
            with self.subTest(text):
                with self.assertRaises(ValueError) as cm:
                    call()
                self.assertEqual(str(cm.exception), text)


class UnusableFormats(unittest.TestCase):
    def test_what_is_wrong_is_named(self):
        cases = [
            # bits, J, rsi, flags, what the message says
            (16, 16, 128, 0x48, "unknown flag bit 0x40"),
            (16, 16, 128, 0x1C8, "unknown flag bits 0x40, 0x80, 0x100"),
            (16, 16, 128, 1 << 31, "unknown flag bit 0x80000000"),
            (5, 16, 128, FMT_RESTRICTED,
             "FMT_RESTRICTED is for bits_per_sample 1 to 4 (above 8 it has no effect), not 5 to 8"),
            (33, 16, 128, 8, "bits_per_sample must be 1 to 32"),
            (16, 12, 128, 8, "block_size must be 8, 16, 32 or 64"),
            (16, 16, 4097, 0x48, "rsi must be 1 to 4096; unknown flag bit 0x40"),
        ]
        calls = [
            ("decode_format", lambda *f: vorlix.decode_format(b"\x00", *f, count=1)),
            ("decode_format", lambda *f: vorlix.decode_format(b"\x00", *f)),
            ("encode_format", lambda *f: vorlix.encode_format([1], *f)),
            ("StreamDecoder", lambda *f: vorlix.StreamDecoder(*f)),
            ("StreamEncoder", lambda *f: vorlix.StreamEncoder(*f)),
            ("build_index", lambda *f: vorlix.build_index(b"\x00", *f)),
        ]
        for *fmt, why in cases:
            for operation, call in calls:
                with self.subTest(why, operation=operation):
                    with self.assertRaises(vorlix.VorlixError) as cm:
                        call(*fmt)
                    self.assertEqual(cm.exception.status, vorlix.ERR_PARAMS)
                    self.assertEqual(
                        str(cm.exception),
                        f"{operation}: unusable stream format: bits_per_sample {fmt[0]}, block_size "
                        f"{fmt[1]}, rsi {fmt[2]}, flags {fmt[3]}: {why}")


class PacketLimits(unittest.TestCase):
    def test_a_refused_count_names_the_limit(self):
        for n in (0, vorlix.MAX_SAMPLES + 1, 100000):
            with self.subTest(samples=n):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.encode(np.zeros(n, np.uint16), 0x22)
                self.assertEqual(cm.exception.status, vorlix.ERR_LENGTH)
                self.assertEqual(str(cm.exception),
                                 f"encode: sample count out of range: a packet holds 1 to 32768 "
                                 f"samples, not {n}")
        self.assertEqual(len(vorlix.decode(vorlix.encode(np.zeros(32768, np.uint16), 0x22), 0x22,
                                           samples=32768)), 32768)


if __name__ == "__main__":
    unittest.main()
