"""The NefData class: construction and lifetime, per-AOI queries and values,
and the global and pixel look-ups against numpy/scipy oracles."""
import gc
import os
import pickle
import re

import numpy as np
import pytest

import datafile_format
from aoi_grids import TreeOracle, affine, aoi_arrays, dataset, grid_aoi, scan_oracle

import vudiza.dodid.dodid as dodid
from vudiza.dodid.dodid import NefData, NefDataVariableType, KyDataSystemType

NOT_INIT = "C++ object pointer for NefData has not been initialized properly."
NOT_INIT_RE = "^" + re.escape(NOT_INIT) + "$"


@pytest.fixture
def ds():
    return dataset(grid_aoi(10, 20, seed=1), grid_aoi(4, 5, seed=2))


@pytest.fixture
def aoi(ds):
    return ds.data(0)


# ---- construction, ownership and lifetime ---------------------------------------


def test_direct_construction_is_refused():
    with pytest.raises(TypeError) as e:
        NefData()
    assert str(e.value) == "Instances of NefData must not be created directly."

    class Sub(NefData):
        pass

    with pytest.raises(TypeError, match="^Instances of Sub must not be created directly.$"):
        Sub()


def test_unattached_object_refuses_everything():
    empty = NefData(yes_create_the_object_i_know_what_i_do=True, ignored=1)
    for call in (empty.num_rows, empty.copy, empty.clear, empty.clear_search_trees,
                 lambda: empty.value(0, 0), lambda: empty.get_values(["x"]),
                 lambda: empty.at_global_xy(0, 0, [])):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == NOT_INIT
    # Copying from an unattached object raises the same error instead of
    # copying through nothing.
    with pytest.raises(ValueError, match=NOT_INIT_RE):
        NefData(empty)


def test_subclass_instance_is_not_copied(aoi):
    class Sub(NefData):
        pass

    sub = Sub(aoi)  # a plain NefData as other: copied, into a Sub
    assert type(sub) is Sub and sub.num_rows() == 10
    with pytest.raises(TypeError, match="must not be created directly"):
        NefData(sub)


def test_pickling_is_refused(aoi):
    with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
        pickle.dumps(aoi)


def test_owning_copy_is_independent_both_ways(ds, aoi):
    copy = NefData(aoi)
    other = aoi.copy()
    assert copy is not aoi and other is not copy
    before = aoi.get_values(["f", "r"])
    np.testing.assert_array_equal(copy.get_values(["f", "r"]), before)
    np.testing.assert_array_equal(other.get_values(["f", "r"]), before)
    assert [copy.variable_name(i) for i in range(copy.num_variables())] == \
           [aoi.variable_name(i) for i in range(aoi.num_variables())]

    copy.set_value(3, "f", 123.0)
    assert aoi.value(3, aoi.variable_index("f")) == before["f"][3]
    assert ds.get_values("f")["f"][3] == before["f"][3]

    ds.data(0).set_value(4, "f", -7.0)
    assert copy.value(4, copy.variable_index("f")) == before["f"][4]
    assert other.value(4, other.variable_index("f")) == before["f"][4]

    # A copy outlives its source data set.
    del ds, aoi
    gc.collect()
    assert copy.value(3, copy.variable_index("f")) == 123.0


def _rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer holds freed memory in quarantine")
def test_owning_copies_are_freed_when_collected():
    big = dataset(grid_aoi(500, 500, seed=3)).data(0)  # 250,000 points x 9 variables: 9 MB
    NefData(big)  # warm-up
    start = _rss_bytes()
    for _ in range(30):  # 270 MB if copies leaked
        c = big.copy()
        c.set_value(0, 0, 1.0)
        del c
    assert _rss_bytes() - start < 60 * 2**20


