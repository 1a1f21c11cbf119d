#!/usr/bin/env python3
"""Writes the chunks of this folder: Vorlix codec chunks whose bits per
sample are narrower than their dtype's storage (bits=8 on uint16, bits=16 on
uint32, ...), and a small Zarr array made of such chunks.

Version 1 of the codec wrote these before it could read them back (its
decode took the sample width from bits, not from the header). The files were
made by that code and are kept as written: users hold such chunks, and
python/tests/test_numcodecs.py reads them back and checks that encode still
writes the same bytes.

    PYTHONPATH=build/python python3 python/tests/data/narrow_bits/make.py

manifest.json gives each chunk's dtype and codec config; expected.npz the
samples each holds (and the Zarr array's).
"""

import json
import os

import numpy as np
import zarr

from vorlix.numcodecs import Vorlix

HERE = os.path.dirname(os.path.abspath(__file__))

# name: dtype, codec config, samples
CHUNKS = {
    "u2-bits8": ("<u2", dict(bits=8), 300),
    "u2-bits8-nocrc": ("<u2", dict(bits=8, checksum=False), 300),
    "be-u2-bits1": (">u2", dict(bits=1, block_size=8, rsi=1), 100),
    "i2-bits5-raw": ("<i2", dict(bits=5, preprocess=False, block_size=32), 300),
    "u4-bits16": ("<u4", dict(bits=16, block_size=64, rsi=4096), 300),
    "u4-bits8": ("<u4", dict(bits=8), 300),
    "be-i4-bits12": (">i4", dict(bits=12, rsi=32), 300),
    "i4-bits16-nocrc": ("<i4", dict(bits=16, checksum=False), 300),
}


def samples(dtype, bits, count):
    """The n-bit range's extremes, a slow ramp and a scramble."""
    dt = np.dtype(dtype)
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if dt.kind == "i" else (0, (1 << bits) - 1)
    i = np.arange(count, dtype=np.int64)
    span = hi - lo + 1
    x = np.where(i < count // 2, lo + (i * 3) % span, lo + (i * 2654435761 >> 7) % span)
    x[:2] = [lo, hi]
    return x.astype(dt)


def main():
    manifest, expected = {}, {}
    for name, (dtype, config, count) in CHUNKS.items():
        x = samples(dtype, config["bits"], count)
        with open(os.path.join(HERE, name + ".vrlx"), "wb") as f:
            f.write(Vorlix(**config).encode(x))
        manifest[name] = dict(dtype=dtype, config=config)
        expected[name] = x
    # An array of 10 x 30 <u2 in 4 x 16 chunks: edge chunks in both dimensions.
    x = samples("<u2", 8, 300).reshape(10, 30)
    z = zarr.open(os.path.join(HERE, "u2-bits8.zarr"), "w", shape=x.shape, chunks=(4, 16),
                  dtype=x.dtype, compressor=Vorlix(bits=8))
    z[...] = x
    expected["u2-bits8.zarr"] = x
    with open(os.path.join(HERE, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)
        f.write("\n")
    np.savez(os.path.join(HERE, "expected.npz"), **expected)


if __name__ == "__main__":
    main()
