"""NefDataSet.compute_curvature on analytic surfaces (plane, sphere,
cylinders, saddle) against their closed forms; variables, validity and
argument errors."""
import numpy as np
import pytest

import surface_grids as sg

from vudiza.dodid.dodid import NefDataSet, NefDataVariableType


def surface(rows, cols, height, step=0.5, disp=None, valid=None):
    x, y = sg.grid_xy(rows, cols, step)
    ref = np.stack([x, y, height(x, y)], axis=-1)
    return sg.dataset(sg.surface_aoi(ref, disp, valid))


def interior(a, rows, cols, margin):
    return a.reshape(rows, cols)[margin:rows - margin, margin:cols - margin]


def test_tilted_plane_is_flat():
    n = 17
    x, y = sg.grid_xy(n, n)
    ref = np.stack([x, y, 0.4 * x - 0.2 * y], axis=-1)
    disp = np.stack([0.1 + 0 * x, 0 * x, 0.3 * y], axis=-1)  # still a plane after deformation
    ds = sg.dataset(sg.surface_aoi(ref, disp))
    ds.compute_curvature(window_size=7)
    v = sg.columns(ds, ["cxx", "cyy", "cxy", "c1", "c2", "sigma"])
    assert np.all(v["sigma"] >= 0)
    for name in ("cxx", "cyy", "cxy", "c1", "c2"):
        np.testing.assert_allclose(v[name], 0.0, atol=1e-5)


