#!/usr/bin/env python3
"""Writes GRIB2 fields packed with CCSDS (packingType=grid_ccsds) through
ecCodes (Debian: python3-eccodes), to try the reader on:

    python3 make_fields.py FILE.grib2      a few fields of 37 x 23 points

The fields are made up: a smooth wave around 280 K at several bits per
value, block sizes and options masks.
"""

import sys

import numpy as np

NI, NJ = 37, 23


def smooth(n, seed=0):
    t = np.linspace(0, 30, n)
    return 280 + 15 * np.sin(t) + np.random.default_rng(seed).normal(0, 0.3, n)


def message(keys, values, packing="grid_ccsds"):
    """One GRIB2 message of NI x NJ points from ecCodes' GRIB2 sample: the
    keys set in order, then the values (a function of the point count)."""
    import eccodes
    h = eccodes.codes_grib_new_from_samples("GRIB2")
    try:
        eccodes.codes_set(h, "Ni", NI)
        eccodes.codes_set(h, "Nj", NJ)
        eccodes.codes_set(h, "packingType", packing)
        for k, v in keys.items():
            eccodes.codes_set(h, k, v)
        eccodes.codes_set_values(h, values(NI * NJ))
        return eccodes.codes_get_message(h)
    finally:
        eccodes.codes_release(h)


SAMPLE = [
    dict(bitsPerValue=12),
    dict(bitsPerValue=16, ccsdsBlockSize=16, ccsdsRsi=32),
    dict(bitsPerValue=24),
    dict(bitsPerValue=16, bitmapPresent=1),
]


def main(argv):
    if len(argv) != 1:
        print(__doc__.split("\n\n")[1])
        return 2
    with open(argv[0], "wb") as f:
        for keys in SAMPLE:
            values = smooth if "bitmapPresent" not in keys else \
                (lambda n: np.where(np.arange(n) % 7 == 3, 9999.0, smooth(n)))
            f.write(message(keys, values))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
