"""Python code must never lead a method of a native-backed class to a missing
or freed core object: not a subclass that overrides the private check method,
nor code that runs in the middle of a call (a length, a number conversion, a
str subclass's methods, a mapping's item, an lxml element class) and empties,
reloads or re-reads the object.

Each case runs in a fresh interpreter, as the faults it guards against end
the process; a crash shows as a negative return code."""
import textwrap

import pytest

from child import run_child

PRELUDE = """
import numpy as np
from lxml import etree
from vudiza.dodid import dodid
import datafile_format as fmt
from test_project_calibration import STEREO_XML, parse

def aoi(n):
    k = n * n
    return {"rows": n, "cols": n, "vars": [
        (0, "x", "", np.arange(k, dtype=np.float32)), (0, "y", "", np.ones(k, np.float32)),
        (5, "sigma", "", np.zeros(k, np.float32))]}

# Value arrays large enough to be returned to the system when freed, so that
# a read through a stale pointer faults instead of finding old bytes.
BIG = fmt.write("ref", "big", [aoi(400), aoi(400)], "null")
SMALL = fmt.write("ref", "small", [aoi(2)], "null")

def data_set(content=BIG):
    ds = dodid.NefDataSet()
    ds.load_from_data(content, "data-1_0.out")
    return ds

def calibration():
    c = dodid.ProjectCalibration()
    c.read_calibration(parse(STEREO_XML))
    return c

def outcome(call):
    try:
        result = call()
    except Exception as error:
        return type(error).__name__ + ": " + str(error)
    return "ok " + repr(result)

def show(**calls):
    for name, call in calls.items():
        print(name, "->", outcome(call))
"""


def run(code, cwd):
    # Run away from the source tree, whose vudiza package holds no module.
    result = run_child(PRELUDE + textwrap.dedent(code), timeout=120, cwd=cwd)
    assert result.returncode == 0, (result.returncode, result.stderr[-2000:])
    return dict(line.split(" -> ", 1) for line in result.stdout.splitlines() if " -> " in line)


def not_initialized(name):
    return "ValueError: C++ object pointer for %s has not been initialized properly." % name


# ---- a subclass whose check method lets everything through ---------------------------

SUBCLASS_CASES = {
    "ProjectCalibration": ("""
        class Lax(dodid.ProjectCalibration):
            def _ProjectCalibration__check_thisptr(self):
                pass
        empty = Lax()
        show(write_calibration=lambda: empty.write_calibration(etree.fromstring("<project/>")),
             triangulate=lambda: empty.triangulate([1.0, 2.0], [3.0, 4.0]),
             project=lambda: empty.project([1.0, 2.0, 3.0]),
             ray=lambda: empty.ray(0, [1.0, 2.0]),
             camera_ids=lambda: empty.camera_ids(),
             is_complete=lambda: empty.is_complete(),
             is_camera_complete=lambda: empty.is_camera_complete(0),
             intrinsic_matrix=lambda: empty.intrinsic_matrix(0),
             extrinsic_matrix=lambda: empty.extrinsic_matrix(1),
             radial_distortion=lambda: empty.radial_distortion(0),
             tangential_distortion=lambda: empty.tangential_distortion(0),
             prismatic_distortion=lambda: empty.prismatic_distortion(1))
        """, {}),
    "NefData": ("""
        class Lax(dodid.NefData):
            def _NefData__check_thisptr(self):
                pass
        empty = Lax(yes_create_the_object_i_know_what_i_do=True)
        show(clear=lambda: empty.clear(), num_rows=lambda: empty.num_rows(),
             num_columns=lambda: empty.num_columns(), num_variables=lambda: empty.num_variables(),
             matrix_size=lambda: empty.matrix_size(), current_data_type=lambda: empty.current_data_type(),
             variable_name=lambda: empty.variable_name(0),
             variable_description=lambda: empty.variable_description(0),
             variable_type=lambda: empty.variable_type(0), variable_index=lambda: empty.variable_index("x"),
             find_minimum=lambda: empty.find_minimum("x"), find_maximum=lambda: empty.find_maximum(0),
             value=lambda: empty.value(0, 0), get_values=lambda: empty.get_values(["x"]),
             values=lambda: empty.values(0, [0]), set_value=lambda: empty.set_value(0, "x", 1.0),
             set_values=lambda: empty.set_values(0, [1.0]),
             clear_search_trees=lambda: empty.clear_search_trees(),
             at_global_xy=lambda: empty.at_global_xy(0.0, 0.0, ["x"]),
             lookup_variables=lambda: empty.lookup_variables(0.0, 0.0, ["x"]))
        """, {}),
    # The data set, rotation and transform hold their core object from
    # construction to collection: an override changes nothing.
    "NefDataSet": ("""
        class Lax(dodid.NefDataSet):
            def _NefDataSet__check_thisptr(self):
                pass
        ds = Lax()
        ds.load_from_data(SMALL, "data-1_0.out")
        show(num_data=lambda: ds.num_data(), get_values=lambda: ds.get_values("x")["x"].tolist(),
             transform=lambda: ds.transform(dodid.RigidTransformation(0, 0, 0, 1, 0, 0)),
             range=lambda: ds.range("x"))
        """, {"num_data": "ok 1", "get_values": "ok [0.0, 1.0, 2.0, 3.0]", "transform": "ok None",
              "range": "ok (0.0, 3.0)"}),
    "Rotation": ("""
        class Lax(dodid.Rotation):
            def _Rotation__check_thisptr(self):
                pass
        r = Lax(0, 0, 90)
        show(apply=lambda: [round(v, 9) for v in r.apply([1.0, 0.0, 0.0])],
             angles=lambda: [round(v, 9) for v in r.angles()])
        """, {"apply": "ok [0.0, 1.0, 0.0]", "angles": "ok [0.0, 0.0, 90.0]"}),
    "RigidTransformation": ("""
        class Lax(dodid.RigidTransformation):
            def _RigidTransformation__check_thisptr(self):
                pass
        t = Lax(0, 0, 0, 1, 2, 3)
        show(apply=lambda: t.apply((1.0, 1.0, 1.0)), compose=lambda: (t * t).translation(),
             rotation=lambda: t.rotation().angles())
        """, {"apply": "ok (2.0, 3.0, 4.0)", "compose": "ok (2.0, 4.0, 6.0)", "rotation": "ok (0.0, 0.0, 0.0)"}),
}


