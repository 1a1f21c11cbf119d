"""netCDF-4 variables with szip (Debian's netCDF is built with it: through
HDF5, on libsz.so.2) written through one szip library and read through
another: python3-netcdf4 both ways, nccopy to compress and ncdump to read."""

import os
import subprocess
import unittest

import numpy as np

import datasets
import sides
from sides import run_child, run_tool

try:
    import netCDF4
    HAS_SZIP = bool(getattr(netCDF4, "__has_szip_support__", 0))
except ImportError:  # pragma: no cover - the test list installs it
    netCDF4 = None
    HAS_SZIP = False

SZIP_MASK = {"nn": 32, "ec": 4}


def values(a):
    """Values in native byte order, whatever order a file keeps."""
    return a.astype(a.dtype.newbyteorder("="))


@unittest.skipUnless(HAS_SZIP, "this netCDF library is built without szip")
class NetcdfInterchange(sides.Interchange, unittest.TestCase):
    kind = "nc"
    cases = datasets.NETCDF_CASES

    def check_values(self, path, writer, reader, what):
        out = os.path.join(self.tmp, f"read-{reader}.npz")
        reply = run_child(reader, "worker.py", "ncread", path, out)
        with np.load(out) as got:
            for c in datasets.NETCDF_CASES:
                name = c.name
                with self.subTest(variable=name):
                    self.assertEqual(reply["szip"][name],
                                     {"coding": c.coding, "pixels_per_block": c.ppb})
                    want, have = values(self.expected[name]), values(got[name])
                    self.assertEqual(have.dtype, want.dtype)
                    self.assertEqual(have.tobytes(), want.tobytes(),
                                     f"{name} {what} reads wrong through {sides.label(reader)}")
                    self.check_compressed(reply, c, writer)

    def check_pair(self, writer, reader):
        path = self.written(writer)
        sides.require(reader)
        self.check_values(path, writer, reader, f"written through {sides.label(writer)}")

    def test_nccopy_and_ncdump(self):
        """nccopy -F compresses a plain file under one library; ncdump under
        each prints what it prints for the plain file."""
        plain = os.path.join(self.tmp, "plain.nc")
        with netCDF4.Dataset(plain, "w") as ds:
            for c in datasets.NETCDF_CASES:
                data = self.expected[c.name]
                dims = []
                for i, n in enumerate(data.shape):
                    dims.append(f"{c.name}_d{i}")
                    ds.createDimension(dims[-1], n)
                v = ds.createVariable(c.name, values(data).dtype, dims, chunksizes=c.chunks,
                                      fill_value=False)
                v[...] = values(data)
        reference = subprocess.run(["ncdump", plain], capture_output=True, check=True).stdout
        reference = reference.split(b"\n", 1)[1]
        filters = [a for c in datasets.NETCDF_CASES
                   for a in ("-F", f"{c.name},4,{SZIP_MASK[c.coding]},{c.ppb}")]
        for writer, reader, packed in self.tool_copies("nccopy", filters, plain):
            with self.subTest(writer=writer, reader=reader):
                self.check_values(packed, writer, reader,
                                  f"compressed by nccopy through {sides.label(writer)}")
                r = run_tool(reader, "ncdump", packed)
                self.assertEqual(r.returncode, 0, r.stderr.decode()[-2000:])
                self.assertEqual(r.stdout.split(b"\n", 1)[1], reference)


if __name__ == "__main__":
    unittest.main()
