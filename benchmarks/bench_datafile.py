"""Data-file coding speed against plain reads of the same bytes (run by hand).

    DODID_BUILD_DIR=build/<dir> python benchmarks/bench_datafile.py

One AOI of 1000 x 1000 points with 15 float variables (about 60 MB). Each
figure is the best of several runs; the ratios compare decoding and encoding
with numpy.fromfile of the same file, and the HDF5 load with reading the raw
uint8 dataset through h5py. Saves are timed by bench_saves.py.
"""
import os
import tempfile

import h5py
import numpy as np

from bench_common import best_of

import datafile_format as fmt  # noqa: E402
from vudiza.dodid import dodid  # noqa: E402

ROWS = COLS = 1000
NVARS = 15
REPEATS = 7




def main():
    rng = np.random.default_rng(1)
    variables = [(5 if k == 0 else 0, "v%02d" % k, "variable %d" % k,
                  rng.standard_normal(ROWS * COLS).astype(np.float32)) for k in range(NVARS)]
    data = fmt.write("ref.tif", "def.tif", [{"rows": ROWS, "cols": COLS, "vars": variables}], "null")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench-0001_0.out")
        with open(path, "wb") as f:
            f.write(data)
        h5 = os.path.join(tmp, "bench.h5")
        ds = dodid.NefDataSet()
        ds.load(path)
        ds.save(h5 + ":out:1")

        t_fromfile = best_of(lambda: np.fromfile(path, dtype=np.uint8), REPEATS)
        t_load = best_of(lambda: ds.load(path), REPEATS)
        t_decode = best_of(lambda: ds.load_from_data(data, "mem.out"), REPEATS)
        t_encode = best_of(ds.export_raw, REPEATS)

        def h5_raw():
            with h5py.File(h5, "r") as f:
                return f["out"]["1"][()]

        t_h5_raw = best_of(h5_raw, REPEATS)
        t_h5_load = best_of(lambda: ds.load(h5 + ":out:1"), REPEATS)

    mb = len(data) / 1e6
    print("file size                %8.1f MB" % mb)
    print("numpy.fromfile           %8.2f ms" % (t_fromfile * 1e3))
    print("load (file, decode)      %8.2f ms  ratio %.2f" % (t_load * 1e3, t_load / t_fromfile))
    print("load_from_data (decode)  %8.2f ms  ratio %.2f" % (t_decode * 1e3, t_decode / t_fromfile))
    print("export_raw (encode)      %8.2f ms  ratio %.2f" % (t_encode * 1e3, t_encode / t_fromfile))
    print("h5py raw dataset read    %8.2f ms" % (t_h5_raw * 1e3))
    print("load (HDF5)              %8.2f ms  ratio %.2f" % (t_h5_load * 1e3, t_h5_load / t_h5_raw))


if __name__ == "__main__":
    main()
