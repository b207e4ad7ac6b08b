"""Point look-up and value-copy timings against scipy, pykdtree and numpy (run by hand).

    pip install pykdtree    # benchmark only; skipped with a note when missing
    DODID_BUILD_DIR=build/dev python benchmarks/bench_lookup.py

Prints ratios (ours / reference; lower is better):
- tree build over 1,000,000 points: the first at_global_xy with use_tree=True
  on a 1002 x 1002 grid (1,000,000 interior points; the call gathers the
  points, builds the tree and answers one query) against
  scipy.spatial.cKDTree and pykdtree.kdtree.KDTree (its default leaves of 16
  points; ours has leaves of one point, more only where points tie on the
  splitting coordinate) over the same points; before timing, the tree's
  answers are checked against a scan of all cells;
- one at_global_xy call from Python (tree kept) against one cKDTree.query;
- get_values of 15 variables over 1,000,000 points against copying the same
  15 float32 arrays with numpy.
"""
import numpy as np
from scipy.spatial import cKDTree

from bench_common import best_of, load_grid, usable_cores

try:
    from pykdtree.kdtree import KDTree as PyKDTree
except ImportError:
    PyKDTree = None


def make_dataset(side, extra):
    rng = np.random.default_rng(1)
    r, c = np.mgrid[0:side, 0:side]
    x = (c * 1.5 + rng.uniform(-0.2, 0.2, r.shape)).astype(np.float32)
    y = (r * 1.5 + rng.uniform(-0.2, 0.2, r.shape)).astype(np.float32)
    zero = np.zeros_like(x)
    grid = {"x_c": x, "y_c": y, "u_c": zero, "v_c": zero, "sigma": zero + 0.01}
    grid.update(("v%02d" % k, rng.standard_normal(x.shape).astype(np.float32)) for k in range(extra))
    return load_grid(grid), x, y


def main():
    side = 1002
    ds, x, y = make_dataset(side, 10)
    aoi = ds.data(0)
    interior = np.stack([x[1:-1, 1:-1].ravel(), y[1:-1, 1:-1].ravel()], axis=1)
    assert interior.shape[0] == 1_000_000

    def build_ours():
        aoi.clear_search_trees()
        aoi.at_global_xy(700.0, 700.0, [0], True)

    # The tree path must find the same cells as a scan of all cells.
    check = np.random.default_rng(3).uniform(10, 1490, (40, 2)).tolist()
    names = ["v00", "v01"]
    assert [aoi.at_global_xy(qx, qy, names, True) for qx, qy in check] == \
        [aoi.at_global_xy(qx, qy, names, False) for qx, qy in check], "tree and cell scan disagree"

    build = best_of(build_ours, 7)
    build_ref = best_of(lambda: cKDTree(interior), 5)
    cores = usable_cores()
    print("tree build, 1e6 points (%d cores usable):" % cores)
    print("  ours %.1f ms, cKDTree %.1f ms, ratio %.2f" % (build * 1e3, build_ref * 1e3, build / build_ref))
    if PyKDTree is None:
        print("  pykdtree not installed: pip install pykdtree")
    else:
        points = np.ascontiguousarray(interior)
        build_pyk = best_of(lambda: PyKDTree(points), 7)
        print("  ours %.1f ms, pykdtree %.1f ms, ratio %.2f" % (build * 1e3, build_pyk * 1e3, build / build_pyk))

    tree = cKDTree(interior)
    rng = np.random.default_rng(2)
    queries = rng.uniform(5, 1495, (20000, 2)).tolist()
    names = ["v00", "v01"]
    aoi.at_global_xy(700.0, 700.0, names, True)

    def ours_calls():
        f = aoi.at_global_xy
        for qx, qy in queries:
            f(qx, qy, names, True)

    def ds_calls():
        f = ds.at_global_xy
        for qx, qy in queries:
            f(qx, qy, names, True)

    def ref_calls():
        q = tree.query
        for p in queries:
            q(p)

    n = len(queries)
    call = best_of(ours_calls, 3) / n
    call_ds = best_of(ds_calls, 3) / n
    call_ref = best_of(ref_calls, 3) / n
    print("one look-up from Python:    NefData %.2f us, NefDataSet %.2f us, cKDTree.query %.2f us, "
          "ratio %.2f (data set %.2f)" % (call * 1e6, call_ds * 1e6, call_ref * 1e6, call / call_ref,
                                           call_ds / call_ref))

    ds15, _, _ = make_dataset(1000, 10)  # 5 + 10 = 15 variables, 1,000,000 points
    names15 = ds15.variables()
    assert len(names15) == 15 and ds15.matrix_size() == 1_000_000
    arrays = [ds15.data(0).get_values([n])[n] for n in names15]
    get = best_of(lambda: ds15.get_values(names15), 7)
    get_ref = best_of(lambda: [a.copy() for a in arrays], 7)
    print("get_values, 15 x 1e6:       ours %.1f ms, numpy copies %.1f ms, ratio %.2f"
          % (get * 1e3, get_ref * 1e3, get / get_ref))


if __name__ == "__main__":
    main()
