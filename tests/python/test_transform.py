"""NefDataSet.transform against numpy R @ p + t (rotation from scipy), the
metadata record, and RigidTransformation.plane_fit / from_displacement
against numpy SVD (plane normal, Kabsch)."""
import json

import numpy as np
import pytest
from scipy.spatial.transform import Rotation as SciRotation

import datafile_format
import surface_grids as sg

from vudiza.dodid.dodid import NefDataSet, RigidTransformation

ANGLES = (12.0, -30.0, 75.0)
SHIFT = (1.5, -2.0, 0.25)


def reference_rotation(angles):
    # R = Rz(a2) Ry(a1) Rx(a0): extrinsic x, y, z rotations.
    return SciRotation.from_euler("xyz", angles, degrees=True).as_matrix()


def random_aoi(rows, cols, seed, **kwargs):
    rng = np.random.default_rng(seed)
    x, y = sg.grid_xy(rows, cols, 1.0, centre=False)
    ref = np.stack([x + rng.uniform(-0.2, 0.2, x.shape), y, 5 + rng.uniform(-1, 1, x.shape)], -1)
    disp = rng.uniform(-0.5, 0.5, ref.shape)
    valid = rng.uniform(0, 1, x.shape) > 0.2
    return sg.surface_aoi(ref, disp, valid, **kwargs)


def xyz(ds, names):
    v = sg.columns(ds, list(names) + ["sigma"])
    return np.stack([v[n] for n in names], axis=1), v["sigma"] >= 0


def metadata(ds):
    text = datafile_format.read(ds.export_raw())["metadata"]
    return json.loads(text) if text else {}


@pytest.mark.parametrize("displacement_only", [False, True])
def test_transform_matches_numpy(displacement_only):
    ds = sg.dataset(random_aoi(6, 7, 1), random_aoi(4, 5, 2))
    p, valid = xyz(ds, "XYZ")
    d, _ = xyz(ds, "UVW")
    R, t = reference_rotation(ANGLES), np.array(SHIFT)
    ds.transform(RigidTransformation(*ANGLES, *SHIFT), displacement_only)
    p2, _ = xyz(ds, "XYZ")
    d2, _ = xyz(ds, "UVW")
    if displacement_only:
        moved = (p + d).astype(np.float32).astype(np.float64)
        expected_p, expected_d = p, moved @ R.T + t - p
    else:
        expected_p, expected_d = p @ R.T + t, d @ R.T
    np.testing.assert_allclose(p2[valid], expected_p[valid], atol=2e-5)
    np.testing.assert_allclose(d2[valid], expected_d[valid], atol=2e-5)
    np.testing.assert_array_equal(p2[~valid], p[~valid])
    np.testing.assert_array_equal(d2[~valid], d[~valid])


def test_transform_is_recorded_in_the_metadata_each_call():
    ds = sg.dataset(random_aoi(3, 3, 4))
    t = RigidTransformation(*ANGLES, *SHIFT)
    ds.transform(t)
    ds.transform(RigidTransformation(0, 0, 0, 1, 0, 0), displacement_only=True)
    recorded = metadata(ds)["transformations"]
    assert len(recorded) == 2
    np.testing.assert_allclose(recorded[0], ANGLES + SHIFT, atol=1e-9)
    np.testing.assert_allclose(recorded[1], [0, 0, 0, 1, 0, 0], atol=1e-12)
    copy = NefDataSet()
    copy.load_from_data(ds.export_raw(), "copy.out")
    assert len(metadata(copy)["transformations"]) == 2


def test_translation_only_with_displacement_only_shifts_displacements():
    ds = sg.dataset(random_aoi(4, 4, 6))
    p, valid = xyz(ds, "XYZ")
    d, _ = xyz(ds, "UVW")
    ds.transform(RigidTransformation(0, 0, 0, 1, 2, 3), displacement_only=True)
    p2, _ = xyz(ds, "XYZ")
    d2, _ = xyz(ds, "UVW")
    np.testing.assert_array_equal(p2, p)
    np.testing.assert_allclose(d2[valid], d[valid] + [1, 2, 3], atol=1e-5)


def test_missing_w_keeps_displacements_and_moves_coordinates():
    ds = sg.dataset(random_aoi(3, 4, 7, with_w=False))
    p, valid = xyz(ds, "XYZ")
    d, _ = xyz(ds, ["U", "V", "Wz"])
    ds.transform(RigidTransformation(0, 0, 90))
    p2, _ = xyz(ds, "XYZ")
    np.testing.assert_allclose(p2[valid], p[valid] @ reference_rotation((0, 0, 90)).T, atol=1e-5)
    np.testing.assert_array_equal(xyz(ds, ["U", "V", "Wz"])[0], d)


