"""NefDataSet.compute_local_rotation: the rotation factor of uniform
deformations against scipy's polar decomposition, rigid motions, naming,
reuse and suffix rules, invalid points and argument checks."""
import re

import numpy as np
import pytest
import scipy.linalg

from surface_grids import columns, dataset, grid_xy, surface_aoi

import vudiza.dodid.dodid as dodid

ROWS, COLS = 8, 9
S = np.diag([1.0, -1.0])  # flat grids: the triangles' plane coordinates are (X, -Y)


def affine_dataset(F, valid=None, data_type=2):
    x, y = grid_xy(ROWS, COLS)
    ref = np.stack([x, y, np.zeros_like(x)], axis=-1)
    moved = np.einsum("ij,rcj->rci", F, ref[..., :2])
    disp = np.concatenate([moved - ref[..., :2], np.zeros_like(x)[..., None]], axis=-1)
    return surface_aoi(ref, disp, valid=valid, data_type=data_type)


@pytest.mark.parametrize("F", [
    np.array([[np.cos(0.3), -np.sin(0.3)], [np.sin(0.3), np.cos(0.3)]]),
    np.array([[1.1, 0.2], [-0.15, 0.9]]),
    np.array([[0.95, -0.4], [0.3, 1.05]]),
])
@pytest.mark.parametrize("weighted", [True, False])
def test_rotation_factor_of_uniform_deformation(F, weighted):
    ds = dataset(affine_dataset(F))
    name = ds.compute_local_rotation(5, weighted_filter=weighted)
    assert name == "phi"
    R, _ = scipy.linalg.polar(S @ F @ S)
    want = np.arctan2(R[1, 0], R[0, 0])
    np.testing.assert_allclose(columns(ds, ["phi"])["phi"], want, atol=2e-6)


def test_translated_tilted_surface_has_no_rotation():
    x, y = grid_xy(ROWS, COLS)
    ref = np.stack([x, y, 0.3 * x + 0.2 * y], axis=-1)
    ds = dataset(surface_aoi(ref, np.broadcast_to([0.5, -1.0, 2.0], ref.shape)))
    ds.compute_local_rotation()
    np.testing.assert_allclose(columns(ds, ["phi"])["phi"], 0, atol=1e-6)


def test_pixel_coordinates_tier():
    a = 0.25
    r, c = np.mgrid[0:ROWS, 0:COLS].astype(np.float64)
    x, y = 10 * c, 10 * r
    F = S @ np.array([[np.cos(a), -np.sin(a)], [np.sin(a), np.cos(a)]]) @ S
    u = F[0, 0] * x + F[0, 1] * y - x
    v = F[1, 0] * x + F[1, 1] * y - y
    f32 = lambda z: z.astype(np.float32).ravel()
    aoi = {"rows": ROWS, "cols": COLS, "vars": [
        (0, "x", "x", f32(x)), (0, "y", "y", f32(y)), (2, "u", "u", f32(u)), (2, "v", "v", f32(v)),
        (5, "sigma", "sigma", np.zeros(ROWS * COLS, np.float32))]}
    ds = dataset(aoi)
    assert ds.compute_local_rotation(3) == "phi"
    np.testing.assert_allclose(columns(ds, ["phi"])["phi"], a, atol=2e-6)


def test_names_reuse_and_suffix():
    ds = dataset(affine_dataset(np.eye(2)))
    assert ds.compute_local_rotation() == "phi"
    assert ds.variable_descriptions()[ds.variables().index("phi")] == "phi [rad] - 15 filter"
    assert ds.variable_types()[ds.variables().index("phi")] == dodid.NefDataVariableType.Angle
    count = len(ds.variables())
    assert ds.compute_local_rotation() == "phi"
    assert len(ds.variables()) == count
    assert ds.compute_local_rotation(reuse_variables=False) == "phi_1"
    assert ds.variable_descriptions()[ds.variables().index("phi_1")] == "phi [rad] - 15 filter (1)"
    assert ds.compute_local_rotation(suffix="__a") == "phi_a"
    assert ds.variable_descriptions()[ds.variables().index("phi_a")] == "phi (a) [rad] - 15 filter"
    assert ds.compute_local_rotation(7, suffix="") == "phi"
    # Accented letters pass the Python check; the core ignores such a suffix.
    assert ds.compute_local_rotation(suffix="\u00e9") == "phi"


def test_isolated_point_becomes_invalid_and_keeps_phi():
    valid = np.ones((ROWS, COLS), bool)
    valid[2, 4] = valid[4, 4] = valid[3, 3] = valid[3, 5] = False
    ds = dataset(affine_dataset(np.eye(2), valid=valid))
    ds.add_variable("phi", "old", dodid.NefDataVariableType.Angle, [5.0] * (ROWS * COLS))
    ds.compute_local_rotation()
    v = columns(ds, ["sigma", "phi"])
    k = 3 * COLS + 4
    assert v["sigma"][k] == -1.0
    assert v["phi"][k] == 5.0


def test_non_grid_aois():
    first = affine_dataset(np.eye(2), data_type=1)
    ds = dataset(first, affine_dataset(np.eye(2)))
    assert ds.compute_local_rotation(suffix="b") == "phi_b"
    assert "phi_b" in ds.variables()
    assert dataset(first).compute_local_rotation() is None
    assert dodid.NefDataSet().compute_local_rotation() is None


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(suffix="a b"), ValueError, "The suffix can only contain alphanumeric characters and underscore"),
    (dict(suffix=3), TypeError, "Argument 'suffix' has incorrect type"),
    (dict(filter_size=0), ValueError, "Error in calculating local rotation."),
    (dict(filter_size="5"), TypeError, None),
])
def test_argument_errors(kwargs, error, message):
    ds = dataset(affine_dataset(np.eye(2)))
    count = len(ds.variables())
    with pytest.raises(error, match=re.escape(message) if message else None):
        ds.compute_local_rotation(**kwargs)
    assert len(ds.variables()) == count


def test_missing_coordinates():
    x, y = grid_xy(ROWS, COLS)
    ref = np.stack([x, y, np.zeros_like(x)], axis=-1)
    # No W, and pixel x, y without u, v: no coordinate tier fits.
    ds = dataset(surface_aoi(ref, with_w=False))
    with pytest.raises(ValueError, match=re.escape("Error in calculating local rotation.")):
        ds.compute_local_rotation()
