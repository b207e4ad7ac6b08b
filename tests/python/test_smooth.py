"""NefDataSet.smooth against a numpy implementation of the weighted
least-squares plane filter on the same grid, its treatment of invalid and
singular points, non-grid AOIs and the argument checks."""
import re

import numpy as np
import pytest

from surface_grids import columns, dataset, grid_xy, surface_aoi

import vudiza.dodid.dodid as dodid

ROWS, COLS = 12, 15


def numpy_smooth(values, valid, n, weighted):
    """Centre value of the plane v = a0 + a1 dx + a2 dy fitted by weighted
    least squares over the valid points of the window cut to the grid;
    0 at invalid points and where the window does not fix a plane."""
    half = n // 2
    g = 6.283 / (n * n)
    out = np.zeros_like(values, dtype=np.float64)
    rows, cols = values.shape
    for r in range(rows):
        for c in range(cols):
            if not valid[r, c]:
                continue
            r0, r1 = max(r - half, 0), min(r + half, rows - 1)
            c0, c1 = max(c - half, 0), min(c + half, cols - 1)
            dy, dx = np.mgrid[r0 - r:r1 - r + 1, c0 - c:c1 - c + 1]
            keep = valid[r0:r1 + 1, c0:c1 + 1]
            dx, dy = dx[keep].astype(float), dy[keep].astype(float)
            w = np.exp(-g * dx * dx) * np.exp(-g * dy * dy) if weighted else np.ones_like(dx)
            D = np.stack([np.ones_like(dx), dx, dy], axis=1)
            A = D.T @ (w[:, None] * D)
            if abs(np.linalg.det(A)) < 1e-12:
                continue
            b = D.T @ (w * values[r0:r1 + 1, c0:c1 + 1][keep])
            out[r, c] = np.linalg.solve(A, b)[0]
    return out


def field_dataset(valid, data_type=2, seed=3):
    rng = np.random.default_rng(seed)
    x, y = grid_xy(ROWS, COLS)
    ref = np.stack([x, y, np.zeros_like(x)], axis=-1)
    noise = rng.normal(0, 1, (ROWS, COLS)) + 0.1 * x ** 2
    extra = [(6, "f", "field [1]", noise.astype(np.float32).ravel())]
    return surface_aoi(ref, valid=valid, data_type=data_type, extra=extra), noise.astype(np.float32)


def holes():
    valid = np.ones((ROWS, COLS), bool)
    valid[::5, ::3] = False
    valid[0:3, 0:3] = False
    valid[0, 0] = True  # alone in its window corner: a singular fit for small windows
    valid[8, :] = False
    valid[9, 4] = valid[10, 4] = valid[11, 4] = True
    return valid


@pytest.mark.parametrize("window", [3, 5, 7, 15])
@pytest.mark.parametrize("weighted", [True, False])
def test_matches_numpy_filter(window, weighted):
    valid = holes()
    aoi, values = field_dataset(valid)
    ds = dataset(aoi)
    assert ds.smooth("f", window, weighted) is None
    got = columns(ds, ["f"])["f"].reshape(ROWS, COLS)
    want = numpy_smooth(values.astype(np.float64), valid, window, weighted)
    np.testing.assert_allclose(got, want, rtol=2e-5, atol=2e-5)
    assert (got[~valid] == 0).all()
    if window == 3:
        assert got[0, 0] == 0.0


def test_by_description_and_even_window():
    aoi, values = field_dataset(np.ones((ROWS, COLS), bool))
    even, odd = dataset(aoi), dataset(aoi)
    even.smooth("field [1]", 4)
    odd.smooth("f", 5)
    np.testing.assert_array_equal(columns(even, ["f"])["f"], columns(odd, ["f"])["f"])


def test_window_one_sets_every_value_to_zero():
    aoi, _ = field_dataset(np.ones((ROWS, COLS), bool))
    ds = dataset(aoi)
    ds.smooth("f", 1)
    assert (columns(ds, ["f"])["f"] == 0).all()


def test_non_grid_aois_are_left_alone():
    grid, values = field_dataset(np.ones((ROWS, COLS), bool))
    other, _ = field_dataset(np.ones((ROWS, COLS), bool), data_type=1)
    ds = dataset(other, grid)
    ds.smooth("f", 5, False)
    f = columns(ds, ["f"])["f"]
    np.testing.assert_array_equal(f[:ROWS * COLS], values.ravel())
    np.testing.assert_allclose(f[ROWS * COLS:], numpy_smooth(values.astype(float), np.ones((ROWS, COLS), bool),
                                                             5, False).ravel(), atol=2e-5)
    only_other = dataset(other)
    only_other.smooth("nothing", 5)  # no grid AOI: nothing to do, no error
    dodid.NefDataSet().smooth("f")


@pytest.mark.parametrize("args, error, message", [
    ((None,), AttributeError, "encode"),
    ((b"f",), TypeError, "Argument 'variable' has incorrect type"),
    (("missing",), ValueError, "Error in smooth variable."),
    (("f", 0), ValueError, "Error in smooth variable."),
    (("f", -5), ValueError, "Error in smooth variable."),
    (("f", 2 ** 40), OverflowError, None),
])
def test_argument_errors(args, error, message):
    aoi, values = field_dataset(np.ones((ROWS, COLS), bool))
    ds = dataset(aoi)
    with pytest.raises(error, match=re.escape(message) if message else None):
        ds.smooth(*args)
    np.testing.assert_array_equal(columns(ds, ["f"])["f"], values.ravel())
