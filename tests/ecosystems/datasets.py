"""The datasets that the HDF5 and netCDF-4 tests write through one szip
library and read through another, and the szip parameters HDF5 gives them."""

import collections
import json

import numpy as np

from szip_model import ALLOW_K13, EC, LSB, MSB, NN, RAW

Case = collections.namedtuple("Case", "name dtype coding ppb shape chunks signal precision",
                              defaults=(None,))

# name, dtype, coding, pixels per block, dataset shape, chunk shape, signal
# and, for HDF5 types of fewer bits than their size, the precision: what each
# case shows. Without the preprocessor (ec) szip pays off only on small
# values, so those cases hold counts or a mostly-zero field.
CASES = [Case(*c) for c in [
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
    # HDF5 codes a type of 24 bits or fewer at its precision: 12-bit samples
    # in 2 bytes, 20-bit ones in 4
    ("u2_12bit_nn_7x300", "u2", "nn", 16, (14, 300), (7, 300), "smooth", 12),
    ("be_i4_20bit_ec_11x100", ">i4", "ec", 32, (22, 100), (11, 100), "counts", 20),
    # the other even block sizes HDF5 stores, 2 to 30 (the standard has 8, 16
    # and 32): scanlines ending inside a block, chunks ending inside a
    # scanline of 128 blocks, byte planes, MSB-first samples
    ("u1_nn_j2_1000", "u1", "nn", 2, (2500,), (1000,), "smooth"),
    ("u2_ec_j4_9x30", "u2", "ec", 4, (18, 61), (9, 30), "counts"),
    ("i2_nn_j6_20x50", "i2", "nn", 6, (40, 50), (20, 50), "smooth"),
    ("u4_ec_j10_5x95", "u4", "ec", 10, (10, 95), (5, 95), "counts"),
    ("i4_nn_j12_7x100", "i4", "nn", 12, (14, 100), (7, 100), "smooth"),
    ("f4_nn_j14_6x90", "f4", "nn", 14, (12, 90), (6, 90), "smooth"),
    ("f8_ec_j18_4x50", "f8", "ec", 18, (8, 50), (4, 50), "sparse"),
    ("u2_nn_j20_3000", "u2", "nn", 20, (6000,), (3000,), "smooth"),
    ("be_u2_ec_j22_7x44", ">u2", "ec", 22, (14, 44), (7, 44), "counts"),
    ("u2_12bit_nn_j24_5x100", "u2", "nn", 24, (10, 100), (5, 100), "smooth", 12),
    ("i2_ec_j26_40x5", "i2", "ec", 26, (80, 5), (40, 5), "counts"),
    ("f4_ec_j28_9x70", "f4", "ec", 28, (9, 70), (9, 70), "sparse"),
    ("be_i4_20bit_nn_j30_6x31", ">i4", "nn", 30, (12, 31), (6, 31), "smooth", 20),
]]
# netCDF has no types of reduced precision.
NETCDF_CASES = [c for c in CASES if c.precision is None]


def make(dtype, shape, signal, seed, precision=None):
    """A signal of a dtype, with its extreme values in it: a slow walk
    (smooth), small counts (counts), a field that is mostly zero (sparse) or
    random bytes (noise)."""
    dt = np.dtype(dtype)
    if precision:
        x = make(dtype, shape, signal, seed)
        signed = dt.kind == "i"
        lo, hi = (-(1 << (precision - 1)), (1 << (precision - 1)) - 1) if signed else (0, (1 << precision) - 1)
        x = np.clip(x.astype(np.int64) >> (8 * dt.itemsize - precision if signal == "smooth" else 0), lo, hi)
        x.flat[:2] = [lo, hi]
        return x.astype(dt)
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
    return {c.name: make(c.dtype, c.shape, c.signal, seed, c.precision)
            for seed, c in enumerate(CASES)}


def save(path, cases=CASES):
    """Cases in one npz for a child to write; returns their arrays."""
    data = arrays()
    plan = [c._asdict() for c in cases]
    np.savez(path, __plan__=np.frombuffer(json.dumps(plan).encode(), np.uint8),
             **{c.name: data[c.name] for c in cases})
    return {c.name: data[c.name] for c in cases}


def load(path):
    """The cases and arrays of an npz that save() wrote."""
    with np.load(path) as z:
        return [(Case(**{k: tuple(v) if isinstance(v, list) else v for k, v in c.items()}),
                 z[c["name"]]) for c in json.loads(bytes(z["__plan__"]).decode())]


def create_h5(f, case, data, szip=True):
    """A dataset of a case in an open h5py file, with szip or without."""
    import h5py
    if case.precision is None:
        opts = dict(compression="szip", compression_opts=(case.coding, case.ppb)) if szip else {}
        return f.create_dataset(case.name, data=data, chunks=tuple(case.chunks), **opts)
    # h5py makes no types of reduced precision: the low-level calls do
    dt = np.dtype(case.dtype)
    tid = h5py.h5t.py_create(dt).copy()
    tid.set_precision(case.precision)
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk(tuple(case.chunks))
    if szip:
        dcpl.set_szip(h5py.h5z.SZIP_NN_OPTION_MASK if case.coding == "nn"
                      else h5py.h5z.SZIP_EC_OPTION_MASK, case.ppb)
    d = h5py.Dataset(h5py.h5d.create(f.id, case.name.encode(), tid,
                                      h5py.h5s.create_simple(tuple(case.shape)), dcpl=dcpl))
    d[...] = data
    return d


def stored(case, data, byteorder=None):
    """The bytes HDF5 keeps for a case's array, in its own byte order or the
    one given: a type of reduced precision keeps its padding bits zero."""
    dt = np.dtype(case.dtype)
    if byteorder:
        dt = dt.newbyteorder(byteorder)
    if case.precision is None:
        return data.astype(dt).tobytes()
    bits = data.astype(np.int64) & ((1 << case.precision) - 1)
    return bits.astype(dt.str.replace("i", "u")).tobytes()


def hdf5_params(case):
    """The filter parameters HDF5 stores for a dataset: (options_mask,
    pixels_per_block, bits_per_pixel, pixels_per_scanline). Bits per pixel
    are the precision when that is 24 or fewer, else 32 or 64 (the size for
    a full type). The scanline is the chunk's last dimension, or the whole
    chunk when that is shorter than a block, and never more than 128 blocks."""
    dt = np.dtype(case.dtype)
    mask = RAW | ALLOW_K13 | (NN if case.coding == "nn" else EC) | (MSB if dt.byteorder == ">" else LSB)
    bits = dt.itemsize * 8
    if case.precision is not None:
        bits = case.precision if case.precision <= 24 else 32 if case.precision <= 32 else 64
    last = case.chunks[-1] if case.chunks[-1] >= case.ppb else int(np.prod(case.chunks))
    return [mask, case.ppb, bits, min(last, 128 * case.ppb)]
