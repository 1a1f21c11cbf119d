"""decode, encode and inspect: round trips, parameters, input types, errors."""

import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

import vorlix


def signal(kind, n, seed=0):
    rng = np.random.default_rng(seed)
    i = np.arange(n)
    if kind == "constant":
        x = np.full(n, 40000)
    elif kind == "ramp":
        x = 1000 + i // 7
    elif kind == "noise":
        x = 32768 + np.cumsum(rng.integers(-300, 301, n))
    elif kind == "white":
        x = rng.integers(0, 65536, n)
    elif kind == "extremes":
        x = np.where(i % 5 < 2, 0, 65535)
    elif kind == "mixed":
        x = np.concatenate([np.full(n // 2, 7), 20000 + rng.integers(-40, 41, n - n // 2)])
    else:
        raise ValueError(kind)
    return np.clip(x, 0, 65535).astype(np.uint16)


SIGNALS = ("constant", "ramp", "noise", "white", "extremes", "mixed")
# LCI words covering every block size and interval bit, and bit 7.
LCIS = (0x11, 0x22, 0x44, 0x48, 0x98, 0xA1)


class RoundTrip(unittest.TestCase):
    def test_signals_and_parameter_sets(self):
        for kind in SIGNALS:
            for lci in LCIS:
                for n in (1, 100, 4096, vorlix.MAX_SAMPLES):
                    with self.subTest(kind=kind, lci=hex(lci), n=n):
                        x = signal(kind, n)
                        packet = vorlix.encode(x, lci)
                        self.assertIsInstance(packet, bytes)
                        y = vorlix.decode(packet, lci, samples=n)
                        self.assertEqual(y.dtype, np.uint16)
                        np.testing.assert_array_equal(y, x)

    def test_padding_shows_in_the_default_capacity(self):
        # 100 samples in 16-sample blocks: the last block is filled with the
        # last sample, so a decode without an expected count yields 112.
        x = signal("noise", 100)
        y = vorlix.decode(vorlix.encode(x, 0x22), 0x22)
        self.assertEqual(y.size, 112)
        np.testing.assert_array_equal(y[:100], x)
        np.testing.assert_array_equal(y[100:], np.full(12, x[-1]))

    def test_keywords_reach_the_library(self):
        # Asymmetric values, so that fields swapped in the record would show.
        x = signal("mixed", 5000)
        cases = [
            dict(block_size=8, interval=3, segment_size=5),
            dict(block_size=64, interval=128, segment_size=64),
            dict(block_size=10, interval=7),
        ]
        for kw in cases:
            with self.subTest(**kw):
                packet = vorlix.encode(x, **kw)
                np.testing.assert_array_equal(vorlix.decode(packet, samples=x.size, **kw), x)
                self.assertNotEqual(packet, vorlix.encode(x, 0x22))

    def test_params_record(self):
        self.assertEqual(vorlix.params(0x22), vorlix.Params(16, 64, 64, 16, 0))
        self.assertEqual(vorlix.params(0x98).compression_mode, 1)
        # The segment follows an overridden interval unless given.
        self.assertEqual(vorlix.params(0x22, interval=128).segment_size, 128)
        self.assertEqual(vorlix.params(0x42, segment_size=64), vorlix.Params(16, 128, 64, 16, 0))
        p = vorlix.params(block_size=32, interval=5)
        self.assertEqual(p, vorlix.Params(32, 5, 5, 16, 0))
        x = signal("noise", 3000)
        self.assertEqual(vorlix.encode(x, p), vorlix.encode(x, block_size=32, interval=5))


@unittest.skipUnless(shutil.which("aec"), "libaec's aec tool is not installed")
class IndependentPeer(unittest.TestCase):
    """Packets from libaec's command-line encoder."""

    def aec(self, x, j, r):
        with tempfile.TemporaryDirectory() as d:
            raw, pkt = os.path.join(d, "x.raw"), os.path.join(d, "x.pkt")
            x.astype("<u2").tofile(raw)
            subprocess.run(["aec", "-n", "16", "-j", str(j), "-r", str(r), raw, pkt], check=True)
            with open(pkt, "rb") as f:
                return f.read()

    def test_decodes_libaec_packets(self):
        x = signal("mixed", 6000, seed=3)
        for lci, j, r in ((0x11, 8, 32), (0x22, 16, 64), (0x28, 64, 64), (0x14, 32, 32)):
            with self.subTest(j=j, r=r):
                y = vorlix.decode(self.aec(x, j, r), lci, samples=x.size)
                np.testing.assert_array_equal(y, x)

    def test_segment_size_for_128_block_intervals(self):
        # libaec counts 64-block segments; a long constant start ends its
        # first zero-block run at block 64, which a 128-block segment misreads.
        x = np.concatenate([np.full(1600, 1234), signal("white", 448)]).astype(np.uint16)
        packet = self.aec(x, 16, 128)
        np.testing.assert_array_equal(vorlix.decode(packet, 0x42, segment_size=64,
                                                    samples=x.size), x)
        self.assertFalse(np.array_equal(vorlix.decode(packet, 0x42, samples=x.size), x))


class Inputs(unittest.TestCase):
    x = signal("noise", 2000, seed=5)

    def test_bytes_like_packets(self):
        packet = vorlix.encode(self.x, 0x22)
        padded = np.zeros(2 * len(packet), dtype=np.uint8)
        padded[::2] = np.frombuffer(packet, dtype=np.uint8)
        forms = {
            "bytes": packet,
            "bytearray": bytearray(packet),
            "memoryview": memoryview(packet),
            "uint8 array": np.frombuffer(packet, dtype=np.uint8),
            "strided view": padded[::2],
            "read-only slice": memoryview(b"\0" + packet)[1:],
        }
        for name, form in forms.items():
            with self.subTest(form=name):
                np.testing.assert_array_equal(vorlix.decode(form, 0x22, samples=2000), self.x)

    def test_sample_forms(self):
        expected = vorlix.encode(self.x, 0x22)
        strided = np.zeros(4000, dtype=np.uint16)
        strided[::2] = self.x
        forms = {
            "list": self.x.tolist(),
            "int64": self.x.astype(np.int64),
            "big-endian": self.x.astype(">u2"),
            "strided": strided[::2],
        }
        for name, form in forms.items():
            with self.subTest(form=name):
                self.assertEqual(vorlix.encode(form, 0x22), expected)

    def test_out_array(self):
        packet = vorlix.encode(self.x, 0x22)
        out = np.full(3000, 7, dtype=np.uint16)
        y = vorlix.decode(packet, 0x22, out=out, samples=2000)
        self.assertIs(y.base, out)
        np.testing.assert_array_equal(out[:2000], self.x)
        np.testing.assert_array_equal(out[2000:], 7)  # beyond the capacity: untouched
        self.assertEqual(vorlix.decode(packet, 0x22, out=out).size, 2000)


class Errors(unittest.TestCase):
    x = signal("noise", 256)

    def test_library_statuses(self):
        packet = vorlix.encode(self.x, 0x22)
        cases = [
            ("no samples", lambda: vorlix.encode([], 0x22), vorlix.ERR_LENGTH),
            ("too many samples", lambda: vorlix.encode(np.zeros(vorlix.MAX_SAMPLES + 1, np.uint16), 0x22),
             vorlix.ERR_LENGTH),
        ]
        for name, call, status in cases:
            with self.subTest(name):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    call()
                self.assertEqual(cm.exception.status, status)
                self.assertIn(vorlix.strerror(status), str(cm.exception))
                self.assertIsInstance(cm.exception, ValueError)

    def test_an_unusable_parameter_is_named(self):
        # Which field is out of its range, and where an LCI word selects
        # none, which of its bits; every call that takes a record alike.
        packet = vorlix.encode(self.x, 0x22)
        calls = {"decode": vorlix.decode, "inspect": vorlix.inspect,
                 "encode": lambda _, *a, **kw: vorlix.encode(self.x, *a, **kw)}
        cases = [
            # the parameters, what the message says after "unusable decoding parameters: "
            ((0x20,), {}, "block_size 0 is outside 1 to 64 (the LCI word 0x20 sets none of bits 0 to 3)"),
            ((0x02,), {}, "interval 0 is below 1 (the LCI word 0x02 sets none of bits 4 to 6)"),
            ((0x80,), {}, "block_size 0 is outside 1 to 64 (the LCI word 0x80 sets none of bits "
                          "0 to 3); interval 0 is below 1 (the LCI word 0x80 sets none of bits 4 to 6)"),
            ((0x22,), dict(block_size=65), "block_size 65 is outside 1 to 64"),
            ((0x22,), dict(block_size=-3), "block_size -3 is outside 1 to 64"),
            ((), dict(block_size=16, interval=0), "interval 0 is below 1"),
            ((0x22,), dict(segment_size=0), "segment_size 0 is below 1"),
            ((vorlix.Params(16, 64, 64, 16, 0)._replace(interval=-1),), {}, "interval -1 is below 1"),
        ]
        for args, kw, why in cases:
            for operation, call in calls.items():
                with self.subTest(why, operation=operation):
                    with self.assertRaises(vorlix.VorlixError) as cm:
                        call(packet, *args, **kw)
                    self.assertEqual(cm.exception.status, vorlix.ERR_PARAMS)
                    self.assertEqual(str(cm.exception),
                                     f"{operation}: unusable decoding parameters: {why}")
        for operation, call in (("decode", vorlix.decode), ("inspect", vorlix.inspect)):
            with self.subTest("resolution", operation=operation):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    call(packet, 0x22, resolution=17)
                self.assertEqual(str(cm.exception), f"{operation}: unusable decoding parameters: "
                                                    f"resolution 17 is outside 1 to 16")

    def test_encoder_resolution_is_named(self):
        # Not the LCI text: the word is fine, the encoder takes 16-bit samples only.
        for kw in (dict(resolution=12), dict(resolution=17)):
            with self.subTest(**kw):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.encode(self.x, 0x22, **kw)
                self.assertEqual(cm.exception.status, vorlix.ERR_PARAMS)
                self.assertIn(f"resolution must be 16, not {kw['resolution']}", str(cm.exception))
                self.assertNotIn("LCI", str(cm.exception))

    def test_refused_before_the_library(self):
        packet = vorlix.encode(self.x, 0x22)
        cases = [
            # A value that would wrap to 16 in a 32-bit field.
            ("block size past 32 bits", lambda: vorlix.decode(packet, 0x22, block_size=2**32 + 16),
             ValueError),
            ("LCI past 32 bits", lambda: vorlix.decode(packet, 2**32 + 0x22), ValueError),
            ("record field past 32 bits",
             lambda: vorlix.decode(packet, vorlix.Params(16, 2**32 + 64, 64, 16, 0)), ValueError),
            ("negative capacity", lambda: vorlix.decode(packet, 0x22, samples=-1), ValueError),
            # The tool refuses a count of none too.
            ("no samples expected", lambda: vorlix.decode(packet, 0x22, samples=0), ValueError),
            # The library reads the low byte only: 0x122 would decode as 0x22.
            ("LCI above 8 bits", lambda: vorlix.decode(packet, 0x122), ValueError),
            ("LCI above 8 bits, params", lambda: vorlix.params(0x122), ValueError),
            ("negative LCI", lambda: vorlix.params(-1), ValueError),
            ("negative LCI, decode", lambda: vorlix.decode(packet, -1), ValueError),
            ("LCI above 8 bits, inspect", lambda: vorlix.inspect(packet, 0x1022), ValueError),
            ("LCI above 8 bits, encode", lambda: vorlix.encode(self.x, 0x122), ValueError),
            ("float block size", lambda: vorlix.decode(packet, 0x22, block_size=16.0), TypeError),
            # Equal to an LCI word used before, so a cache must not answer for it.
            ("float LCI", lambda: vorlix.decode(packet, 34.0), TypeError),
            ("no parameters", lambda: vorlix.decode(packet), TypeError),
            ("text packet", lambda: vorlix.decode("abc", 0x22), TypeError),
            ("float samples", lambda: vorlix.encode(self.x.astype(float), 0x22), TypeError),
            ("two-dimensional samples", lambda: vorlix.encode(np.zeros((4, 4), np.uint16), 0x22),
             ValueError),
            # Raw bytes carry no sample type: all three are refused alike.
            ("bytes samples", lambda: vorlix.encode(self.x.tobytes(), 0x22), TypeError),
            ("bytearray samples", lambda: vorlix.encode(bytearray(self.x.tobytes()), 0x22),
             TypeError),
            ("memoryview samples", lambda: vorlix.encode(memoryview(self.x), 0x22), TypeError),
            ("masked samples",
             lambda: vorlix.encode(np.ma.masked_array(self.x, mask=self.x > 30000), 0x22),
             TypeError),
            ("unknown keyword", lambda: vorlix.decode(packet, 0x22, sample=4), TypeError),
            ("three positional arguments", lambda: vorlix.decode(packet, 0x22, 16), TypeError),
            ("lci twice", lambda: vorlix.decode(packet, 0x22, lci=0x22), TypeError),
            ("non-contiguous out",
             lambda: vorlix.decode(packet, 0x22, out=np.zeros(600, np.uint16)[::2]), TypeError),
            ("big-endian out", lambda: vorlix.decode(packet, 0x22, out=np.zeros(300, ">u2")),
             TypeError),
            ("read-only out",
             lambda: vorlix.decode(packet, 0x22, out=np.frombuffer(bytes(600), np.uint16)),
             TypeError),
            ("no packet", lambda: vorlix.decode(lci=0x22), TypeError),
            ("out of another type", lambda: vorlix.decode(packet, 0x22, out=np.zeros(300)),
             TypeError),
            ("out smaller than samples",
             lambda: vorlix.decode(packet, 0x22, out=np.zeros(100, np.uint16), samples=256),
             ValueError),
        ]
        for name, call, exc in cases:
            with self.subTest(name):
                with self.assertRaises(exc) as cm:
                    call()
                self.assertNotIsInstance(cm.exception, vorlix.VorlixError)


    def test_a_sample_out_of_range_is_named(self):
        # As encode_format names it: its place, its value and the range.
        cases = [
            ([1, -1, 2], 1, -1),
            ([1, 65536], 1, 65536),
            (np.array([7, 0, 70000, -5]), 2, 70000),
            (np.array([3, -2], np.int8), 1, -2),
            (np.array([2**63, 1], np.uint64), 0, 2**63),
            # Past 64 bits: an object array, its values named all the same
            ([5, 2**80], 1, 2**80),
        ]
        for samples, i, value in cases:
            with self.subTest(samples=samples):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.encode(samples, 0x22)
                e = cm.exception
                self.assertEqual((e.status, e.sample), (vorlix.ERR_RANGE, i))
                self.assertEqual(str(e), f"encode: sample {i} is {value}, outside the 16-bit "
                                         f"unsigned range 0..65535")
        for samples, text in (([1, None], "sample 1 is NoneType"), ([2**80, 1.5], "sample 1 is float")):
            with self.subTest(samples=samples):
                with self.assertRaisesRegex(TypeError, f"^samples must be integers: {text}$"):
                    vorlix.encode(samples, 0x22)


class Reports(unittest.TestCase):
    def test_how_a_packet_ends(self):
        x = signal("noise", 4096)
        packet = vorlix.encode(x, 0x22)
        cases = [
            ("expected count", dict(samples=4096), vorlix.End.CAPACITY, 4096),
            ("fewer than coded", dict(samples=1000), vorlix.End.CAPACITY, 1000),
            ("no count", {}, vorlix.End.EXHAUSTED, None),
        ]
        for name, kw, end, n in cases:
            with self.subTest(name):
                y, rep = vorlix.decode(packet, 0x22, report=True, **kw)
                self.assertEqual(rep.end, end)
                self.assertEqual(rep.samples, y.size)
                if n is not None:
                    self.assertEqual(y.size, n)
                np.testing.assert_array_equal(y[:min(y.size, 4096)], x[:y.size])
                self.assertLessEqual(rep.bytes_consumed, len(packet))
        # The first 64-block interval of a 4096-sample packet holds its one reference.
        _, rep = vorlix.decode(packet, 0x22, samples=4096, report=True)
        self.assertEqual((rep.refs_read, rep.blocks), (4, 256))

    def test_empty_packet(self):
        y, rep = vorlix.decode(b"", 0x22, report=True)
        self.assertEqual(y.size, 0)
        self.assertEqual((rep.samples, rep.end), (0, vorlix.End.EXHAUSTED))

    def test_inspect_describes_every_block(self):
        n = 4096
        x = np.concatenate([np.full(1024, 500), signal("noise", 2048), signal("white", 1024, 2)])
        x = x.astype(np.uint16)
        packet = vorlix.encode(x, 0x22)
        ins = vorlix.inspect(packet, 0x22, samples=n)
        _, rep = vorlix.decode(packet, 0x22, samples=n, report=True)
        self.assertEqual(ins.report, rep)
        pos, bit = 0, 0
        for b in ins.blocks:
            self.assertEqual(b.first_sample, pos)
            self.assertEqual(b.bit_offset, bit)
            pos, bit = pos + b.samples, bit + b.bits
            self.assertEqual(b.k is None, b.option != vorlix.Option.KSPLIT)
        self.assertEqual(pos, n)
        self.assertLessEqual(bit, rep.bits_consumed)
        self.assertEqual(sum(ins.counts.values()), len(ins.blocks))
        self.assertEqual(ins.blocks[0].option, vorlix.Option.ZERO)
        self.assertEqual(ins.blocks[0].ref, 500)
        # References at the start of every 64-block interval, and only there.
        self.assertEqual([b.first_sample for b in ins.blocks if b.ref is not None],
                         [0, 1024, 2048, 3072])
        self.assertIn("nocomp", ins.counts)
        self.assertTrue(any(label.startswith("k") for label in ins.counts))

    def test_inspect_packet_with_more_entries_than_guessed(self):
        # One-sample blocks over a long random packet: more entries than the
        # first guess of the binding holds.
        packet = np.random.default_rng(9).integers(0, 256, 1 << 20, dtype=np.uint8).tobytes()
        kw = dict(block_size=1, interval=1000, samples=300000)
        ins = vorlix.inspect(packet, **kw)
        _, rep = vorlix.decode(packet, partial=True, **kw)
        self.assertGreater(len(ins.blocks), 65536)
        self.assertEqual(sum(b.samples for b in ins.blocks), rep.samples)
        self.assertEqual(ins.report, rep)


class Quiet(unittest.TestCase):
    def test_library_writes_nothing_to_the_console(self):
        x = signal("mixed", 3000)
        packet = vorlix.encode(x, 0x22)
        with tempfile.TemporaryFile() as sink:
            saved = [os.dup(1), os.dup(2)]
            try:
                os.dup2(sink.fileno(), 1)
                os.dup2(sink.fileno(), 2)
                vorlix.decode(packet, 0x22)  # runs out of bits at the end
                vorlix.decode(packet[:10], 0x22, partial=True)
                with self.assertRaises(vorlix.VorlixError):
                    vorlix.decode(packet[:10], 0x22)
                vorlix.inspect(packet, 0x22)
                vorlix.encode(x, 0x22)
                with self.assertRaises(vorlix.VorlixError):
                    vorlix.decode(packet, 0)
            finally:
                os.dup2(saved[0], 1)
                os.dup2(saved[1], 2)
                os.close(saved[0])
                os.close(saved[1])
            sink.seek(0)
            self.assertEqual(sink.read(), b"")


if __name__ == "__main__":
    unittest.main()
