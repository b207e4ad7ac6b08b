"""The analysis methods at the edges of their input, one table per edge:
invalid and singular points in smoothing, windows that can never give a
value, windows far wider than the grid, a point moved onto its neighbour or
marked failed with NaN, and a NaN correlation value at a window centre."""
import json
import re

import numpy as np
import pytest

import datafile_format
from child import run_child
from smoothing_oracle import numpy_smooth, raw_lagrange_strain
from surface_grids import columns, dataset, grid_xy, surface_aoi

import vudiza.dodid.dodid as dodid

T = dodid.TensorType
ROWS, COLS = 15, 17
SPOT = (7, 8)


def surface(rows=ROWS, cols=COLS, dyadic=True, curved=False):
    """Reference positions and displacements (rows, cols, 3) of a grid with a
    smooth deformation. With dyadic steps and displacements every sum is exact
    in single precision, so that a point can be put exactly onto its
    neighbour's deformed position."""
    x, y = grid_xy(rows, cols)
    z = 0.0625 * x * x + 0.03125 * x * y * y if curved else np.zeros_like(x)
    ref = np.stack([x, y, z], axis=-1)
    if dyadic:
        disp = np.stack([0.0625 * x + 0.03125 * y, 0.0625 * x - 0.125 * y, 0.03125 * x], axis=-1)
    else:
        disp = np.stack([0.011 * x + 0.0037 * y + 0.004 * x * x, 0.0093 * x - 0.013 * y + 0.003 * x * y,
                         0.0021 * x], axis=-1)
    return ref, disp


def aoi(ref, disp, valid=None, sigma=None):
    a = surface_aoi(ref, disp, valid=valid)
    if sigma is not None:
        a["vars"][6] = (5, "sigma", "Sigma [pixel]", np.ascontiguousarray(sigma, dtype=np.float32).ravel())
    return a


# ---- 1. smoothing keeps what it cannot fit -------------------------------------

@pytest.mark.parametrize("variable", ["sigma", "X"])
def test_smoothing_keeps_invalid_and_singular_points(variable):
    ref, disp = surface()
    valid = np.ones((ROWS, COLS), bool)
    valid[2::4, 3::5] = False
    valid[10:13, 0:3] = False
    valid[11, 1] = True  # alone in its 3 x 3 window: a singular fit
    ds = dataset(aoi(ref, disp, valid))
    names = list(dict.fromkeys([variable, "sigma"]))
    before = columns(ds, names)
    ds.smooth(variable, 3)
    after = columns(ds, names)
    kept = ~valid.ravel()
    kept[11 * COLS + 1] = True
    np.testing.assert_array_equal(after[variable][kept], before[variable][kept])
    # The correlation variable never turns an invalid point valid.
    assert (after["sigma"][~valid.ravel()] == -1).all()


# ---- 2. windows that can never give a value ------------------------------------

def run_method(ds, method, window):
    if method == "smooth":
        ds.smooth("Z", window)
    elif method == "strain":
        ds.compute_strain(window)
    elif method == "rotation":
        ds.compute_local_rotation(window)
    else:
        ds.compute_curvature(window)


ERRORS = {"strain": "Error in calculating strain.", "rotation": "Error in calculating local rotation.",
          "curvature": "Error in calculating curvature."}


@pytest.mark.parametrize("method, window, refused", [
    ("smooth", 1, False),  # no plane anywhere: every value stays
    ("strain", 1, True),
    ("rotation", 1, True),
    ("curvature", 1, True),
    ("smooth", 2, False),
    ("strain", 2, True),
    ("rotation", 2, False),
    ("curvature", 2, False),
])
def test_window_that_can_never_give_a_value(method, window, refused):
    ref, disp = surface(curved=True)
    ds = dataset(aoi(ref, disp))
    # Results of an earlier call, which a refused call must neither change
    # nor relabel.
    for m in ("strain", "rotation", "curvature"):
        run_method(ds, m, 5)
    before = ds.export_raw()
    if refused:
        with pytest.raises(ValueError, match=re.escape(ERRORS[method])):
            run_method(ds, method, window)
        assert ds.export_raw() == before
    else:
        run_method(ds, method, window)
        assert (ds.export_raw() == before) == (window == 1)


# ---- 3. a window far wider than the grid ---------------------------------------

HUGE = 46341  # its square overflows 32 bits; a table of its side is gigabytes


