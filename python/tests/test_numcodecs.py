"""The numcodecs codec with Debian's numcodecs and Zarr: found through its
entry point, numcodecs' own checks, Zarr arrays written and read back (edge
chunks and chunks only partly written among them), and chunks that are not
the codec's or are damaged refused, never read as data."""

import itertools
import json
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import numpy as np

try:
    import numcodecs
    import zarr
except ImportError as e:  # pragma: no cover - the test list installs them
    raise unittest.SkipTest(f"numcodecs or zarr is not installed (python3-numcodecs, "
                            f"python3-zarr): {e}")

import vorlix
from vorlix.numcodecs import HEADER, ChunkError, Vorlix

try:
    from numcodecs.tests.common import check_config, check_encode_decode
except ImportError:  # it needs pytest (python3-pytest)
    check_encode_decode = check_config = None


def wave(n, dtype, seed=0):
    """A slow walk over most of a dtype's range, its extremes in it."""
    dt = np.dtype(dtype)
    info = np.iinfo(dt)
    rng = np.random.default_rng(seed)
    span = float(info.max) - float(info.min)
    x = np.cumsum(rng.normal(0, span / 5000, n)) + (float(info.max) + float(info.min)) / 2
    x = np.clip(x, info.min, info.max).astype(dt)
    x[:2] = [info.min, info.max][:n]
    return x


def n_bit(n, dtype, count=3000, seed=0):
    """count samples of dtype within the n-bit range, its extremes first, a
    slow walk over the range after them."""
    dt = np.dtype(dtype)
    lo, hi = (-(1 << (n - 1)), (1 << (n - 1)) - 1) if dt.kind == "i" else (0, (1 << n) - 1)
    rng = np.random.default_rng(seed)
    walk = np.cumsum(rng.normal(0, (hi - lo) / 200 + 0.5, count)) + (hi + lo) / 2
    x = np.clip(np.round(walk), lo, hi).astype(np.int64)
    x[:2] = [lo, hi][:count]
    return x.astype(dt)


DTYPES = ["u1", "i1", "<u2", ">u2", "<i2", ">i2", "<u4", ">u4", "<i4", ">i4"]
# bits the tables try in each width: the narrowest, those of a narrower
# dtype's width and one above, and the whole dtype
BITS = (1, 2, 5, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32)
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "narrow_bits")


