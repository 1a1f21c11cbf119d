"""The GRIB2 example against ecCodes: fields that ecCodes packs with
packingType=grid_ccsds read to ecCodes' own values, their streams decoded
by Vorlix, and once more by libaec's `aec` command (a black box), which
checks the reader's walk through the sections and its arithmetic apart from
the decoder; every options mask ecCodes writes, at every width, read to the
values ecCodes was given, or refused where ecCodes itself cannot give them;
the command line's statuses."""

import collections
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import grib2_ccsds
from grib2_ccsds import BYTE3, MSB, PAD_RSI, PREPROCESS, SIGNED
from make_fields import NI, NJ, message, smooth

try:
    import eccodes
except ImportError:  # pragma: no cover - the test list installs it
    eccodes = None

# label, ecCodes keys set before the values, values: what each field shows.
FIELDS = [
    ("n8", dict(bitsPerValue=8), smooth),
    ("n12", dict(bitsPerValue=12), smooth),
    ("n16", dict(bitsPerValue=16), smooth),
    ("n24", dict(bitsPerValue=24), smooth),          # 3-byte samples
    ("n32", dict(bitsPerValue=32), smooth),
    ("n1", dict(bitsPerValue=1), smooth),
    ("n4 restricted", dict(bitsPerValue=4, ccsdsFlags=30), smooth),
    ("J16 RSI32", dict(bitsPerValue=16, ccsdsBlockSize=16, ccsdsRsi=32), smooth),
    ("J8 RSI1", dict(bitsPerValue=12, ccsdsBlockSize=8, ccsdsRsi=1), smooth),
    ("J64 RSI4096", dict(bitsPerValue=24, ccsdsBlockSize=64, ccsdsRsi=4096), smooth),
    ("no preprocessor", dict(bitsPerValue=16, ccsdsFlags=6), smooth),
    ("LSB first", dict(bitsPerValue=24, ccsdsFlags=10), smooth),
    ("padded RSI", dict(bitsPerValue=16, ccsdsFlags=46), smooth),
    # 0 to 100 at 16 bits with the signed bit: the packed integers are not
    # negative, though the stream holds them as signed samples
    ("signed", dict(bitsPerValue=16, ccsdsFlags=15), lambda n: np.linspace(0, 100, n)),
    ("signed n8", dict(bitsPerValue=8, ccsdsFlags=9), smooth),
    ("signed n32 LSB first", dict(bitsPerValue=32, ccsdsFlags=9), smooth),
    ("libaec's bit 64", dict(bitsPerValue=12, ccsdsFlags=64 + 14), smooth),
    # ecCodes 2.28 writes CCSDS fields with D wrong (README.md): the values
    # are scaled up front so the field is sensible; the test compares both
    # readings of the same bytes either way
    ("D 2", dict(decimalScaleFactor=2, bitsPerValue=16), lambda n: smooth(n) * 100),
    ("D -1", dict(decimalScaleFactor=-1, bitsPerValue=16), lambda n: smooth(n) / 10),
    ("constant", dict(bitsPerValue=16), lambda n: np.full(n, 273.15)),
    # ecCodes writes a constant field's value as R and gives R back,
    # whatever D says: the reader does the same
    ("constant D 2", dict(decimalScaleFactor=2, bitsPerValue=16), lambda n: np.full(n, 273.15)),
    ("bitmap", dict(bitsPerValue=16, bitmapPresent=1),
     lambda n: np.where(np.arange(n) % 7 == 3, 9999.0, smooth(n))),
]


def eccodes_values(data):
    """ecCodes' values of every field in data, NaN where missing."""
    out = []
    eccodes.codes_grib_multi_support_on()
    with tempfile.NamedTemporaryFile(suffix=".grib2") as f:
        f.write(data)
        f.flush()
        with open(f.name, "rb") as g:
            while True:
                h = eccodes.codes_grib_new_from_file(g)
                if h is None:
                    break
                v = eccodes.codes_get_values(h)
                if eccodes.codes_get(h, "bitmapPresent"):
                    v = np.where(v == eccodes.codes_get(h, "missingValue"), np.nan, v)
                out.append(v)
                eccodes.codes_release(h)
    eccodes.codes_grib_multi_support_off()
    return out


