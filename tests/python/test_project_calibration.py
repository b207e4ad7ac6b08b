import pathlib
import pickle
import re
import xml.etree.ElementTree as stdlib_etree
import zipfile

import cv2
import numpy as np
import pytest
from lxml import etree

import vudiza.dodid.dodid as dodid

ProjectCalibration = dodid.ProjectCalibration
ProjectFile = dodid.ProjectFile

NOT_READ = "Could not process project file"
NOT_INIT = "C++ object pointer for ProjectCalibration has not been initialized properly."

# ---- a hand-written stereo calibration -----------------------------------------
#
# Camera 0: pinhole with every kind of distortion; camera 1: pinhole whose
# counts name two radial coefficients while the text carries a third, which
# the model still applies.
CAM0 = dict(cx=640.5, cy=512.25, fx=2400.0, fy=2390.0, skew=0.0,
            radial=[-0.12, 0.05, -0.01], tangential=[0.0015, -0.0008, 0.0, 0.0],
            prismatic=[0.0004, -0.0003, 0.0002, 0.0001], angles=[2.0, -3.0, 1.0],
            translation=[-50.0, 1.0, 1000.0], counts=(3, 2, 4))
CAM1 = dict(cx=630.0, cy=500.0, fx=2410.0, fy=2405.0, skew=0.0,
            radial=[-0.1, 0.02, 0.003], tangential=[0.0, 0.0, 0.0, 0.0],
            prismatic=[0.0, 0.0, 0.0, 0.0], angles=[1.5, 20.0, -0.5],
            translation=[-350.0, 2.0, 1050.0], counts=(2, 0, 0))


def numbers(values):
    return " ".join(repr(float(v)) for v in values)


def camera_xml(camera_id, cam, kind="pinhole"):
    r, t, p = cam["counts"]
    return (
        '<camera id="%d" type="%s">'
        "<intrinsics>%s</intrinsics>"
        '<distortion r="%d" t="%d" p="%d">%s</distortion>'
        "<orientation>%s</orientation></camera>"
        % (camera_id, kind,
           numbers([cam["cx"], cam["cy"], cam["fx"], cam["fy"], cam["skew"]]),
           r, t, p, numbers(cam["radial"] + cam["tangential"] + cam["prismatic"]),
           numbers(cam["angles"] + cam["translation"])))


def project_xml(calibration_body, outside=""):
    return ('<project structure_version="3" dir="/data">%s'
            '<calibration lri="calibration">%s</calibration></project>' % (outside, calibration_body))


STEREO = camera_xml(0, CAM0) + camera_xml(1, CAM1)
STEREO_XML = project_xml(
    STEREO
    + '<magnification id="0">0.5 0.5 1</magnification>'
    + '<residualerror id="0" value="0.1"/><residualerror id="-5" value="0.25"/>')


def parse(xml):
    return etree.fromstring(xml, etree.XMLParser(remove_blank_text=True))


def read(xml):
    calibration = ProjectCalibration()
    calibration.read_calibration(parse(xml))
    return calibration


@pytest.fixture(scope="module")
def stereo():
    return read(STEREO_XML)


# ---- independent references -----------------------------------------------------


def rotation_matrix(angles_deg):
    """Rz(gamma) @ Ry(beta) @ Rx(alpha) from angles in degrees."""
    a, b, g = np.radians(angles_deg)
    rx = np.array([[1, 0, 0], [0, np.cos(a), -np.sin(a)], [0, np.sin(a), np.cos(a)]])
    ry = np.array([[np.cos(b), 0, np.sin(b)], [0, 1, 0], [-np.sin(b), 0, np.cos(b)]])
    rz = np.array([[np.cos(g), -np.sin(g), 0], [np.sin(g), np.cos(g), 0], [0, 0, 1]])
    return rz @ ry @ rx


def opencv_distortion(cam):
    """OpenCV's 12 coefficients (k1, k2, p1, p2, k3, k4, k5, k6, s1, s2, s3, s4).

    Our model: P1 = t0 (+ t2 r²) enters y as (2y² + r²)·P1 and x as 2·P1·x·y, so
    t0 is OpenCV's p1 and t1 its p2; the prismatic terms are s0·r² + s2·r⁴ in x
    and s1·r² + s3·r⁴ in y, OpenCV's s1, s2 (x) and s3, s4 (y)."""
    k, t, s = cam["radial"], cam["tangential"], cam["prismatic"]
    assert t[2] == 0 and t[3] == 0  # no OpenCV counterpart
    return np.array([k[0], k[1], t[0], t[1], k[2], 0, 0, 0, s[0], s[2], s[1], s[3]], dtype=np.float64)


def camera_matrix(cam):
    return np.array([[cam["fx"], 0, cam["cx"]], [0, cam["fy"], cam["cy"]], [0, 0, 1]], dtype=np.float64)


def opencv_project(points, cam, posed=True):
    points = np.asarray(points, dtype=np.float64).reshape(-1, 1, 3)
    if posed:
        rvec, _ = cv2.Rodrigues(rotation_matrix(cam["angles"]))
        tvec = np.array(cam["translation"], dtype=np.float64)
    else:
        rvec = np.zeros(3)
        tvec = np.zeros(3)
    image, _ = cv2.projectPoints(points, rvec, tvec, camera_matrix(cam), opencv_distortion(cam))
    return image.reshape(-1, 2)


