import copy
import math
import pickle

import numpy as np
import pytest
from scipy.spatial.transform import Rotation as SciRotation

from assertions import check_signature
import vudiza.dodid.dodid as dodid
from vudiza.dodid.dodid import AngleType, Rotation

rng = np.random.default_rng(7)
RANDOM_ANGLES = [tuple(rng.uniform(-180.0, 180.0, 3)) for _ in range(20)] + [
    tuple(a) for a in rng.uniform(-89.0, 89.0, (10, 3))
]
GIMBAL_ANGLES = [(a, b, g) for b in (90.0, -90.0) for a, g in [(30.0, 0.0), (-120.0, 45.0), (10.0, -170.0)]]


def scipy_matrix(alpha, beta, gamma, degrees=True):
    # Rz(gamma) Ry(beta) Rx(alpha): rotations about the fixed x, y, z axes.
    return SciRotation.from_euler("xyz", [alpha, beta, gamma], degrees=degrees).as_matrix()


@pytest.mark.parametrize("angles", RANDOM_ANGLES + GIMBAL_ANGLES)
def test_matrix_matches_scipy(angles):
    np.testing.assert_allclose(Rotation(*angles).matrix(), scipy_matrix(*angles), atol=1e-14)
    rad = tuple(math.radians(a) for a in angles)
    np.testing.assert_allclose(Rotation(*rad, AngleType.Rad).matrix(), scipy_matrix(*rad, degrees=False), atol=1e-14)


@pytest.mark.parametrize("angles", RANDOM_ANGLES)
def test_angles_from_a_matrix_match_scipy(angles):
    r = Rotation()
    r.set_matrix(scipy_matrix(*angles))
    expected = SciRotation.from_matrix(scipy_matrix(*angles)).as_euler("xyz", degrees=True)
    np.testing.assert_allclose(r.angles(), expected, atol=1e-9)
    np.testing.assert_allclose(r.angles(AngleType.Rad), np.radians(expected), atol=1e-11)


@pytest.mark.parametrize("angles", GIMBAL_ANGLES)
def test_gimbal_angles_reproduce_the_rotation(angles):
    m = scipy_matrix(*angles)
    r = Rotation()
    r.set_matrix(m)
    alpha, beta, gamma = r.angles()
    assert gamma == 0.0
    assert beta == pytest.approx(angles[1], abs=1e-6)
    np.testing.assert_allclose(Rotation(alpha, beta, gamma).matrix(), m, atol=1e-12)


def test_identity_and_units():
    np.testing.assert_array_equal(Rotation().matrix(), np.eye(3))
    assert Rotation().angles() == (0.0, 0.0, 0.0)
    assert Rotation(90, 0, 0).angles(AngleType.Rad)[0] == pytest.approx(math.pi / 2)
    assert Rotation(1.0, 0, 0, AngleType.Rad).angles()[0] == pytest.approx(180.0 / math.pi)
    assert Rotation(math.pi / 2, 0, 0, AngleType.Rad).angles() == pytest.approx((90.0, 0.0, 0.0))
    # Any member with value 1 means degrees, any other value radians.
    assert Rotation(90, 0, 0, dodid.TensorType.HenckyStrainTensor).angles(AngleType.Rad)[0] == pytest.approx(math.pi / 2)
    assert Rotation(1.0, 0, 0, dodid.KyDataSystemType.Type2d).angles(AngleType.Rad)[0] == pytest.approx(1.0)


class Unit:
    def __init__(self, value):
        self.value = value


@pytest.mark.parametrize(
    "unit, expected_alpha",
    [(Unit(1.7), math.pi / 2), (Unit(True), math.pi / 2), (Unit(7), 90.0), (Unit(-1), 90.0), (Unit(0.9), 90.0)],
)
def test_unit_value_is_truncated_to_an_integer(unit, expected_alpha):
    assert Rotation(90, 0, 0, unit).angles(AngleType.Rad)[0] == pytest.approx(expected_alpha)


@pytest.mark.parametrize(
    "unit, error, text",
    [
        (3, AttributeError, None),
        (Unit(2**40), OverflowError, "value too large to convert to enum quarn::Rotation::AngleType"),
        (Unit(2**31), OverflowError, "value too large to convert to enum quarn::Rotation::AngleType"),
        (Unit("1"), TypeError, "an integer is required"),
    ],
)
def test_bad_units(unit, error, text):
    for call in (lambda: Rotation(1, 2, 3, unit), lambda: Rotation().angles(unit), lambda: Rotation().set_angles(1, 2, 3, unit)):
        with pytest.raises(error) as info:
            call()
        if text:
            assert str(info.value) == text


def test_set_angles_and_load_identity():
    r = Rotation(10, 20, 30)
    r.set_angles(gamma=90)
    np.testing.assert_allclose(r.matrix(), scipy_matrix(0, 0, 90), atol=1e-15)
    r.set_angles()
    np.testing.assert_allclose(r.matrix(), np.eye(3), atol=0)
    r.set_angles(1, 2, 3)
    r.load_identity()
    np.testing.assert_array_equal(r.matrix(), np.eye(3))


def test_double_arguments_convert_ints_and_refuse_strings():
    assert Rotation(True, 0, 0).angles()[0] == pytest.approx(1.0)
    with pytest.raises(TypeError):
        Rotation("90")
    with pytest.raises(TypeError):
        Rotation(1, 2, 3, AngleType.Deg, 5)


