import copy
import pickle

import numpy as np
import pytest
from scipy.spatial.transform import Rotation as SciRotation

from assertions import check_signature
from vudiza.dodid.dodid import AngleType, RigidTransformation, Rotation

rng = np.random.default_rng(11)


def random_transform():
    angles = tuple(rng.uniform(-180.0, 180.0, 3))
    t = tuple(rng.uniform(-10.0, 10.0, 3))
    return RigidTransformation(*angles, *t), SciRotation.from_euler("xyz", angles, degrees=True), np.array(t)


def test_identity():
    t = RigidTransformation()
    np.testing.assert_array_equal(t.matrix(), np.eye(4))
    assert t.apply([1, 2, 3]) == [1.0, 2.0, 3.0]
    assert t.translation() == (0.0, 0.0, 0.0)


def test_example_with_translation():
    t = RigidTransformation(0, 0, 90, 1, 2, 3)
    out = t.apply((1, 0, 0))
    assert isinstance(out, tuple)
    assert out == pytest.approx((1.0, 3.0, 3.0))
    m = t.matrix()
    assert m.dtype == np.float64 and m.shape == (4, 4)
    np.testing.assert_array_equal(m[:3, 3], [1.0, 2.0, 3.0])
    np.testing.assert_array_equal(m[3], [0, 0, 0, 1])


@pytest.mark.parametrize("seed", range(10))
def test_matrix_and_apply_match_scipy(seed):
    t, rot, trans = random_transform()
    np.testing.assert_allclose(t.matrix()[:3, :3], rot.as_matrix(), atol=1e-14)
    p = list(rng.uniform(-5, 5, 3))
    np.testing.assert_allclose(t.apply(p), rot.apply(p) + trans, atol=1e-13)
    np.testing.assert_allclose(t * tuple(p), rot.apply(p) + trans, atol=1e-13)


@pytest.mark.parametrize("seed", range(10))
def test_composition_matches_scipy_and_stepwise(seed):
    t1, r1, d1 = random_transform()
    t2, r2, d2 = random_transform()
    m1, m2 = t1.matrix(), t2.matrix()
    product = t1 * t2
    assert isinstance(product, RigidTransformation)
    np.testing.assert_allclose(product.matrix()[:3, :3], (r1 * r2).as_matrix(), atol=1e-14)
    p = (0.5, -2.0, 3.5)
    np.testing.assert_allclose(product.apply(p), t1.apply(t2.apply(p)), atol=1e-13)
    np.testing.assert_allclose(t1.apply(t2).matrix(), m1 @ m2, atol=1e-13)
    # The operands are unchanged.
    np.testing.assert_array_equal(t1.matrix(), m1)
    np.testing.assert_array_equal(t2.matrix(), m2)


def test_invert_undoes_apply():
    t = RigidTransformation(10, 20, 30, 1, 2, 3)
    p = [4.0, -5.0, 6.0]
    image = t.apply(p)
    inverse = RigidTransformation(10, 20, 30, 1, 2, 3)
    inverse.invert()
    assert inverse.apply(image) == pytest.approx(p, abs=1e-13)
    np.testing.assert_allclose((t * inverse).matrix(), np.eye(4), atol=1e-14)
    np.testing.assert_allclose(inverse.matrix(), np.linalg.inv(t.matrix()), atol=1e-14)


def test_rotation_is_an_independent_copy():
    t = RigidTransformation(10, 20, 30, 1, 2, 3)
    before = t.matrix()
    r = t.rotation()
    assert isinstance(r, Rotation)
    np.testing.assert_array_equal(r.matrix(), before[:3, :3])
    assert r.angles() == pytest.approx((10, 20, 30))
    r.set_angles(0, 0, 0)
    np.testing.assert_array_equal(t.matrix(), before)

    given = Rotation(0, 0, 90)
    t.set_rotation(given)
    given.set_angles(45, 0, 0)
    np.testing.assert_allclose(t.matrix()[:3, :3], Rotation(0, 0, 90).matrix(), atol=0)
    assert t.translation() == (1.0, 2.0, 3.0)


def test_set_translation():
    t = RigidTransformation(0, 0, 90)
    t.set_translation([1, 2.5, True])
    assert t.translation() == (1.0, 2.5, 1.0)
    t.set_translation((4, 5, 6))
    assert t.apply([0, 0, 0]) == [4.0, 5.0, 6.0]