WORLD_POINTS = np.random.default_rng(7).uniform(-120, 120, size=(25, 3))


# ---- class layout -----------------------------------------------------------------


def test_class_layout():
    assert ProjectCalibration.__doc__ == "Holds a Nef-3D project's calibration data."
    methods = [name for name in ProjectCalibration.__dict__ if not name.startswith("__")]
    assert methods == [
        "_ProjectCalibration__check_thisptr", "read_calibration", "write_calibration", "triangulate",
        "project", "ray", "camera_ids", "is_complete", "is_camera_complete", "intrinsic_matrix",
        "extrinsic_matrix", "radial_distortion", "tangential_distortion", "prismatic_distortion"]
    doc = ProjectCalibration.read_calibration.__doc__
    assert doc.startswith("ProjectCalibration.read_calibration(self, project_file) -> None\n\n"
                          "Reads the project calibration from an xml etree object \n")
    assert "project_file: The project file as an xml.etree.Element" in doc
    assert "Writes the project calibration to an xml etree object." in ProjectCalibration.write_calibration.__doc__
    assert ProjectCalibration.ray.__annotations__ == {"camera_id": "int"}
    assert "\n\nReturns the project calibration.\n" in ProjectFile.get_project_calibration.__doc__
    assert "\n\nSets the project calibration.\n" in ProjectFile.set_project_calibration.__doc__
    assert not hasattr(ProjectCalibration(), "__dict__")


def test_pickling_is_refused(stereo):
    with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
        pickle.dumps(stereo)


# ---- queries against OpenCV and numpy ---------------------------------------------


@pytest.mark.parametrize("kind", [list, tuple])
def test_project_matches_opencv(stereo, kind):
    left = opencv_project(WORLD_POINTS, CAM0)
    right = opencv_project(WORLD_POINTS, CAM1)
    for point, l, r in zip(WORLD_POINTS, left, right):
        result = stereo.project(kind(point.tolist()))
        assert type(result) is kind and all(type(image) is kind for image in result)
        assert all(type(v) is float for image in result for v in image)
        np.testing.assert_allclose(result[0], l, atol=1e-7)
        np.testing.assert_allclose(result[1], r, atol=1e-7)


def test_triangulate_recovers_world_points(stereo):
    left = opencv_project(WORLD_POINTS, CAM0)
    right = opencv_project(WORLD_POINTS, CAM1)
    for point, l, r in zip(WORLD_POINTS, left, right):
        result = stereo.triangulate(l.tolist(), tuple(r.tolist()))
        assert type(result) is list and len(result) == 3
        np.testing.assert_allclose(result, point, atol=1e-6)
    assert type(stereo.triangulate(tuple(left[0].tolist()), right[0].tolist())) is tuple


@pytest.mark.parametrize("camera_id,cam", [(0, CAM0), (1, CAM1)])
def test_ray_points_at_camera_frame_point(stereo, camera_id, cam):
    # Points in the camera's own frame: the pose does not enter the ray.
    points = np.column_stack([WORLD_POINTS[:, :2], 900 + WORLD_POINTS[:, 2]])
    images = opencv_project(points, cam, posed=False)
    for point, image in zip(points, images):
        origin, direction = stereo.ray(camera_id, image.tolist())
        assert origin == [0.0, 0.0, 0.0]
        assert direction[2] == 1.0
        np.testing.assert_allclose(direction[:2], point[:2] / point[2], atol=1e-8)
    result = stereo.ray(camera_id, tuple(images[0].tolist()))
    assert type(result) is tuple and all(type(part) is tuple and len(part) == 3 for part in result)


def test_camera_matrices(stereo):
    for camera_id, cam in [(0, CAM0), (1, CAM1)]:
        intrinsic = stereo.intrinsic_matrix(camera_id)
        assert intrinsic.dtype == np.float64 and intrinsic.shape == (3, 3)
        np.testing.assert_array_equal(intrinsic, camera_matrix(cam))
        extrinsic = stereo.extrinsic_matrix(camera_id)
        expected = np.identity(4)
        expected[:3, :3] = rotation_matrix(cam["angles"])
        expected[:3, 3] = cam["translation"]
        assert extrinsic.dtype == np.float64 and extrinsic.shape == (4, 4)
        np.testing.assert_allclose(extrinsic, expected, atol=1e-12)


def test_distortion_coefficients_follow_the_counts(stereo):
    np.testing.assert_array_equal(stereo.radial_distortion(0), CAM0["radial"])
    np.testing.assert_array_equal(stereo.tangential_distortion(0), CAM0["tangential"][:2])
    np.testing.assert_array_equal(stereo.prismatic_distortion(0), CAM0["prismatic"])
    np.testing.assert_array_equal(stereo.radial_distortion(1), CAM1["radial"][:2])
    for result in (stereo.tangential_distortion(1), stereo.prismatic_distortion(1)):
        assert result.dtype == np.float64 and result.shape == (0,)


def test_ids_and_completeness(stereo):
    assert stereo.camera_ids() == [0, 1]
    assert stereo.is_complete() is True
    assert stereo.is_camera_complete(0) is True and stereo.is_camera_complete(1) is True