@pytest.mark.parametrize("angles", RANDOM_ANGLES[:10] + GIMBAL_ANGLES)
def test_apply_matches_scipy(angles):
    p = tuple(rng.uniform(-5, 5, 3))
    expected = SciRotation.from_euler("xyz", angles, degrees=True).apply(p)
    r = Rotation(*angles)
    out = r.apply(list(p))
    assert isinstance(out, list)
    np.testing.assert_allclose(out, expected, atol=1e-13)
    out = r * p
    assert isinstance(out, tuple)
    np.testing.assert_allclose(out, expected, atol=1e-13)


def test_apply_examples():
    assert Rotation(90, 0, 0).apply((0, 1, 0)) == pytest.approx((0, 0, 1))
    assert Rotation(0, 0, 90).apply([1, 0, 0]) == pytest.approx([0, 1, 0])
    assert isinstance(Rotation(0, 0, 90).apply((1, 0, 0)), tuple)
    # bool and numpy float64 count as numbers.
    assert Rotation().apply([True, np.float64(2.0), 3]) == [1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "point, error, text",
    [
        ([1, 2], ValueError, "Expected a vector of size 3."),
        ((1, 2, 3, 4), ValueError, "Expected a vector of size 3."),
        (np.array([1.0, 2.0, 3.0]), TypeError, "Expected a list or tuple of size 3."),
        ("abc", TypeError, "Expected a list or tuple of size 3."),
        ([1, "2", 3], TypeError, "Point coordinates must be numbers"),
        ([1, None, 3], TypeError, "Point coordinates must be numbers"),
        ([np.float32(1), 2, 3], TypeError, "Point coordinates must be numbers"),
        ([np.int64(1), 2, 3], TypeError, "Point coordinates must be numbers"),
        ([[1, 2, 3], [4, 5, 6], [7, 8, 9]], TypeError, "Point coordinates must be numbers"),
        (Rotation(), TypeError, "Expected a list or tuple of size 3."),
    ],
)
def test_apply_refusals(point, error, text):
    r = Rotation(10, 20, 30)
    with pytest.raises(error, match="^" + text.replace(".", r"\.") + "$"):
        r.apply(point)
    with pytest.raises(error):
        r * point


def test_point_on_the_left_is_not_supported():
    with pytest.raises(TypeError):
        (1, 0, 0) * Rotation()
    with pytest.raises(TypeError):
        [1, 0, 0] * Rotation()


def test_set_matrix_checks_and_stores_unchanged():
    r = Rotation(10, 20, 30)
    before = r.matrix()
    with pytest.raises(TypeError, match="^Expected a 3x3 numpy array\\.$"):
        r.set_matrix([[1, 0, 0], [0, 1, 0], [0, 0, 1]])
    with pytest.raises(ValueError, match="^Expected a 3x3 numpy array\\.$"):
        r.set_matrix(np.eye(4))
    np.testing.assert_array_equal(r.matrix(), before)
    r.set_matrix(np.eye(3, dtype=int))
    np.testing.assert_array_equal(r.matrix(), np.eye(3))
    r.set_matrix(2 * np.eye(3, dtype=np.float32))
    assert r.apply([1, 0, 0]) == [2.0, 0.0, 0.0]


def test_matrix_is_a_copy():
    r = Rotation(10, 20, 30)
    m = r.matrix()
    assert m.dtype == np.float64 and m.shape == (3, 3)
    m[:] = 0
    assert r.matrix()[2, 2] != 0


def test_pickling_and_copy_are_refused():
    r = Rotation(1, 2, 3)
    for call in (lambda: pickle.dumps(r), lambda: copy.copy(r), lambda: copy.deepcopy(r)):
        with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
            call()


def test_class_shape():
    assert Rotation.__doc__ == "Implements a three dimensional rotation."
    assert Rotation.__module__ == "vudiza.dodid.dodid"
    assert hasattr(Rotation, "_Rotation__check_thisptr")
    assert Rotation.angles.__defaults__ == (AngleType.Deg,)
    assert Rotation.set_angles.__defaults__ == (0.0, 0.0, 0.0, AngleType.Deg)
    assert Rotation.angles.__doc__.startswith("Rotation.angles(self, angle_type=AngleType.Deg)")
    assert "Cardan-Bryant angles" in Rotation.angles.__doc__
    with pytest.raises(AttributeError):
        Rotation().some_attribute = 1


# The signature line of every method (as embedded in its docstring) and the
# annotations it carries: only the result is annotated; the private check has none.
SIGNATURES = [
    ("_Rotation__check_thisptr", "Rotation.__check_thisptr(self)", {}),
    ("angles", "Rotation.angles(self, angle_type=AngleType.Deg) -> tuple[double, double, double]",
     {"return": "tuple[double, double, double]"}),
    ("set_angles", "Rotation.set_angles(self, double alpha=0, double beta=0, double gamma=0, "
                   "angle_type=AngleType.Deg) -> None", {"return": "None"}),
    ("matrix", "Rotation.matrix(self) -> np.ndarray", {"return": "np.ndarray"}),
    ("set_matrix", "Rotation.set_matrix(self, mat) -> None", {"return": "None"}),
    ("load_identity", "Rotation.load_identity(self) -> None", {"return": "None"}),
    ("apply", "Rotation.apply(self, point) -> tuple[double, double, double] | list[double]",
     {"return": "tuple[double, double, double] | list[double]"}),
]


@pytest.mark.parametrize("name, signature, annotations", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_signature_lines_and_annotations(name, signature, annotations):
    check_signature(Rotation, name, signature, annotations)


class CheckedRotation(Rotation):
    def _Rotation__check_thisptr(self):
        raise ValueError("subclass check ran")


def test_subclass_check_runs():
    r = CheckedRotation(1, 2, 3)
    with pytest.raises(ValueError, match="subclass check ran"):
        r.angles()
    with pytest.raises(ValueError, match="subclass check ran"):
        r * (1, 2, 3)