def message_values(data):
    """ecCodes' values of a message of one field without a bitmap, or None
    when ecCodes cannot read it."""
    try:
        h = eccodes.codes_new_from_message(data)
    except eccodes.GribInternalError:
        return None
    try:
        return eccodes.codes_get_values(h)
    except eccodes.GribInternalError:
        return None
    finally:
        eccodes.codes_release(h)


# Block sizes and intervals the mask table goes through: with 851 values all
# but the first span several intervals.
LAYOUTS = [(32, 128), (8, 3), (16, 5), (64, 2), (16, 1), (8, 1), (32, 2)]


def aec_decoder(stream, n, block_size, rsi, flags, count):
    """Decodes a stream with libaec's `aec` command, as a black box."""
    opts = ["-d", "-n", str(n), "-j", str(block_size), "-r", str(rsi)]
    opts += [o for bit, o in ((1, "-s"), (2, "-3"), (4, "-m"), (16, "-t"), (32, "-p")) if flags & bit]
    if not flags & 8:
        opts.append("-N")
    width = 1 if n <= 8 else 2 if n <= 16 else 3 if n <= 24 and flags & 2 else 4
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in"), os.path.join(d, "out")
        with open(src, "wb") as f:
            f.write(stream)
        subprocess.run(["aec", *opts, src, dst], check=True, capture_output=True)
        with open(dst, "rb") as f:
            raw = np.frombuffer(f.read()[:count * width], np.uint8).reshape(count, width)
    order = raw if flags & 4 else raw[:, ::-1]
    return sum(order[:, i].astype(np.uint32) << (8 * (width - 1 - i)) for i in range(width))


def two_fields_in_one_message(a, b, reuse_bitmap=False):
    """One message holding the fields of messages a and b (sections 4 to 7
    repeated), as GRIB2 allows; with reuse_bitmap, b's bitmap section says
    "the bitmap defined before" (indicator 254)."""
    def sections(m):
        pos, out = 16, []
        while m[pos:pos + 4] != b"7777":
            n = int.from_bytes(m[pos:pos + 4], "big")
            out.append((m[pos + 4], m[pos:pos + n]))
            pos += n
        return out
    sa, sb = sections(a), sections(b)
    if reuse_bitmap:
        sb = [(n, b"\0\0\0\x06\x06\xfe" if n == 6 else s) for n, s in sb]
    body = b"".join(s for n, s in sa) + b"".join(s for n, s in sb if n >= 4) + b"7777"
    return a[:8] + (16 + len(body)).to_bytes(8, "big") + body


def with_stream(m, stream):
    """Message m (one field, section 7 last) with another stream."""
    old = next(grib2_ccsds.fields(m)).stream
    head = m[:len(m) - 4 - len(old) - 5]
    body = head[16:] + (5 + len(stream)).to_bytes(4, "big") + b"\x07" + stream + b"7777"
    return m[:8] + (16 + len(body)).to_bytes(8, "big") + body


