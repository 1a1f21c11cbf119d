"""Child process of test_aec_programs.py: works through ecCodes, cfgrib or
h5py (Debian's libsz) with whichever libaec.so.0 the loader gives it, and
replies with one JSON line that names the libaec files it mapped.

    aec_worker.py write FILE PLAN.json   GRIB2 messages (grid_ccsds), one per plan entry
    aec_worker.py read FILE OUT.npz      every message's values (or its error)
    aec_worker.py cfgrib FILE OUT.npz    the file through cfgrib and xarray
    aec_worker.py h5 FILE IN.h5          szip datasets written, then IN.h5's and FILE's read
"""

import json
import sys

import numpy as np


def field(count, seed):
    t = np.linspace(0, 40, count)
    return 280 + 15 * np.sin(t) + np.random.default_rng(seed).normal(0, 0.4, count)


def write(path, plan):
    import eccodes
    with open(plan) as f:
        entries = json.load(f)
    failed = []
    with open(path, "wb") as out:
        for i, e in enumerate(entries):
            h = eccodes.codes_grib_new_from_samples("GRIB2")
            try:
                if e["ni"]:  # else the sample's own grid
                    eccodes.codes_set(h, "Ni", e["ni"])
                    eccodes.codes_set(h, "Nj", e["nj"])
                eccodes.codes_set(h, "packingType", "grid_ccsds")
                for k, v in e["keys"].items():
                    eccodes.codes_set(h, k, v)
                eccodes.codes_set_values(h, field(eccodes.codes_get(h, "numberOfPoints"), e.get("seed", 0)))
                out.write(eccodes.codes_get_message(h))
            except eccodes.CodesInternalError:
                failed.append(i)
            finally:
                eccodes.codes_release(h)
    return {"failed": failed}


def read(path, out):
    import eccodes
    arrays, errors = {}, {}
    with open(path, "rb") as f:
        i = 0
        while True:
            h = eccodes.codes_grib_new_from_file(f)
            if h is None:
                break
            try:
                arrays[f"m{i}"] = eccodes.codes_get_values(h)
            except eccodes.CodesInternalError as e:
                errors[i] = str(e)
            finally:
                eccodes.codes_release(h)
            i += 1
    np.savez(out, **arrays)
    return {"messages": i, "errors": errors}


def cfgrib(path, out):
    import xarray as xr
    ds = xr.open_dataset(path, engine="cfgrib", backend_kwargs={"indexpath": ""}).load()
    np.savez(out, **{name: v.values for name, v in ds.data_vars.items()})
    return {"variables": sorted(ds.data_vars)}


def h5(path, other):
    """Writes szip datasets through libsz (and so libaec), reads them back,
    and reads another file's."""
    import h5py
    x = (np.cumsum(np.random.default_rng(5).integers(-9, 10, 64 * 300)) + 3000).astype("<u2").reshape(64, 300)
    with h5py.File(path, "w") as f:
        for name, opts in (("nn16", ("nn", 16)), ("ec8", ("ec", 8)), ("nn10", ("nn", 10))):
            f.create_dataset(name, data=x, chunks=(16, 300), compression="szip", compression_opts=opts)
        f.create_dataset("f32", data=x.astype("<f4") / 7, chunks=(16, 300), compression="szip",
                         compression_opts=("nn", 32))
    reply = {}
    for which, p in (("own", path), ("other", other)):
        with h5py.File(p, "r") as f:
            reply[which] = {name: [bool(np.array_equal(d[...], x if name != "f32" else x.astype("<f4") / 7)),
                                   int(d.id.read_direct_chunk((0, 0))[0])] for name, d in f.items()}
    return reply


def mapped():
    with open("/proc/self/maps") as f:
        files = f.read().split()
    import os
    return {"libaec": sorted({os.path.realpath(p) for p in files if "libaec" in p or "vorlix-aec" in p}),
            "libsz": sorted({os.path.realpath(p) for p in files if "libsz" in p or "vorlix-sz" in p})}


def main():
    command, path, other = sys.argv[1:4]
    reply = {"write": write, "read": read, "cfgrib": cfgrib, "h5": h5}[command](path, other)
    reply.update(mapped())
    print(json.dumps(reply))


if __name__ == "__main__":
    main()
