"""NefDataSet: AOI access and iteration, variables across AOIs, values of all
AOIs as structured arrays, adding and deleting variables, and the data-set
look-ups."""
import numpy as np
import pytest

from aoi_grids import CORRELATION, PIXEL, PIXEL_DISP, UNKNOWN, dataset, grid_aoi

from vudiza.dodid.dodid import NefData, NefDataSet, NefDataVariableType


def small_aoi(rows, cols, names, seed):
    """An AOI whose variable k holds seed * 1000 + k * 100 + point index."""
    n = rows * cols
    kinds = {"x": PIXEL, "y": PIXEL, "u": PIXEL_DISP, "v": PIXEL_DISP, "sigma": CORRELATION}
    variables = [(kinds.get(name, UNKNOWN), name, name.upper() + " of " + str(seed),
                  (seed * 1000 + k * 100 + np.arange(n)).astype(np.float32))
                 for k, name in enumerate(names)]
    return {"rows": rows, "cols": cols, "vars": variables}


@pytest.fixture
def three():
    # Three AOIs of 2x3, 1x4 and 3x2 points (6 + 4 + 6 = 16).
    return dataset(small_aoi(2, 3, ["x", "y", "u", "sigma", "p"], 1),
                   small_aoi(1, 4, ["x", "y", "u", "sigma", "p"], 2),
                   small_aoi(3, 2, ["x", "y", "u", "sigma", "p"], 3))


def column(ds, name):
    """The expected combined column, AOI by AOI, from the AOIs themselves."""
    return np.concatenate([ds.data(i).get_values([name])[name] for i in range(ds.num_data())])


# ---- AOI access ---------------------------------------------------------------


def test_aoi_access_and_iteration(three):
    assert three.num_data() == 3
    assert three.matrix_size() == 16
    aois = list(three)
    assert len(aois) == 3 and all(type(a) is NefData for a in aois)
    assert [a.matrix_size() for a in aois] == [6, 4, 6]
    assert three[1.7].num_columns() == 4
    assert three[np.int32(2)].num_rows() == 3
    aois[1].set_value(2, "p", -5.0)
    assert three.get_values("p")["p"][6 + 2] == -5.0
    a, b = three.data(0), three.data(0)
    a.set_value(0, "p", 42.0)
    assert b.value(0, b.variable_index("p")) == 42.0
    with pytest.raises(TypeError):
        len(three)


def test_empty_data_set():
    ds = NefDataSet()
    assert ds.num_data() == 0 and ds.matrix_size() == 0
    assert list(ds) == [] and ds.variables() == [] and ds.variable_types() == []
    values = ds.get_values(["x"])
    assert values.shape == (0,) and values.dtype.names == ("x",) and values.dtype["x"] == np.float32
    assert ds.add_variable("a", "b") == ""
    assert ds.add_variables({"a": "b"}) == [""]
    ds.set_values({"x": []})
    ds.delete_variable("nope")
    ds.set_variable_description("x", "y")
    ds.clear_search_trees()
    assert ds.at_global_xy(0.0, 0.0, ["x"]) is None and ds.lookup_variables(0.0, 0.0, ["x"]) is None