def test_skew_enters_projection_but_not_the_matrix():
    cam = dict(CAM0, skew=0.5)
    calibration = read(project_xml(camera_xml(0, cam) + camera_xml(1, CAM1)))
    assert calibration.intrinsic_matrix(0)[0, 1] == 0.0
    # Distorted normalised coordinates from OpenCV (identity camera matrix),
    # then u = fx·xd + skew·yd + cx.
    rvec, _ = cv2.Rodrigues(rotation_matrix(cam["angles"]))
    normalised, _ = cv2.projectPoints(WORLD_POINTS.reshape(-1, 1, 3), rvec, np.array(cam["translation"]),
                                      np.identity(3), opencv_distortion(cam))
    xd, yd = normalised.reshape(-1, 2).T
    u = cam["fx"] * xd + cam["skew"] * yd + cam["cx"]
    v = cam["fy"] * yd + cam["cy"]
    for point, eu, ev in zip(WORLD_POINTS, u, v):
        np.testing.assert_allclose(calibration.project(point.tolist())[0], [eu, ev], atol=1e-7)


def spline_xml(direction, nx, ny, u_value, v_value, region=(0, 0, 1280, 1024)):
    count = (nx + 3) * (ny + 3)
    return ('<spline dir="%s" nx="%d" ny="%d" tlx="%r" tly="%r" brx="%r" bry="%r">'
            "<u_coeff>%s</u_coeff><v_coeff>%s</v_coeff></spline>"
            % ((direction, nx, ny) + tuple(float(v) for v in region)
               + (numbers([u_value] * count), numbers([v_value] * count))))


def test_image_maps_are_applied():
    # A cubic B-spline surface with every coefficient c is c everywhere in its
    # region (the basis sums to one); outside the region it cannot be evaluated.
    xml = project_xml(STEREO + '<imap id="0">%s</imap><imap id="1">%s</imap>' % (
        spline_xml("rev", 4, 4, 100.0, 200.0), spline_xml("fwd", 4, 4, 300.0, 400.0)))
    calibration = read(xml)
    plain = read(STEREO_XML)
    inside = [0.0, 0.0, 0.0]
    left, right = calibration.project(inside)
    np.testing.assert_allclose(left, [100.0, 200.0], atol=1e-9)
    np.testing.assert_allclose(right, plain.project(inside)[1], atol=1e-9)
    # A point imaged outside camera 0's region is no projection.
    assert calibration.project([3000.0, 0.0, 0.0]) is None
    # Camera 1's forward map sends every point to (300, 400).
    expected = plain.triangulate([640.0, 512.0], [300.0, 400.0])
    np.testing.assert_allclose(calibration.triangulate([640.0, 512.0], [900.0, 100.0]), expected, atol=1e-9)
    assert calibration.triangulate([640.0, 512.0], [-5.0, 100.0]) is None


# ---- reading: accepted variants -----------------------------------------------------


def test_camera_types():
    air = read(project_xml(camera_xml(0, CAM0, "air") + camera_xml(1, CAM1)))
    np.testing.assert_array_equal(air.radial_distortion(0), CAM0["radial"])
    for kind in ("Pinhole", "", "VRO"):
        vro = project_xml(camera_xml(0, CAM0, kind).replace('r="3" t="2" p="4"', "").replace(
            numbers(CAM0["radial"] + CAM0["tangential"] + CAM0["prismatic"]), numbers(range(47)))
            + camera_xml(1, CAM1))
        calibration = read(vro)
        with pytest.raises(AttributeError, match="^This is only valid for pinhole camera models.$"):
            calibration.radial_distortion(0)
        with pytest.raises(AttributeError, match="pinhole"):
            calibration.prismatic_distortion(0)


def vro_camera(camera_id, ky_type, count):
    attribute = "" if ky_type is None else ' ky_type="%s"' % ky_type
    return ('<camera id="%d" type="VRO"><intrinsics>640 512 2400 2400 0</intrinsics>'
            "<distortion%s>%s</distortion><orientation>0 0 0 0 0 1000</orientation></camera>"
            % (camera_id, attribute, numbers(np.arange(count) * 1e-3)))


@pytest.mark.parametrize("ky_type,count", [(None, 47), ("0", 47), ("1", 22), ("2", 33), ("3", 45),
                                           ("4", 18), ("5", 31), ("9", 0), ("-1", 0)])
def test_vro_distortion_counts(ky_type, count):
    assert read(project_xml(vro_camera(0, ky_type, count))).camera_ids() == [0, 1]
    with pytest.raises(ValueError, match=NOT_READ) as info:
        read(project_xml(vro_camera(0, ky_type, count + 1)))
    assert str(info.value.__context__) == "Could not read distortion parameters."


def test_vro_camera_without_distortion_projects_like_a_pinhole(capfd):
    # Zero secondary and primary terms leave the VRO model a plain pinhole.
    cam = dict(CAM1, radial=[0.0] * 3)
    xml = project_xml(camera_xml(0, CAM0) + camera_xml(1, cam, "VRO").replace('r="2" t="0" p="0"', 'ky_type="4"')
                      .replace(numbers(cam["radial"] + cam["tangential"] + cam["prismatic"]), numbers([0.0] * 18)))
    calibration = read(xml)
    expected = opencv_project(WORLD_POINTS, cam)
    for point, image in zip(WORLD_POINTS[:5], expected):
        np.testing.assert_allclose(calibration.project(point.tolist())[1], image, atol=1e-6)
    origin, direction = calibration.ray(1, expected[0].tolist())
    assert origin == [0.0, 0.0, 0.0]
    assert capfd.readouterr() == ("", "")