def test_borrowed_aoi_keeps_its_data_set_alive(ds):
    aoi = ds[1]
    expected = ds.get_values(["r"])["r"][200:]
    del ds
    gc.collect()
    np.testing.assert_array_equal(aoi.get_values(["r"])["r"], expected)
    assert aoi.at_global_xy(12.0, -2.0, ["f"]) is not None


@pytest.mark.parametrize("reload", ["load", "load_from_data"])
def test_borrowed_aoi_after_reload_raises(tmp_path, reload):
    raw = datafile_format.write(aois=[grid_aoi(6, 6, seed=4)])
    path = tmp_path / "other-0001_0.out"
    path.write_bytes(datafile_format.write(aois=[grid_aoi(3, 3, seed=5)]))
    ds = dodid.NefDataSet()
    ds.load_from_data(raw, None)
    stale = ds.data(0)
    twin = ds[0]
    if reload == "load":
        ds.load(str(path))
    else:
        ds.load_from_data(raw, None)
    for call in (stale.num_rows, stale.copy, lambda: stale.get_values(["f"]),
                 lambda: stale.set_values("f", [0.0] * 36), lambda: stale.at_global_xy(11, -1, ["f"], True),
                 lambda: NefData(stale), lambda: stale.as_array(["f"])):
        with pytest.raises(ValueError, match=NOT_INIT_RE):
            call()
    with pytest.raises(ValueError):
        twin.value(0, 0)
    # The data set itself and newly handed-out AOIs are fine.
    assert ds.data(0).num_rows() == (3 if reload == "load" else 6)


def test_failed_load_keeps_borrowed_aois_valid(aoi, ds):
    with pytest.raises(ValueError):
        ds.load_from_data(b"not a data file", None)
    assert aoi.num_rows() == 10


# ---- queries ----------------------------------------------------------------


def test_sizes_names_and_types(aoi):
    assert (aoi.num_rows(), aoi.num_columns(), aoi.matrix_size()) == (10, 20, 200)
    assert aoi.num_variables() == 9
    i = aoi.variable_index("sigma")
    assert aoi.variable_type(i) is NefDataVariableType.Correlation
    assert aoi.variable_description(i) == "Sigma"
    assert aoi.variable_index("nope") == -1
    for n in (-1, aoi.num_variables()):
        assert aoi.variable_name(n) == "" and aoi.variable_description(n) == ""
        assert aoi.variable_type(n) is NefDataVariableType.Unknown
    assert aoi.current_data_type() is KyDataSystemType.Type2d
    with pytest.raises(AttributeError):
        aoi.variable_index(None)


def test_clear_empties_the_aoi(ds):
    aoi = ds.data(0)
    assert aoi.at_global_xy(15.0, 0.0, ["f"], True) is not None
    aoi.clear()
    assert (aoi.num_rows(), aoi.num_columns(), aoi.num_variables()) == (0, 0, 0)
    assert aoi.at_global_xy(15.0, 0.0, [], True) is None
    assert ds.data(0).num_variables() == 0


def test_value_and_values(aoi):
    f = aoi.get_values(["f"])["f"]
    i_f, i_x = aoi.variable_index("f"), aoi.variable_index("x_c")
    assert aoi.value(17, i_f) == f[17]
    assert aoi.values(17, [i_f, i_x]) == [f[17], aoi.value(17, i_x)]
    assert aoi.values(17, ()) == []


def test_extremes(aoi):
    arrays = aoi.get_values(["r", "sigma"])
    valid = arrays["sigma"] >= 0
    r = np.where(valid, arrays["r"], np.nan)
    assert aoi.find_minimum("r") == (float(np.nanmin(r)), int(np.nanargmin(r)))
    assert aoi.find_maximum(np.int64(aoi.variable_index("r"))) == (float(np.nanmax(r)), int(np.nanargmax(r)))
    assert aoi.find_maximum(True)[1] >= 0  # bool is an int


