"""HDF5 szip datasets written through one szip library and read through
another (h5py and the HDF5 command-line tools), every pair of libraries that
is here: values must come back bit for bit and files must stay readable by
both."""

import os
import unittest

import numpy as np

import datasets
import sides
from sides import run_child, run_tool


def same(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


class Hdf5Interchange(sides.Interchange, unittest.TestCase):
    kind = "h5"

    def check_pair(self, writer, reader):
        path = self.written(writer)
        sides.require(reader)
        out = os.path.join(self.tmp, f"{writer}-{reader}.npz")
        reply = run_child(reader, "worker.py", "h5read", path, out)
        with np.load(out) as got:
            self.assertEqual(sorted(got.files), sorted(self.expected))
            for c in datasets.CASES:
                name = c.name
                with self.subTest(dataset=name):
                    self.assertEqual(reply["params"][name], [datasets.hdf5_params(c)])
                    self.assertTrue(same(got[name], self.expected[name]),
                                    f"{name} written through {sides.label(writer)} reads "
                                    f"wrong through {sides.label(reader)}")

    def test_h5dump_reads_every_file(self):
        """h5dump, under each library, dumps each library's file to the values."""
        for writer in sides.available():
            for reader in sides.available():
                path = self.written(writer)
                for case in datasets.CASES:
                    name, want = case.name, self.expected[case.name]
                    with self.subTest(writer=writer, reader=reader, dataset=name):
                        out = os.path.join(self.tmp, f"{name}.bin")
                        r = run_tool(reader, "h5dump", "-d", f"/{name}", "-b", "LE", "-o", out, path)
                        self.assertEqual(r.returncode, 0, r.stderr.decode()[-2000:])
                        with open(out, "rb") as f:
                            self.assertEqual(f.read(), datasets.stored(case, want, "<"))

    def test_h5repack_compresses_for_the_other(self):
        """h5repack adds szip under one library; h5py reads through each."""
        plain = os.path.join(self.tmp, "plain.h5")
        import h5py
        with h5py.File(plain, "w") as f:
            for c in datasets.CASES:
                datasets.create_h5(f, c, self.expected[c.name], szip=False)
        filters = [a for c in datasets.CASES for a in ("-f", f"/{c.name}:SZIP={c.ppb},{c.coding.upper()}")]
        for writer, reader, packed in self.tool_copies("h5repack", filters, plain):
            with self.subTest(writer=writer, reader=reader):
                out = os.path.join(self.tmp, f"repacked-{writer}-{reader}.npz")
                reply = run_child(reader, "worker.py", "h5read", packed, out)
                with np.load(out) as got:
                    for c in datasets.CASES:
                        self.assertTrue(same(got[c.name], self.expected[c.name]), c.name)
                        self.assertEqual(reply["params"][c.name], [datasets.hdf5_params(c)])

    def test_damaged_chunks_fail_to_read_through_ours(self):
        """A chunk whose stream ends before its stored size must fail the
        read, not come back as data (Debian's libsz passes it on). A stored
        size raised by less than the padding at the stream's end would still
        read: the padding is in the stream and cannot be told from data, so
        it is doubled here."""
        sides.require("ours")
        import h5py
        path = os.path.join(self.tmp, "damaged.h5")
        damage = {
            "cut": lambda c: c[:4 + (len(c) - 4) // 2],
            "no stream": lambda c: c[:4],
            "longer size": lambda c: (2 * int.from_bytes(c[:4], "little")).to_bytes(4, "little") + c[4:],
        }
        with h5py.File(path, "w") as f:
            for c in datasets.CASES:
                if c.signal == "noise":
                    continue  # kept raw: nothing for szip to damage
                for kind, change in damage.items():
                    d = datasets.create_h5(f, c._replace(name=f"{c.name} {kind}"),
                                           self.expected[c.name])
                    origin = (0,) * d.ndim
                    mask, chunk = d.id.read_direct_chunk(origin)
                    d.id.write_direct_chunk(origin, change(chunk), mask)
        reply = run_child("ours", "worker.py", "h5try", path, "-")
        self.assertEqual(reply["read"], [])


if __name__ == "__main__":
    unittest.main()