# 2**128 - 2**103: halfway between the largest float and 2**128, where the
# rounding to float reaches infinity (a tie goes to the even neighbour, 2**128).
FLOAT_OVERFLOW_TIE = 2.0**128 - 2.0**103
BELOW_TIE = float(np.nextafter(FLOAT_OVERFLOW_TIE, 0.0))
RESIDUAL_TEXTS = ["0.1", "-0.25", "3.4028235e+38", "-3.4028235e+38", repr(float(np.finfo(np.float32).max)),
                  repr(BELOW_TIE), repr(-BELOW_TIE), repr(FLOAT_OVERFLOW_TIE), repr(-FLOAT_OVERFLOW_TIE),
                  "1e39", "1e300", "-1e300", "inf", "-inf",
                  "1.1754942e-38", "1e-45", "7.1e-46", "7e-46", "1e-300", "-0.0"]


def test_residual_error_is_rounded_to_the_nearest_float():
    # The value goes to a 32-bit float as numpy narrows the same double:
    # IEEE round to nearest, infinity only from the halfway point on.
    body = "".join('<residualerror id="%d" value="%s"/>' % (i, text) for i, text in enumerate(RESIDUAL_TEXTS))
    calibration = read(project_xml(GOOD_CAMERA + body))
    values = {int(e.get("id")): float(e.get("value")) for e in written(calibration).iter("residualerror")}
    with np.errstate(over="ignore"):
        expected = np.array([float(text) for text in RESIDUAL_TEXTS]).astype(np.float32)
    # Compared bit for bit, so that the sign of a zero counts too.
    assert np.array([values[i] for i in range(len(RESIDUAL_TEXTS))], dtype=np.float32).tobytes() == expected.tobytes()
    assert values[2] == values[4] == float(np.finfo(np.float32).max) and values[7] == np.inf


def test_intrinsics_and_orientation_numbers():
    calibration = read(project_xml(
        '<camera id="0" type="pinhole"><intrinsics>1 2 3 4 5 6</intrinsics>'
        '<distortion r="0" t="0" p="0">0 0 0 0 0 0 0 0 0 0 0</distortion>'
        "<orientation>0 0 90 1 2 3</orientation></camera>"))
    np.testing.assert_array_equal(calibration.intrinsic_matrix(0), [[3, 0, 1], [0, 4, 2], [0, 0, 1]])
    np.testing.assert_allclose(calibration.extrinsic_matrix(0),
                               [[0, -1, 0, 1], [1, 0, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]], atol=1e-15)
    assert calibration.radial_distortion(0).shape == (0,)
    # Camera 1 was never given: listed, uncalibrated, and the pair incomplete.
    assert calibration.camera_ids() == [0, 1]
    assert calibration.is_camera_complete(1) is False and calibration.is_complete() is False
    assert np.isnan(calibration.intrinsic_matrix(1)[[0, 1, 0, 1], [0, 1, 2, 2]]).all()
    assert calibration.intrinsic_matrix(1)[2, 2] == 1.0
    with pytest.raises(ValueError, match="^Invalid camera_id. Check camera_ids to see available camera ids.$"):
        calibration.is_camera_complete(5)


def test_further_cameras_and_repeated_ids():
    second = dict(CAM0, fx=1234.0)
    calibration = read(project_xml(camera_xml(0, CAM0) + camera_xml(0, second) + camera_xml(3, CAM1)
                                   + camera_xml(2, CAM0)))
    assert calibration.camera_ids()[:2] == [0, 1] and sorted(calibration.camera_ids()[2:]) == [2, 3]
    assert calibration.intrinsic_matrix(0)[0, 0] == 1234.0
    assert calibration.is_camera_complete(3) and not calibration.is_camera_complete(1)


def test_calibration_inside_the_document_is_read_from_any_element():
    root = parse(project_xml(STEREO, outside="<files/>"))
    calibration = ProjectCalibration()
    calibration.read_calibration(root.find("calibration/camera/..").getparent())
    assert calibration.is_complete()
    # The presence test looks at the given element's own children.
    with pytest.raises(ValueError, match=NOT_READ) as info:
        calibration.read_calibration(root.find("files"))
    assert str(info.value.__context__) == "The project does not contain a calibration"


def test_failed_read_empties_and_successful_read_restores(stereo):
    calibration = read(STEREO_XML)
    with pytest.raises(ValueError, match=NOT_READ):
        calibration.read_calibration(parse("<project><calibration/></project>"))
    for query in (calibration.is_complete, calibration.camera_ids):
        with pytest.raises(ValueError, match="^" + re.escape(NOT_INIT) + "$"):
            query()
    calibration.read_calibration(parse(STEREO_XML))
    assert calibration.is_complete()


@pytest.mark.parametrize("argument", ["<project/>", stdlib_etree.fromstring("<project/>"), None])
def test_refused_argument_keeps_the_calibration(argument):
    calibration = read(STEREO_XML)
    with pytest.raises(TypeError, match="^The project_file must be an xml.etree.Element$"):
        calibration.read_calibration(argument)
    assert calibration.is_complete()
    with pytest.raises(TypeError, match="^The project_file must be an xml.etree.Element$"):
        calibration.write_calibration(argument)


