"""NefDataSet.compute_strain: the six strain measures on uniform deformations
against numpy/scipy evaluations of their definitions, the smoothing of a
noisy field against the numpy filter, principal, Tresca and von Mises
values, rigid motions, invalid points, naming and reuse, and the argument
checks."""
import json
import re

import numpy as np
import pytest
import scipy.linalg

import datafile_format
from smoothing_oracle import numpy_smooth, raw_lagrange_strain
from surface_grids import columns, dataset, grid_xy, surface_aoi

import vudiza.dodid.dodid as dodid

T = dodid.TensorType
ROWS, COLS = 9, 11
# Flat grids have X along the columns and Y along the rows, so the in-plane
# frame of every triangle is (X, -Y): S F S is the gradient in that frame.
S = np.diag([1.0, -1.0])


def affine_dataset(F, valid=None, extra=()):
    x, y = grid_xy(ROWS, COLS)
    ref = np.stack([x, y, np.zeros_like(x)], axis=-1)
    moved = np.einsum("ij,rcj->rci", F, ref[..., :2])
    disp = np.concatenate([moved - ref[..., :2], np.zeros_like(x)[..., None]], axis=-1)
    return dataset(surface_aoi(ref, disp, valid=valid, extra=extra))


def expected(kind, F):
    """(exx, eyy, exy) of the measure from the deformation gradient F."""
    I = np.eye(2)
    C, B = F.T @ F, F @ F.T
    if kind in (T.LagrangeStrainTensor, T.EngineeringStrain):
        E = 0.5 * (C - I)
        if kind == T.EngineeringStrain:
            a, b = 1 + 2 * E[0, 0], 1 + 2 * E[1, 1]
            return np.sqrt(a) - 1, np.sqrt(b) - 1, np.arcsin(2 * E[0, 1] / np.sqrt(a * b))
    elif kind == T.HenckyStrainTensor:
        E = 0.5 * np.real(scipy.linalg.logm(C))
    elif kind == T.EulerStrainTensor:
        E = 0.5 * (I - np.linalg.inv(B))
    elif kind == T.LogarithmicEulerTensor:
        E = 0.5 * np.real(scipy.linalg.logm(B))
    else:
        E = np.real(scipy.linalg.sqrtm(C)) - I
    return E[0, 0], E[1, 1], E[0, 1]


F_GLOBAL = np.array([[1.05, 0.08], [-0.03, 0.97]])


@pytest.mark.parametrize("kind", list(T))
def test_uniform_deformation_matches_definitions(kind):
    ds = affine_dataset(F_GLOBAL)
    names = ds.compute_strain(5, kind, compute_tresca=True, compute_von_mises=True, output_gradient=True)
    assert list(names) == ["exx", "exy", "eyy", "fxx", "fxy", "fyx", "fyy", "e1", "e2", "gamma", "tresca",
                           "vonmises"]
    v = columns(ds, list(names.values()) + ["sigma"])
    assert (v["sigma"] >= 0).all()
    Ff = S @ F_GLOBAL @ S
    exx, eyy, exy = expected(kind, Ff)
    for key, want in (("exx", exx), ("eyy", eyy), ("exy", exy)):
        np.testing.assert_allclose(v[names[key]], want, atol=2e-6, err_msg=key)
    H = Ff - np.eye(2)
    for key, want in (("fxx", H[0, 0]), ("fxy", H[0, 1]), ("fyx", H[1, 0]), ("fyy", H[1, 1])):
        np.testing.assert_allclose(v[names[key]], want, atol=2e-6, err_msg=key)

    if kind == T.EngineeringStrain:
        tensor = np.array([[exx, exy / 2], [exy / 2, eyy]])
    else:
        tensor = np.array([[exx, exy], [exy, eyy]])
    w, vec = np.linalg.eigh(tensor)
    np.testing.assert_allclose(v[names["e1"]], w[1], atol=2e-6)
    np.testing.assert_allclose(v[names["e2"]], w[0], atol=2e-6)
    # gamma: the direction of e1, modulo a half turn.
    angle = np.arctan2(vec[1, 1], vec[0, 1])
    np.testing.assert_allclose(np.sin(2 * (v[names["gamma"]] - angle)), 0, atol=1e-5)
    np.testing.assert_allclose(v[names["vonmises"]], 2 / 3 * np.sqrt(w[1] ** 2 - w[1] * w[0] + w[0] ** 2),
                               atol=2e-6)
    # Tresca always reads exy as a tensor component.
    t = np.linalg.eigvalsh(np.array([[exx, exy], [exy, eyy]]))
    np.testing.assert_allclose(v[names["tresca"]], (max(t[1], 0) - min(t[0], 0)) / 2, atol=2e-6)


