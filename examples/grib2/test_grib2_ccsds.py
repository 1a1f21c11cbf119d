"""The GRIB2 example against ecCodes: fields that ecCodes packs with
packingType=grid_ccsds read to ecCodes' own values, their streams decoded
by Vorlix, and once more by libaec's `aec` command (a black box), which
checks the reader's walk through the sections and its arithmetic apart from
the decoder."""

import contextlib
import io
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

import grib2_ccsds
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
    # ecCodes 2.28 packs CCSDS fields without applying D, but writes it: the
    # values are scaled up front so the field is sensible; the test compares
    # decodings of the same bytes either way
    ("D 2", dict(decimalScaleFactor=2, bitsPerValue=16), lambda n: smooth(n) * 100),
    ("D -1", dict(decimalScaleFactor=-1, bitsPerValue=16), lambda n: smooth(n) / 10),
    ("constant", dict(bitsPerValue=16), lambda n: np.full(n, 273.15)),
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
        simple = message(dict(bitsPerValue=16), smooth, packing="grid_simple")
        good = self.messages["n16"]
        cases = [
            (simple, "template 5.0"),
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


class CommandLine(unittest.TestCase):
    def test_unreadable_file_is_named(self):
        err = io.StringIO()
        with tempfile.TemporaryDirectory() as d, contextlib.redirect_stderr(err):
            missing = os.path.join(d, "missing.grib2")
            self.assertEqual(grib2_ccsds.main([missing, d]), 1)
        self.assertIn("missing.grib2: No such file or directory", err.getvalue())
        self.assertIn(": Is a directory", err.getvalue())


def _vorlix_status():
    """Why the Vorlix half cannot run here, or None. Under the test command
    (VORLIX_LIBRARY set) the package must load: its failure is an error."""
    if os.environ.get("VORLIX_LIBRARY"):
        return None
    try:
        import vorlix  # noqa: F401
    except Exception as e:  # the library may be missing as well as the package
        return f"the vorlix package does not load here: {e}"
    return None


@unittest.skipIf(eccodes is None, "ecCodes' Python module is not installed (python3-eccodes)")
@unittest.skipIf(_vorlix_status(), _vorlix_status())
class Grib2ThroughVorlix(Grib2Reader):
    decode = staticmethod(grib2_ccsds.vorlix_decoder)

    def test_cut_stream_is_refused(self):
        """A field whose stream was cut raises instead of reading noise."""
        import vorlix
        f = next(grib2_ccsds.fields(self.messages["n16"]))
        f.stream = f.stream[:len(f.stream) // 2]
        with self.assertRaises(vorlix.VorlixError) as cm:
            f.values()
        self.assertEqual(cm.exception.status, vorlix.ERR_TRUNCATED)


if __name__ == "__main__":
    unittest.main()
