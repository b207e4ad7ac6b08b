"""Set-up shared by the benchmark scripts: the built module (DODID_BUILD_DIR,
default build/dev) and the test suite's independent data-file writer go on
sys.path; best_of times a call; curved_grid, data_file and load_grid make the
grids the scripts time; usable_cores counts the CPUs the process may use."""
import os
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
sys.path.insert(0, os.path.join(ROOT, os.environ.get("DODID_BUILD_DIR", "build/dev"), "python"))

import datafile_format  # noqa: E402

import vudiza.dodid.dodid as dodid  # noqa: E402

# Variable types in a data file: global coordinates, displacements, the
# correlation value; any other name is a plain variable.
TYPES = {"X": 1, "Y": 1, "Z": 1, "x_c": 1, "y_c": 1, "U": 3, "V": 3, "W": 3, "u_c": 3, "v_c": 3, "sigma": 5}


def usable_cores():
    """The CPUs this process may run on (taskset, a CPU set), which is what
    the module's workers follow; every CPU where the system cannot tell."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count()


def best_of(fn, repeat=3):
    """The shortest of repeat runs of fn(), in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def curved_grid(side, invalid=0.05, hole=True):
    """X .. W (float32, side x side) and the correlation value of a curved
    surface under a smooth deformation with a little noise; a fraction of the
    points invalid at random and, with hole, a round hole in the middle."""
    rng = np.random.default_rng(1)
    r, c = np.mgrid[0:side, 0:side].astype(np.float64)
    x, y = 0.1 * c, 0.1 * r
    f32 = lambda a: np.ascontiguousarray(a, dtype=np.float32)
    grid = {"X": f32(x), "Y": f32(y), "Z": f32(0.001 * (x - 50) ** 2),
            "U": f32(0.01 * x + 0.002 * y + rng.normal(0, 1e-4, x.shape)),
            "V": f32(-0.003 * x + 0.005 * y + rng.normal(0, 1e-4, x.shape)),
            "W": f32(0.001 * x * y / 100)}
    gone = rng.uniform(0, 1, x.shape) < invalid  # drawn after the noise of U and V
    if hole:
        gone |= np.hypot(r - side / 2, c - side / 2) < side / 25
    grid["sigma"] = f32(np.where(gone, -1.0, 0.01))
    return grid


def data_file(grid):
    """The bytes of a data file with one AOI holding the equally shaped 2-D
    arrays of grid (name -> values), in its order."""
    rows, cols = next(iter(grid.values())).shape
    variables = [(TYPES.get(name, 6), name, name, np.ascontiguousarray(values, np.float32).ravel())
                 for name, values in grid.items()]
    return datafile_format.write(aois=[{"rows": rows, "cols": cols, "vars": variables}])


def load_grid(grid):
    """A data set holding grid as its one AOI."""
    ds = dodid.NefDataSet()
    ds.load_from_data(data_file(grid), None)
    return ds
