"""Timing of grid triangulation, curvature and data-set transforms (run by hand):
    DODID_BUILD_DIR=build/<dir> python benchmarks/bench_analysis.py
"""
import os
import sys
import time

import numpy as np

_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_root, "tests", "python"))
import conftest  # noqa: E402,F401  (puts the built module on sys.path)
import surface_grids as sg  # noqa: E402

from vudiza.dodid.dodid import RigidTransformation  # noqa: E402


def best_of(n, f):
    best = float("inf")
    for _ in range(n):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    rows = cols = 1000
    x, y = sg.grid_xy(rows, cols, 0.1)
    R = 200.0
    ref = np.stack([x, y, np.sqrt(R * R - x * x - y * y)], -1)
    valid = np.random.default_rng(0).uniform(0, 1, x.shape) > 0.05
    ds = sg.dataset(sg.surface_aoi(ref, valid=valid))
    n = rows * cols
    t = best_of(5, lambda: ds.triangulation())
    print(f"triangulation {rows}x{cols}: {t * 1e3:.1f} ms ({t / n * 1e9:.1f} ns per point)")
    t = best_of(5, lambda: ds.transform(RigidTransformation(1, 2, 3, 4, 5, 6)))
    print(f"transform {rows}x{cols}: {t * 1e3:.1f} ms ({t / n * 1e9:.1f} ns per point)")
    small = sg.dataset(sg.surface_aoi(ref[:300, :300], valid=valid[:300, :300]))
    for w in (5, 15):
        t = best_of(2, lambda: small.compute_curvature(w))
        print(f"curvature 300x300 window {w}: {t * 1e3:.1f} ms ({t / 9e4 * 1e6:.2f} us per point)")


if __name__ == "__main__":
    main()