@pytest.mark.parametrize("kind", list(T))
def test_rigid_motion_of_a_tilted_surface_gives_zero(kind):
    x, y = grid_xy(ROWS, COLS)
    ref = np.stack([x, y, 0.4 * x - 0.2 * y + 1], axis=-1)
    R = scipy.spatial.transform.Rotation.from_rotvec([0.2, -0.3, 0.5]).as_matrix()
    disp = ref @ R.T + [1.0, -2.0, 0.5] - ref
    ds = dataset(surface_aoi(ref, disp))
    names = ds.compute_strain(5, kind, compute_von_mises=True)
    v = columns(ds, list(names.values()))
    for key, name in names.items():
        if key != "gamma":  # the direction of a zero strain is rounding noise
            np.testing.assert_allclose(v[name], 0, atol=3e-5, err_msg=name)


def test_quadratic_field_is_smoothed_from_raw_values():
    # u = k x^2: raw exx of a centre point is the mean over its triangles;
    # the smoothing of a field linear along x reproduces it.
    k = 0.002
    x, y = grid_xy(ROWS, COLS)
    ref = np.stack([x, y, np.zeros_like(x)], axis=-1)
    disp = np.stack([k * x * x, np.zeros_like(x), np.zeros_like(x)], axis=-1)
    ds = dataset(surface_aoi(ref, disp))
    names = ds.compute_strain(3, output_gradient=True, compute_principal_strain=False)
    v = columns(ds, [names["fxx"]])
    fxx = v[names["fxx"]].reshape(ROWS, COLS)
    # Interior points: the forward and backward differences average to 2 k x.
    np.testing.assert_allclose(fxx[2:-2, 2:-2], (2 * k * x)[2:-2, 2:-2], atol=1e-6)


ORACLE_ROWS = {"exx": (0, 0), "eyy": (0, 1), "exy": (0, 2),
               "fxx": (1, 0), "fxy": (1, 1), "fyx": (1, 2), "fyy": (1, 3)}


def strain_vs_oracle(disp, valid, window, keys):
    """Lagrange strain with the gradient, no principal values, of the flat
    grid moved by disp, checked for each of keys against the numpy oracle:
    the raw values smoothed with Gaussian weights over the odd window.
    Returns the points the oracle kept and the module's values by key (and
    "sigma"), ROWS x COLS."""
    x, y = grid_xy(ROWS, COLS)
    ref = np.stack([x, y, np.zeros_like(x)], axis=-1)
    ds = dataset(surface_aoi(ref, disp, valid=valid))
    names = ds.compute_strain(window, output_gradient=True, compute_principal_strain=False)
    v = columns(ds, list(names.values()) + ["sigma"])
    got = {key: v[names[key]].reshape(ROWS, COLS) for key in keys}
    got["sigma"] = v["sigma"].reshape(ROWS, COLS)

    raw = raw_lagrange_strain(x, y, disp[..., 0], disp[..., 1], valid)
    kept = raw[2]
    np.testing.assert_array_equal(got["sigma"] >= 0, kept)
    for key in keys:
        which, row = ORACLE_ROWS[key]
        want = numpy_smooth(raw[which][row], kept, window | 1, True)
        np.testing.assert_allclose(got[key], want, atol=2e-7, err_msg=key)
    return kept, got


# 31 is wider than the 9 x 11 grid: the window reaches no further, with the
# weights of 31.
@pytest.mark.parametrize("window", [3, 7, 31])
def test_noisy_field_is_smoothed_like_the_numpy_filter(window):
    # Noise makes the raw values differ from point to point, so the window's
    # weights show in every output.
    rng = np.random.default_rng(11)
    x, y = grid_xy(ROWS, COLS)
    disp = np.stack([0.01 * x + 0.004 * x * y + rng.normal(0, 0.004, x.shape),
                     -0.02 * y + rng.normal(0, 0.004, x.shape), np.zeros_like(x)], axis=-1)
    valid = np.ones((ROWS, COLS), bool)
    valid[2, 3] = valid[6, 7] = valid[0, 10] = False
    valid[4, 0] = valid[3, 1] = valid[5, 1] = False  # (4, 1) keeps no triangle
    kept, got = strain_vs_oracle(disp, valid, window, ["exx", "eyy", "exy", "fxx", "fxy", "fyx", "fyy"])
    assert not kept[4, 1]
    assert np.ptp(got["exx"][got["sigma"] >= 0]) > 1e-3  # the field is not uniform