def test_uncertainties_stay_standard_deviations():
    rows, cols = 2, 3
    sigmas = np.array([[0.1, 0.1, 0.1], [0.1, 0.2, 0.4], [1, 2, 3], [0.3, 0.05, 0], [2, 2, 2], [0, 0, 1]],
                      np.float32)
    extra = [(sg.GLOBAL_DISP, "SIGMA_" + a, "s" + a, sigmas[:, i].copy()) for i, a in enumerate("XYZ")]
    x, y = sg.grid_xy(rows, cols)
    ds = sg.dataset(sg.surface_aoi(np.stack([x, y, x], -1), extra=extra))
    ds.transform(RigidTransformation(20, 45, -60, 4, 5, 6))
    R = reference_rotation((20, 45, -60))
    # sqrt of the diagonal of R diag(s^2) R^T for every point.
    expected = np.sqrt((sigmas.astype(np.float64) ** 2) @ (R ** 2).T)
    got = np.stack([sg.columns(ds, ["SIGMA_" + a])["SIGMA_" + a] for a in "XYZ"], axis=1)
    np.testing.assert_allclose(got, expected, atol=1e-6)
    np.testing.assert_allclose(got[0], 0.1, atol=1e-7)  # isotropic stays isotropic


def test_search_trees_follow_the_transform():
    x, y = sg.grid_xy(5, 5, 1.0, centre=False)
    ds = sg.dataset(sg.surface_aoi(np.stack([x, y, 0 * x], -1)))
    assert ds.at_global_xy(2.0, 2.0, ["X"], use_tree=True) == [2.0]
    ds.transform(RigidTransformation(0, 0, 0, 10, 0, 0))
    assert ds.at_global_xy(2.0, 2.0, ["X"], use_tree=True) is None
    assert ds.at_global_xy(12.0, 2.0, ["X"], use_tree=True) == [12.0]


@pytest.mark.parametrize("call, exc, message", [
    (lambda ds: ds.transform(None), TypeError, "rigid_transformation must be a RigidTransformation"),
    (lambda ds: ds.transform([0, 0, 0]), TypeError, None),
    (lambda ds: ds.transform(RigidTransformation(), 1, 2), TypeError, None),
    (lambda ds: RigidTransformation().plane_fit(None), TypeError, "Expected NefDataSet argument."),
    (lambda ds: RigidTransformation().plane_fit("ds"), TypeError, None),
    (lambda ds: RigidTransformation().from_displacement(None), TypeError, "Expected NefDataSet argument."),
    (lambda ds: RigidTransformation().from_displacement(3), TypeError, None),
])
def test_argument_errors(call, exc, message):
    ds = sg.dataset(random_aoi(3, 3, 8))
    with pytest.raises(exc) as info:
        call(ds)
    if message is not None:
        assert str(info.value) == message


def test_transform_accepts_a_subclass():
    class Shift(RigidTransformation):
        pass
    ds = sg.dataset(random_aoi(3, 3, 9))
    p, valid = xyz(ds, "XYZ")
    ds.transform(Shift(0, 0, 0, 0, 0, 1))
    np.testing.assert_allclose(xyz(ds, "XYZ")[0][valid], p[valid] + [0, 0, 1], atol=1e-6)


# ---- plane_fit -----------------------------------------------------------------

def plane_points(rows, cols):
    x, y = sg.grid_xy(rows, cols, 1.0)
    return np.stack([x, 1.5 * y, 0.2 * x - 0.15 * y + 3], -1)


@pytest.mark.parametrize("ignore", [False, True])
def test_plane_fit_of_a_known_plane(ignore):
    ref = plane_points(6, 7)
    disp = np.zeros_like(ref)
    disp[..., 2] = 1.0
    valid = np.ones(ref.shape[:2], bool)
    valid[2, 3] = False
    ds = sg.dataset(sg.surface_aoi(ref, disp, valid))
    t = RigidTransformation()
    assert t.plane_fit(ds, ignore) is True
    pts = (ref if ignore else ref + disp)[valid].reshape(-1, 3)
    # Normal of the point cloud from numpy's SVD, oriented upwards.
    centred = pts - pts.mean(axis=0)
    normal = np.linalg.svd(centred)[2][2]
    normal *= np.sign(normal[2])
    m = t.matrix()
    np.testing.assert_allclose(m[2, :3], normal, atol=1e-9)
    mapped = pts @ m[:3, :3].T + m[:3, 3]
    np.testing.assert_allclose(mapped[:, 2], 0, atol=1e-5)
    np.testing.assert_allclose(mapped.mean(axis=0), 0, atol=1e-5)


