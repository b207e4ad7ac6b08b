"""Saving speed against writing the same bytes with numpy and h5py (run by hand).

    DODID_BUILD_DIR=build/<dir> python benchmarks/bench_saves.py [folder]

Saves go to a temporary folder inside folder (default: the system's
temporary folder), references and saves to the same disk, taking turns so
that both see the same state of the disk and its cache; each figure is the
median over the rounds after a warm-up.

- data file, 60 MB (1000 x 1000 AOI, 15 variables): `save` over an existing
  file against export_raw + numpy's tofile into a temporary file +
  os.replace over an existing file;
- HDF5, 32 MB: `save` under a new key, and replacing one key again and
  again (its rewrites of the container included), each against
  export_raw + h5py's create_dataset of the same bytes as a new member.
"""
import os
import statistics
import sys
import tempfile
import time

import h5py
import numpy as np

from bench_common import load_grid, usable_cores

ROUNDS = 15
WARM_UP = 3


def data_set(points, variables):
    """A data set of one AOI, 1000 columns wide, holding variables float
    variables of points values each."""
    rng = np.random.default_rng(1)
    return load_grid({"v%02d" % k: rng.standard_normal((points // 1000, 1000)) for k in range(variables)})


def timed(fn):
    # Each write starts with nothing of the last one waiting for the disk:
    # otherwise the kernel's write-back throttling lands on whichever of the
    # two happens to run when the dirty pages reach its limit.
    os.sync()
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def compare(name, ours, reference):
    """Runs ours(i) and reference(i) in turn; prints both medians and their ratio."""
    mine, theirs = [], []
    for i in range(WARM_UP + ROUNDS):
        a, b = timed(lambda: ours(i)), timed(lambda: reference(i))
        if i >= WARM_UP:
            mine.append(a)
            theirs.append(b)
    m, r = statistics.median(mine), statistics.median(theirs)
    print("%-36s %8.1f ms   reference %8.1f ms   ratio %.2f" % (name, m * 1e3, r * 1e3, m / r))


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else None
    print("cores: %d" % usable_cores())
    with tempfile.TemporaryDirectory(dir=base) as tmp:
        # Data file.
        ds = data_set(1000000, 15)
        out = os.path.join(tmp, "saved-0001_0.out")
        plain = os.path.join(tmp, "plain-0001_0.out")
        ds.save(out)
        ds.save(plain)

        def tofile_replace(i):
            np.frombuffer(ds.export_raw(), dtype=np.uint8).tofile(plain + ".tmp")
            os.replace(plain + ".tmp", plain)

        print("data file %.1f MB" % (os.path.getsize(out) / 1e6))
        compare("save, data file", lambda i: ds.save(out), tofile_replace)
        os.remove(out)
        os.remove(plain)

        # HDF5 containers.
        ds = data_set(1000000, 8)
        reference_file = os.path.join(tmp, "reference.h5")

        def create_dataset(i):
            raw = np.frombuffer(ds.export_raw(), dtype=np.uint8)
            with h5py.File(reference_file, "a") as f:
                f.require_group("out").create_dataset("n%d" % i, data=raw)

        print("HDF5 entry %.1f MB" % (len(ds.export_raw()) / 1e6))
        new_keys = os.path.join(tmp, "new-keys.h5")
        compare("save, HDF5 new key", lambda i: ds.save(new_keys + ":out:%d" % i), create_dataset)
        os.remove(new_keys)
        os.remove(reference_file)
        replaced = os.path.join(tmp, "replaced.h5")
        compare("save, HDF5 replaced key", lambda i: ds.save(replaced + ":out:k"), create_dataset)
        print("container after %d replacing saves: %.1f MB" % (WARM_UP + ROUNDS, os.path.getsize(replaced) / 1e6))


if __name__ == "__main__":
    main()