def test_extremes_without_valid_points():
    no_corr = grid_aoi(3, 3)
    no_corr["vars"] = [v for v in no_corr["vars"] if v[1] != "sigma"]
    aoi = dataset(no_corr).data(0)
    assert aoi.find_maximum("f") == (None, None)
    assert aoi.find_minimum(0) == (None, None)


# Errors of the per-point and per-variable accessors on a 10 x 20 AOI (200
# points, 9 variables) and on an emptied one.
ERRORS = [
    (lambda a: a.value(200, 0), IndexError, "Index 200 outside valid range (0, 199)"),
    (lambda a: a.value(-1, 0), IndexError, "Index -1 outside valid range (0, 199)"),
    (lambda a: a.value(0, 9), IndexError, "Variable index out of range."),
    (lambda a: a.values(200, [0]), IndexError, "Index 200 outside valid range (0, 199)"),
    (lambda a: a.values(0, [0, 9]), IndexError, "Variable index out of range."),
    (lambda a: a.set_value(200, 0, 1.0), IndexError, "Index 200 outside valid range (0, 199)"),
    (lambda a: a.set_value(0, "nope", 1.0), IndexError, "Variable index out of range."),
    (lambda a: a.set_value(0, 1.5, 1.0), TypeError, "variable_index must be a string or an integer"),
    (lambda a: a.set_values("f", [0.0] * 201), IndexError, "Size mismatch. Matrix size is 200 while values are 201."),
    (lambda a: a.set_values("f", [0.0] * 199), IndexError, "Size mismatch. Matrix size is 200 while values are 199."),
    (lambda a: a.set_values("nope", [0.0] * 200), IndexError, "Variable index out of range."),
    (lambda a: a.set_values(None, []), TypeError, "variable_index must be a string or an integer"),
    (lambda a: a.find_minimum("nope"), ValueError, "nope is not a valid variable"),
    (lambda a: a.find_minimum(2.0), TypeError, "variable_index must be a string or an integer"),
    (lambda a: a.find_maximum(9), IndexError, "Variable index out of range."),
    (lambda a: a.find_maximum(-1), IndexError, "Variable index out of range."),
    # Integer indexes beyond 32 bits are out of range, not conversion errors.
    (lambda a: a.find_minimum(2 ** 40), IndexError, "Variable index out of range."),
    (lambda a: a.find_maximum(np.uint64(2 ** 63)), IndexError, "Variable index out of range."),
    (lambda a: a.set_value(0, 2 ** 40, 1.0), IndexError, "Variable index out of range."),
    (lambda a: a.set_value(200, -2 ** 40, 1.0), IndexError, "Index 200 outside valid range (0, 199)"),
    (lambda a: a.set_values(-2 ** 40, [0.0] * 200), IndexError, "Variable index out of range."),
    (lambda a: a.at_global_xy(15.0, 0.0, [2 ** 40]), IndexError, "Variable index out of range."),
    (lambda a: a.get_values(("f",)), TypeError, "variables must be a list of strings"),
    (lambda a: a.get_values(["f", 1]), TypeError, "Each variable must be a string"),
    (lambda a: a.get_values(["f", "nope"]), ValueError, "Could not find variable nope"),
    (lambda a: a.at_global_xy(15.0, 0.0, "f"), TypeError, "variable_list must be a list or tuple"),
    (lambda a: a.at_global_xy(15.0, 0.0, ["nope"]), IndexError, "Variable index out of range."),
    (lambda a: a.at_global_xy(15.0, 0.0, [9]), IndexError, "Variable index out of range."),
    (lambda a: a.at_global_xy(15.0, 0.0, [1.0]), TypeError, "Expected integer or string for variable"),
    (lambda a: a.lookup_variables(15.0, 0.0, {"f"}), TypeError, "variable_list must be a list or tuple"),
    (lambda a: a.lookup_variables(15.0, 0.0, ["f", 0]), TypeError, "Each variable in variable_list must be a string"),
]