@pytest.mark.parametrize("weighted", [True, False])
def test_sphere_cap_principal_values(weighted):
    R, n = 40.0, 31
    ds = surface(n, n, lambda x, y: np.sqrt(R * R - x * x - y * y))
    ds.compute_curvature(15, weighted_filter=weighted)
    v = sg.columns(ds, ["cxx", "cyy", "cxy", "c1", "c2"])
    top = (n // 2) * n + n // 2
    # Bulging towards +z: -1/(2R) (the quartic term of the sphere biases the
    # quadratic fit by about 0.3 %).
    assert v["cxx"][top] == pytest.approx(-0.5 / R, rel=5e-3)
    assert v["cyy"][top] == pytest.approx(-0.5 / R, rel=5e-3)
    assert abs(v["cxy"][top]) < 1e-6
    np.testing.assert_allclose(interior(v["c1"], n, n, 7), -0.5 / R, rtol=5e-3)
    np.testing.assert_allclose(interior(v["c2"], n, n, 7), -0.5 / R, rtol=5e-3)


@pytest.mark.parametrize("phi", [0.0, 0.4, np.pi / 4, 1.1])
def test_cylinder_principal_values_do_not_depend_on_its_direction(phi):
    R, n = 25.0, 25
    across = np.array([np.cos(phi), -np.sin(phi)])
    ds = surface(n, n, lambda x, y: np.sqrt(R * R - (x * across[0] + y * across[1]) ** 2))
    ds.compute_curvature(9)
    v = sg.columns(ds, ["cxx", "cyy", "cxy", "c1", "c2", "gamma_c"])
    np.testing.assert_allclose(interior(v["c1"], n, n, 4), 0.0, atol=3e-3 / R)
    np.testing.assert_allclose(interior(v["c2"], n, n, 4), -0.5 / R, atol=3e-3 / R)
    # c1, c2 are the eigenvalues of the quadratic form [[cxx, cxy/2], [cxy/2, cyy]].
    forms = np.stack([np.stack([v["cxx"], v["cxy"] / 2], -1), np.stack([v["cxy"] / 2, v["cyy"]], -1)], -2)
    eig = np.linalg.eigvalsh(forms)
    np.testing.assert_allclose(v["c1"], eig[:, 1], atol=1e-7)
    np.testing.assert_allclose(v["c2"], eig[:, 0], atol=1e-7)


def test_saddle_at_the_origin():
    # z = k x y: in the fit's frame (v along x, u along -y) h = -k v u, so
    # cxy = -k and the principal values are +-k/2 with the first axis at
    # -45 degrees.
    k, n = 0.01, 21
    ds = surface(n, n, lambda x, y: k * x * y)
    ds.compute_curvature(7)
    v = sg.columns(ds, ["cxx", "cyy", "cxy", "c1", "c2", "gamma_c"])
    o = (n // 2) * n + n // 2
    assert v["cxx"][o] == pytest.approx(0, abs=1e-7)
    assert v["cxy"][o] == pytest.approx(-k, rel=1e-3)
    assert v["c1"][o] == pytest.approx(k / 2, rel=1e-3)
    assert v["c2"][o] == pytest.approx(-k / 2, rel=1e-3)
    assert v["gamma_c"][o] == pytest.approx(-np.pi / 4, abs=1e-3)


def test_parabola_gives_the_coefficient_not_the_second_derivative():
    k, n = 0.02, 21
    ds = surface(n, n, lambda x, y: k * x * x)
    ds.compute_curvature(15, compute_principal_curvature=False)
    v = sg.columns(ds, ["cxx", "cyy"])
    o = (n // 2) * n + n // 2
    assert v["cxx"][o] == pytest.approx(k, rel=1e-3)
    assert v["cyy"][o] == pytest.approx(0, abs=1e-7)
    assert "c1" not in ds.variables()


def test_variables_descriptions_and_reuse():
    ds = surface(8, 8, lambda x, y: 0 * x)
    ds.compute_curvature()
    names = ["cxx", "cyy", "cxy", "c1", "c2", "gamma_c"]
    assert ds.variables()[-6:] == names
    descriptions = ["cxx [1/mm]", "cyy [1/mm]", "cxy [1/mm]", "c1 [1/mm]", "c2 [1/mm]", "gamma_c [1]"]
    assert ds.variable_descriptions()[-6:] == [d + " - 15 filter" for d in descriptions]
    assert set(ds.variable_types()[-6:]) == {NefDataVariableType.Curvature}
    count = len(ds.variables())
    ds.compute_curvature(5, reuse_vars=True)
    assert len(ds.variables()) == count
    assert ds.variable_descriptions()[-6] == "cxx [1/mm] - 5 filter"
    ds.compute_curvature(5, False, False)
    assert ds.variables()[-3:] == ["cxx_1", "cyy_1", "cxy_1"]
    assert ds.variable_descriptions()[-1] == "cxy [1/mm] - 5 filter (1)"


def test_isolated_point_becomes_invalid_with_zeros():
    n = 9
    valid = np.ones((n, n), bool)
    valid[3, 4] = valid[5, 4] = valid[4, 3] = False  # (4, 4) keeps only its right neighbour
    ds = surface(n, n, lambda x, y: 0.01 * x * y, valid=valid)
    ds.compute_curvature(5)
    v = sg.columns(ds, ["sigma", "cxx", "c1", "gamma_c"])
    k = 4 * n + 4
    assert v["sigma"][k] == -1.0
    assert v["cxx"][k] == v["c1"][k] == v["gamma_c"][k] == 0.0
    assert v["sigma"][4 * n + 5] >= 0


def test_data_sets_without_grids_or_aois_succeed_unchanged():
    NefDataSet().compute_curvature()
    x, y = sg.grid_xy(4, 4)
    ds = sg.dataset(sg.surface_aoi(np.stack([x, y, x], -1), data_type=1))
    before = ds.variables()
    ds.compute_curvature()
    assert ds.variables() == before


@pytest.mark.parametrize("make, kwargs", [
    (lambda: sg.dataset(sg.surface_aoi(np.zeros((4, 4, 3)), with_w=False)), {}),
    (lambda: sg.dataset(sg.surface_aoi(np.zeros((4, 4, 3)))), {"window_size": 0}),
    (lambda: sg.dataset(sg.surface_aoi(np.zeros((4, 4, 3)))), {"window_size": -5}),
])
def test_core_failures_raise_value_error(make, kwargs):
    ds = make()
    with pytest.raises(ValueError) as info:
        ds.compute_curvature(**kwargs)
    assert str(info.value) == "Error in calculating curvature."


@pytest.mark.parametrize("kwargs, exc", [
    ({"window_size": "15"}, TypeError),
    ({"window_size": 2 ** 40}, OverflowError),
    ({"window_size": None}, TypeError),
    ({"bogus": 1}, TypeError),
])
def test_argument_errors(kwargs, exc):
    with pytest.raises(exc):
        NefDataSet().compute_curvature(**kwargs)


def test_flags_take_any_truth_value():
    ds = surface(6, 6, lambda x, y: 0 * x)
    ds.compute_curvature(5, compute_principal_curvature=[], reuse_vars="yes", weighted_filter=0)
    assert "c1" not in ds.variables()
