"""Strain, local rotation and smoothing timings on a 1000 x 1000 grid (run by hand).

    DODID_BUILD_DIR=build/dev python benchmarks/bench_strain.py

Prints the best of three runs, in seconds, for:
- compute_strain (window 15, Lagrange, principal strains, Tresca, von Mises
  and the gradient: two threaded smoothing passes over 3 and 4 variables);
- compute_strain with only the three components;
- compute_local_rotation (window 15);
- smooth of one variable (window 15);
on the grid bench_numpy_reference.py times (5 % invalid points and a round
hole), and the number of cores the process may use.
"""
from bench_common import best_of, curved_grid, load_grid, usable_cores

SIDE = 1000


def main():
    ds = load_grid(curved_grid(SIDE))
    full = best_of(lambda: ds.compute_strain(15, compute_tresca=True, compute_von_mises=True, output_gradient=True))
    plain = best_of(lambda: ds.compute_strain(15, compute_principal_strain=False))
    rotation = best_of(lambda: ds.compute_local_rotation(15))
    smooth = best_of(lambda: ds.smooth("U", 15))
    print(f"grid {SIDE} x {SIDE}, {usable_cores()} cores usable")
    print(f"compute_strain, all outputs:    {full:.3f} s")
    print(f"compute_strain, components:     {plain:.3f} s")
    print(f"compute_local_rotation:         {rotation:.3f} s")
    print(f"smooth (one variable):          {smooth:.3f} s")


if __name__ == "__main__":
    main()