# ---- reading: refused trees -----------------------------------------------------------

GOOD_CAMERA = camera_xml(0, CAM0)
PINHOLE_NUMBERS = numbers(CAM0["radial"] + CAM0["tangential"] + CAM0["prismatic"])


def spline_text(nx, ny, u_count, v_count, attributes=None):
    attributes = attributes or 'dir="fwd" nx="%s" ny="%s" tlx="0" tly="0" brx="10" bry="10"' % (nx, ny)
    return ('<imap id="0"><spline %s><u_coeff>%s</u_coeff><v_coeff>%s</v_coeff></spline></imap>'
            % (attributes, numbers([1.0] * u_count), numbers([1.0] * v_count)))


def swap(old, new):
    return GOOD_CAMERA.replace(old, new, 1)


REFUSED = {
    "no calibration": ("<project/>", "The project does not contain a calibration"),
    "no camera": (project_xml(""), "The project does not contain a valid calibration"),
    "camera without type": (project_xml(swap(' type="pinhole"', "")), "The project contains an invalid camera type"),
    "camera without id": (project_xml(swap('id="0" ', "")), "The project contains an invalid camera type"),
    "id no integer": (project_xml(swap('id="0"', 'id="zero"')), "invalid literal for int()"),
    "id beyond 32 bits": (project_xml(swap('id="0"', 'id="2147483648"')), "value too large"),
    "no intrinsics": (project_xml(swap("<intrinsics>", "<x>").replace("</intrinsics>", "</x>")),
                      "Missing required intrinsics element."),
    "four intrinsics": (project_xml(swap(">640.5 ", ">")), "list index out of range"),
    "no distortion": (project_xml(swap("<distortion", "<x").replace("</distortion>", "</x>")),
                      "Missing required distortion element."),
    "no r": (project_xml(swap('r="3" ', "")), "Missing radial distortion parameters number."),
    "r of 4": (project_xml(swap('r="3"', 'r="4"')), "Radial distortion parameters number is wrong."),
    "r of -1": (project_xml(swap('r="3"', 'r="-1"')), "Radial distortion parameters number is wrong."),
    "r written 2.0": (project_xml(swap('r="3"', 'r="2.0"')), "invalid literal for int()"),
    "no t": (project_xml(swap('t="2" ', "")), "Missing tangential distortion parameters number"),
    "t of 3": (project_xml(swap('t="2"', 't="3"')), "Tangential distortion parameters number is wrong."),
    "no p": (project_xml(swap(' p="4"', "")), "Missing prismatic distortion parameters number"),
    "p of 1": (project_xml(swap('p="4"', 'p="1"')), "Prismatic distortion parameters number is wrong."),
    "ten distortion numbers": (project_xml(swap(PINHOLE_NUMBERS, PINHOLE_NUMBERS.rsplit(" ", 1)[0])),
                               "Could not read distortion parameters."),
    "distortion no number": (project_xml(swap(PINHOLE_NUMBERS, PINHOLE_NUMBERS.replace("0.05", "x"))),
                             "could not convert string to float"),
    "no orientation": (project_xml(swap("<orientation>", "<x>").replace("</orientation>", "</x>")),
                       "Could not read transformation parameters."),
    "five orientation numbers": (project_xml(swap(">2.0 -3.0", ">-3.0")), "Could not read transformation parameters."),
    "seven orientation numbers": (project_xml(swap(">2.0 -3.0", ">1 2.0 -3.0")),
                                  "Could not read transformation parameters."),
    "magnification without id": (project_xml(GOOD_CAMERA + "<magnification>1 2 3</magnification>"),
                                 "Missing camera id from magnification parameters."),
    "two magnification numbers": (project_xml(GOOD_CAMERA + '<magnification id="0">1 2</magnification>'),
                                  "Could not read magnification parameters."),
    "residual error without value": (project_xml(GOOD_CAMERA + '<residualerror id="0"/>'),
                                     "Missing attribute in residual error."),
    "imap without id": (project_xml(GOOD_CAMERA + spline_text(1, 1, 16, 16).replace(' id="0"', "")),
                        "Missing camera id of image map."),
    "imap without spline": (project_xml(GOOD_CAMERA + '<imap id="0"/>'), "Missing required spline element."),
    "spline without dir": (project_xml(GOOD_CAMERA + spline_text(1, 1, 16, 16, 'nx="1" ny="1"')),
                           "Missing direction attribute."),
    "spline without ny": (project_xml(GOOD_CAMERA + spline_text(1, 1, 16, 16, 'dir="fwd" nx="1"')),
                          "Missing number of coefficients for spline."),
    "spline without tly": (project_xml(GOOD_CAMERA + spline_text(
        1, 1, 16, 16, 'dir="fwd" nx="1" ny="1" tlx="0" brx="1" bry="1"')), "Missing definition domain for spline."),
    "spline without brx": (project_xml(GOOD_CAMERA + spline_text(
        1, 1, 16, 16, 'dir="fwd" nx="1" ny="1" tlx="0" tly="0" bry="1"')), "Missing definition domain for spline."),
    "spline without u_coeff": (project_xml(GOOD_CAMERA + spline_text(1, 1, 16, 16).replace("u_coeff", "x")),
                               "Missing spline u coefficients."),
    "spline without v_coeff": (project_xml(GOOD_CAMERA + spline_text(1, 1, 16, 16).replace("v_coeff", "x")),
                               "Missing spline v coefficients."),
    "34 u coefficients": (project_xml(GOOD_CAMERA + spline_text(4, 2, 34, 3)),
                          "Could not read horizontal spline coefficients."),
    "34 v coefficients": (project_xml(GOOD_CAMERA + spline_text(4, 2, 35, 34)),
                          "Could not read vertical spline coefficients."),
    "sizes no text could fill": (project_xml(GOOD_CAMERA + spline_text(2147483647, 0, 9, 9)),
                                 "Could not read horizontal spline coefficients."),
    "size beyond 32 bits": (project_xml(GOOD_CAMERA + spline_text(2147483648, 1, 9, 9)), "value too large"),
}