@pytest.mark.parametrize("call, exc, message", ERRORS)
def test_error_texts(aoi, call, exc, message):
    before = aoi.get_values(["f"])
    with pytest.raises(exc) as e:
        call(aoi)
    assert str(e.value) == message
    np.testing.assert_array_equal(aoi.get_values(["f"]), before)  # nothing written


def test_error_texts_on_an_empty_grid(aoi):
    aoi.clear()
    with pytest.raises(IndexError, match=r"^Index 0 outside valid range \(0, -1\)$"):
        aoi.value(0, 0)


def test_set_value_and_set_values(aoi):
    aoi.set_value(5, "f", 1.1)
    assert aoi.value(5, aoi.variable_index("f")) == np.float32(1.1)
    aoi.set_values(aoi.variable_index("r"), range(200))
    np.testing.assert_array_equal(aoi.get_values(["r"])["r"], np.arange(200, dtype=np.float32))
    aoi.set_values("r", np.linspace(0, 1, 200))  # float64 array, stored as float32
    np.testing.assert_array_equal(aoi.get_values(["r"])["r"], np.linspace(0, 1, 200).astype(np.float32))
    with pytest.raises(TypeError):
        aoi.set_values("r", ["a"] * 200)


def test_get_values_fields(aoi):
    values = aoi.get_values(["y_c", "x_c"])
    assert values.dtype.names == ("y_c", "x_c")
    assert all(values.dtype[n] == np.float32 for n in values.dtype.names)
    assert values.shape == (200,)
    expected = grid_aoi(10, 20, seed=1)["vars"]
    np.testing.assert_array_equal(values["x_c"], expected[0][3].ravel())
    assert aoi.get_values([]).shape == (200,)


def test_as_array_prints_its_notice_once(capfd, ds):
    dodid.__warn_deprecated__ = True
    empty = NefData(yes_create_the_object_i_know_what_i_do=True)
    with pytest.raises(ValueError):
        empty.as_array(["f"])  # the notice comes before the object check
    assert capfd.readouterr().out == "DEPRECATED. Use get_values() instead.\n"
    np.testing.assert_array_equal(ds.data(1).as_array(["f"]), ds.data(1).get_values(["f"]))
    ds.data(0).as_array(["f"])
    assert capfd.readouterr().out == ""
    assert dodid.__warn_deprecated__ is False


# ---- global look-up -----------------------------------------------------------


GRIDS = {
    "regular": dict(rows=12, cols=15),
    "jittered": dict(rows=14, cols=13, jitter=0.2),
    "holes_and_invalid": dict(rows=16, cols=18, jitter=0.15, invalid=0.1, hole=True),
    "three_rows": dict(rows=3, cols=25, jitter=0.1, invalid=0.05),
}


@pytest.mark.parametrize("grid", GRIDS.values(), ids=GRIDS.keys())
def test_global_lookup_against_oracles(grid):
    aoi = dataset(grid_aoi(seed=11, **grid)).data(0)
    names = ["x_c", "y_c", "f", "r", "u_c"]
    a = aoi_arrays(aoi, names + ["sigma"])
    tree_oracle = TreeOracle(a)
    rng = np.random.default_rng(12)
    rows, cols = grid["rows"], grid["cols"]
    xs = np.float32(rng.uniform(4, 10 + 2.5 * cols + 4, 300))
    ys = np.float32(rng.uniform(-10, -4 + 2.5 * rows + 4, 300))
    found_scan = found_tree = 0
    for x, y in zip(xs.tolist(), ys.tolist()):
        scan = aoi.at_global_xy(x, y, names)
        tree = aoi.at_global_xy(x, y, names, True)
        expect_scan = scan_oracle(a, x, y, names)
        expect_tree = tree_oracle(x, y, names)
        assert (scan is None) == (expect_scan is None), (x, y)
        assert (tree is None) == (expect_tree is None), (x, y)
        if scan is not None:
            found_scan += 1
            np.testing.assert_allclose(scan, expect_scan, rtol=1e-4, atol=1e-4)
            assert scan[2] == pytest.approx(affine(x, y), rel=1e-4, abs=1e-3)
        if tree is not None:
            found_tree += 1
            np.testing.assert_allclose(tree, expect_tree, rtol=1e-4, atol=1e-4)
            # What the tree finds the scan finds too; on the affine field
            # both give the closed form.
            assert scan is not None
            np.testing.assert_allclose(tree[:3], scan[:3], rtol=1e-4, atol=1e-3)
    assert found_scan > 50 and found_tree > 25
    if grid.keys() == {"rows", "cols"}:
        assert found_tree == found_scan