class Codec(unittest.TestCase):
    def test_every_dtype_and_bits(self):
        """Each dtype at each bits it holds, bits=None among them: decode
        gives the dtype back, with out= or without, whatever the width the
        bits alone would take (bits=8 in uint16 once decoded to uint8 and
        failed its checksum)."""
        layouts = itertools.cycle([(16, 128), (32, 64), (8, 1), (64, 4096)])
        for dtype in DTYPES:
            width = 8 * np.dtype(dtype).itemsize
            for bits in (None,) + tuple(b for b in BITS if b <= width):
                for checksum in (True, False):
                    j, rsi = next(layouts)
                    codec = Vorlix(bits=bits, checksum=checksum, preprocess=bits != 5,
                                   block_size=j, rsi=rsi)
                    with self.subTest(dtype=dtype, bits=bits, checksum=checksum):
                        x = n_bit(bits or width, dtype, 1000, bits or 0)
                        enc = codec.encode(x)
                        self.assertEqual(enc[5:7], bytes([bits or width, width // 8]))
                        y = codec.decode(enc)
                        self.assertEqual(y.dtype, np.dtype(dtype))
                        np.testing.assert_array_equal(y, x)
                        out = np.empty_like(x)
                        self.assertIs(codec.decode(enc, out=out), out)
                        np.testing.assert_array_equal(out, x)
                        out = bytearray(x.nbytes)
                        self.assertIs(codec.decode(enc, out=out), out)
                        self.assertEqual(bytes(out), x.tobytes())
                        # numcodecs' own check codes the raw bytes too, as
                        # uint8 and as int8: only 8 bits hold every byte
                        if check_encode_decode and bits in (None, 8):
                            check_encode_decode(x, codec)
        # The sample named by its place in the chunk, the chunk's dtype whatever
        # its byte order.
        for dtype in ("<u2", ">u2"):
            with self.subTest("a value outside bits", dtype=dtype):
                with self.assertRaises(vorlix.VorlixError) as cm:
                    Vorlix(bits=12).encode(np.array([[7, 4095], [4096, 1]], dtype))
                self.assertEqual((cm.exception.status, cm.exception.sample), (vorlix.ERR_RANGE, 2))
                self.assertEqual(str(cm.exception), "Vorlix.encode: sample 2 of the chunk is 4096, "
                                                    "outside the 12-bit unsigned range 0..4095")
        with self.assertRaisesRegex(ValueError, "bits=12 exceeds the 8 bits of uint8"):
            Vorlix(bits=12).encode(np.zeros(4, np.uint8))

    def test_chunks_of_any_size(self):
        for n in (0, 1, 7, 8, 15, 1000, 65537):
            with self.subTest(samples=n):
                x = wave(n, "<i2", n)
                np.testing.assert_array_equal(Vorlix().decode(Vorlix().encode(x)), x)

    def test_chunks_written_with_narrow_bits_read_back(self):
        """Chunks that the codec wrote with a narrow bits before it could
        read them (kept as written in python/tests/data/narrow_bits) decode
        to their samples, and the codec still writes the same bytes."""
        with open(os.path.join(DATA, "manifest.json")) as f:
            manifest = json.load(f)
        expected = np.load(os.path.join(DATA, "expected.npz"))
        self.assertGreaterEqual(len(manifest), 8)
        for name, entry in sorted(manifest.items()):
            with self.subTest(chunk=name):
                with open(os.path.join(DATA, name + ".vrlx"), "rb") as f:
                    chunk = f.read()
                x = expected[name]
                self.assertEqual(x.dtype, np.dtype(entry["dtype"]))
                codec = Vorlix(**entry["config"])
                self.assertEqual(codec.encode(x), chunk)
                y = Vorlix().decode(chunk)  # the header alone says how to read it
                self.assertEqual(y.dtype, x.dtype)
                np.testing.assert_array_equal(y, x)
                out = np.empty_like(x)
                Vorlix().decode(chunk, out=out)
                np.testing.assert_array_equal(out, x)
        z = zarr.open(os.path.join(DATA, "u2-bits8.zarr"), "r")
        self.assertEqual(z.compressor, Vorlix(bits=8))
        np.testing.assert_array_equal(z[...], expected["u2-bits8.zarr"])
        np.testing.assert_array_equal(z[3:7, 10:20], expected["u2-bits8.zarr"][3:7, 10:20])

    def test_out(self):
        """numcodecs' out=: any writable buffer of the chunk's size in bytes,
        which receives the chunk's samples as its bytes (numcodecs' own check
        decodes an int8 chunk into an array of the original dtype);
        contiguous in either order or not; refused when its size is wrong or
        it is read-only."""
        for dtype, bits in (("<u2", None), (">i2", 5), ("<u4", 16), (">i4", None), ("u1", 3)):
            x = n_bit(bits or 8 * np.dtype(dtype).itemsize, dtype, 600).reshape(20, 30)
            enc = Vorlix(bits=bits).encode(x)
            for name, out, view in [
                ("C order", np.zeros((20, 30), dtype), None),
                # F order is how a Zarr array of order F lays its chunks out:
                # the samples go in that order
                ("F order", np.zeros((20, 30), dtype, order="F"), None),
                ("strided", np.zeros((20, 60), dtype)[:, ::2], None),
                ("reversed", np.zeros((20, 30), dtype)[::-1], None),
                ("bytearray", bytearray(x.nbytes), lambda o: np.frombuffer(o, dtype)),
                ("another dtype", np.zeros(x.nbytes // 2, "<i2"), lambda o: o.view(dtype)),
                ("strided bytes", np.zeros(2 * x.nbytes, np.uint8)[::2],
                 lambda o: np.ascontiguousarray(o).view(dtype)),
            ]:
                with self.subTest(dtype=dtype, bits=bits, out=name):
                    self.assertIs(Vorlix().decode(enc, out=out), out)
                    got = view(out) if view else out
                    order = "F" if name == "F order" else "C"
                    np.testing.assert_array_equal(np.ravel(got, order), x.ravel())
        enc = Vorlix().encode(np.arange(100, dtype="<u2"))
        # out of another size than the header's count: the count is damaged
        # (Zarr hands over out of the chunk's shape), as a chunk fault
        for name, out, size in [("too small", np.zeros(99, "<u2"), 198),
                                ("too large", bytearray(201), 201)]:
            with self.subTest(out=name):
                with self.assertRaises(ChunkError) as cm:
                    Vorlix().decode(enc, out=out)
                self.assertEqual(str(cm.exception),
                                 f"Vorlix.decode: damaged Vorlix chunk: its header counts 100 "
                                 f"samples of 2 bytes (200 bytes), but out holds {size} bytes: the "
                                 f"header's count is damaged, or out is not for this chunk")
        with self.assertRaisesRegex(ValueError, "out is read-only") as cm:
            Vorlix().decode(enc, out=bytes(200))
        self.assertNotIsInstance(cm.exception, ChunkError)

    def test_refused_data(self):
        for data, kind, text in [
            (np.zeros(8, np.float32), TypeError, "codes integers: float32 data need a filter to "
                                                 "integers first, such as FixedScaleOffset"),
            (np.zeros(8, np.float64), TypeError, "FixedScaleOffset or Quantize"),
            (np.zeros(8, np.int64), TypeError, "more than 32 bits"),
            (np.zeros(8, np.uint64), TypeError, "more than 32 bits"),
            (np.zeros(8, bool), TypeError, "integers of up to 32 bits, not bool"),
            (np.zeros(8, "M8[s]"), TypeError, "integers of up to 32 bits"),
        ]:
            with self.subTest(dtype=data.dtype):
                with self.assertRaisesRegex(kind, text):
                    Vorlix().encode(data)

    def test_configuration(self):
        codec = numcodecs.get_codec({"id": "vorlix", "block_size": 32, "rsi": 64,
                                     "preprocess": False, "bits": 12, "checksum": False})
        self.assertIsInstance(codec, Vorlix)
        self.assertEqual(codec.get_config(), {"id": "vorlix", "block_size": 32, "rsi": 64,
                                              "preprocess": False, "bits": 12, "checksum": False})
        self.assertEqual(Vorlix.from_config(json.loads(json.dumps(
            {k: v for k, v in codec.get_config().items() if k != "id"}))), codec)
        self.assertEqual(repr(Vorlix()),
                         "Vorlix(bits=None, block_size=16, checksum=True, preprocess=True, rsi=128)")
        if check_config:
            check_config(codec)
        for kw, text in [(dict(block_size=12), "block_size must be 8, 16, 32 or 64"),
                         (dict(rsi=0), "rsi must be an integer from 1 to 4096"),
                         (dict(rsi=4097), "rsi must be"), (dict(rsi=2.5), "rsi must be"),
                         (dict(bits=0), "bits must be None or an integer from 1 to 32"),
                         (dict(bits=33), "bits must be"),
                         # Any non-empty text is truthy: "no" must not become True.
                         (dict(preprocess="yes"), "preprocess must be True or False, not 'yes'"),
                         (dict(preprocess=1), "preprocess must be True or False"),
                         (dict(checksum="false"), "checksum must be True or False")]:
            with self.subTest(**kw):
                with self.assertRaisesRegex(ValueError, text):
                    Vorlix(**kw)


def header(**fields):
    """A valid header of 100 uint16 samples (no checksum), fields replaced."""
    values = dict(magic=b"VRLX", version=1, bits=16, width=2, flags=8, j=16, hflags=0, rsi=128,
                  count=100)
    values.update(fields)
    return HEADER.pack(*values.values())


class Refusals(unittest.TestCase):
    """What is not a chunk of this codec, or is one damaged, fails to decode,
    always with ChunkError (a VorlixError, hence a ValueError), naming the
    codec."""

    def assertRefused(self, data, status=vorlix.ERR_DAMAGED, text=""):
        with self.assertRaisesRegex(ChunkError, text) as cm:
            Vorlix().decode(data)
        e = cm.exception
        self.assertIsInstance(e, vorlix.VorlixError)
        self.assertIsInstance(e, ValueError)
        self.assertEqual(e.status, status, str(e))
        self.assertTrue(str(e).startswith("Vorlix.decode: "), str(e))
        return e

    def test_wrong_headers(self):
        x = np.arange(100, dtype="<u2")
        stream = vorlix.encode_format(x, 16, 16, 128)
        good = Vorlix(checksum=False).encode(x)
        self.assertEqual(good, header() + stream)
        cases = [
            ("another codec's chunk", numcodecs.Zstd().encode(x), "not a Vorlix chunk"),
            ("empty", b"", "not a Vorlix chunk"),
            ("a later version", header(version=2) + stream,
             "Vorlix chunk version 2; this vorlix reads version 1"),
            ("cut inside the header", good[:12], "shorter than its 20-byte header"),
            ("width 3", header(width=3) + stream, "sample width 3"),
            ("17 bits in 2 bytes", header(bits=17) + stream, "17 bits per sample in 2-byte"),
            ("0 bits", header(bits=0) + stream, "0 bits per sample"),
            ("unknown format flag", header(flags=8 | 2) + stream, "format flags 0xa"),
            ("restricted at 8 bits", header(bits=8, flags=8 | 16) + stream, "the restricted set at 8 bits"),
            ("block size 12", header(j=12) + stream, "block size 12"),
            ("RSI 0", header(rsi=0) + stream, "reference sample interval 0"),
            ("RSI 5000", header(rsi=5000) + stream, "reference sample interval 5000"),
            ("unknown header flag", header(hflags=2) + stream, "header flags 0x2"),
            ("cut inside the checksum", header(hflags=1) + b"\1\2", "cut inside its checksum"),
        ]
        for name, data, text in cases:
            with self.subTest(name):
                self.assertRefused(data, text=text)
        # Above 8 bits the restricted flag has no effect: another writer's
        # chunk with it (as GRIB2 masks carry it) reads.
        np.testing.assert_array_equal(Vorlix().decode(header(flags=8 | 16) + stream), x)

    def test_damaged_streams_never_read_as_data(self):
        """Each byte after the magic changed in turn: with the checksum, a
        change fails to decode, or (in the fill bits after the last sample)
        changes nothing; without it, a cut stream still fails."""
        x = wave(3000, "<i2", 5)
        enc = Vorlix().encode(x)
        refused = 0
        for i in range(5, len(enc)):
            bad = bytearray(enc)
            bad[i] ^= 0x24
            with self.subTest(byte=i):
                try:
                    y = Vorlix().decode(bytes(bad))
                except ChunkError:
                    refused += 1
                    continue
                self.assertTrue(np.array_equal(y, x), f"byte {i} changed, yet the chunk decoded "
                                f"with {np.count_nonzero(y != x)} samples wrong")
        self.assertGreater(refused, len(enc) - 10)
        plain = Vorlix(checksum=False).encode(x)
        for cut in (HEADER.size, HEADER.size + 1, len(plain) // 2, len(plain) - 40):
            with self.subTest(cut=cut):
                e = self.assertRefused(plain[:cut], vorlix.ERR_TRUNCATED,
                                       "^Vorlix.decode: damaged Vorlix chunk: the stream (ends|is "
                                       "cut short or damaged: its bits run out inside the block "
                                       "that begins) at sample [0-9]+ of the chunk, before the "
                                       "3000 samples its header counts")
                self.assertLess(e.sample, len(x))

    def test_the_same_error_for_every_damage(self):
        """A checksum failure, a cut chunk, a code no encoder writes and a
        bad header raise the same type, which crosses to another process (a
        dask worker) as itself."""
        x = wave(3000, "<u2", 3)
        enc = Vorlix().encode(x)
        # A zero-block run of 70 blocks, longer than any segment: its option
        # code, then 74 zero bits and a one (raw samples, no reference).
        invalid = header(flags=0, count=4096) + bytes(9) + b"\x20" + bytes(4)
        errors = [
            self.assertRefused(enc[:24] + bytes([enc[24] ^ 1]) + enc[25:],
                               text="its data do not match its checksum"),
            self.assertRefused(enc[:-40], vorlix.ERR_TRUNCATED),
            self.assertRefused(invalid, vorlix.ERR_DATA, "code that no encoder"),
            self.assertRefused(enc[:6] + b"\3" + enc[7:], text="sample width 3"),
            self.assertRefused(enc[:10], text="shorter than its 20-byte header"),
        ]
        for e in errors:
            with self.subTest(error=str(e)):
                # The codec takes no index: its messages never point to one.
                self.assertNotIn("index", str(e))
                back = pickle.loads(pickle.dumps(e))
                self.assertIs(type(back), ChunkError)
                self.assertEqual((str(back), back.status, back.sample),
                                 (str(e), e.status, e.sample))

    def test_count_changed(self):
        """A header count changed (a flipped bit) fails to read, and the
        message says how the count and the chunk disagree: the stream ends
        before it, holds more, or (within the last block, which the stream
        alone cannot tell) the data match the checksum at another count.
        Zarr's out= of the chunk's size tells a count of another size at
        once; without it and without the checksum, a count within the last
        block passes (docs/numcodecs.md)."""
        x = wave(1000, "<u2", 6)  # 16-sample blocks: the last is samples 992 to 1007
        head = "Vorlix.decode: damaged Vorlix chunk"
        ends = (f"{head}: the stream ends at sample 1008 of the chunk, before the {{}} samples its "
                "header counts: the header's count is damaged, or the stream is cut short")
        more = (f"{head}: its stream holds more than the {{}} samples its header counts (bits "
                "other than zero fill follow them): the header's count is damaged")
        cases = [
            # count, the message without the checksum, with it (None: as without)
            (999, None, f"{head}: its header counts 999 samples, but its data match its checksum "
                        "at 1000: the header's count is damaged"),
            (1001, None, f"{head}: its header counts 1001 samples, but its data match its "
                         "checksum at 1000: the header's count is damaged"),
            (1000 ^ 8, more.format(992), None),
            (1000 ^ 16, ends.format(1016), None),
            (1000 ^ 1 << 19, ends.format(1000 ^ 1 << 19), None),
            (0, more.format(0), None),
            (2**40, f"{head} header: 1099511627776 samples, more than a chunk of ", None),
            (2**64 - 1, f"{head} header: 18446744073709551615 samples, more than a chunk of ", None),
        ]
        for checksum in (False, True):
            enc = bytearray(Vorlix(checksum=checksum).encode(x))
            for count, plain, checked in cases:
                enc[12:20] = count.to_bytes(8, "little")
                text = checked if checksum and checked else plain
                with self.subTest(count=count, checksum=checksum):
                    if text is not None:
                        with self.assertRaises(ChunkError) as cm:
                            Vorlix().decode(bytes(enc))
                        self.assertTrue(str(cm.exception).startswith(text), str(cm.exception))
                    with self.assertRaises(ChunkError) as cm:
                        Vorlix().decode(bytes(enc), out=np.zeros(1000, "<u2"))
                    if count < 2**40:
                        self.assertIn(f"its header counts {count} samples of 2 bytes",
                                      str(cm.exception))


class ThroughZarr(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorlix-zarr-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_arrays_written_and_read_back(self):
        # shape, chunks, dtype, bits, order: the edge chunks end inside both
        # dimensions; Zarr decodes whole chunks into its result (out=), the
        # others through a temporary
        for i, (shape, chunks, dtype, bits, order) in enumerate([
                ((1000, 777), (256, 300), "<u2", None, "C"), ((50, 60), (16, 16), ">i4", None, "C"),
                ((4099,), (1000,), "i1", None, "C"), ((3, 40, 50), (2, 16, 50), "<i2", None, "C"),
                ((300, 200), (64, 64), "<u2", 8, "C"), ((300, 200), (64, 64), ">u2", 7, "F"),
                ((60, 70), (32, 32), "<i2", 5, "F"), ((60, 70), (32, 32), "<u4", 16, "C"),
                ((60, 70), (32, 32), "<i4", 12, "C"), ((60, 70), (60, 70), "<u4", 1, "F")]):
            codec = Vorlix(bits=bits)
            with self.subTest(shape=shape, dtype=dtype, bits=bits, order=order):
                path = os.path.join(self.tmp, f"{i}.zarr")
                x = (n_bit(bits, dtype, int(np.prod(shape)), 7) if bits else
                     wave(int(np.prod(shape)), dtype, 7)).reshape(shape)
                z = zarr.open(path, "w", shape=shape, chunks=chunks, dtype=dtype,
                              compressor=codec, order=order)
                z[...] = x
                z = zarr.open(path, "r")
                self.assertEqual(z.compressor, codec)
                np.testing.assert_array_equal(z[...], x)
                inner = tuple(slice(1, n - 1) for n in shape)
                np.testing.assert_array_equal(z[inner], x[inner])
                self.assertLess(z.nbytes_stored, z.nbytes)

    def test_chunks_partly_written(self):
        path = os.path.join(self.tmp, "partly.zarr")
        z = zarr.open(path, "w", shape=(100, 100), chunks=(32, 32), dtype="<u2", fill_value=999,
                      compressor=Vorlix())
        z[5:9, 3:40] = 7          # two chunks, each mostly fill
        z[99, 99] = 12            # the corner chunk, 4 x 4 of its 32 x 32 inside the array
        z[6, 4] = 8               # a chunk decoded, changed and coded again
        want = np.full((100, 100), 999, "<u2")
        want[5:9, 3:40] = 7
        want[99, 99] = 12
        want[6, 4] = 8
        np.testing.assert_array_equal(zarr.open(path, "r")[...], want)
        self.assertEqual(sorted(f for f in os.listdir(path) if not f.startswith(".")),
                         ["0.0", "0.1", "3.3"])

    def test_floats_through_a_filter(self):
        path = os.path.join(self.tmp, "temperature.zarr")
        t = 273.15 + 20 * np.sin(np.linspace(0, 20, 5000)).reshape(50, 100)
        z = zarr.open(path, "w", shape=t.shape, chunks=(25, 100), dtype="f8",
                      filters=[numcodecs.FixedScaleOffset(offset=273.15, scale=100, dtype="f8",
                                                          astype="i2")],
                      compressor=Vorlix())
        z[...] = t
        np.testing.assert_allclose(zarr.open(path, "r")[...], t, atol=0.005)

    def test_a_damaged_chunk_fails_the_read(self):
        path = os.path.join(self.tmp, "damaged.zarr")
        z = zarr.open(path, "w", shape=(64, 64), chunks=(32, 64), dtype="<u2", compressor=Vorlix())
        z[...] = wave(64 * 64, "<u2", 8).reshape(64, 64)
        with open(os.path.join(path, "1.0"), "r+b") as f:
            f.seek(40)
            byte = f.read(1)
            f.seek(40)
            f.write(bytes([byte[0] ^ 1]))
        z = zarr.open(path, "r")
        z[:32]  # the other chunk reads
        with self.assertRaisesRegex(ChunkError, "Vorlix.decode: damaged Vorlix chunk"):
            z[32:]

    def test_found_through_the_entry_point(self):
        """A fresh process opens an array that names the codec without
        importing vorlix.numcodecs: numcodecs finds it through the entry point
        of the package's .dist-info (read with the entrypoints module)."""
        try:
            import entrypoints  # noqa: F401
        except ImportError:
            self.fail("numcodecs reads entry points only through the entrypoints module "
                      "(python3-entrypoints), which is not installed")
        path = os.path.join(self.tmp, "entry.zarr")
        x = wave(3000, "<i2", 9).reshape(30, 100)
        zarr.open(path, "w", shape=x.shape, chunks=(10, 100), dtype=x.dtype,
                  compressor=Vorlix(rsi=32))[...] = x
        code = textwrap.dedent(f"""
            import sys, numpy as np, numcodecs, zarr
            assert "vorlix" in numcodecs.registry.entries, numcodecs.registry.entries
            z = zarr.open({path!r}, "r")
            assert "vorlix.numcodecs" in sys.modules
            print(z.compressor.get_config()["rsi"], int(np.asarray(z[...]).astype(np.int64).sum()))
        """)
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.split(), ["32", str(int(x.astype(np.int64).sum()))])


if __name__ == "__main__":
    unittest.main()