def test_failed_plane_fit_leaves_the_transformation():
    t = RigidTransformation(1, 2, 3, 4, 5, 6)
    before = t.matrix()
    assert t.plane_fit(NefDataSet()) is False
    two = sg.dataset(sg.surface_aoi(plane_points(1, 2)))
    assert t.plane_fit(two) is False
    np.testing.assert_array_equal(t.matrix(), before)


# ---- from_displacement ---------------------------------------------------------

def kabsch(src, dst):
    """R, t minimising |R src + t - dst| (numpy SVD)."""
    cs, cd = src.mean(axis=0), dst.mean(axis=0)
    H = (src - cs).T @ (dst - cd)
    U, _, Vt = np.linalg.svd(H)
    D = np.diag([1, 1, np.sign(np.linalg.det(Vt.T @ U.T))])
    R = Vt.T @ D @ U.T
    return R, cd - R @ cs


def test_from_displacement_matches_kabsch_and_removes_the_motion():
    rng = np.random.default_rng(3)
    x, y = sg.grid_xy(6, 7, 2.0)
    ref = np.stack([x, y, 0.3 * x * y / 10], -1)
    R, t = reference_rotation((5, -8, 20)), np.array([2.0, -1.0, 0.5])
    deformed = ref @ R.T + t + rng.normal(0, 1e-3, ref.shape)  # a little noise
    valid = rng.uniform(0, 1, x.shape) > 0.2
    ds = sg.dataset(sg.surface_aoi(ref, deformed - ref, valid), sg.surface_aoi(ref, deformed - ref))
    fit = RigidTransformation()
    ok, rms = fit.from_displacement(ds)
    assert ok is True and isinstance(rms, float)

    p, keep = xyz(ds, "XYZ")
    d, _ = xyz(ds, "UVW")
    src, dst = (p + d)[keep], p[keep]  # deformed onto reference
    R_k, t_k = kabsch(src, dst)
    m = fit.matrix()
    np.testing.assert_allclose(m[:3, :3], R_k, atol=1e-6)
    np.testing.assert_allclose(m[:3, 3], t_k, atol=1e-5)
    residual = np.sqrt(np.mean((src @ R_k.T + t_k - dst) ** 2))
    assert rms == pytest.approx(residual, rel=1e-3)

    ds.transform(fit, displacement_only=True)
    d2, _ = xyz(ds, "UVW")
    assert np.abs(d2[keep]).max() < 1e-2


@pytest.mark.parametrize("make", [
    lambda: NefDataSet(),
    lambda: sg.dataset(sg.surface_aoi(plane_points(1, 2))),
    lambda: sg.dataset(random_aoi(3, 3, 1, with_w=False)),
])
def test_from_displacement_failures(make):
    t = RigidTransformation(1, 2, 3, 4, 5, 6)
    before = t.matrix()
    assert t.from_displacement(make()) == (False, -1.0)
    np.testing.assert_array_equal(t.matrix(), before)


# The analysis methods of a data set: each docstring opens with the signature
# line, then a summary of one line and, where the method takes arguments, an
# Args list naming every one of them.
ANALYSIS_ARGUMENTS = {
    "compute_strain": ["window_size", "tensor_type", "compute_principal_strain", "reuse_variables",
                       "compute_tresca", "compute_von_mises", "output_gradient", "add_size_to_decription",
                       "displacement_variables", "suffix"],
    "compute_local_rotation": ["filter_size", "reuse_variables", "weighted_filter", "suffix"],
    "compute_curvature": ["window_size", "compute_principal_curvature", "reuse_vars", "weighted_filter"],
    "smooth": ["variable", "window_size", "weighted"],
    "transform": ["rigid_transformation", "displacement_only"],
    "triangulation": ["sub_sample"],
    "range": ["variable"],
    "sum_range": ["variable_0", "variable_1"],
    "clear_search_trees": [],
    "at_global_xy": ["x", "y", "variable_list", "use_tree"],
    "lookup_variables": ["x", "y", "variable_list"],
}


@pytest.mark.parametrize("name", ANALYSIS_ARGUMENTS)
def test_analysis_docstrings(name):
    lines = getattr(NefDataSet, name).__doc__.split("\n")
    assert lines[0].startswith("NefDataSet." + name + "(self")
    assert lines[1] == "" and lines[2]
    assert len(lines) == 3 or lines[3] == "" or name == "clear_search_trees", lines[:4]
    arguments = ANALYSIS_ARGUMENTS[name]
    if arguments:
        args = lines.index("Args:")
        for argument in arguments:
            assert any(line.startswith("    " + argument + ":") for line in lines[args + 1:]), argument