@pytest.mark.parametrize("xml,context", REFUSED.values(), ids=REFUSED.keys())
def test_refused_trees(xml, context):
    calibration = read(STEREO_XML)
    with pytest.raises(ValueError) as info:
        calibration.read_calibration(parse(xml))
    assert str(info.value) == NOT_READ
    assert context in str(info.value.__context__)
    assert info.value.__cause__ is None
    with pytest.raises(ValueError, match="^" + re.escape(NOT_INIT) + "$"):
        calibration.intrinsic_matrix(0)


def test_spline_sizes_below_one_take_the_other_size():
    assert read(project_xml(GOOD_CAMERA + spline_text(0, 2, 25, 25))).camera_ids() == [0, 1]
    assert read(project_xml(GOOD_CAMERA + spline_text(-3, -1, 9, 9))).camera_ids() == [0, 1]


# ---- query argument errors ---------------------------------------------------------------


class Derived(ProjectCalibration):
    pass


@pytest.mark.parametrize("cls", [ProjectCalibration, Derived])
def test_empty_object_queries(cls):
    empty = cls()
    message = "C++ object pointer for %s has not been initialized properly." % cls.__name__
    calls = [lambda: empty.is_complete(), lambda: empty.camera_ids(), lambda: empty.intrinsic_matrix(0),
             lambda: empty.project([1, 2, 3]), lambda: empty.ray(7, "x"),
             lambda: empty.write_calibration(parse("<project/>"))]
    for call in calls:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


ARGUMENT_ERRORS = [
    ("project", (np.array([1.0, 2.0, 3.0]),), TypeError, "Expected array or tuple."),
    ("project", ([1.0, 2.0],), ValueError, "Position size should be 3."),
    ("project", ((1.0, "a", 3.0),), TypeError, "must be real number"),
    ("triangulate", ([1.0, 2.0], 5), TypeError, "Expected array or tuple."),
    ("triangulate", (5, [1.0, 2.0]), TypeError, "Expected array or tuple."),
    ("triangulate", ([1.0, 2.0, 3.0], [1.0]), ValueError, "Position size should be 2."),
    ("triangulate", ([1.0, 2.0], [1.0]), ValueError, "Position size should be 2."),
    ("ray", (2, [1.0, 2.0]), ValueError, "camera_id should be either 0 or 1."),
    ("ray", (-1, [1.0, 2.0]), ValueError, "camera_id should be either 0 or 1."),
    ("ray", (0, "ab"), TypeError, "Expected array or tuple."),
    ("ray", (0, (1.0, 2.0, 3.0)), ValueError, "Position size should be 2."),
    ("ray", ("0", [1.0, 2.0]), TypeError, "Argument 'camera_id' has incorrect type (expected int, got str)"),
    ("intrinsic_matrix", (2,), ValueError, "camera_id should be either 0 or 1."),
    ("extrinsic_matrix", (-1,), ValueError, "camera_id should be either 0 or 1."),
    ("radial_distortion", (3,), ValueError, "camera_id should be either 0 or 1."),
    ("tangential_distortion", (2,), ValueError, "camera_id should be either 0 or 1."),
    ("prismatic_distortion", (2,), ValueError, "camera_id should be either 0 or 1."),
    ("is_camera_complete", (2**31,), OverflowError, ""),
    ("intrinsic_matrix", (-2**31 - 1,), OverflowError, ""),
]


@pytest.mark.parametrize("method,args,exc,message", ARGUMENT_ERRORS,
                         ids=["%s-%d" % (case[0], i) for i, case in enumerate(ARGUMENT_ERRORS)])
def test_argument_errors(stereo, method, args, exc, message):
    with pytest.raises(exc) as info:
        getattr(stereo, method)(*args)
    assert str(info.value).startswith(message)


class Emptying:
    """A number whose conversion empties the calibration it is passed to."""

    def __init__(self, calibration):
        self.calibration = calibration

    def __float__(self):
        with pytest.raises(ValueError):
            self.calibration.read_calibration(parse("<project/>"))
        return 1.0


def test_queries_survive_a_conversion_that_empties_the_object():
    for call in (lambda c: c.project([0.0, 0.0, Emptying(c)]),
                 lambda c: c.triangulate([1.0, 2.0], [3.0, Emptying(c)])):
        calibration = read(STEREO_XML)
        with pytest.raises(ValueError, match="^" + re.escape(NOT_INIT) + "$"):
            call(calibration)