# Error texts of the data-set methods (three AOIs; 16 points in all).
ERRORS = [
    (lambda d: d.data(3), IndexError, "Index 3 outside valid range (0, 2)"),
    (lambda d: d.data(-1), IndexError, "Index -1 outside valid range (0, 2)"),
    (lambda d: d[-1], IndexError, "Index -1 outside valid range (0, 2)"),
    (lambda d: d[5], IndexError, "Index 5 outside valid range (0, 2)"),
    (lambda d: d[1:2], TypeError, "an integer is required"),
    (lambda d: d["0"], TypeError, "an integer is required"),
    (lambda d: d[2 ** 40], OverflowError, "value too large to convert to int"),
    (lambda d: NefDataSet().data(0), IndexError, "Index 0 outside valid range (0, -1)"),
    (lambda d: d.get_values(("x",)), TypeError, "variables must be a list of strings"),
    (lambda d: d.get_values(["x", 1]), TypeError, "Each variable must be a string"),
    (lambda d: d.get_values(["x", "nope"]), ValueError, "Could not find variable nope"),
    (lambda d: d.get_values(["nope", "nope"]), ValueError, "field 'nope' occurs more than once"),
    (lambda d: d.set_values([("x", [1.0])]), TypeError, "Expected dict or numpy structured array."),
    (lambda d: d.set_values({"nope": [0.0] * 16}), ValueError, "Could not find variable nope"),
    (lambda d: d.set_values({"p": 5}), TypeError, "'int' object is unsliceable"),
    (lambda d: d.set_values({"p": [0.0] * 15}), IndexError, "Size mismatch. Matrix size is 6 while values are 5."),
    (lambda d: d.set_values({"p": [0.0] * 3}), IndexError, "Size mismatch. Matrix size is 6 while values are 3."),
    (lambda d: d.add_variable("a", "b", 4), TypeError, "variable_type must be a NefDataVariableType"),
    (lambda d: d.add_variable("a", "b", NefDataVariableType.Strain, [1.0] * 15), IndexError,
     "Size mismatch. Matrix size is 6 while values are 5."),
    (lambda d: d.add_variables([("p", "d")]), TypeError, "variables must be a dictionary"),
    (lambda d: d.delete_variable(None), TypeError, "variable_name must be a string"),
    (lambda d: d.delete_variable("sigma"), ValueError, "You cannot delete this variable"),
    (lambda d: d.set_variable_description(None, "d"), TypeError, "variable must be a string"),
    (lambda d: d.set_variable_description("x", None), TypeError, "variable_description must be a string"),
    (lambda d: d.at_global_xy(0.0, 0.0, "x"), TypeError, "variable_list must be a list or tuple"),
]


@pytest.mark.parametrize("call, exc, message", ERRORS)
def test_error_texts(three, call, exc, message):
    with pytest.raises(exc) as e:
        call(three)
    assert str(e.value) == message


def test_set_values_stops_at_the_failing_aoi(three):
    before = column(three, "p")
    with pytest.raises(IndexError):
        three.set_values({"p": np.arange(15, dtype=np.float32)})
    after = three.get_values("p")["p"]
    np.testing.assert_array_equal(after[:10], np.arange(10))  # AOIs 0 and 1 written
    np.testing.assert_array_equal(after[10:], before[10:])    # AOI 2 untouched


# ---- values -------------------------------------------------------------------


def test_get_values_in_aoi_order(three):
    values = three.get_values(["p", "x"])
    assert values.dtype.names == ("p", "x")
    assert values.dtype["p"] == np.float32 and values.dtype["x"] == np.float32
    assert values.shape == (16,)
    # Variable k of AOI s holds s * 1000 + k * 100 + point index.
    expected_p = np.concatenate([s * 1000 + 400 + np.arange(n) for s, n in ((1, 6), (2, 4), (3, 6))])
    np.testing.assert_array_equal(values["p"], expected_p.astype(np.float32))
    np.testing.assert_array_equal(three.get_values("x"), three.get_values(["x"]))


def test_set_values_round_trip_and_extra_values(three):
    before = three.get_values(["u", "p"])
    three.set_values(three.get_values(["u", "p"]))
    np.testing.assert_array_equal(three.get_values(["u", "p"]), before)
    three.set_values({"p": list(range(17)), "u": np.linspace(0, 1, 16)})
    np.testing.assert_array_equal(three.get_values("p")["p"], np.arange(16, dtype=np.float32))
    np.testing.assert_array_equal(three.get_values("u")["u"], np.linspace(0, 1, 16).astype(np.float32))


def test_set_values_from_structured_array(three):
    new = np.zeros(16, dtype=[("x", np.float32), ("p", np.float64)])
    new["x"] = np.arange(16) * 0.5
    new["p"] = -np.arange(16)
    three.set_values(new)
    got = three.get_values(["x", "p"])
    np.testing.assert_array_equal(got["x"], new["x"])
    np.testing.assert_array_equal(got["p"], new["p"].astype(np.float32))
    with pytest.raises(TypeError):
        three.set_values(np.zeros(16))  # no field names


