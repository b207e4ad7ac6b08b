"""A long series on all cores: the README's recipe, timed (run by hand).

    DODID_BUILD_DIR=build/dev python benchmarks/bench_series.py [frames] [side]

Writes a series of data files (default 200 frames of a 316 x 316 grid, about
100,000 points each) into a temporary folder, then reads, strains (window 15,
Lagrange, principal strains) and saves every frame, once in this process and
once with a process pool of one worker per usable core. Data sets are not
picklable: each worker is handed a file name and loads, computes and saves
its own frames.
"""
import os
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

from bench_common import data_file, usable_cores

import vudiza.dodid.dodid as dodid  # noqa: E402


def strain_frame(name, out_folder):
    """One frame: load, compute, save under the same name in out_folder."""
    ds = dodid.NefDataSet()
    ds.load(name)
    ds.compute_strain(15, dodid.TensorType.LagrangeStrainTensor)
    ds.save(os.path.join(out_folder, os.path.basename(name)))
    return name


def write_series(folder, frames, side):
    rng = np.random.default_rng(1)
    r, c = np.mgrid[0:side, 0:side].astype(np.float64)
    x, y = 0.1 * c, 0.1 * r
    zero = np.zeros_like(x)
    for k in range(frames):
        s = 1e-4 * k
        u = s * x + rng.normal(0, 1e-4, x.shape)
        v = -0.3 * s * y + rng.normal(0, 1e-4, x.shape)
        grid = {"X": x, "Y": y, "Z": zero, "U": u, "V": v, "W": zero, "sigma": zero + 0.01}
        with open(os.path.join(folder, "run-%04d_0.out" % k), "wb") as f:
            f.write(data_file(grid))


def run(names, out_folder, workers):
    start = time.perf_counter()
    if workers == 1:
        for name in names:
            strain_frame(name, out_folder)
    else:
        with ProcessPoolExecutor(max_workers=workers) as pool:
            list(pool.map(strain_frame, names, [out_folder] * len(names), chunksize=2))
    return time.perf_counter() - start


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 316
    cores = usable_cores()
    with tempfile.TemporaryDirectory() as folder:
        source, out = os.path.join(folder, "in"), os.path.join(folder, "out")
        os.mkdir(source)
        os.mkdir(out)
        write_series(source, frames, side)
        names = dodid.NefDataSetReader(source).get_dataset_list()
        assert len(names) == frames
        one = run(names, out, 1)
        many = run(names, out, cores)
    print(f"{frames} frames of {side} x {side} points, {cores} cores")
    print(f"1 process:        {one:.2f} s ({one / frames * 1e3:.1f} ms a frame)")
    print(f"{cores} processes:      {many:.2f} s ({many / frames * 1e3:.1f} ms a frame), speed-up {one / many:.2f}")


if __name__ == "__main__":
    main()