def test_points_drop_out_as_in_a_row_major_visit():
    # (2, 3) keeps only its right neighbour: no triangle. (2, 4) then loses
    # its only triangle (bottom, left), (3, 4) its only one (top, right), and
    # (3, 5) one of two. The points are evaluated on several workers, with
    # the results of one visit in row-major order that drops points at once.
    rng = np.random.default_rng(5)
    x, y = grid_xy(ROWS, COLS)
    disp = np.stack([0.01 * x + rng.normal(0, 0.004, x.shape), -0.02 * y + rng.normal(0, 0.004, x.shape),
                     np.zeros_like(x)], axis=-1)
    valid = np.ones((ROWS, COLS), bool)
    for spot in [(1, 3), (3, 3), (2, 2), (1, 4), (2, 5), (4, 4)]:
        valid[spot] = False
    kept, _ = strain_vs_oracle(disp, valid, 3, ["exx", "exy", "fxx", "fyy"])
    assert not kept[2, 3] and not kept[2, 4] and not kept[3, 4] and kept[3, 5]


@pytest.mark.parametrize("y_down, sign", [(True, -1), (False, 1)])
def test_shear_of_pixel_data_has_the_sign_of_a_y_up_frame(y_down, sign):
    # As the README states: each triangle is measured in the frame of its
    # own normal, (x, -y) when y grows down the rows, (-x, -y) otherwise.
    k = 0.05
    r, c = np.mgrid[0:ROWS, 0:COLS].astype(np.float64)
    x, y = 10 * c, (10 * r if y_down else -10 * r)
    f32 = lambda z: z.astype(np.float32).ravel()
    aoi = {"rows": ROWS, "cols": COLS, "vars": [
        (0, "x", "x", f32(x)), (0, "y", "y", f32(y)), (2, "u", "u", f32(k * y)), (2, "v", "v", f32(0 * y)),
        (5, "sigma", "sigma", np.zeros(ROWS * COLS, np.float32))]}
    ds = dataset(aoi)
    names = ds.compute_strain(3, output_gradient=True)
    v = columns(ds, [names["fxy"], names["exy"], names["eyy"]])
    np.testing.assert_allclose(v[names["fxy"]], sign * k, atol=1e-6)
    np.testing.assert_allclose(v[names["exy"]], sign * k / 2, atol=1e-6)
    np.testing.assert_allclose(v[names["eyy"]], k * k / 2, atol=1e-6)


def test_isolated_point_becomes_invalid():
    valid = np.ones((ROWS, COLS), bool)
    valid[3, 5] = valid[5, 5] = valid[4, 4] = valid[4, 6] = False
    ds = affine_dataset(F_GLOBAL, valid=valid)
    names = ds.compute_strain(5, compute_tresca=True)
    v = columns(ds, ["sigma", names["e1"], names["tresca"]])
    k = 4 * COLS + 5
    assert v["sigma"][k] == -1.0
    assert v[names["e1"]][k] == 0.0 and v[names["tresca"]][k] == 0.0
    assert (v["sigma"] >= 0).sum() == ROWS * COLS - 5


def test_names_and_reuse():
    ds = affine_dataset(F_GLOBAL)
    first = ds.compute_strain(7, suffix="_b")
    assert first == {"exx": "exx_b", "exy": "exy_b", "eyy": "eyy_b", "e1": "e1_b", "e2": "e2_b",
                     "gamma": "gamma_b"}
    assert set(first.values()) <= set(ds.variables())
    assert ds.variable_descriptions()[ds.variables().index("exx_b")] == "exx (b) [1] - Lagrange (7 filter)"
    count = len(ds.variables())
    assert ds.compute_strain(7, suffix="b") == first
    assert len(ds.variables()) == count
    again = ds.compute_strain(7, suffix="b", reuse_variables=False)
    assert again["exx"] == "exx_b_1"
    assert not set(again.values()) & set(first.values())
    plain = ds.compute_strain(7, compute_principal_strain=False, add_size_to_decription=False)
    assert plain == {"exx": "exx", "exy": "exy", "eyy": "eyy"}
    assert ds.variable_descriptions()[ds.variables().index("exx")] == "exx [1] - Lagrange"


def test_accented_suffix_passes_python_and_is_ignored_by_the_core(capfd):
    ds = affine_dataset(F_GLOBAL)
    assert ds.compute_strain(5, suffix="\u00e9t\u00e9")["exx"] == "exx"


def test_named_displacements_and_metadata():
    ds = affine_dataset(F_GLOBAL, extra=[(3, "dx", "dx", np.zeros(ROWS * COLS, np.float32))])
    names = ds.compute_strain(6, T.HenckyStrainTensor, displacement_variables=["U", "V", "W"],
                              compute_principal_strain=False)
    assert names["exx"] == "exx"
    meta = json.loads(datafile_format.read(ds.export_raw())["metadata"])
    variables = meta["aois"][0]["vars"] if isinstance(meta["aois"], list) else meta["aois"]["0"]["vars"]
    assert variables["exx"] == {"strain_tensor_type": "hencky", "strain_filter_size": 6}
    # Three names of which none exists fall back to the default variables.
    assert ds.compute_strain(5, displacement_variables=["a", "b", "c"])["exx"] == "exx"