def test_huge_window_on_a_small_grid_is_bounded_by_the_grid(tmp_path):
    """In a child limited to 1.5 GiB of address space every method works,
    and gives what the full window gives: with flat weights the largest
    window that fits the 5 x 5 grid (9), with Gaussian ones the numpy filter
    of 46341."""
    ref, disp = surface(5, 5, dyadic=False)
    planar = disp.copy()
    planar[..., 2] = 0  # in-plane only, for the flat-grid strain oracle
    sources = {"spatial": aoi(ref, disp), "planar": aoi(ref, planar),
               "curved": aoi(*surface(5, 5, dyadic=False, curved=True))}
    for name, a in sources.items():
        (tmp_path / (name + ".out")).write_bytes(datafile_format.write(aois=[a]))
    code = f"""
        import json
        import vudiza.dodid.dodid as dodid
        out = {{}}
        for name, source, call in [
                ("smooth", "curved", lambda ds: ds.smooth("Z", {HUGE})),
                ("smooth_flat", "curved", lambda ds: ds.smooth("Z", {HUGE}, False)),
                ("strain", "planar", lambda ds: ds.compute_strain({HUGE}, output_gradient=True)),
                ("rotation", "spatial", lambda ds: ds.compute_local_rotation({HUGE}, weighted_filter=False)),
                ("curvature", "curved", lambda ds: ds.compute_curvature({HUGE}, weighted_filter=False))]:
            ds = dodid.NefDataSet()
            ds.load_from_data(open(source + ".out", "rb").read(), None)
            call(ds)
            values = ds.get_values(ds.variables())
            out[name] = {{n: values[n].astype(float).tolist() for n in ds.variables()}}
        print(json.dumps(out))
    """
    child = run_child(code, cwd=tmp_path, address_space=3 << 29)
    assert child.returncode == 0, child.stderr
    got = json.loads(child.stdout)

    everywhere = np.ones((5, 5), bool)
    z = surface(5, 5, curved=True)[0][..., 2].astype(np.float32).astype(np.float64)
    np.testing.assert_allclose(got["smooth"]["Z"], numpy_smooth(z, everywhere, HUGE, True).ravel(), atol=1e-7)
    np.testing.assert_allclose(got["smooth_flat"]["Z"], numpy_smooth(z, everywhere, 9, False).ravel(), atol=1e-7)

    strain, gradient, kept = raw_lagrange_strain(ref[..., 0], ref[..., 1], disp[..., 0], disp[..., 1], everywhere)
    for key, raw in [("exx", strain[0]), ("exy", strain[2]), ("fyx", gradient[2])]:
        np.testing.assert_allclose(got["strain"][key], numpy_smooth(raw, kept, HUGE, True).ravel(), atol=1e-7)

    for name, source, call, variable in [
            ("rotation", "spatial", lambda ds: ds.compute_local_rotation(9, weighted_filter=False), "phi"),
            ("curvature", "curved", lambda ds: ds.compute_curvature(9, weighted_filter=False), "cxx")]:
        ds = dataset(sources[source])
        call(ds)
        np.testing.assert_array_equal(got[name][variable], columns(ds, [variable])[variable])
        assert np.ptp(got[name][variable]) > 1e-6  # the raw values differ from point to point


# ---- 4. a point moved onto its neighbour, or marked failed with NaN -----------

METHODS = {
    "lagrange": lambda ds: ds.compute_strain(5, T.LagrangeStrainTensor, compute_tresca=True,
                                             compute_von_mises=True, output_gradient=True),
    "engineering": lambda ds: ds.compute_strain(5, T.EngineeringStrain, compute_tresca=True,
                                                compute_von_mises=True, output_gradient=True),
    "rotation": lambda ds: {"phi": ds.compute_local_rotation(5)},
}


def spoil(ref, disp, how):
    r, c = SPOT
    disp = disp.copy()
    if how in ("onto neighbour", "nearly onto neighbour"):
        disp[r, c] = ref[r, c + 1] + disp[r, c + 1] - ref[r, c]
        a = ref[r, c].astype(np.float32).astype(float) + disp[r, c].astype(np.float32)
        b = ref[r, c + 1].astype(np.float32).astype(float) + disp[r, c + 1].astype(np.float32)
        # Exactly on it, or off by single-precision rounding only.
        assert (a == b).all() == (how == "onto neighbour") and np.abs(a - b).max() < 1e-6
    elif how == "NaN displacement":
        disp[r, c, 0] = np.nan
    else:
        ref = ref.copy()
        ref[r, c, 2] = np.nan
    return ref, disp


@pytest.mark.parametrize("method", list(METHODS))
@pytest.mark.parametrize("how", ["onto neighbour", "nearly onto neighbour", "NaN displacement", "NaN coordinate"])
def test_spoiled_point_spreads_nothing(method, how):
    ref, disp = surface(dyadic=how != "nearly onto neighbour")
    intact = dataset(aoi(ref, disp))
    names = list(METHODS[method](intact).values())
    spoiled = dataset(aoi(*spoil(ref, disp, how)))
    assert list(METHODS[method](spoiled).values()) == names
    want, got = columns(intact, names), columns(spoiled, names)
    r, c = np.mgrid[0:ROWS, 0:COLS]
    # Window 5: the spot's triangles reach one point, the filter two more.
    away = (np.maximum(abs(r - SPOT[0]), abs(c - SPOT[1])) > 3).ravel()
    for name in names:
        assert np.isfinite(got[name]).all(), name
        np.testing.assert_array_equal(got[name][away], want[name][away], err_msg=name)


# ---- 5. a NaN correlation value at a window centre -----------------------------

@pytest.mark.parametrize("method", ["smooth", "strain", "rotation", "curvature"])
def test_nan_correlation_counts_as_invalid(method):
    ref, disp = surface(curved=True)
    results = []
    for mark in (np.nan, -1.0):
        sigma = np.full((ROWS, COLS), 0.01)
        sigma[SPOT] = mark
        ds = dataset(aoi(ref, disp, sigma=sigma))
        run_method(ds, method, 5)
        names = [n for n in ds.variables() if n != "sigma"]
        results.append(columns(ds, names + ["sigma"]))
    with_nan, with_invalid = results
    k = SPOT[0] * COLS + SPOT[1]
    assert not with_nan["sigma"][k] >= 0
    with_nan["sigma"][k] = with_invalid["sigma"][k]
    for name in with_nan:
        np.testing.assert_array_equal(with_nan[name], with_invalid[name], err_msg=name)
    if method == "smooth":
        assert with_nan["Z"][k] == np.float32(ref[SPOT][2])
