"""The programs that call libaec, run on ours through LD_LIBRARY_PATH and on
Debian's, each child proving which library it mapped: python-eccodes and
grib_get reading and writing CCSDS GRIB2 fields at every bitsPerValue and
every ccsdsFlags mask, cdo -f nc copy, cfgrib, the aec tool both ways, and
Debian's own libsz on our libaec under h5py."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

import aec_sides

PAD = 32


def plan_entries():
    """Every bitsPerValue ecCodes takes for grid_ccsds (1 to 32) with every
    mask of the seven flag bits and the top bit, on small fields; and block
    sizes, intervals and a longer field on the common masks."""
    entries = []
    for bpv in range(1, 33):
        for mask in list(range(128)) + [128 | 14, 255]:
            entries.append({"ni": 13, "nj": 10, "keys": {"bitsPerValue": bpv, "ccsdsFlags": mask}})
    for bpv in (8, 12, 16, 24, 32):
        for mask in (14, 6, 10, 46):
            for j, rsi in ((8, 1), (16, 2), (64, 4096), (32, 64), (10, 30)):
                m = mask | 64 if j not in (8, 16, 32, 64) else mask
                entries.append({"ni": 144, "nj": 25, "keys": {"bitsPerValue": bpv, "ccsdsFlags": m,
                                                              "ccsdsBlockSize": j, "ccsdsRsi": rsi}})
    entries.append({"ni": 1440, "nj": 40, "keys": {"bitsPerValue": 16}})
    entries.append({"ni": 0, "nj": 0, "keys": {"bitsPerValue": 16, "shortName": "2t"}})  # cfgrib's
    return entries


def reference(entries, i):
    """The entry of the same field with mask 14 (3-byte, MSB, preprocessor:
    ecCodes' own layout), whose values are the field's."""
    e = entries[i]
    for j, f in enumerate(entries):
        if (f["ni"], f["nj"]) == (e["ni"], e["nj"]) and f["keys"] == dict(e["keys"], ccsdsFlags=14):
            return j
    return None


class Programs(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        aec_sides.require(*aec_sides.SIDES)
        cls.tmp = tempfile.mkdtemp(prefix="vorlix-aec-programs-")
        cls.plan = cls.path("plan.json")
        cls.entries = plan_entries()
        with open(cls.plan, "w") as f:
            json.dump(cls.entries, f)
        cls.written, cls.cache = {}, {}
        for side in aec_sides.SIDES:
            grib = cls.path(f"by-{side}.grib2")
            cls.written[side] = (grib, aec_sides.run_python(side, "aec_worker.py", "write", grib, cls.plan))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.tmp, name)

    def read(self, reader, writer):
        out = self.path(f"{writer}-read-by-{reader}.npz")
        reply = aec_sides.run_python(reader, "aec_worker.py", "read", self.written[writer][0], out)
        with np.load(out) as z:
            return reply, {int(k[1:]): z[k] for k in z.files}

    def kept(self, writer):
        """Plan entries in the order of the messages a writer wrote."""
        failed = set(self.written[writer][1]["failed"])
        return [e for i, e in enumerate(self.entries) if i not in failed]

    def values_of(self, writer, reader):
        """{plan index: values or None (refused)} of a writer's messages."""
        if (writer, reader) not in self.cache:
            reply, arrays = self.read(reader, writer)
            kept = [i for i in range(len(self.entries)) if i not in set(self.written[writer][1]["failed"])]
            self.assertEqual(reply["messages"], len(kept))
            self.cache[writer, reader] = {i: None if str(m) in reply["errors"] else arrays[m]
                                          for m, i in enumerate(kept)}
        return self.cache[writer, reader]

    def lossy(self, i):
        """Debian's round trip of a field gives other values than the field's
        (ecCodes lays its integers out 3 bytes wide and MSB first whatever
        the mask says, and Debian's encoder drops or garbles the bits that
        then lie above n)."""
        debian = self.values_of("debian", "debian")
        ref = debian.get(reference(self.entries, i))
        return debian.get(i) is None or ref is None or not np.array_equal(debian[i], ref)

    def test_fields_are_written(self):
        """ecCodes writes every field through ours that it writes through
        Debian's, except those whose samples reach ours with bits above n,
        where Debian's silently loses data (both refuse the restricted set
        at 5 to 8 bits)."""
        debian, ours = (set(self.written[s][1]["failed"]) for s in aec_sides.SIDES)
        self.assertLessEqual(debian, ours)
        for i in debian:
            keys = self.entries[i]["keys"]
            self.assertTrue(keys["ccsdsFlags"] & 16 and 5 <= keys["bitsPerValue"] <= 8, keys)
        self.assertGreater(len(self.entries) - len(ours), 2000)
        for i in sorted(ours - debian):
            with self.subTest(keys=self.entries[i]["keys"]):
                self.assertTrue(self.lossy(i), "ours refused a field that Debian's writes soundly")

    def test_fields_read_to_the_values_of_debians(self):
        """Every field, written through either library, reads through ours
        to the values ecCodes gets through Debian's, and ours refuses what
        Debian's refuses. The one exception: where Debian's encoder had
        garbled the field (test_fields_are_written) or ignored the padded
        interval flag, ours may find codes that no encoder writes and refuse
        them, where Debian's reads other values."""
        for writer in aec_sides.SIDES:
            debian, ours = self.values_of(writer, "debian"), self.values_of(writer, "ours")
            for i in debian:
                with self.subTest(writer=writer, keys=self.entries[i]["keys"]):
                    if debian[i] is None:
                        self.assertIsNone(ours[i])
                    elif ours[i] is None:
                        self.assertEqual(writer, "debian")
                        self.assertTrue(self.entries[i]["keys"]["ccsdsFlags"] & PAD or self.lossy(i))
                    else:
                        np.testing.assert_array_equal(ours[i], debian[i])

    def test_grib_get(self):
        good = self.path("common.grib2")
        # the fields of the common masks, through Debian's
        r = aec_sides.run_tool("debian", "grib_copy", "-w", "ccsdsFlags=14/6", self.written["debian"][0], good)
        self.assertEqual(r.returncode, 0, r.stderr)
        outs = {}
        for side in aec_sides.SIDES:
            r = aec_sides.run_tool(side, "grib_get", "-p", "bitsPerValue,ccsdsFlags,max,min,average", good)
            self.assertEqual(r.returncode, 0, r.stderr)
            outs[side] = r.stdout
        self.assertGreater(len(outs["ours"].splitlines()), 100)
        self.assertEqual(outs["ours"], outs["debian"])

    def test_cut_field_is_refused(self):
        """A message whose stream lost its last 500 bytes: Debian's returns
        AEC_OK and ecCodes hands out the rest of its buffer as values; ours
        returns AEC_DATA_ERROR and grib_get fails."""
        src = self.path("one.grib2")
        r = aec_sides.run_tool("debian", "grib_copy", "-w", "Ni=1440", self.written["debian"][0], src)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(src, "rb") as f:
            m = bytearray(f.read())
        cut = self.path("cut.grib2")
        with open(cut, "wb") as f:
            f.write(cut_section7(m, 500))
        debian = aec_sides.run_tool("debian", "grib_get", "-p", "max,min", cut)
        self.assertEqual(debian.returncode, 0)
        ours = aec_sides.run_tool("ours", "grib_get", "-p", "max,min", cut)
        self.assertNotEqual(ours.returncode, 0)
        self.assertIn(b"AEC_DATA_ERROR", ours.stderr)

    def test_cdo_copy_to_netcdf(self):
        if not shutil.which("cdo"):
            self.skipTest("no cdo")
        src = self.path("cdo.grib2")
        r = aec_sides.run_tool("debian", "grib_copy", "-w", "shortName=2t", self.written["debian"][0], src)
        self.assertEqual(r.returncode, 0, r.stderr)
        dumps = {}
        for side in aec_sides.SIDES:
            nc = self.path(f"cdo-{side}.nc")
            r = aec_sides.run_tool(side, "cdo", "-s", "-f", "nc", "copy", src, nc)
            self.assertEqual(r.returncode, 0, r.stderr)
            dumps[side] = subprocess.run(["ncdump", nc],
                                         capture_output=True, check=True).stdout.split(b"data:")[1]
        self.assertGreater(len(dumps["ours"]), 400)
        self.assertEqual(dumps["ours"], dumps["debian"])

    def test_cfgrib(self):
        src = self.path("cfgrib.grib2")
        r = aec_sides.run_tool("debian", "grib_copy", "-w", "shortName=2t", self.written["debian"][0], src)
        self.assertEqual(r.returncode, 0, r.stderr)
        values = {}
        for side in aec_sides.SIDES:
            out = self.path(f"cfgrib-{side}.npz")
            aec_sides.run_python(side, "aec_worker.py", "cfgrib", src, out)
            with np.load(out) as z:
                values[side] = {k: z[k] for k in z.files}
        self.assertTrue(values["ours"])
        for k in values["debian"]:
            np.testing.assert_array_equal(values["ours"][k], values["debian"][k])


def cut_section7(m, lost):
    """A GRIB2 message whose last section 7 lost `lost` bytes of its stream."""
    pos, last = 16, None
    while m[pos:pos + 4] != b"7777":
        length = int.from_bytes(m[pos:pos + 4], "big")
        last = (m[pos + 4], pos, length)
        pos += length
    number, start, length = last
    assert number == 7
    out = m[:start] + (length - lost).to_bytes(4, "big") + m[start + 4:start + length - lost] + b"7777"
    out[8:16] = len(out).to_bytes(8, "big")
    return bytes(out)


class AecTool(unittest.TestCase):
    """The aec command (the streaming calls) both ways with Debian's."""

    # aec options, bits, sample dtype, count
    CASES = [(["-n", "16", "-j", "16", "-r", "32"], 16, "<u2", 100000),
             (["-n", "16", "-j", "64", "-r", "4096", "-m"], 16, ">u2", 300001),
             (["-n", "12", "-j", "8", "-r", "1", "-N"], 12, "<u2", 9999),
             (["-n", "12", "-j", "32", "-r", "64", "-s"], 12, "<i2", 20000),
             (["-n", "24", "-j", "32", "-r", "128", "-3", "-m"], 24, "3", 50000),
             (["-n", "4", "-j", "16", "-r", "2", "-t"], 4, "u1", 7777),
             (["-n", "32", "-j", "8", "-r", "128", "-b", "7"], 32, "<u4", 4097)]

    def test_each_reads_the_other(self):
        aec_sides.require(*aec_sides.SIDES)
        tmp = tempfile.mkdtemp(prefix="vorlix-aec-tool-")
        self.addCleanup(shutil.rmtree, tmp, True)
        for opts, n, dt, count in self.CASES:
            rng = np.random.default_rng(n)
            lo, hi = (-(1 << (n - 1)), (1 << (n - 1)) - 1) if "-s" in opts else (0, (1 << n) - 1)
            v = np.clip(np.cumsum(rng.integers(-40, 41, count)) + (lo + hi) // 2, lo, hi)
            v[count // 2: count // 2 + 3000] = v[count // 2]
            if dt == "3":
                raw = np.stack([(v >> 16) & 255, (v >> 8) & 255, v & 255], 1).astype(np.uint8).tobytes()
            else:
                raw = v.astype(dt).tobytes()
            src = os.path.join(tmp, "samples")
            with open(src, "wb") as f:
                f.write(raw)
            # Signed samples as n-bit fields, which libaec codes right; it
            # decodes them sign-extended (with the preprocessor).
            want = raw
            if "-s" in opts:
                raw = (v & ((1 << n) - 1)).astype(dt.replace("i", "u")).tobytes()
            with open(src, "wb") as f:
                f.write(raw)
            streams, outputs = {}, {}
            for side in aec_sides.SIDES:
                streams[side] = os.path.join(tmp, f"by-{side}.aec")
                r = aec_sides.run_tool(side, "aec", *opts, src, streams[side])
                self.assertEqual(r.returncode, 0, r.stderr)
            self.assertLessEqual(os.path.getsize(streams["ours"]), os.path.getsize(streams["debian"]))
            for writer in aec_sides.SIDES:
                for reader in aec_sides.SIDES:
                    with self.subTest(options=opts, writer=writer, reader=reader):
                        back = os.path.join(tmp, "back")
                        r = aec_sides.run_tool(reader, "aec", "-d", *opts, streams[writer], back)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        with open(back, "rb") as f:
                            got = f.read()
                        # The tool writes every sample the stream holds: the
                        # last block whole, a last run of zero blocks to the
                        # end of its segment.
                        self.assertEqual(got[:len(want)], want)
                        # both readers give the same, fill included (the
                        # writers fill the last block each their own way)
                        self.assertEqual(got, outputs.setdefault(writer, got))


class DebiansLibszOnOurs(unittest.TestCase):
    """h5py through Debian's libsz.so.2, which calls our libaec.so.0: it
    writes and reads szip datasets, and reads those of Debian's whole stack
    (and that stack reads its files)."""

    def test_h5py(self):
        aec_sides.require(*aec_sides.SIDES)
        tmp = tempfile.mkdtemp(prefix="vorlix-aec-h5-")
        self.addCleanup(shutil.rmtree, tmp, True)
        files = {side: os.path.join(tmp, f"{side}.h5") for side in aec_sides.SIDES}
        first = aec_sides.run_python("debian", "aec_worker.py", "h5", files["debian"], files["debian"])
        ours = aec_sides.run_python("ours", "aec_worker.py", "h5", files["ours"], files["debian"])
        back = aec_sides.run_python("debian", "aec_worker.py", "h5", os.path.join(tmp, "again.h5"), files["ours"])
        system_sz = aec_sides.system_library("libsz.so.2")
        self.assertEqual(ours["libsz"], [system_sz])
        for reply in (first, ours, back):
            for which in ("own", "other"):
                for name, (equal, raw) in reply[which].items():
                    with self.subTest(which=which, dataset=name):
                        self.assertTrue(equal)
                        self.assertEqual(raw, 0, "the chunk was stored uncompressed")


if __name__ == "__main__":
    unittest.main()