def test_first_aoi_not_a_grid_and_empty_data_set():
    x, y = grid_xy(ROWS, COLS)
    ref = np.stack([x, y, np.zeros_like(x)], axis=-1)
    ds = dataset(surface_aoi(ref, data_type=1), surface_aoi(ref))
    assert ds.compute_strain() == {}
    assert "exx" in ds.variables()
    assert dodid.NefDataSet().compute_strain() == {}


class Value:
    def __init__(self, value):
        self.value = value


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(displacement_variables=None), TypeError, "object of type 'NoneType' has no len()"),
    (dict(displacement_variables=["u"]), ValueError, "The size of the displacement variables must be three "
     "for 3D data, 2 for 2D data or zero to use the default ones"),
    (dict(displacement_variables=["a", "b", "c", "d"], suffix="a-b"), ValueError, "The size of the displacement"),
    (dict(suffix="a-b"), ValueError, "The suffix can only contain alphanumeric characters and underscore"),
    (dict(suffix=b"ab"), TypeError, "Argument 'suffix' has incorrect type"),
    (dict(displacement_variables=("a", "b")), TypeError, "Argument 'displacement_variables' has incorrect type"),
    (dict(displacement_variables=[b"U", b"V"]), AttributeError, "encode"),
    (dict(tensor_type=1), AttributeError, "value"),
    (dict(tensor_type=Value(2 ** 40)), OverflowError, ""),
    (dict(tensor_type=Value("1")), TypeError, ""),
    (dict(window_size=2), ValueError, "Error in calculating strain."),
    (dict(window_size=2 ** 40), OverflowError, ""),
])
def test_argument_errors(kwargs, error, message):
    ds = affine_dataset(F_GLOBAL)
    count = len(ds.variables())
    with pytest.raises(error, match=re.escape(message) if message else None):
        ds.compute_strain(**kwargs)
    assert len(ds.variables()) == count


def test_tensor_type_value_conversion():
    ds = affine_dataset(F_GLOBAL)
    # Any object with a value works; a float value is truncated (1.7 -> Hencky).
    ds.compute_strain(5, Value(1.7), compute_principal_strain=False)
    assert ds.variable_descriptions()[ds.variables().index("exx")] == "exx [1] - Hencky (5 filter)"
    ds.compute_strain(5, dodid.KyDataSystemType.Type3d, compute_principal_strain=False)
    assert ds.variable_descriptions()[ds.variables().index("exx")] == "exx [1] - Hencky (5 filter)"


def test_start_up_defaults():
    defaults = dodid.NefDataSet.compute_strain.__defaults__
    assert defaults[:8] == (15, T.LagrangeStrainTensor, True, True, False, False, False, True)
    assert defaults[8] == [] and defaults[9] is None
    ds = affine_dataset(F_GLOBAL)
    ds.compute_strain()
    assert dodid.NefDataSet.compute_strain.__defaults__[8] is defaults[8] == []
    assert dodid.NefDataSet.compute_strain.__doc__.startswith(
        "NefDataSet.compute_strain(self, int window_size=15, tensor_type=TensorType.LagrangeStrainTensor, ")
    assert "[exx, exy, eyy, fxx, fxy, fyx, fyy, e1, e2, gamma, tresca, vonmises]" in \
        dodid.NefDataSet.compute_strain.__doc__


def test_uninitialised_object():
    class Broken(dodid.NefDataSet):
        def _NefDataSet__check_thisptr(self):
            raise ValueError("C++ object pointer for Broken has not been initialized properly.")

    with pytest.raises(ValueError, match="Broken has not been initialized"):
        Broken().compute_strain(displacement_variables=None)


def test_names_come_from_the_first_aoi_even_with_repeated_names():
    # A file may hold two variables of the same name in one AOI; variables()
    # lists the name once, so its positions no longer match the AOI's indexes.
    dup = [(6, "d", "first d", np.zeros(ROWS * COLS, np.float32)),
           (6, "d", "second d", np.zeros(ROWS * COLS, np.float32))]
    ds = affine_dataset(F_GLOBAL, extra=dup)
    assert ds.variables().count("d") == 1
    names = ds.compute_strain(5, compute_tresca=True)
    assert names == {"exx": "exx", "exy": "exy", "eyy": "eyy", "e1": "e1", "e2": "e2", "gamma": "gamma",
                     "tresca": "e_tresca"}