def test_tree_and_scan_agree_exactly_on_a_regular_grid():
    aoi = dataset(grid_aoi(20, 20, seed=13)).data(0)
    rng = np.random.default_rng(14)
    names = list(range(aoi.num_variables()))
    for x, y in rng.uniform([10, -4], [10 + 2.5 * 19, -4 + 2.5 * 19], (200, 2)).tolist():
        assert aoi.at_global_xy(x, y, names, True) == aoi.at_global_xy(x, y, names, False)


def test_values_at_grid_points(aoi):
    a = aoi_arrays(aoi, ["x_c", "y_c", "r", "f"])
    for r, c in ((1, 1), (4, 7), (8, 18), (0, 0), (9, 19)):
        for use_tree in (False, True):
            got = aoi.at_global_xy(float(a["x_c"][r, c]), float(a["y_c"][r, c]), ["r", "f"], use_tree)
            assert got == pytest.approx([a["r"][r, c], a["f"][r, c]], rel=1e-5, abs=1e-5)


@pytest.mark.parametrize("x, y", [(float("nan"), 0.0), (15.0, float("inf")), (-float("inf"), 0.0),
                                  (1e6, 1e6), (3e38, 3e38)])
def test_global_lookup_not_found(aoi, x, y):
    for use_tree in (False, True):
        # None before any entry is looked at, even invalid ones.
        assert aoi.at_global_xy(x, y, ["nope", 1.5], use_tree) is None


def test_search_trees_are_kept_until_cleared(aoi):
    x, y = 10 + 2.5 * 3, -4 + 2.5 * 3
    assert aoi.at_global_xy(x, y, ["r"], True) is not None
    i = aoi.variable_index("x_c")
    aoi.set_values(i, np.asarray(aoi.get_values(["x_c"])["x_c"]) + 1000)
    # The kept tree still holds the old positions: nothing is found there.
    assert aoi.at_global_xy(x + 1000, y, ["r"], True) is None
    assert aoi.at_global_xy(x + 1000, y, ["r"], False) is not None
    aoi.clear_search_trees()
    assert aoi.at_global_xy(x + 1000, y, ["r"], True) == aoi.at_global_xy(x + 1000, y, ["r"], False)


def test_global_lookup_without_interior_points_logs_nothing_visible(capfd):
    sparse = grid_aoi(4, 4, seed=6)
    sigma = sparse["vars"][4][3]
    sigma[1:3, 1:3] = -1
    aoi = dataset(sparse).data(0)
    assert aoi.at_global_xy(11.0, -3.0, ["f"], True) is None
    err = capfd.readouterr().err
    assert "There should be a tree at this point" in err  # errors reach standard error


# ---- pixel look-up ------------------------------------------------------------


