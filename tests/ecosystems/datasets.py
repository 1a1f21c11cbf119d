"""The datasets that the HDF5 and netCDF-4 tests write through one szip
library and read through another, and the szip parameters HDF5 gives them."""

import json

import numpy as np

from szip_model import ALLOW_K13, EC, LSB, MSB, NN, RAW

# name, dtype, coding, pixels per block, dataset shape, chunk shape, signal:
# what each case shows. Without the preprocessor (ec) szip pays off only on
# small values, so those cases hold counts or a mostly-zero field.
CASES = [
    # 64 x 512: a scanline of 512 pixels is 32 whole blocks, nothing padded
    ("u2_nn_64x512", "u2", "nn", 16, (128, 512), (64, 512), "smooth"),
    # scanlines of 300 end inside a block; edge chunks are partly filled
    ("u2_ec_7x300", "u2", "ec", 8, (30, 700), (7, 300), "counts"),
    ("u1_nn_20x301", "u1", "nn", 8, (20, 301), (20, 301), "smooth"),
    # incompressible: HDF5 keeps the chunk as it is when szip cannot fit it
    ("u1_ec_noise", "u1", "ec", 8, (64, 64), (64, 64), "noise"),
    # HDF5 cuts scanlines at 128 blocks: a chunk of 5000 ends inside its 3rd
    ("i2_nn_5000", "i2", "nn", 16, (9000,), (5000,), "smooth"),
    ("i2_ec_25x17", "i2", "ec", 16, (50, 17), (25, 17), "counts"),
    ("u4_nn_7x300", "u4", "nn", 16, (14, 300), (7, 300), "smooth"),
    ("u4_ec_33x100", "u4", "ec", 32, (33, 100), (11, 100), "counts"),
    # a last dimension shorter than a block: the whole chunk is one scanline
    ("i4_nn_40x3", "i4", "nn", 16, (80, 3), (40, 3), "smooth"),
    ("i4_ec_3x7x50", "i4", "ec", 8, (3, 7, 50), (3, 7, 50), "counts"),
    # 32- and 64-bit pixels travel as byte planes
    ("f4_nn_11x100", "f4", "nn", 32, (33, 100), (11, 100), "smooth"),
    ("f4_ec_7x300", "f4", "ec", 8, (14, 300), (7, 300), "sparse"),
    ("f8_nn_10x300", "f8", "nn", 16, (10, 300), (10, 300), "smooth"),
    ("f8_ec_5x64", "f8", "ec", 32, (12, 64), (5, 64), "sparse"),
    # big-endian data: MSB-first samples, byte planes in memory order
    ("be_u2_nn_7x300", ">u2", "nn", 16, (14, 300), (7, 300), "smooth"),
    ("be_i4_ec_11x100", ">i4", "ec", 16, (22, 100), (11, 100), "counts"),
]


def make(dtype, shape, signal, seed):
    """A signal of a dtype, with its extreme values in it: a slow walk
    (smooth), small counts (counts), a field that is mostly zero (sparse) or
    random bytes (noise)."""
    dt = np.dtype(dtype)
    rng = np.random.default_rng(seed)
    n = int(np.prod(shape))
    if signal == "noise":
        return rng.integers(0, 256, n * dt.itemsize, dtype=np.uint8).view(dt).reshape(shape)
    if signal == "counts":
        x = rng.poisson(3.0, n).astype(dt)
        x[:2] = [np.iinfo(dt).min, np.iinfo(dt).max]
        return x.reshape(shape)
    if signal == "sparse":
        x = np.where(rng.random(n) < 0.8, 0.0, rng.gamma(0.5, 4.0, n)).astype(dt)
        x[:4] = [np.nan, np.inf, -0.0, np.finfo(dt).tiny / 4]
        return x.reshape(shape)
    walk = np.cumsum(rng.integers(-40, 41, n)).astype(np.float64)
    if dt.kind == "f":
        x = (walk * 0.0137 + 273.15).astype(dt)
        x[:4] = [np.nan, np.inf, -0.0, np.finfo(dt).tiny / 4]
    else:
        info = np.iinfo(dt)
        span = min(float(info.max) - float(info.min), 2.0**20)
        mid = (float(info.max) + float(info.min)) / 2
        x = np.clip(walk * span / (4 * (np.abs(walk).max() + 1)) + mid, info.min, info.max).astype(dt)
        x[:2] = [info.min, info.max]
    return x.reshape(shape)


def arrays():
    return {c[0]: make(c[1], c[4], c[6], seed) for seed, c in enumerate(CASES)}


def save(path, names=None):
    """The cases, or some of them, in one npz for a child to write."""
    data = arrays()
    plan = [dict(name=c[0], dtype=c[1], coding=c[2], ppb=c[3], shape=c[4], chunks=c[5])
            for c in CASES if names is None or c[0] in names]
    np.savez(path, __plan__=np.frombuffer(json.dumps(plan).encode(), np.uint8),
             **{s["name"]: data[s["name"]] for s in plan})
    return {s["name"]: data[s["name"]] for s in plan}


def hdf5_params(dtype, coding, ppb, chunks):
    """The filter parameters HDF5 stores for a dataset: (options_mask,
    pixels_per_block, bits_per_pixel, pixels_per_scanline). The scanline is
    the chunk's last dimension, or the whole chunk when that is shorter than
    a block, and never more than 128 blocks."""
    dt = np.dtype(dtype)
    mask = RAW | ALLOW_K13 | (NN if coding == "nn" else EC) | (MSB if dt.byteorder == ">" else LSB)
    last = chunks[-1] if chunks[-1] >= ppb else int(np.prod(chunks))
    return [mask, ppb, dt.itemsize * 8, min(last, 128 * ppb)]