def test_integer_arguments_are_converted(stereo):
    np.testing.assert_array_equal(stereo.intrinsic_matrix(1.9), stereo.intrinsic_matrix(1))
    assert stereo.ray(camera_id=0.5, pixel_position=[1.0, 2.0]) == stereo.ray(0, [1.0, 2.0])
    assert stereo.project(world_position=[0, 0, 0]) == stereo.project([0.0, 0.0, 0.0])


# ---- writing ------------------------------------------------------------------------------


def written(calibration, root=None):
    root = parse("<project/>") if root is None else root
    calibration.write_calibration(root)
    return root


def test_written_tree():
    calibration = read(STEREO_XML.replace("<intrinsics>640.5 512.25 2400.0", "<intrinsics>640.5 512.25 2345.6789"))
    element = written(calibration).find("calibration")
    assert element.attrib == {"lri": "calibration"}
    assert [child.tag for child in element] == ["camera", "camera", "magnification", "residualerror",
                                                "residualerror"]
    camera = element[0]
    assert list(camera.attrib.items()) == [("id", "0"), ("type", "pinhole")]
    assert [child.tag for child in camera] == ["intrinsics", "distortion", "orientation"]
    assert camera[0].text == "6.405000e+02 5.122500e+02 2.345679e+03 2.390000e+03 0.000000e+00"
    assert list(camera[1].attrib.items()) == [("r", "3"), ("t", "2"), ("p", "4")]
    assert camera[1].text == " ".join("{:e}".format(v) for v in
                                      CAM0["radial"] + CAM0["tangential"] + CAM0["prismatic"])
    np.testing.assert_allclose([float(v) for v in camera[2].text.split()], CAM0["angles"] + CAM0["translation"],
                               rtol=1e-6)
    assert list(element[1][1].attrib.items()) == [("r", "2"), ("t", "0"), ("p", "0")]
    assert len(element[1][1].text.split()) == 11
    assert element[2].attrib == {"id": "0"} and element[2].text == "0.5 0.5 1.0"
    residuals = {e.get("id"): e.get("value") for e in element.iter("residualerror")}
    assert residuals == {"0": "0.10000000149011612", "-1": "0.25"}
    assert list(element[3].attrib) == ["id", "value"]
    assert read(etree.tostring(written(calibration))).intrinsic_matrix(0)[0, 0] == 2345.679


def canonical(root):
    # Entries by id follow the calibration's own order: compare them sorted.
    element = root.find("calibration")
    for tag in ("magnification", "residualerror"):
        entries = sorted(element.findall(tag), key=lambda e: int(e.get("id")))
        for entry in entries:
            element.remove(entry)
        element.extend(entries)
    return etree.tostring(root)


def test_round_trip_is_stable():
    first = canonical(written(read(STEREO_XML)))
    second_calibration = read(first)
    second = canonical(written(second_calibration))
    assert first == second
    original = read(STEREO_XML)
    for camera_id in (0, 1):
        np.testing.assert_array_equal(second_calibration.intrinsic_matrix(camera_id),
                                      original.intrinsic_matrix(camera_id))
        np.testing.assert_allclose(second_calibration.extrinsic_matrix(camera_id),
                                   original.extrinsic_matrix(camera_id), atol=1e-7)
        for query in ("radial_distortion", "tangential_distortion", "prismatic_distortion"):
            np.testing.assert_allclose(getattr(second_calibration, query)(camera_id),
                                       getattr(original, query)(camera_id), rtol=1e-6)


def test_writing_twice_leaves_one_calibration():
    root = parse(project_xml(STEREO, outside="<files><calibration/></files>"))
    calibration = read(etree.tostring(root))
    calibration.write_calibration(root)
    calibration.write_calibration(root)
    assert len(root.xpath("//calibration")) == 1
    assert root[-1].tag == "calibration" and root.find("files") is not None


def test_written_cameras_skip_incomplete_ones_and_follow_the_pair():
    calibration = read(project_xml(
        camera_xml(5, CAM1) + camera_xml(1, dict(CAM1, fx=float("nan")))
        + '<magnification id="1">1 2 3</magnification>'))
    element = written(calibration).find("calibration")
    assert [(c.tag, c.get("id")) for c in element] == [("camera", "5"), ("magnification", "1")]
    calibration = read(project_xml(camera_xml(5, CAM1) + STEREO))
    assert [c.get("id") for c in written(calibration).iter("camera")] == ["0", "1", "5"]


def test_written_vro_camera():
    calibration = read(project_xml(vro_camera(0, "4", 18) + camera_xml(1, CAM1)))
    distortion = written(calibration).find("calibration/camera/distortion")
    assert distortion.attrib == {"ky_type": "4"}
    np.testing.assert_allclose([float(v) for v in distortion.text.split()], np.arange(18) * 1e-3, atol=1e-12)
    assert written(calibration).find("calibration/camera").get("type") == "VRO"


def test_vro_camera_without_distortion_values_round_trips():
    # A system type without coefficients writes an empty distortion element,
    # which reads back as no numbers.
    calibration = read(project_xml(vro_camera(0, "9", 0) + camera_xml(1, CAM1)))
    text = etree.tostring(written(calibration))
    assert b'<distortion ky_type="9"' in text
    again = read(text)
    assert again.is_camera_complete(0) and again.camera_ids() == [0, 1]