def test_pixel_lookup_bilinear(aoi):
    a = aoi_arrays(aoi, ["x", "y", "r"])
    rng = np.random.default_rng(15)
    for x, y in rng.uniform([10, -4], [10 + 2.5 * 19, -4 + 2.5 * 9], (100, 2)).tolist():
        x, y = float(np.float32(x)), float(np.float32(y))
        got = aoi.lookup_variables(x, y, ("x", "y", "r"))
        c = min(int((x - 10) // 2.5), 18)
        r = min(int((y + 4) // 2.5), 8)
        fx = (x - a["x"][r, c]) / 2.5
        fy = (y - a["y"][r, c]) / 2.5
        rr = a["r"]
        expected = ((1 - fy) * (1 - fx) * rr[r, c] + (1 - fy) * fx * rr[r, c + 1]
                    + fy * (1 - fx) * rr[r + 1, c] + fy * fx * rr[r + 1, c + 1])
        assert got == pytest.approx([x, y, expected], rel=1e-5, abs=1e-5)


def test_pixel_lookup_refusals(aoi):
    assert aoi.lookup_variables(5.0, 0.0, ["f"]) is None
    assert aoi.lookup_variables(15.0, 0.0, ["f", "nope"]) is None
    assert aoi.lookup_variables(float("nan"), 0.0, ["f"]) is None
    # A zero-width column: refused rather than NaN values reported as found.
    flat = grid_aoi(4, 4)
    flat["vars"][5][3][:, 1] = flat["vars"][5][3][:, 0]
    assert dataset(flat).data(0).lookup_variables(10.0, -3.0, ["f"]) is None


SUMMARIES = {
    "clear": "Clears this object of all data.",
    "copy": "Returns a copy of this.",
    "num_rows": "Returns the number of rows in the data matrix.",
    "num_columns": "Returns the number of columns in the data matrix.",
    "num_variables": "Returns the number of variables in the data matrix.",
    "matrix_size": "Returns the size of the data matrix.",
    "current_data_type": "Returns the type of the data.",
    "variable_name": "Returns the name of a variable.",
    "variable_description": "Returns the description of a variable.",
    "variable_type": "Returns the type of a variable.",
    "variable_index": "Returns the index of a variable specified by its name.",
    "find_minimum": "Returns the minimum value and its position for a given variable in the dataset.",
    "find_maximum": "Returns the maximum value and its position for a given variable in the dataset.",
    "value": "Returns the value of a variable at a specific position.",
    "get_values": "Returns a numpy array of a set of variables.",
    "values": "Returns the values of a set of variables at a specific position.",
    "set_value": "Sets the value of a variable at a specific position.",
    "set_values": "Sets all the values of a variable.",
    "clear_search_trees": "Clears the search trees used in at_global_xy. Call this method if you",
    "at_global_xy": "Returns the values of a set of variables at a specific global position.",
    "lookup_variables": "Returns the values of a set of variables at a specific pixel position.",
}


@pytest.mark.parametrize("name", SUMMARIES)
def test_docstrings(name):
    lines = getattr(NefData, name).__doc__.splitlines()
    assert lines[0].startswith("NefData." + name + "(self")
    assert lines[2] == SUMMARIES[name]


def test_signatures_and_annotations():
    assert NefData.values.__doc__.splitlines()[0] == \
        "NefData.values(self, int n, vector[int] variable_ids) -> list[float]"
    assert NefData.set_values.__doc__.splitlines()[0] == \
        "NefData.set_values(self, variable_index, vector[float] values) -> None"
    assert NefData.at_global_xy.__doc__.splitlines()[0] == \
        "NefData.at_global_xy(self, float x, float y, variable_list, bool use_tree=False) -> list[float] | None"
    assert NefData.find_minimum.__annotations__ == {"return": "tuple[float, int] | tuple[None, None]"}
    # The deprecated form has no text beyond its signature line.
    assert NefData.as_array.__doc__.strip() == "NefData.as_array(self, variables) -> np.ndarray"
    assert NefData.as_array.__annotations__ == {"return": "np.ndarray"}
    # The hand-written docstring of set_values is laid out like the embedded ones.
    assert NefData.set_values.__doc__.split("\n")[4:7] == [
        "The search trees are not cleared: call clear_search_trees() after changing positions.",
        "",
        "Args:",
    ]
    assert hasattr(NefData, "_NefData__check_thisptr")