@unittest.skipIf(eccodes is None, "ecCodes' Python module is not installed (python3-eccodes)")
class Grib2Reader(unittest.TestCase):
    decode = staticmethod(aec_decoder)

    @classmethod
    def setUpClass(cls):
        cls.messages = {label: message(keys, values) for label, keys, values in FIELDS}

    def check(self, data):
        theirs = eccodes_values(data)
        ours = list(grib2_ccsds.fields(data))
        self.assertEqual(len(ours), len(theirs))
        for field, want in zip(ours, theirs):
            got = field.values(self.decode)
            np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
            present = ~np.isnan(want)
            np.testing.assert_array_max_ulp(got[present], want[present], maxulp=1)

    def test_fields(self):
        for label, *_ in FIELDS:
            with self.subTest(field=label):
                self.check(self.messages[label])

    def test_template_parameters(self):
        f = next(grib2_ccsds.fields(self.messages["J16 RSI32"]))
        self.assertEqual((f.template, f.bits_per_value, f.block_size, f.rsi, f.ccsds_flags),
                         (42, 16, 16, 32, 14))
        self.assertEqual((f.points, f.count), (NI * NJ, NI * NJ))
        f = next(grib2_ccsds.fields(self.messages["D -1"]))
        self.assertEqual(f.decimal_scale, -1)
        self.assertLess(f.binary_scale, 0)
        f = next(grib2_ccsds.fields(self.messages["bitmap"]))
        self.assertEqual(f.count, NI * NJ - int(np.sum(np.arange(NI * NJ) % 7 == 3)))
        f = next(grib2_ccsds.fields(self.messages["constant"]))
        self.assertEqual((f.bits_per_value, f.stream), (0, b""))

    def test_several_messages_and_fields(self):
        m = self.messages
        data = (m["n8"] + m["bitmap"] + two_fields_in_one_message(m["n24"], m["J8 RSI1"])
                + m["constant"] + two_fields_in_one_message(m["bitmap"], m["bitmap"], True))
        fields = list(grib2_ccsds.fields(data))
        self.assertEqual([f.message for f in fields], [0, 1, 2, 2, 3, 4, 4])
        self.assertIs(fields[6].bitmap, fields[5].bitmap)
        self.check(data)

    def test_refusals(self):
        good = self.messages["n16"]
        mask = good.index(bytes([16, 0, 14, 32]), 100) + 2  # n, type, mask, J in section 5
        cases = [
            (good[:-1], "overruns|7777|announced"),
            (good[:len(good) // 2], "announced"),
            (good[:12], "cut inside"),
            (b"not a grib file", "no GRIB message"),
            (good[:7] + b"\x01" + good[8:], "edition 1"),
        ]
        for data, why in cases:
            with self.subTest(why=why):
                with self.assertRaisesRegex(grib2_ccsds.Grib2Error, why):
                    list(grib2_ccsds.fields(data))
        # Fields whose messages are whole but which this reader cannot read
        # as their writer meant: each refused, by values(), saying why.
        fields = [
            ("a block size of libaec's bit 64", "block size 12; the standard's are 8, 16, 32",
             message(dict(bitsPerValue=16, ccsdsFlags=64 + 14, ccsdsBlockSize=12), smooth)),
            ("mask bit 7", "options mask 142 sets bit 7",
             good[:mask] + bytes([128 + 14]) + good[mask + 1:]),
            ("LSB first at 12 bits", "options mask 10 lacks the MSB bit at 12 bits per value",
             message(dict(bitsPerValue=12, ccsdsFlags=10), smooth)),
            ("simple packing", "data representation template 5.0, not 5.42",
             message(dict(bitsPerValue=16), smooth, packing="grid_simple")),
        ]
        for why, text, data in fields:
            with self.subTest(why=why):
                field, = grib2_ccsds.fields(data)
                with self.assertRaisesRegex(grib2_ccsds.Grib2Error, "message 0: " + text):
                    field.values(self.decode)

    def test_other_packings_are_passed_over(self):
        """A message of another packing does not stop the file: its field
        comes with its template, and those after it read."""
        simple = message(dict(bitsPerValue=16), smooth, packing="grid_simple")
        fields = list(grib2_ccsds.fields(self.messages["n8"] + simple + self.messages["n24"]))
        self.assertEqual([(f.message, f.template) for f in fields], [(0, 42), (1, 0), (2, 42)])
        theirs = eccodes_values(self.messages["n8"] + self.messages["n24"])
        for field, want in zip(fields[::2], theirs):
            np.testing.assert_array_equal(field.values(self.decode), want)


def _vorlix_status():
    """Why the Vorlix half cannot run here, or None. Under the test command
    (VORLIX_LIBRARY set) the package must load: its failure is an error."""
    global vorlix
    if os.environ.get("VORLIX_LIBRARY"):
        import vorlix
        return None
    try:
        import vorlix
    except Exception as e:  # the library may be missing as well as the package
        return f"the vorlix package does not load here: {e}"
    return None


vorlix = None


class CommandLine(unittest.TestCase):
    def run_main(self, *args):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = grib2_ccsds.main(list(args))
        return status, out.getvalue(), err.getvalue()

    def test_unreadable_file_is_named(self):
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(d, "missing.grib2")
            status, _, err = self.run_main(missing, d)
        self.assertEqual(status, 1)
        self.assertIn("missing.grib2: No such file or directory", err)
        self.assertIn(": Is a directory", err)

    def test_usage(self):
        for args, want, stream in [(["--help"], 0, 1), (["-h"], 0, 1), ([], 2, 2),
                                   (["--frobnicate", "x.grib2"], 2, 2), (["x.grib2", "-v"], 2, 2)]:
            with self.subTest(args=args):
                status, out, err = self.run_main(*args)
                self.assertEqual(status, want)
                self.assertIn("usage: grib2_ccsds.py FILE.grib2", out if stream == 1 else err)
                self.assertNotIn("No such file", err)  # no option taken as a file name
        status, _, err = self.run_main("--", "--help")
        self.assertEqual(status, 1)
        self.assertIn("--help: No such file or directory", err)

    @unittest.skipIf(eccodes is None, "ecCodes' Python module is not installed (python3-eccodes)")
    @unittest.skipIf(_vorlix_status(), _vorlix_status())
    def test_closed_pipe_ends_quietly(self):
        """`grib2_ccsds.py FILE | head -1`: the reader's exit leaves no traceback."""
        good = message(dict(bitsPerValue=16), smooth)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "many.grib2")
            with open(path, "wb") as f:
                f.write(good * 2000)
            script = os.path.join(os.path.dirname(os.path.abspath(grib2_ccsds.__file__)), "grib2_ccsds.py")
            run = subprocess.run(f'"{sys.executable}" "{script}" "{path}" | head -n 1', shell=True,
                                 capture_output=True, text=True, env=os.environ)
        self.assertEqual(len(run.stdout.splitlines()), 1)
        self.assertEqual(run.stderr, "")

    @unittest.skipIf(eccodes is None, "ecCodes' Python module is not installed (python3-eccodes)")
    @unittest.skipIf(_vorlix_status(), _vorlix_status())
    def test_statuses(self):
        """0 only when every CCSDS field read; a damaged or refused field is
        named, the fields after it still read, and the status is 1."""
        good = message(dict(bitsPerValue=16), smooth)
        simple = message(dict(bitsPerValue=16), smooth, packing="grid_simple")
        lossy = message(dict(bitsPerValue=12, ccsdsFlags=10), smooth)
        cut = with_stream(good, next(grib2_ccsds.fields(good)).stream[:-30])
        with tempfile.TemporaryDirectory() as d:
            def file(name, data):
                path = os.path.join(d, name)
                with open(path, "wb") as f:
                    f.write(data)
                return path
            for name, data, want, lines, notes in [
                ("good", good + good, 0, 2, []),
                ("mixed", good + simple + good, 0, 2,
                 ["message 1: skipped, data representation template 5.0 is not CCSDS"]),
                ("lossy", lossy + good, 1, 1, ["message 0: options mask 10 lacks the MSB bit"]),
                ("cut stream", cut + good, 1, 1, ["message 0: decode_format: the stream ends at"]),
                ("cut message", good + good[:100], 1, 1, ["bytes announced, 100 in the data"]),
            ]:
                with self.subTest(file=name):
                    status, out, err = self.run_main(file(name, data))
                    self.assertEqual(status, want, err)
                    self.assertEqual(len(out.splitlines()), lines, out)
                    for note in notes:
                        self.assertIn(note, err)


@unittest.skipIf(eccodes is None, "ecCodes' Python module is not installed (python3-eccodes)")
@unittest.skipIf(_vorlix_status(), _vorlix_status())
class Grib2ThroughVorlix(Grib2Reader):
    decode = staticmethod(grib2_ccsds.vorlix_decoder)

    def test_cut_stream_is_refused(self):
        """A field whose stream was cut raises instead of reading noise."""
        f = next(grib2_ccsds.fields(self.messages["n16"]))
        f.stream = f.stream[:len(f.stream) // 2]
        with self.assertRaises(vorlix.VorlixError) as cm:
            f.values()
        self.assertEqual(cm.exception.status, vorlix.ERR_TRUNCATED)

    def test_every_mask_at_every_width(self):
        """Every options mask ecCodes writes (0 to 127 tried) at 1 to 32 bits
        per value, over a spread of block sizes and intervals (most fields
        span several intervals): the reader gives exactly the values ecCodes
        was given, or refuses the field where ecCodes cannot give them
        either; where its values are not ecCodes' own, ecCodes' are shown
        wrong. ecCodes was given the values of the same field written with
        MSB and the preprocessor (R, E and D alike), the mask it reads right."""
        written, read, substituted, unlike = collections.Counter(), 0, 0, 0
        for n in range(1, 33):
            truth_mask = MSB | PREPROCESS | (BYTE3 if 16 < n <= 24 else 0)
            for mask in range(128):
                j, rsi = LAYOUTS[(n * 128 + mask) % len(LAYOUTS)]
                keys = dict(bitsPerValue=n, ccsdsFlags=mask, ccsdsBlockSize=j, ccsdsRsi=rsi)
                try:
                    data = message(keys, smooth)
                except eccodes.GribInternalError:
                    continue  # a mask ecCodes does not write (restricted at 5 to 8 bits)
                written[n] += 1
                with self.subTest(n=n, mask=mask, J=j, rsi=rsi):
                    truth_message = message(dict(keys, ccsdsFlags=truth_mask), smooth)
                    field, = grib2_ccsds.fields(data)
                    ref, = grib2_ccsds.fields(truth_message)
                    self.assertEqual((field.reference, field.binary_scale, field.decimal_scale),
                                     (ref.reference, ref.binary_scale, 0))
                    truth = message_values(truth_message)
                    theirs = message_values(data)
                    lossy = not mask & MSB and n > 8 and n != 8 * field.storage_bytes
                    try:
                        ours = field.values()
                    except (grib2_ccsds.Grib2Error, vorlix.VorlixError) as e:
                        # Refused only where ecCodes fails too, or gives
                        # values other than those it was given.
                        self.assertTrue(theirs is None or not np.array_equal(theirs, truth),
                                        f"refused a field ecCodes reads right: {e}")
                        if lossy:
                            self.assertIn("lacks the MSB bit", str(e))
                        continue
                    self.assertFalse(lossy, "read a field whose integers ecCodes lost")
                    np.testing.assert_array_equal(ours, truth)
                    read += 1
                    if mask & PAD_RSI and field.count > j * rsi:
                        # ecCodes writes no padding: the stream is the
                        # unpadded one, byte for byte, which ecCodes misreads
                        # by skipping to a byte after each interval. Compare
                        # with its reading of the same bytes unpadded.
                        unpadded = message(dict(keys, ccsdsFlags=mask & ~PAD_RSI), smooth)
                        self.assertEqual(next(grib2_ccsds.fields(unpadded)).stream, field.stream)
                        theirs = message_values(unpadded)
                        substituted += 1
                    self.assertIsNotNone(theirs)
                    differ = ours != theirs
                    if differ.any():
                        # ecCodes reads a signed sample's bytes sign-extended
                        # to its storage: integers above the field's n bits,
                        # values above the largest the field holds.
                        self.assertTrue(mask & SIGNED and n != 8 * field.storage_bytes)
                        top = field.reference + (2 ** n - 1) * 2.0 ** field.binary_scale
                        self.assertTrue(np.all(theirs[differ] > top))
                        unlike += 1
        # Never vacuous: ecCodes writes at least every mask without the
        # restricted set at every width, and the data meet each case above.
        self.assertTrue(all(written[n] >= 64 for n in range(1, 33)), written)
        self.assertGreater(read, 1000)
        self.assertGreater(substituted, 100)
        self.assertGreater(unlike, 100)


if __name__ == "__main__":
    unittest.main()
