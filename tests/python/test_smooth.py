"""NefDataSet.smooth against a numpy implementation of the weighted
least-squares plane filter on the same grid, its treatment of invalid and
singular points (they keep their value), non-grid AOIs and the argument
checks."""
import re

import numpy as np
import pytest

from smoothing_oracle import numpy_smooth
from surface_grids import columns, dataset, grid_xy, surface_aoi

import vudiza.dodid.dodid as dodid

ROWS, COLS = 12, 15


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


# 31 is wider than the grid in both directions.
@pytest.mark.parametrize("window", [3, 5, 7, 15, 31])
@pytest.mark.parametrize("weighted", [True, False])
def test_matches_numpy_filter(window, weighted):
    valid = holes()
    aoi, values = field_dataset(valid)
    ds = dataset(aoi)
    assert ds.smooth("f", window, weighted) is None
    got = columns(ds, ["f"])["f"].reshape(ROWS, COLS)
    want = numpy_smooth(values.astype(np.float64), valid, window, weighted)
    np.testing.assert_allclose(got, want, rtol=2e-5, atol=2e-5)
    # Invalid points, and a singular fit, keep their value.
    np.testing.assert_array_equal(got[~valid], values[~valid])
    if window == 3:
        assert got[0, 0] == values[0, 0]


def test_by_description_and_even_window():
    aoi, values = field_dataset(np.ones((ROWS, COLS), bool))
    even, odd = dataset(aoi), dataset(aoi)
    even.smooth("field [1]", 4)
    odd.smooth("f", 5)
    np.testing.assert_array_equal(columns(even, ["f"])["f"], columns(odd, ["f"])["f"])


def test_window_one_changes_nothing():
    # One point cannot fix a plane: every point keeps its value.
    aoi, values = field_dataset(np.ones((ROWS, COLS), bool))
    ds = dataset(aoi)
    ds.smooth("f", 1)
    np.testing.assert_array_equal(columns(ds, ["f"])["f"], values.ravel())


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