@pytest.mark.parametrize("cls", list(SUBCLASS_CASES))
def test_overridden_check_cannot_reach_a_missing_object(cls, tmp_path):
    code, expected = SUBCLASS_CASES[cls]
    outcomes = run(code, tmp_path)
    assert outcomes
    for method, text in outcomes.items():
        assert text == expected.get(method, not_initialized("Lax")), method


# ---- Python code run in the middle of a call ------------------------------------------

MID_CALL_CASES = {
    # A length that re-reads the calibration, and fails, during ray.
    "ProjectCalibration.ray, failed re-read": ("""
        c = calibration()
        class Position(list):
            def __len__(self):
                outcome(lambda: c.read_calibration(etree.fromstring("<project/>")))
                return 2
        show(ray=lambda: c.ray(0, Position([1.0, 2.0])))
        """, {"ray": not_initialized("ProjectCalibration")}),
    # The same length re-reading successfully: the new calibration answers.
    "ProjectCalibration.ray, re-read": ("""
        c = calibration()
        expected = c.ray(1, [100.0, 200.0])
        class Position(list):
            def __len__(self):
                c.read_calibration(parse(STEREO_XML))
                return 2
        show(same=lambda: c.ray(1, Position([100.0, 200.0])) == expected)
        """, {"same": "ok True"}),
    # The check method overridden as well: only the check at the point of
    # use stands between the queries and the emptied object.
    "ProjectCalibration, conversions with a lax check": ("""
        class Lax(dodid.ProjectCalibration):
            def _ProjectCalibration__check_thisptr(self):
                pass
            def camera_ids(self):
                ids = super().camera_ids()
                empty(self)
                return ids
        def empty(c):
            outcome(lambda: c.read_calibration(etree.fromstring("<project/>")))
        class Emptying:
            def __init__(self, c):
                self.c = c
            def __float__(self):
                empty(self.c)
                return 1.0
        class Element:
            # isinstance reads __class__, which empties the calibration.
            def __init__(self, c):
                self.c = c
            @property
            def __class__(self):
                empty(self.c)
                return etree._Element
        def fresh():
            c = Lax()
            c.read_calibration(parse(STEREO_XML))
            return c
        c1, c2, c3, c4 = fresh(), fresh(), fresh(), fresh()
        show(project=lambda: c1.project([1.0, 2.0, Emptying(c1)]),
             triangulate=lambda: c2.triangulate((1.0, 2.0), (3.0, Emptying(c2))),
             is_camera_complete=lambda: c3.is_camera_complete(0),
             write_calibration=lambda: c4.write_calibration(Element(c4)))
        """, {m: not_initialized("Lax") for m in ("project", "triangulate", "is_camera_complete",
                                                   "write_calibration")}),
    # An element class whose queries re-read the same calibration while it
    # is being read: the outer read installs its own result.
    "ProjectCalibration.read_calibration, re-entered": ("""
        c = dodid.ProjectCalibration()
        seen = []
        class Meddling(etree.ElementBase):
            def xpath(self, *args, **kwargs):
                if not seen:
                    seen.append(outcome(c.is_complete))
                    c.read_calibration(parse(STEREO_XML))
                    seen.append(outcome(c.is_complete))
                return super().xpath(*args, **kwargs)
        parser = etree.XMLParser(remove_blank_text=True)
        parser.set_element_class_lookup(etree.ElementDefaultClassLookup(element=Meddling))
        c.read_calibration(etree.fromstring(STEREO_XML, parser))
        show(inner=lambda: seen, outer=lambda: c.is_complete())
        """, {"inner": "ok ['%s', 'ok True']" % not_initialized("ProjectCalibration"), "outer": "ok True"}),
    # A str subclass whose encoding reloads the AOI's data set.
    "NefData.get_values, reload": ("""
        ds = data_set()
        class Name(str):
            def encode(self, *args):
                ds.load_from_data(SMALL, "data-2_0.out")
                return str.encode(self, *args)
        show(get_values=lambda: ds.data(1).get_values(["y", Name("x")]))
        """, {"get_values": not_initialized("NefData")}),
    # A str subclass whose hash (taken while the record type is made) clears
    # the AOI through another handle before the names are looked up.
    "NefData.get_values, cleared": ("""
        ds = data_set()
        class Name(str):
            def __hash__(self):
                ds.data(0).clear()
                return str.__hash__(self)
        show(get_values=lambda: ds.data(0).get_values(["x", Name("y")]))
        """, {"get_values": "ValueError: Could not find variable x"}),
    # A copy owns its AOI; an AOI handed out by a data set that has been
    # reloaded since reports itself, whatever the subclass's check says.
    "NefData, after a reload": ("""
        class Lax(dodid.NefData):
            def _NefData__check_thisptr(self):
                pass
        ds = data_set()
        copy = Lax(ds.data(1))
        borrowed = ds.data(0)
        ds.load_from_data(SMALL, "data-2_0.out")
        show(copy=lambda: copy.matrix_size(), borrowed=lambda: borrowed.get_values(["x"]))
        """, {"copy": "ok 160000", "borrowed": not_initialized("NefData")}),
    # A str subclass whose encoding reloads the data set with fewer AOIs.
    "NefDataSet.get_values, reload": ("""
        ds = data_set()
        class Name(str):
            def encode(self, *args):
                ds.load_from_data(SMALL, "data-2_0.out")
                return str.encode(self, *args)
        show(get_values=lambda: ds.get_values(["y", Name("x")])["x"].tolist())
        """, {"get_values": "ok [0.0, 1.0, 2.0, 3.0]"}),
    # A mapping whose item reloads the data set with fewer AOIs.
    "NefDataSet.set_values, reload": ("""
        ds = data_set()
        class Columns(dict):
            def __getitem__(self, name):
                if name == "y":
                    ds.load_from_data(SMALL, "data-2_0.out")
                return dict.__getitem__(self, name)
        n = 2 * 400 * 400
        show(set_values=lambda: ds.set_values(Columns(x=np.zeros(n), y=np.zeros(n))))
        """, {"set_values": "IndexError: Index 1 outside valid range (0, 0)"}),
    # A variable type whose value reloads the data set with fewer AOIs.
    "NefDataSet.add_variable, reload": ("""
        ds = data_set()
        class Kind:
            @property
            def __class__(self):
                return dodid.NefDataVariableType
            @property
            def value(self):
                ds.load_from_data(SMALL, "data-2_0.out")
                return 6
        show(add_variable=lambda: ds.add_variable("n", "", Kind()), after=lambda: ds.variables())
        """, {"add_variable": "IndexError: Index 1 outside valid range (0, 0)",
              "after": "ok ['sigma', 'x', 'y']"}),
    "Rotation.apply, changed": ("""
        r = dodid.Rotation()
        class Point(list):
            def __len__(self):
                r.set_angles(0, 0, 90)
                return 3
        show(apply=lambda: [round(v, 9) for v in r.apply(Point([1.0, 0.0, 0.0]))])
        """, {"apply": "ok [0.0, 1.0, 0.0]"}),
    "RigidTransformation.apply, changed": ("""
        t = dodid.RigidTransformation(0, 0, 0, 1, 2, 3)
        class Point(list):
            def __len__(self):
                t.invert()
                return 3
        show(apply=lambda: t.apply(Point([1.0, 2.0, 3.0])))
        """, {"apply": "ok [0.0, 0.0, 0.0]"}),
}


@pytest.mark.parametrize("case", list(MID_CALL_CASES))
def test_python_code_during_a_call(case, tmp_path):
    code, expected = MID_CALL_CASES[case]
    assert run(code, tmp_path) == expected
