import importlib
import sys

import numpy
import pytest

import vudiza.dodid.dodid as dodid

from child import run_child


@pytest.mark.parametrize(
    "name, ext, expected",
    [
        ("runs/test-0007_0.out", "csv", "runs/test-0007_0.csv"),
        ("C:/data/run-0001_0.out", ".csv", "C:/data/run-0001_0.csv"),
        ("D:/runs/test_out.h5:out:0007", ".out", "D:/runs/test-0007_0.out"),
        ("results.h5:out:7", ".out", "results-7_0.out"),
        ("a:b:c", ".x", "a-c_0.x"),
        ("dir/\u00e9t\u00e9-0001_0.out", ".csv", "dir/\u00e9t\u00e9-0001_0.csv"),
    ],
)
def test_change_file_extension(name, ext, expected):
    assert dodid.change_file_extension(name, ext) == expected
    assert dodid.change_file_extension(full_file_name=name, extension=ext) == expected


class StrSub(str):
    pass


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (("", ".out"), ValueError, "Error in changing the extension for '' to '.out'."),
        (("a.out", ""), ValueError, "Error in changing the extension for 'a.out' to ''."),
        ((b"a.out", ".csv"), TypeError,
         "Argument 'full_file_name' has incorrect type (expected str, got bytes)"),
        ((None, ".csv"), TypeError,
         "Argument 'full_file_name' has incorrect type (expected str, got NoneType)"),
        (("a.out", 3), TypeError, "Argument 'extension' has incorrect type (expected str, got int)"),
        ((StrSub("a.out"), ".csv"), TypeError,
         "Argument 'full_file_name' has incorrect type (expected str, got StrSub)"),
        (("a.out",), TypeError,
         "change_file_extension() takes exactly 2 positional arguments (1 given)"),
        (("\udc00.out", ".csv"), UnicodeEncodeError, None),
    ],
)
def test_change_file_extension_errors(args, exc, message):
    with pytest.raises(exc) as info:
        dodid.change_file_extension(*args)
    if message is not None:
        assert str(info.value).startswith(message)


def test_change_file_extension_metadata():
    f = dodid.change_file_extension
    assert f.__qualname__ == "change_file_extension"
    assert f.__module__ == "vudiza.dodid.dodid"
    assert f.__annotations__ == {"full_file_name": "str", "extension": "str", "return": "str"}
    assert f.__doc__.startswith(
        "change_file_extension(str full_file_name: str, str extension: str) -> str\n\n"
        "Returns the Nef data file name with the requested extension.\n")


def test_import_twice_gives_same_module():
    first = importlib.import_module("vudiza.dodid.dodid")
    del sys.modules["vudiza.dodid.dodid"]
    second = importlib.import_module("vudiza.dodid.dodid")
    assert first is second
    assert sys.modules["vudiza.dodid.dodid"] is first


def test_module_globals():
    assert dodid.__test__ == {}
    assert dodid.np is numpy
    assert not hasattr(dodid, "numpy")
    assert dodid.__warn_deprecated__ in (True, False)
    from lxml import etree
    import h5py
    assert dodid.etree is etree and dodid.h5py is h5py


ENUMS = {
    "NefDataVariableType": [
        "PixelCoordinate", "GlobalCoordinate", "PixelDisplacement", "GlobalDisplacement",
        "Strain", "Correlation", "Unknown", "Disparity", "CylinderCoordinate",
        "CylinderDisplacement", "PixelVelocity", "GlobalVelocity", "StrainRate", "Curvature",
        "Angle", "AngularVelocity", "GlobalAcceleration", "PixelAcceleration", "Stress",
        "AngularAcceleration"],
    "KyDataSystemType": ["Type2d", "Type3d"],
    "TensorType": ["LagrangeStrainTensor", "HenckyStrainTensor", "EulerStrainTensor",
                   "LogarithmicEulerTensor", "EngineeringStrain", "BiotStrainTensor"],
    "AngleType": ["Rad", "Deg"],
}


@pytest.mark.parametrize("name", sorted(ENUMS))
def test_enum_members(name):
    cls = getattr(dodid, name)
    assert issubclass(cls, dodid.Enum)
    assert [(m.name, m.value) for m in cls] == [(n, i) for i, n in enumerate(ENUMS[name])]
    assert cls.__module__ == "vudiza.dodid.dodid"
    assert cls.__qualname__ == name
    assert cls.__doc__ is None or not cls.__doc__.startswith(name + " docstring")


def test_enum_conversions():
    V = dodid.NefDataVariableType
    assert V.Unknown.value == 6
    assert V(19) is V.AngularAcceleration
    assert V.Unknown != 6
    with pytest.raises(ValueError):
        V(20)


def test_logging_threshold_hides_warnings(tmp_path):
    # The core warns about an empty extension, but the module's threshold of
    # 2 keeps warnings off standard error.
    code = (
        "import vudiza.dodid.dodid as d\n"
        "try:\n    d.change_file_extension('a.out', '')\nexcept ValueError:\n    pass\n"
    )
    out = run_child(code, cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    assert out.stderr == ""


def test_namespace_holds_exactly_the_module_names_in_start_up_order():
    expected = [
        "__builtins__",
        "NefData", "NefDataSet", "Rotation", "RigidTransformation", "ProjectCalibration",
        "csv", "glob", "os", "re", "select", "socket", "sys", "threading", "Enum",
        "TextIOWrapper", "Callable", "PyZipFile", "ZipFile", "h5py", "etree", "np",
        "NefDataVariableType", "KyDataSystemType", "TensorType", "AngleType",
        "__warn_deprecated__", "change_file_extension",
        "NefDataSetReader", "NefDataSetWriter", "NefDataSetIO", "AOIPolygon", "ProjectFile",
        "RTClientMessageType", "RTClient", "__test__",
    ]
    created = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__path__"}
    assert [k for k in vars(dodid) if k not in created] == expected


@pytest.mark.parametrize("make", [
    lambda: dodid.NefData(yes_create_the_object_i_know_what_i_do=True),
    lambda: dodid.NefDataSet(),
    lambda: dodid.Rotation(),
    lambda: dodid.RigidTransformation(),
    lambda: dodid.ProjectCalibration(),
], ids=["NefData", "NefDataSet", "Rotation", "RigidTransformation", "ProjectCalibration"])
def test_native_types_refuse_pickling_and_attributes(make):
    import copy
    import gc
    import pickle
    obj = make()
    assert type(obj).__module__ == "vudiza.dodid.dodid"
    for action in (pickle.dumps, copy.copy):
        with pytest.raises(TypeError, match="^no default __reduce__ due to non-trivial __cinit__$"):
            action(obj)
    with pytest.raises(AttributeError):
        obj.some_attribute = 1
    # None of them takes part in cyclic garbage collection.
    assert not type(obj).__flags__ & (1 << 14)  # Py_TPFLAGS_HAVE_GC
    assert not gc.is_tracked(obj)