def test_large_values_round_trip():
    big = dataset(grid_aoi(300, 400, seed=1), grid_aoi(100, 50, seed=2))
    names = ["x_c", "y_c", "f", "r", "sigma"]
    values = big.get_values(names)
    for n in names:
        np.testing.assert_array_equal(values[n], column(big, n))
    values["r"] *= 2
    big.set_values(values[["r"]])
    np.testing.assert_array_equal(big.get_values("r")["r"], values["r"])


@pytest.mark.parametrize("count", [3, 4])  # 3 * 2**30 passes 2**31; 4 * 2**30 is 2**32
def test_point_counts_beyond_32_bits(count):
    # AOIs of 2**30 declared points each without variables cost no memory:
    # records without fields are empty, so the sizes are checked for free.
    ds = dataset(*[{"rows": 2 ** 15, "cols": 2 ** 15, "vars": []}] * count)
    assert ds.matrix_size() == count * 2 ** 30
    values = ds.get_values([])
    assert values.shape == (count * 2 ** 30,) and values.dtype.names == ()
    # A missing name is reported before anything of that size is allocated.
    with pytest.raises(ValueError, match="^Could not find variable x$"):
        ds.get_values(["x"])


# ---- variables ------------------------------------------------------------------


def test_variables_across_aois():
    ds = dataset(small_aoi(2, 2, ["x", "y", "u"], 1), small_aoi(2, 2, ["x", "y", "w"], 2))
    assert ds.variables() == ["x", "y", "u", "w"]
    assert ds.variable_descriptions() == ["X of 1", "Y of 1", "U of 1", "W of 2"]
    assert ds.variable_types() == [NefDataVariableType.PixelCoordinate, NefDataVariableType.PixelCoordinate,
                                   NefDataVariableType.PixelDisplacement, NefDataVariableType.Unknown]
    ds.set_variable_description("y", "new")
    assert [ds.data(i).variable_description(ds.data(i).variable_index("y")) for i in (0, 1)] == ["new", "new"]
    ds.set_variable_description("nope", "x")


def test_add_variable_names_are_unique_per_aoi():
    ds = dataset(*(small_aoi(2, 2, ["x", "exx"], s) for s in (1, 2)))
    assert ds.add_variable("exx", "strain") == "exx_1"
    assert ds.add_variable("exx", "strain") == "exx_2"
    aoi = ds.data(1)
    names = [aoi.variable_name(i) for i in range(aoi.num_variables())]
    descriptions = [aoi.variable_description(i) for i in range(aoi.num_variables())]
    assert names[-2:] == ["exx_1", "exx_2"]
    assert descriptions[-2:] == ["strain", "strain (1)"]  # separate counters
    assert aoi.variable_type(aoi.num_variables() - 1) is NefDataVariableType.Unknown

    mixed = dataset(small_aoi(1, 2, ["exx"], 1), small_aoi(1, 2, ["exx"], 2), small_aoi(1, 2, ["x"], 3))
    assert mixed.add_variable("exx", "EXX of 1") == "exx"  # the last AOI's name
    assert [a.variable_name(a.num_variables() - 1) for a in mixed] == ["exx_1", "exx_1", "exx"]
    assert [a.variable_description(a.num_variables() - 1) for a in mixed] == ["EXX of 1 (1)", "EXX of 1", "EXX of 1"]


def test_add_variable_with_values_and_add_variables(three):
    name = three.add_variable("a", "b", NefDataVariableType.Strain, [1.5] * three.matrix_size())
    assert name == "a"
    np.testing.assert_array_equal(three.get_values("a")["a"], np.full(16, 1.5, np.float32))
    assert three.variable_types()[-1] is NefDataVariableType.Strain
    three.add_variable("ramp", "r", values=np.arange(17))  # values beyond the total are ignored
    np.testing.assert_array_equal(three.get_values("ramp")["ramp"], np.arange(16, dtype=np.float32))
    assert three.add_variables({"p": "first", "q": "second"}) == ["p_1", "q"]
    assert three.variable_descriptions()[-2:] == ["first", "second"]


