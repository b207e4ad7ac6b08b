"""NefDataSet.triangulation, range and sum_range against brute force, scipy
and numpy on small grids with holes."""
import numpy as np
import pytest
from scipy.spatial import Delaunay

from aoi_grids import dataset, grid_aoi

from vudiza.dodid.dodid import NefDataSet


def signed_areas(points, tri):
    a, b, c = points[tri[:, 0]], points[tri[:, 1]], points[tri[:, 2]]
    return 0.5 * ((b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0]))


def pixel_points(ds):
    v = ds.get_values(["x", "y", "sigma"])
    return np.stack([v["x"], v["y"]], axis=1).astype(np.float64), v["sigma"]


def cell_hull_area(valid, s, step):
    """Brute force: per sub-sampled cell, the area of the hull of its valid
    corners when three or four are valid (a lone diagonal gives nothing)."""
    rows, cols = valid.shape
    R, C = rows // s, cols // s
    total = 0.0
    for i in range(R - 1):
        for j in range(C - 1):
            n = sum(valid[i * s + di, j * s + dj] for di in (0, s) for dj in (0, s))
            total += {4: 1.0, 3: 0.5}.get(n, 0.0) * (s * step) ** 2
    return total


@pytest.mark.parametrize("rows, cols, s, invalid, hole", [
    (9, 11, 1, 0.0, False), (12, 13, 1, 0.15, True), (17, 14, 2, 0.1, True),
    (20, 19, 3, 0.2, False), (21, 22, 4, 0.05, True), (5, 5, 2, 0.0, False), (6, 6, 2, 0.0, False),
])
def test_coverage_and_orientation_against_brute_force(rows, cols, s, invalid, hole):
    ds = dataset(grid_aoi(rows, cols, invalid=invalid, hole=hole, seed=rows))
    tri = ds.triangulation(s)
    points, sigma = pixel_points(ds)
    valid = (sigma >= 0).reshape(rows, cols)
    expected_area = cell_hull_area(valid, s, 2.5)
    if expected_area == 0:
        assert tri is None
        return
    assert tri.dtype == np.int32 and tri.shape[1] == 3
    assert np.all(sigma[tri] >= 0)
    r, c = tri // cols, tri % cols
    assert np.all(r % s == 0) and np.all(c % s == 0)
    assert np.all(r < (rows // s) * s) and np.all(c < (cols // s) * s)
    areas = signed_areas(points, tri)
    # One orientation throughout (counter-clockwise in x right, y down
    # pixel coordinates is a positive signed area here), each triangle half
    # a cell, and the cells' valid hulls covered exactly.
    assert np.allclose(areas, 0.5 * (s * 2.5) ** 2)
    assert np.isclose(areas.sum(), expected_area)
    assert len({tuple(sorted(t)) for t in tri.tolist()}) == len(tri)


def test_full_grid_matches_scipy_delaunay_coverage():
    rows, cols = 7, 9
    ds = dataset(grid_aoi(rows, cols))
    tri = ds.triangulation()
    points, _ = pixel_points(ds)
    reference = Delaunay(points)
    assert len(tri) == len(reference.simplices) == 2 * (rows - 1) * (cols - 1)
    assert np.isclose(np.abs(signed_areas(points, tri)).sum(),
                      np.abs(signed_areas(points, reference.simplices)).sum())
    # Every Delaunay triangle's centroid lies in exactly one of ours.
    centroids = points[reference.simplices].mean(axis=1)
    inside = np.zeros(len(centroids), int)
    for t in tri:
        a, b, c = points[t]
        m = np.array([[b[0] - a[0], c[0] - a[0]], [b[1] - a[1], c[1] - a[1]]])
        lam = np.linalg.solve(m, (centroids - a).T).T
        inside += (lam[:, 0] >= 0) & (lam[:, 1] >= 0) & (lam.sum(axis=1) <= 1)
    assert np.all(inside == 1)


def test_indices_run_over_all_aois_in_get_values_order():
    first = grid_aoi(4, 5, invalid=0.2, seed=3)
    first["data_type"] = 1  # not a grid: contributes no triangle but its points count
    ds = dataset(first, grid_aoi(5, 4, hole=False, invalid=0.1, seed=4), grid_aoi(3, 6, seed=5))
    tri = ds.triangulation()
    sigma = ds.get_values(["sigma"])["sigma"]
    assert tri.min() >= 20
    assert np.all(sigma[tri] >= 0)
    # Each triangle stays inside one AOI.
    aoi_of = np.repeat([0, 1, 2], [20, 20, 18])
    assert np.all(aoi_of[tri] == aoi_of[tri[:, :1]])
    only_second = dataset(grid_aoi(5, 4, invalid=0.1, seed=4)).triangulation()
    np.testing.assert_array_equal(tri[:len(only_second)], only_second + 20)


def test_no_triangle_gives_none():
    assert NefDataSet().triangulation() is None
    flat = grid_aoi(4, 4)
    flat["data_type"] = 0
    assert dataset(flat).triangulation() is None
    assert dataset(grid_aoi(3, 3)).triangulation(3) is None  # one sub-sampled row and column
    assert dataset(grid_aoi(4, 4, invalid=1.0)).triangulation() is None


@pytest.mark.parametrize("call, exc, message", [
    (lambda ds: ds.triangulation(0), ValueError, "sub_sample must be in range [1,4], got 0"),
    (lambda ds: ds.triangulation(5), ValueError, "sub_sample must be in range [1,4], got 5"),
    (lambda ds: ds.triangulation(-1), ValueError, "sub_sample must be in range [1,4], got -1"),
    (lambda ds: ds.triangulation("2"), TypeError, None),
    (lambda ds: ds.triangulation(2 ** 40), OverflowError, None),
    (lambda ds: ds.range("nope"), ValueError, "Error in calculating range for 'nope'."),
    (lambda ds: ds.range(None), AttributeError, None),
    (lambda ds: ds.range(b"f"), TypeError, None),
    (lambda ds: ds.sum_range("f", "nope"), ValueError,
     "Error in calculating range for the sum of variables 'f' and 'nope'."),
    (lambda ds: ds.sum_range("f", None), AttributeError, None),
])
def test_argument_errors(call, exc, message):
    ds = dataset(grid_aoi(4, 4))
    with pytest.raises(exc) as info:
        call(ds)
    if message is not None:
        assert str(info.value) == message


def test_float_sub_sample_is_truncated():
    ds = dataset(grid_aoi(6, 6))
    np.testing.assert_array_equal(ds.triangulation(2.7), ds.triangulation(2))


def test_range_and_sum_range_against_numpy():
    ds = dataset(grid_aoi(6, 7, invalid=0.3, seed=1), grid_aoi(4, 4, invalid=0.2, seed=2))
    v = ds.get_values(["f", "r", "sigma"])
    keep = v["sigma"] >= 0
    lo, hi = ds.range("f")
    assert (lo, hi) == (float(v["f"][keep].min()), float(v["f"][keep].max()))
    total = (v["f"] + v["r"])[keep]
    lo, hi = ds.sum_range("f", "r")
    assert lo == pytest.approx(float(total.min()), abs=1e-5)
    assert hi == pytest.approx(float(total.max()), abs=1e-5)
    assert isinstance(lo, float)


def test_uninitialised_object_is_refused():
    class Broken(NefDataSet):
        def _NefDataSet__check_thisptr(self):
            raise ValueError("C++ object pointer for " + type(self).__name__ + " has not been initialized properly.")
    b = Broken()
    for call in (lambda: b.triangulation(), lambda: b.range("x"), lambda: b.sum_range("x", "y")):
        with pytest.raises(ValueError, match="Broken has not been initialized properly"):
            call()
