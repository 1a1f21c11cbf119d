"""Child process of the HDF5 and netCDF tests: writes or reads szip datasets
through whichever libsz.so.2 the loader gives it, and replies with one JSON
line that names that library.

    worker.py h5write FILE CASES.npz   datasets from arrays, their options in the npz
    worker.py h5read  FILE OUT.npz     every dataset, and its szip parameters
    worker.py h5try   FILE -           which datasets read without an error
    worker.py ncwrite FILE CASES.npz   the same through netCDF-4
    worker.py ncread  FILE OUT.npz
"""

import json
import sys

import numpy as np

import datasets
import sides


def h5write(path, plan):
    import h5py
    with h5py.File(path, "w") as f:
        for c, data in datasets.load(plan):
            datasets.create_h5(f, c, data)
    return {}


def h5read(path, out):
    import h5py
    arrays, params, raw = {}, {}, {}
    with h5py.File(path, "r") as f:
        for name, d in f.items():
            arrays[name] = d[...]
            plist = d.id.get_create_plist()
            params[name] = [list(plist.get_filter(i)[2]) for i in range(plist.get_nfilters())
                            if plist.get_filter(i)[0] == 4]
            raw[name] = raw_chunks(d)
    np.savez(out, **arrays)
    return {"params": params, "raw_chunks": raw}


def raw_chunks(d):
    """Chunks of an h5py dataset stored without szip (filter mask bit 0):
    the writer's library refused them or could not fit them."""
    return sum(d.id.get_chunk_info(i).filter_mask & 1 for i in range(d.id.get_num_chunks()))


def h5try(path, _):
    import h5py
    read, failed = [], []
    with h5py.File(path, "r") as f:
        for name, d in f.items():
            try:
                d[...]
                read.append(name)
            except OSError:
                failed.append(name)
    return {"read": read, "failed": failed}


def ncwrite(path, plan):
    import netCDF4
    with netCDF4.Dataset(path, "w") as ds:
        for c, data in datasets.load(plan):
            dims = []
            for i, n in enumerate(data.shape):
                dims.append(f"{c.name}_d{i}")
                ds.createDimension(dims[-1], n)
            v = ds.createVariable(c.name, data.dtype, dims, compression="szip",
                                  szip_coding=c.coding, szip_pixels_per_block=c.ppb,
                                  chunksizes=tuple(c.chunks), fill_value=False,
                                  endian="big" if data.dtype.byteorder == ">" else "native")
            v.set_auto_maskandscale(False)
            v[...] = data
    return {}


def ncread(path, out):
    import h5py
    import netCDF4
    arrays, filters = {}, {}
    with netCDF4.Dataset(path) as ds:
        for name, v in ds.variables.items():
            v.set_auto_maskandscale(False)
            arrays[name] = np.asarray(v[...])
            filters[name] = v.filters().get("szip")
    np.savez(out, **arrays)
    with h5py.File(path, "r") as f:  # a netCDF-4 file is an HDF5 file
        raw = {name: raw_chunks(f[name]) for name in arrays}
    return {"szip": filters, "raw_chunks": raw}


def main():
    command, path, other = sys.argv[1:4]
    reply = {"h5write": h5write, "h5read": h5read, "h5try": h5try, "ncwrite": ncwrite, "ncread": ncread}[command](
        path, other)
    reply["libsz"] = sides.current()
    print(json.dumps(reply))


if __name__ == "__main__":
    main()