class CountedKind:
    """A variable type that counts the reads of its value."""

    def __init__(self):
        self.reads = 0

    @property
    def __class__(self):
        return NefDataVariableType

    @property
    def value(self):
        self.reads += 1
        return NefDataVariableType.Strain.value


@pytest.mark.parametrize("make, reads", [(lambda: NefDataSet(), 0), (lambda: dataset(
    small_aoi(2, 3, ["x"], 1), small_aoi(1, 4, ["x"], 2), small_aoi(3, 2, ["x"], 3)), 1)],
    ids=["no AOI", "three AOIs"])
def test_add_variable_reads_the_type_once(make, reads):
    ds = make()
    kind = CountedKind()
    assert ds.add_variable("k", "d", kind) == ("k" if reads else "")
    assert kind.reads == reads
    assert [a.variable_type(a.variable_index("k")) for a in ds] == [NefDataVariableType.Strain] * ds.num_data()


def test_add_variable_too_few_values_keeps_zeros(three):
    with pytest.raises(IndexError):
        three.add_variable("z", "zz", NefDataVariableType.Unknown, [2.0] * 8)
    assert [a.variable_index("z") >= 0 for a in three] == [True, True, False]
    np.testing.assert_array_equal(three.data(0).get_values(["z"])["z"], np.full(6, 2.0, np.float32))
    np.testing.assert_array_equal(three.data(1).get_values(["z"])["z"], np.zeros(4, np.float32))


REQUIRED = ["X", "Y", "Z", "U", "V", "W", "sigma", "x", "y", "u", "v", "q", "r", "q_ref", "r_ref",
            "x_c", "y_c", "u_c", "v_c"]


@pytest.mark.parametrize("name", REQUIRED)
def test_required_variables_cannot_be_deleted(three, name):
    with pytest.raises(ValueError, match="^You cannot delete this variable$"):
        three.delete_variable(name)
    assert "Cannot delete any of the required variables:" in NefDataSet.delete_variable.__doc__


def test_delete_variable(three):
    before = three.variables()
    three.delete_variable("p")
    assert three.variables() == [n for n in before if n != "p"]
    assert all(a.variable_index("p") == -1 and a.num_variables() == 4 for a in three)
    three.delete_variable("Sigma")  # case-sensitive: not refused, not present
    three.delete_variable("nope")
    three.add_variable("Sigma", "s")
    three.delete_variable("Sigma")
    assert "Sigma" not in three.variables()


# ---- look-ups across AOIs ---------------------------------------------------------


def test_data_set_lookups_take_the_first_aoi_that_answers():
    first = grid_aoi(5, 5, origin=(0.0, 0.0), seed=1)
    second = grid_aoi(5, 5, origin=(100.0, 0.0), seed=2)
    ds = dataset(first, second)
    for use_tree in (False, True):
        assert ds.at_global_xy(105.0, 5.0, ["f", "x_c"], use_tree) == \
            ds.data(1).at_global_xy(105.0, 5.0, ["f", "x_c"], use_tree)
        assert ds.at_global_xy(105.0, 5.0, ["x_c"], use_tree)[0] == pytest.approx(105.0)
        assert ds.at_global_xy(50.0, 5.0, ["f"], use_tree) is None
    assert ds.lookup_variables(101.0, 2.0, ["x", "y"]) == pytest.approx([101.0, 2.0])
    assert ds.lookup_variables(50.0, 2.0, ["x"]) is None
    # clear_search_trees reaches every AOI: moved positions are found again.
    ds.at_global_xy(105.0, 5.0, ["f"], True)
    values = ds.get_values(["x_c"])
    values["x_c"] += 1000
    ds.set_values(values)
    # The kept trees hold the old positions; near the new left edge the old
    # nearest point's cells do not hold the position.
    assert ds.at_global_xy(1101.0, 5.0, ["f"], True) is None
    ds.clear_search_trees()
    assert ds.at_global_xy(1101.0, 5.0, ["x_c"], True)[0] == pytest.approx(1101.0)
