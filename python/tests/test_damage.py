"""Damage is never data: a cut or damaged packet raises, or with partial=True
yields only the samples of its complete blocks; the error crosses processes."""

import os
import pickle
import tracemalloc
import unittest
from concurrent.futures import ProcessPoolExecutor

import numpy as np

import vorlix

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def instrument():
    with open(os.path.join(EXAMPLES, "instrument.pkt"), "rb") as f:
        packet = f.read()
    return packet, np.fromfile(os.path.join(EXAMPLES, "instrument.u16"), dtype="<u2")


def wave(n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = 20000 + 9000 * np.sin(t / 250) + rng.normal(0, 40, n)
    x[n // 4: n // 4 + 300] = 1234  # zero-block runs
    return np.clip(np.rint(x), 0, 65535).astype(np.uint16)


def padded(x, block_size):
    """What a packet of x decodes to without a count: the last block filled
    with the last sample."""
    fill = -x.size % block_size
    return np.concatenate([x, np.full(fill, x[-1], dtype=np.uint16)])


# Real packets: the bundled instrument packet, and packets of the encoder
# with other geometries (a count that is not a multiple of the block size
# included), each with the samples it decodes to and its parameters.
def real_packets():
    packet, x = instrument()
    yield "instrument.pkt", packet, x, dict(lci=0x22)
    for name, n, kw in (("J8 RI32", 1000, dict(lci=0x11)),
                        ("J64 RI128 SS64", 6000, dict(lci=0x48, segment_size=64)),
                        ("J10 RI3", 777, dict(block_size=10, interval=3))):
        x = wave(n, n)
        packet = vorlix.encode(x, **kw)
        yield name, packet, x, kw


class EveryCut(unittest.TestCase):
    """A packet cut at every length never yields a wrong sample as good."""

    def test_every_length_of_real_packets(self):
        for name, packet, x, kw in real_packets():
            p = vorlix.params(kw.pop("lci", None), **kw)
            full = padded(x, p.block_size)
            view = memoryview(packet)
            with self.subTest(packet=name):
                np.testing.assert_array_equal(vorlix.decode(packet, p, samples=x.size), x)
                for length in range(len(packet)):
                    cut = view[:length]
                    # With the expected count: always an error, naming where
                    # the complete blocks end.
                    try:
                        vorlix.decode(cut, p, samples=x.size)
                        self.fail(f"length {length}: a cut packet passed as whole")
                    except vorlix.VorlixError as e:
                        err = e
                    good, rep = vorlix.decode(cut, p, samples=x.size, partial=True)
                    self.assertEqual(err.status, vorlix.ERR_DAMAGED)
                    self.assertEqual(err.sample, good.size, length)
                    self.assertIn(f"sample {good.size}", str(err))
                    self.assertLess(good.size, x.size)
                    self.assertEqual(good.size, rep.complete_samples)
                    self.assertTrue(np.array_equal(good, x[:good.size]), length)
                    # Without it: either an error, or samples that are all right.
                    try:
                        y = vorlix.decode(cut, p)
                    except vorlix.VorlixError as e:
                        self.assertEqual(e.status, vorlix.ERR_DAMAGED)
                        self.assertTrue(e.report.cut)
                        continue
                    self.assertLess(y.size, full.size)
                    self.assertTrue(np.array_equal(y, full[:y.size]), length)

    def test_cases_a_trial_found(self):
        packet, x = instrument()
        cases = [
            # bits run out inside a block, far from the expected count
            ("first 500 bytes", packet[:500], dict(samples=32768)),
            # the capacity is reached inside the block that ran out
            ("one byte short", packet[:-1], dict(samples=32768)),
            ("one byte short, no count", packet[:-1], {}),
            ("five bytes short, into out", packet[:-5],
             dict(out=np.zeros(32768, np.uint16))),
        ]
        for name, cut, kw in cases:
            with self.subTest(name):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.decode(cut, 0x22, **kw)
                e = cm.exception
                good, rep = vorlix.decode(cut, 0x22, partial=True, **kw)
                self.assertTrue(rep.cut)
                self.assertEqual((e.sample, rep.cut_sample), (good.size, good.size))
                self.assertEqual(e.report, rep)
                self.assertIn(f"begins at sample {good.size}", str(e))
                np.testing.assert_array_equal(good, x[:good.size])
                # The cut block's samples are counted, never returned.
                self.assertGreater(rep.samples, rep.complete_samples)


class Reports(unittest.TestCase):
    def test_fields_tell_how_the_packet_ends(self):
        packet, x = instrument()
        cases = [
            # name, packet, decode keywords, (complete, cut, zero_fill)
            ("whole", packet, dict(samples=32768), (32768, False, True)),
            ("whole, no count", packet, {}, (32768, False, True)),
            ("fewer than coded", packet, dict(samples=1000), (1000, False, False)),
            ("bytes appended", packet + b"\x00\x5a", dict(samples=32768), (32768, False, False)),
            ("zero bytes appended", packet + bytes(3), dict(samples=32768), (32768, False, True)),
            ("empty", b"", {}, (0, False, True)),
        ]
        for name, data, kw, (complete, cut, zero_fill) in cases:
            with self.subTest(name):
                y, rep = vorlix.decode(data, 0x22, report=True, **kw)
                self.assertEqual((rep.complete_samples, rep.cut, rep.zero_fill),
                                 (complete, cut, zero_fill))
                self.assertIsNone(rep.cut_sample)
                self.assertEqual(y.size, complete)
                np.testing.assert_array_equal(y, x[:complete])
                self.assertEqual(rep.complete_bits + rep.fill_bits, 8 * len(data))

    def test_short_packet_against_its_count(self):
        # Whole blocks only, then nothing: no cut, but fewer than expected.
        x = wave(1024, 3)
        packet = vorlix.encode(x, 0x22)
        with self.assertRaises(vorlix.VorlixError) as cm:
            vorlix.decode(packet, 0x22, samples=2048)
        e = cm.exception
        self.assertEqual((e.status, e.sample), (vorlix.ERR_DAMAGED, 1024))
        self.assertIn("ends at sample 1024: it holds 1024 of the 2048 samples expected", str(e))
        self.assertFalse(e.report.cut)
        good, rep = vorlix.decode(packet, 0x22, samples=2048, partial=True)
        np.testing.assert_array_equal(good, x)

    def test_a_count_no_packet_holds(self):
        # samples= up to 2**31 - 1: the packet's end, found without an
        # array of that many samples (no MemoryError), inspect's too.
        x = wave(1000, 4)
        packet = vorlix.encode(x, 0x22)
        want = padded(x, 16)
        for n in (10**6, 2**31 - 1):
            with self.subTest(samples=n):
                tracemalloc.start()
                try:
                    with self.assertRaises(vorlix.VorlixError) as cm:
                        vorlix.decode(packet, 0x22, samples=n)
                    good, rep = vorlix.decode(packet, 0x22, samples=n, partial=True)
                    ins = vorlix.inspect(packet, 0x22, samples=n)
                    peak = tracemalloc.get_traced_memory()[1]
                finally:
                    tracemalloc.stop()
                self.assertLess(peak, 4 << 20)
                e = cm.exception
                self.assertEqual((e.status, e.sample), (vorlix.ERR_DAMAGED, want.size))
                self.assertIn(f"it holds {want.size} of the {n} samples expected", str(e))
                np.testing.assert_array_equal(good, want)
                self.assertEqual((rep.end, ins.report), (vorlix.End.EXHAUSTED, rep))

    def test_what_a_report_cannot_know(self):
        # A packet has no checksum: a flipped bit in the instrument packet
        # decodes to wrong samples in complete blocks, with no error or
        # before the one that shows, and the messages say so.
        packet, x = instrument()
        flips = {"silent": (4000, 2), "cut": (len(packet) - 40, 0)}
        for name, (byte, bit) in flips.items():
            damaged = bytearray(packet)
            damaged[byte] ^= 1 << bit
            with self.subTest(name):
                y, rep = vorlix.decode(bytes(damaged), 0x22, samples=32768, partial=True)
                good = rep.complete_samples
                self.assertFalse(np.array_equal(y, x[:good]))
                if name == "silent":
                    self.assertEqual((good, rep.cut), (32768, False))
                    continue
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.decode(bytes(damaged), 0x22, samples=32768)
                self.assertIn("unverified (a packet has no checksum)", str(cm.exception))
                self.assertIsNone(cm.exception.verified)

    def test_partial_into_out(self):
        packet, x = instrument()
        out = np.full(32768, 7, dtype=np.uint16)
        good, rep = vorlix.decode(packet[:5000], 0x22, out=out, partial=True)
        self.assertIs(good.base, out)
        self.assertEqual(good.size, rep.complete_samples)
        np.testing.assert_array_equal(good, x[:good.size])

    def test_inspect_report_matches_decode(self):
        packet, _ = instrument()
        for cut in (packet, packet[:3000]):
            with self.subTest(bytes=len(cut)):
                ins = vorlix.inspect(cut, 0x22, samples=32768)
                _, rep = vorlix.decode(cut, 0x22, samples=32768, partial=True)
                self.assertEqual(ins.report, rep)
                self.assertEqual(ins.blocks[-1].exhausted, rep.cut)


class BytesAfterThePacket(unittest.TestCase):
    """Bits other than zero fill after the capacity, with no count asked
    for: no one packet holds them (packets glued, bytes appended) or the
    packet holds more than out does. An error, as the tool refuses such a
    file; a count given, or partial=True, takes the first samples."""

    def test_refused_without_a_count(self):
        packet, x = instrument()
        cases = [
            # name, data, keywords, why (after "decoding stopped at N samples with B unread: ")
            ("two packets glued", packet + packet, {},
             "a packet holds at most 32768 samples (several packets in one buffer?)"),
            ("bytes appended", packet + b"\x00\x5a", {},
             "a packet holds at most 32768 samples (several packets in one buffer?)"),
            ("more than out holds", packet, dict(out=np.zeros(1000, np.uint16)),
             "the packet holds more than the 1000 samples out holds"),
        ]
        for name, data, kw, why in cases:
            with self.subTest(name):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    vorlix.decode(data, 0x22, **kw)
                e = cm.exception
                n = e.report.complete_samples
                self.assertEqual((e.status, e.sample, n), (vorlix.ERR_LENGTH, None,
                                                           len(kw.get("out", x))))
                bits = e.report.fill_bits
                unread = f"{bits // 8} bytes" if bits >= 8 else f"{bits} bits"
                self.assertEqual(str(e), f"decode: decoding stopped at {n} samples with {unread} "
                                         f"unread: {why}; pass samples= to take the first ones")
                np.testing.assert_array_equal(vorlix.decode(data, 0x22, samples=n, **kw), x[:n])
                good, rep = vorlix.decode(data, 0x22, partial=True, **kw)
                np.testing.assert_array_equal(good, x[:n])
                self.assertEqual(rep, e.report)
                self.assertFalse(rep.zero_fill)
        # Zero fill after the capacity is a packet's ordinary end.
        for data, kw in ((packet + bytes(3), {}), (packet, dict(out=np.zeros(32768, np.uint16)))):
            np.testing.assert_array_equal(vorlix.decode(data, 0x22, **kw), x)


def decode_in_child(packet):
    return vorlix.decode(packet, 0x22, samples=32768)


class ErrorsCrossProcesses(unittest.TestCase):
    packet, _ = instrument()
    cut = packet[:500]

    def check(self, e, expected):
        self.assertIs(type(e), vorlix.VorlixError)
        for field in ("status", "message", "operation", "sample", "report"):
            self.assertEqual(getattr(e, field), getattr(expected, field), field)
        self.assertEqual(str(e), str(expected))

    def expected(self):
        try:
            vorlix.decode(self.cut, 0x22, samples=32768)
        except vorlix.VorlixError as e:
            return e
        self.fail("no error")

    def test_pickle_round_trip(self):
        library = None
        try:
            vorlix.decode(self.packet, 0x20)
        except vorlix.VorlixError as e:
            library = e
        for e in (self.expected(), library, vorlix.VorlixError(vorlix.ERR_LENGTH, "encode")):
            with self.subTest(str(e)):
                self.check(pickle.loads(pickle.dumps(e)), e)

    def test_process_pool_hands_it_back(self):
        with ProcessPoolExecutor(1) as pool:
            future = pool.submit(decode_in_child, self.cut)
            self.check(future.exception(timeout=60), self.expected())
            # The pool is not broken: it goes on decoding.
            np.testing.assert_array_equal(pool.submit(decode_in_child, self.packet).result(60),
                                          instrument()[1])

    def test_dask_worker_hands_it_back(self):
        try:
            from dask.distributed import Client, LocalCluster
        except ImportError:
            self.skipTest("dask.distributed is not installed")
        import logging
        with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=None,
                          silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
            future = client.submit(vorlix.decode, self.cut, 0x22, samples=32768, pure=False)
            with self.assertRaises(vorlix.VorlixError) as cm:
                future.result(timeout=60)
            self.check(cm.exception, self.expected())
            self.check(future.exception(timeout=60), self.expected())
            good = client.submit(vorlix.decode, self.packet, 0x22, samples=32768, pure=False)
            np.testing.assert_array_equal(good.result(timeout=60), instrument()[1])


if __name__ == "__main__":
    unittest.main()