@pytest.mark.parametrize(
    "value, error, text",
    [
        ({1, 2, 3}, TypeError, "translation must be a list or tuple of size 3"),
        (np.array([1.0, 2.0, 3.0]), TypeError, "translation must be a list or tuple of size 3"),
        ((1, 2), ValueError, "Expected a vector of size 3."),
        (["1", 2, 3], TypeError, "Translation coordinates must be numbers"),
    ],
)
def test_set_translation_refusals(value, error, text):
    t = RigidTransformation(1, 2, 3, 4, 5, 6)
    with pytest.raises(error) as info:
        t.set_translation(value)
    assert str(info.value) == text
    assert t.translation() == (4.0, 5.0, 6.0)


def test_set_rotation_refusals():
    t = RigidTransformation()
    with pytest.raises(TypeError, match="^rotation must be a Rotation object$"):
        t.set_rotation(None)
    with pytest.raises(TypeError, match="Argument 'rotation' has incorrect type"):
        t.set_rotation([1, 2, 3])


@pytest.mark.parametrize(
    "point, error, text",
    [
        (5, TypeError, "Expected a list, tuple of size 3 or RigidTransformation object."),
        (np.array([1.0, 2.0, 3.0]), TypeError, "Expected a list, tuple of size 3 or RigidTransformation object."),
        ("123", TypeError, "Expected a list, tuple of size 3 or RigidTransformation object."),
        (Rotation(), TypeError, "Expected a list, tuple of size 3 or RigidTransformation object."),
        ([1, 2, 3, 4], ValueError, "Expected a vector of size 3."),
        ([1, None, 3], TypeError, "Point coordinates must be numbers"),
        ([[1, 2, 3], [4, 5, 6], [7, 8, 9]], TypeError, "Point coordinates must be numbers"),
    ],
)
def test_apply_refusals(point, error, text):
    t = RigidTransformation(1, 2, 3, 4, 5, 6)
    with pytest.raises(error) as info:
        t.apply(point)
    assert str(info.value) == text
    with pytest.raises(error):
        t * point


def test_point_on_the_left_is_not_supported():
    with pytest.raises(TypeError):
        (1, 2, 3) * RigidTransformation()


def test_angle_type_of_construction():
    t = RigidTransformation(0.5, 0, 0, 1, 2, 3, AngleType.Rad)
    assert t.rotation().angles(AngleType.Rad)[0] == pytest.approx(0.5)
    t = RigidTransformation(0.5, 0, 0, angle_type=AngleType.Deg)
    assert t.rotation().angles(AngleType.Deg)[0] == pytest.approx(0.5)
    with pytest.raises(AttributeError):
        RigidTransformation(angle_type=1)


def test_pickling_and_copy_are_refused():
    t = RigidTransformation(1, 2, 3, 4, 5, 6)
    for call in (lambda: pickle.dumps(t), lambda: copy.copy(t), lambda: copy.deepcopy(t)):
        with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
            call()


def test_class_shape():
    assert RigidTransformation.__doc__ == "Implements a three dimensional rigid transformation."
    assert hasattr(RigidTransformation, "_RigidTransformation__check_thisptr")


# The signature line of every method (as embedded in its docstring) and the
# annotations it carries; apply, invert and the private check have none.
SIGNATURES = [
    ("_RigidTransformation__check_thisptr", "RigidTransformation.__check_thisptr(self)", {}),
    ("rotation", "RigidTransformation.rotation(self) -> Rotation", {"return": "Rotation"}),
    ("translation", "RigidTransformation.translation(self) -> tuple[double, double, double]",
     {"return": "tuple[double, double, double]"}),
    ("set_rotation", "RigidTransformation.set_rotation(self, Rotation rotation) -> None", {"return": "None"}),
    ("set_translation", "RigidTransformation.set_translation(self, translation) -> None", {"return": "None"}),
    ("matrix", "RigidTransformation.matrix(self) -> np.ndarray", {"return": "np.ndarray"}),
    ("apply", "RigidTransformation.apply(self, point)", {}),
    ("invert", "RigidTransformation.invert(self)", {}),
    ("plane_fit", "RigidTransformation.plane_fit(self, NefDataSet dataset, bool ignore_displacement=False) -> bool",
     {"return": "bool"}),
    ("from_displacement", "RigidTransformation.from_displacement(self, NefDataSet dataset) -> tuple[bint, double]",
     {"return": "tuple[bint, double]"}),
]


@pytest.mark.parametrize("name, signature, annotations", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_signature_lines_and_annotations(name, signature, annotations):
    check_signature(RigidTransformation, name, signature, annotations)


class Sub(RigidTransformation):
    pass


def test_subclass_composes():
    s = Sub(0, 0, 90, 1, 0, 0)
    product = RigidTransformation() * s
    assert product.apply([0, 0, 0]) == pytest.approx([1.0, 0.0, 0.0])