def test_written_image_maps():
    xml = project_xml(STEREO + '<imap id="0">%s%s</imap>' % (spline_xml("rev", 4, 4, 1.5, 2.5),
                                                             spline_xml("fwd", 4, 4, 3.5, 4.5)))
    imaps = written(read(xml)).findall("calibration/imap")
    assert len(imaps) == 1 and imaps[0].attrib == {"id": "0"}
    splines = imaps[0].findall("spline")
    assert [s.get("dir") for s in splines] == ["fwd", "rev"]
    assert list(splines[0].attrib.items()) == [("dir", "fwd"), ("nx", "4"), ("ny", "4"), ("tlx", "0.0"),
                                               ("tly", "0.0"), ("brx", "1280.0"), ("bry", "1024.0")]
    u_text = splines[0].find("u_coeff").text
    line = "\n     " + " ".join(["3.5"] * 8)
    assert u_text == line * 6 + "\n     3.5"
    assert splines[1].find("v_coeff").text == (line * 6 + "\n     3.5").replace("3.5", "2.5")


def test_image_map_slots():
    # Ids other than 0 fill camera 1; for one slot the later spline wins; any
    # dir but "rev" is forward.
    xml = project_xml(STEREO + '<imap id="7">%s</imap><imap id="1">%s</imap>' % (
        spline_xml("rev", 1, 1, 1.0, 1.0), spline_xml("rev", 2, 2, 2.0, 2.0)))
    imaps = written(read(xml)).findall("calibration/imap")
    assert [(i.get("id"), [(s.get("dir"), s.get("nx")) for s in i]) for i in imaps] == [("1", [("rev", "2")])]
    xml = project_xml(STEREO + '<imap id="0">%s</imap>' % spline_xml("", 1, 1, 1.0, 1.0))
    assert [s.get("dir") for s in written(read(xml)).iter("spline")] == ["fwd"]
    assert written(read(STEREO_XML)).find("calibration/imap") is None


# ---- construction from an archive and the project file ---------------------------------------


def write_archive(path, xml):
    with zipfile.ZipFile(str(path), "w") as archive:
        archive.writestr("project.xml", xml)
    return str(path)


def test_construction_from_archive(tmp_path):
    path = write_archive(tmp_path / "p.y3d", STEREO_XML)
    calibration = ProjectCalibration(path)
    assert calibration.is_complete()
    assert ProjectCalibration(project=path).camera_ids() == [0, 1]


def test_construction_failures(tmp_path):
    missing = str(tmp_path / "missing.txt")
    with pytest.raises(FileNotFoundError, match="^Cannot find %s\\.$" % missing):
        ProjectCalibration(missing)
    capital = write_archive(tmp_path / "p.Y3D", STEREO_XML)
    with pytest.raises(ValueError) as info:
        ProjectCalibration(capital)
    assert str(info.value) == capital + " is not a valid Nef3D project file."
    good = write_archive(tmp_path / "g.y3d", STEREO_XML)
    with pytest.raises(TypeError):
        ProjectCalibration(good.encode())
    with pytest.raises(AttributeError):
        ProjectCalibration(pathlib.Path(good))
    no_calibration = write_archive(tmp_path / "n.y3d", "<project/>")
    with pytest.raises(ValueError) as info:
        ProjectCalibration(no_calibration)
    assert str(info.value) == "Could not process " + no_calibration
    assert str(info.value.__context__) == NOT_READ
    assert str(info.value.__context__.__context__) == "The project does not contain a calibration"
    not_zip = tmp_path / "z.y3d"
    not_zip.write_bytes(b"not a zip archive")
    with pytest.raises(ValueError, match="^Could not process "):
        ProjectCalibration(str(not_zip))
    with pytest.raises(TypeError):
        ProjectCalibration(good, good)


def test_project_file_get_and_set(tmp_path):
    path = write_archive(tmp_path / "p.y3d", STEREO_XML)
    project = ProjectFile(path)
    calibration = project.get_project_calibration()
    assert type(calibration) is ProjectCalibration and calibration.is_complete()

    other = read(project_xml(camera_xml(0, dict(CAM0, fx=1111.0)) + camera_xml(1, CAM1)))
    project.set_project_calibration(other)
    assert len(project.root.findall("calibration")) == 1
    project.save_project()
    reloaded = ProjectFile(path).get_project_calibration()
    assert reloaded.intrinsic_matrix(0)[0, 0] == 1111.0
    assert reloaded.is_complete()

    derived = Derived()
    derived.read_calibration(parse(STEREO_XML))
    project.set_project_calibration(derived)
    assert project.get_project_calibration().intrinsic_matrix(0)[0, 0] == 2400.0


def test_project_file_errors():
    empty = ProjectFile()
    with pytest.raises(AttributeError, match="^ProjectFile is not initialized$"):
        empty.get_project_calibration()
    with pytest.raises(AttributeError, match="^ProjectFile is not initialized$"):
        empty.set_project_calibration(read(STEREO_XML))
    for argument in (None, "calibration", 3):
        with pytest.raises(TypeError, match="^Argument 'project_calibration' has incorrect type"):
            empty.set_project_calibration(argument)
    project = ProjectFile()
    project.create_project_file("/nonexistent/x.y3d")
    with pytest.raises(ValueError, match=NOT_READ):
        project.get_project_calibration()
    before = etree.tostring(project.root)
    with pytest.raises(ValueError, match="^" + re.escape(NOT_INIT) + "$"):
        project.set_project_calibration(ProjectCalibration())
    assert etree.tostring(project.root) == before
