"""Timing of grid triangulation, curvature and data-set transforms (run by hand):
    DODID_BUILD_DIR=build/<dir> python benchmarks/bench_analysis.py
"""

import numpy as np

from bench_common import best_of
import surface_grids as sg  # noqa: E402

from vudiza.dodid.dodid import RigidTransformation  # noqa: E402


def main():
    rows = cols = 1000
    x, y = sg.grid_xy(rows, cols, 0.1)
    R = 200.0
    ref = np.stack([x, y, np.sqrt(R * R - x * x - y * y)], -1)
    valid = np.random.default_rng(0).uniform(0, 1, x.shape) > 0.05
    ds = sg.dataset(sg.surface_aoi(ref, valid=valid))
    n = rows * cols
    t = best_of(lambda: ds.triangulation(), 5)
    print(f"triangulation {rows}x{cols}: {t * 1e3:.1f} ms ({t / n * 1e9:.1f} ns per point)")
    # The same points as 2500 AOIs of 20 x 20: the joined mesh grows AOI by
    # AOI, so its cost shows whether joining is linear in the point count.
    side, count = 20, 2500
    tiles = [sg.surface_aoi(ref[:side, :side], valid=valid[:side, :side]) for _ in range(count)]
    many = sg.dataset(*tiles)
    t = best_of(lambda: many.triangulation(), 5)
    print(f"triangulation {count} AOIs of {side}x{side}: {t * 1e3:.1f} ms "
          f"({t / (count * side * side) * 1e9:.1f} ns per point)")
    t = best_of(lambda: ds.transform(RigidTransformation(1, 2, 3, 4, 5, 6)), 5)
    print(f"transform {rows}x{cols}: {t * 1e3:.1f} ms ({t / n * 1e9:.1f} ns per point)")
    small = sg.dataset(sg.surface_aoi(ref[:300, :300], valid=valid[:300, :300]))
    for w in (5, 15):
        t = best_of(lambda: small.compute_curvature(w), 2)
        print(f"curvature 300x300 window {w}: {t * 1e3:.1f} ms ({t / 9e4 * 1e6:.2f} us per point)")


if __name__ == "__main__":
    main()
