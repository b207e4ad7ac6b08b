"""Strain, local rotation and smoothing timings on a 1000 x 1000 grid (run by hand).

    DODID_BUILD_DIR=build/dev python benchmarks/bench_strain.py

Prints the best of three runs, in seconds, for:
- compute_strain (window 15, Lagrange, principal strains, Tresca, von Mises
  and the gradient: two threaded smoothing passes over 3 and 4 variables);
- compute_strain with only the three components;
- compute_local_rotation (window 15);
- smooth of one variable (window 15);
and the number of worker threads the machine offers.
"""
import os

import numpy as np

from bench_common import best_of


import datafile_format  # noqa: E402

import vudiza.dodid.dodid as dodid  # noqa: E402

SIDE = 1000




def make_dataset():
    rng = np.random.default_rng(1)
    r, c = np.mgrid[0:SIDE, 0:SIDE].astype(np.float64)
    x, y = 0.1 * c, 0.1 * r
    z = 0.001 * (x - 50) ** 2
    u = 0.01 * x + 0.002 * y + rng.normal(0, 1e-4, x.shape)
    v = -0.003 * x + 0.005 * y + rng.normal(0, 1e-4, x.shape)
    w = 0.001 * x * y / 100
    sigma = np.where(rng.uniform(0, 1, x.shape) < 0.02, -1.0, 0.01)
    f32 = lambda a: np.ascontiguousarray(a, dtype=np.float32).ravel()
    variables = [(1, "X", "X [mm]", f32(x)), (1, "Y", "Y [mm]", f32(y)), (1, "Z", "Z [mm]", f32(z)),
                 (3, "U", "U [mm]", f32(u)), (3, "V", "V [mm]", f32(v)), (3, "W", "W [mm]", f32(w)),
                 (5, "sigma", "Sigma [pixel]", f32(sigma))]
    raw = datafile_format.write(aois=[{"rows": SIDE, "cols": SIDE, "vars": variables}])
    ds = dodid.NefDataSet()
    ds.load_from_data(raw, None)
    return ds


def main():
    ds = make_dataset()
    full = best_of(lambda: ds.compute_strain(15, compute_tresca=True, compute_von_mises=True, output_gradient=True))
    plain = best_of(lambda: ds.compute_strain(15, compute_principal_strain=False))
    rotation = best_of(lambda: ds.compute_local_rotation(15))
    smooth = best_of(lambda: ds.smooth("U", 15))
    print(f"grid {SIDE} x {SIDE}, {os.cpu_count()} hardware threads")
    print(f"compute_strain, all outputs:    {full:.3f} s")
    print(f"compute_strain, components:     {plain:.3f} s")
    print(f"compute_local_rotation:         {rotation:.3f} s")
    print(f"smooth (one variable):          {smooth:.3f} s")


if __name__ == "__main__":
    main()
