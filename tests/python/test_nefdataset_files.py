import base64
import json
import os
import pickle
import random
import shutil

import h5py
import numpy as np
import pytest

import datafile_format as fmt
from vudiza.dodid import dodid

NefDataSet = dodid.NefDataSet


def _values(rows, cols, seed):
    return np.random.default_rng(seed).standard_normal(rows * cols).astype(np.float32)


# A 2-D AOI stored out of canonical order; (type, name) in file order.
FILE_ORDER = [(5, "sigma"), (0, "x"), (0, "y"), (2, "u"), (2, "v"), (1, "x_c"), (1, "y_c"),
              (3, "u_c"), (3, "v_c"), (4, "exx"), (16, "ax"), (17, "px")]
CANONICAL = ["x_c", "y_c", "u_c", "v_c", "exx", "ax", "px", "sigma", "x", "y", "u", "v"]


def sample_file(metadata="null"):
    variables = [(t, n, "Description of " + n, _values(3, 4, k)) for k, (t, n) in enumerate(FILE_ORDER)]
    aois = [{"rows": 3, "cols": 4, "name": "Left AOI", "data_type": 1, "vars": variables},
            {"rows": 2, "cols": 1, "vars": [(5, "sigma", "", [0.0, -1.0]), (0, "x", "", [1.5, 2.5])]}]
    return fmt.write("ref_0000.tif", "def_0007.tif", aois, metadata), variables


@pytest.fixture
def sample(tmp_path):
    data, variables = sample_file()
    path = tmp_path / "test-0007_0.out"
    path.write_bytes(data)
    return str(path), data, variables


def test_independently_written_file_loads_in_canonical_order(sample):
    path, _, variables = sample
    ds = NefDataSet()
    ds.load(path)
    assert ds.file_name() == path
    assert ds.reference_image() == "ref_0000.tif"
    assert ds.deformed_image() == "def_0007.tif"
    parsed = fmt.read(ds.export_raw())
    first = parsed["aois"][0]
    assert [v[1] for v in first["vars"]] == CANONICAL
    assert (first["rows"], first["cols"], first["name"], first["data_type"]) == (3, 4, "Left AOI", 1)
    by_name = {v[1]: v for v in variables}
    for vtype, name, description, values in first["vars"]:
        assert (vtype, name, description) == by_name[name][:3]
        np.testing.assert_array_equal(values, by_name[name][3])
    second = parsed["aois"][1]
    assert [v[1] for v in second["vars"]] == ["sigma", "x"]
    assert second["data_type"] == 2 and second["name"] == ""


def test_saved_file_parses_and_raw_round_trip_is_byte_exact(sample, tmp_path):
    path, _, _ = sample
    ds = NefDataSet()
    ds.load(path)
    out = str(tmp_path / "copy-0007_0.out")
    ds.save(out)
    assert ds.file_name() == path
    saved = open(out, "rb").read()
    assert saved == ds.export_raw()
    fmt.read(saved)
    again = NefDataSet()
    again.load_from_data(saved, None)
    assert again.file_name() is None
    assert again.export_raw() == saved
    assert sorted(os.listdir(tmp_path)) == ["copy-0007_0.out", "test-0007_0.out"]


def test_alternate_magic_is_accepted():
    data, _ = sample_file()
    ds = NefDataSet()
    ds.load_from_data(fmt.write(aois=[{"rows": 1, "cols": 1, "vars": [(0, "x", "", [1.0])]}], magic=fmt.ALT_MAGIC),
                      "a.out")
    assert fmt.read(ds.export_raw())["magic"] == fmt.MAGIC


@pytest.mark.parametrize("aois", [
    [],
    [{"rows": 3, "cols": 2, "vars": []}],
    [{"rows": 0, "cols": 5, "vars": [(5, "sigma", "", []), (0, "x", "X", [])]}],
    [{"rows": 1, "cols": 1, "data_type": 0, "vars": [(0, "x", "", [7.0])]}, {"rows": 1, "cols": 2, "vars": []}],
])
def test_empty_shapes_round_trip_with_their_metadata(aois):
    metadata = json.dumps({"user_data": base64.b64encode(b"kept").decode()})
    data = fmt.write("r", "d", aois, metadata)
    ds = NefDataSet()
    ds.load_from_data(data, "x.out")
    raw = ds.export_raw()
    assert raw == fmt.write("r", "d", aois, json.dumps(json.loads(metadata), separators=(",", ":")))
    assert json.loads(fmt.read(raw)["metadata"]) == json.loads(metadata)


def _camera(cx, orientation=None):
    camera = {"type": "pinhole", "intrinsics": [cx, 600.0, 2000.0, 2001.5, 0.0],
              "distortion": {"r": 1, "t": 0, "p": 0, "values": [0.25] + [0.0] * 10}}
    if orientation is not None:
        camera["orientation"] = orientation
    return camera


CALIBRATION = {"cameras": {"0": _camera(800.0), "1": _camera(812.5, [0.0, 0.0, 0.0, -100.0, 0.5, 2.0])},
               "magnifications": {"2": [1.0, 2.0, 3.5]}, "residualerrors": {"0": 0.5}}


def _close(a, b):
    """Equal parsed JSON, floats compared to 1e-9 (angles pass through radians)."""
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(_close(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(_close(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return isinstance(b, float) and abs(a - b) <= 1e-9 * max(1.0, abs(a))
    return a == b


def test_metadata_round_trip():
    metadata = {
        "calibration": CALIBRATION,
        "user_data": base64.b64encode(bytes(range(256))).decode(),
        "aois": {"0": {"step_size": 7, "subset_size": 29,
                       "vars": {"exx": {"strain_tensor_type": "log_equler", "strain_filter_size": 15},
                                "eyy": {"strain_tensor_type": "biot"}}},
                 "12": {"subset_size": 31}},
        "transformations": [[10.0, 0.0, 90.0, 1.0, 2.0, 3.0], [0.0, 0.0, 0.0, 0.0, 0.0, -5.5]],
    }
    data, _ = sample_file(json.dumps(metadata, indent=2))
    ds = NefDataSet()
    ds.load_from_data(data, None)
    raw = ds.export_raw()
    text = fmt.read(raw)["metadata"]
    assert _close(json.loads(text), metadata)
    assert list(json.loads(text)) == ["aois", "calibration", "transformations", "user_data"]
    again = NefDataSet()
    again.load_from_data(raw, None)
    assert again.export_raw() == raw


def test_unusable_calibration_entries_are_skipped():
    calibration = {"cameras": {"0": "not a camera", "1": _camera(700.0)}, "magnifications": {"3": [1.0, 1.0, 1.0]}}
    ds = NefDataSet()
    ds.load_from_data(fmt.write(metadata=json.dumps({"calibration": calibration, "user_data": "AAEC"})), None)
    stored = json.loads(fmt.read(ds.export_raw())["metadata"])
    assert _close(stored["calibration"]["cameras"]["1"], _camera(700.0))
    assert "0" not in stored["calibration"]["cameras"]
    assert stored["user_data"] == "AAEC"


def test_metadata_entries_of_the_wrong_kind_are_dropped_not_fatal():
    metadata = {"aois": {"x": {"step_size": 5}, "3": {"step_size": 5.0, "subset_size": 29},
                         "4": {"step_size": 2 ** 40, "vars": {"a": {"strain_filter_size": 15.9},
                                                              "b": {"strain_tensor_type": "Lagrange"}}}},
                "user_data": "Zm9v\nYmFy", "transformations": "none", "other": [1]}
    ds = NefDataSet()
    ds.load_from_data(fmt.write(metadata=json.dumps(metadata)), None)
    assert json.loads(fmt.read(ds.export_raw())["metadata"]) == {
        "aois": {"3": {"subset_size": 29}, "4": {"vars": {"a": {"strain_filter_size": 15}}}},
        "user_data": base64.b64encode(b"foo").decode()}
    ds.load_from_data(fmt.write(metadata="{not json"), None)
    assert fmt.read(ds.export_raw())["metadata"] == "null"


def test_types_16_and_17_and_data_type_codes_survive():
    aois = [{"rows": 1, "cols": 1, "data_type": dt, "vars": [(t, "v%d" % t, "", [float(t)]) for t in (16, 17)]}
            for dt in (0, 1, 2)]
    ds = NefDataSet()
    ds.load_from_data(fmt.write(aois=aois), None)
    parsed = fmt.read(ds.export_raw())
    assert [a["data_type"] for a in parsed["aois"]] == [0, 1, 2]
    assert [(v[0], v[1]) for v in parsed["aois"][0]["vars"]] == [(16, "v16"), (17, "v17")]


def test_non_ascii_names_round_trip():
    aois = [{"rows": 1, "cols": 1, "name": "Fläche €", "vars": [(0, "x\U0001F600", "Größe", [1.0])]}]
    ds = NefDataSet()
    ds.load_from_data(fmt.write("réf.tif", "", aois), None)
    assert ds.reference_image() == "réf.tif"
    assert ds.deformed_image() == ""
    parsed = fmt.read(ds.export_raw())
    assert parsed["aois"][0]["name"] == "Fläche €"
    assert parsed["aois"][0]["vars"][0][1:3] == ("x\U0001F600", "Größe")


def test_construction_copy_and_names(sample):
    path, _, _ = sample
    empty = NefDataSet()
    assert empty.file_name() is None
    assert empty.reference_image() == "" and empty.deformed_image() == ""
    assert empty.current_data_type() == dodid.KyDataSystemType.Type2d
    for falsy in (0, "", None, False):
        assert NefDataSet(falsy).export_raw() == empty.export_raw()
    ds = NefDataSet()
    ds.load(path)
    copy = ds.copy()
    assert type(copy) is NefDataSet and copy.file_name() == path
    assert NefDataSet(other=ds).export_raw() == ds.export_raw()
    copy.set_reference_image("other.tif")
    assert ds.reference_image() == "ref_0000.tif"
    ds.set_file_name(None)
    assert ds.file_name() is None and copy.file_name() == path


def test_save_without_name_uses_the_stored_name(tmp_path):
    ds = NefDataSet()
    ds.set_deformed_image("d.tif")
    target = str(tmp_path / "named-0002_0.out")
    ds.set_file_name(target)
    ds.save()
    assert open(target, "rb").read() == ds.export_raw()
    assert fmt.read(open(target, "rb").read())["deformed"] == "d.tif"


def test_three_dimensional_data_type():
    names = [(1, "X"), (1, "Y"), (1, "Z"), (3, "U"), (3, "V"), (3, "W")]
    ds = NefDataSet()
    ds.load_from_data(fmt.write(aois=[{"rows": 1, "cols": 1, "vars": [(t, n, "", [0.0]) for t, n in names]}]), None)
    assert ds.current_data_type() == dodid.KyDataSystemType.Type3d


# ---- errors ---------------------------------------------------------------------


def _missing(tmp):
    return str(tmp / "missing-0001_0.out")


ERRORS = [
    # (call, exception, message; "{tmp}" is the test's directory)
    (lambda ds, tmp: ds.load(_missing(tmp)), NameError,
     "Unable to find file: {tmp}/missing-0001_0.out or file is corrupted"),
    (lambda ds, tmp: ds.load(str(tmp / "A.H5:out:1")), NameError,
     "Unable to find file: {tmp}/A.H5:out:1 or file is corrupted"),
    (lambda ds, tmp: ds.load(str(tmp / "none.h5:out:0003")), OSError, "Cannot open {tmp}/none.h5."),
    (lambda ds, tmp: ds.load(str(tmp / "nogroup.h5:out:0003")), ValueError,
     "{tmp}/nogroup.h5 does not contain an 'out' group."),
    (lambda ds, tmp: ds.load(str(tmp / "group.h5:out:0003")), ValueError,
     "{tmp}/group.h5 does not contain 'out:0003' dataset."),
    (lambda ds, tmp: ds.load(str(tmp / "junk.h5:out:0001")), ValueError, "Unable to decode memory buffer"),
    (lambda ds, tmp: ds.load(str(tmp / "text.h5:out:0001")), OSError, "Cannot open {tmp}/text.h5."),
    (lambda ds, tmp: ds.load_from_data(b"", "x"), ValueError, "Unable to decode memory buffer"),
    (lambda ds, tmp: ds.load_from_data(None, "x"), TypeError, "expected bytes, NoneType found"),
    (lambda ds, tmp: ds.save(), NameError, "A file name is required"),
    (lambda ds, tmp: ds.save(str(tmp / "no" / "dir.out")), OSError, "Unable to save file: {tmp}/no/dir.out"),
    (lambda ds, tmp: ds.save(str(tmp / "text.h5:out:1")), OSError, "Cannot open {tmp}/text.h5."),
    (lambda ds, tmp: ds.save(str(tmp / "no" / "dir.h5:out:1")), OSError, "Cannot open {tmp}/no/dir.h5."),
    (lambda ds, tmp: ds.set_reference_image(None), AttributeError, "'NoneType' object has no attribute 'encode'"),
    (lambda ds, tmp: ds.load(None), AttributeError, "'NoneType' object has no attribute 'split'"),
    (lambda ds, tmp: ds.load(b"x.out"), TypeError, "Argument 'file_name' has incorrect type (expected str, got bytes)"),
    (lambda ds, tmp: NefDataSet(1), TypeError, "other is not a NefDataSet"),
    (lambda ds, tmp: NefDataSet(ds, ds), TypeError, "__cinit__() takes at most 1 positional argument (2 given)"),
    (lambda ds, tmp: NefDataSet(foo=1), TypeError, "__cinit__() got an unexpected keyword argument 'foo'"),
    (lambda ds, tmp: pickle.dumps(ds), TypeError, "no default __reduce__ due to non-trivial __cinit__"),
    (lambda ds, tmp: len(ds), TypeError, "object of type 'vudiza.dodid.dodid.NefDataSet' has no len()"),
]


@pytest.fixture
def h5_files(tmp_path):
    with h5py.File(tmp_path / "nogroup.h5", "w") as f:
        f.create_group("other")
    with h5py.File(tmp_path / "group.h5", "w") as f:
        f.create_group("out").create_dataset("0001", data=np.zeros(3, np.uint8))
    with h5py.File(tmp_path / "junk.h5", "w") as f:
        f.create_group("out").create_dataset("0001", data=np.arange(40, dtype=np.uint8))
    (tmp_path / "text.h5").write_text("not hdf5")
    return tmp_path


@pytest.mark.parametrize("call,exc,message", ERRORS)
def test_errors(h5_files, call, exc, message):
    ds = NefDataSet()
    ds.set_reference_image("kept.tif")
    before = ds.export_raw()
    with pytest.raises(exc) as info:
        call(ds, h5_files)
    assert str(info.value) == message.format(tmp=h5_files)
    assert ds.export_raw() == before
    assert ds.file_name() is None


def test_open_errors_keep_the_cause_as_context(h5_files):
    with pytest.raises(OSError) as info:
        NefDataSet().load(str(h5_files / "text.h5:out:1"))
    assert info.value.__context__ is not None


def test_private_helpers_under_mangled_names():
    class Sub(NefDataSet):
        pass

    ds = Sub()
    assert type(ds.copy()) is NefDataSet
    assert ds._NefDataSet__check_thisptr() is None
    assert ds._NefDataSet__is_hdf5("a.h5:out:1") == ["a.h5", "1"]
    assert ds._NefDataSet__is_hdf5("a.h5:out:1:out:2") is None
    assert ds._NefDataSet__is_hdf5("A.H5:out:1") is None


# ---- HDF5 ---------------------------------------------------------------------


def test_hdf5_save_creates_replaces_and_keeps_other_keys(sample, tmp_path):
    path, _, _ = sample
    ds = NefDataSet()
    ds.load(path)
    h5 = str(tmp_path / "results.h5")
    ds.save(h5 + ":out:7")
    ds.save(h5 + ":out:8")
    with h5py.File(h5, "a") as f:
        f.create_dataset("elsewhere", data=[1, 2])
        member = f["out"]["7"]
        assert member.dtype == np.uint8 and member.ndim == 1 and member.chunks is None
        assert member[()].tobytes() == ds.export_raw()
    assert ds.file_name() == path

    small = NefDataSet()
    small.set_deformed_image("d.tif")
    small.save(h5 + ":out:7")
    with h5py.File(h5, "r") as f:
        assert f["out"]["7"][()].tobytes() == small.export_raw()
        assert f["out"]["8"][()].tobytes() == ds.export_raw()
        assert list(f["elsewhere"][()]) == [1, 2]

    loaded = NefDataSet()
    loaded.load(h5 + ":out:8")
    assert loaded.file_name() == h5 + ":out:8"
    assert loaded.export_raw() == ds.export_raw()


def test_hdf5_load_reads_raw_bytes_of_any_element_type(tmp_path):
    data = fmt.write("r", "d", [{"rows": 1, "cols": 1, "vars": [(0, "x", "", [2.0])]}], "null")
    assert len(data) % 2 == 0
    h5 = str(tmp_path / "typed.h5")
    with h5py.File(h5, "w") as f:
        f.create_group("out").create_dataset("k", data=np.frombuffer(data, dtype=">i2"))
    ds = NefDataSet()
    ds.load(h5 + ":out:k")
    assert ds.export_raw() == data


@pytest.mark.parametrize("options", [{"chunks": (1000,)}, {"compression": "gzip"}, {}])
def test_hdf5_storage_layouts_all_load(sample, tmp_path, options):
    path, data, _ = sample
    h5 = str(tmp_path / "layouts.h5")
    with h5py.File(h5, "w") as f:
        f.create_group("out").create_dataset("k", data=np.frombuffer(data, np.uint8), **options)
    ds = NefDataSet()
    ds.load(h5 + ":out:k")
    reference = NefDataSet()
    reference.load(path)
    assert ds.export_raw() == reference.export_raw()


def test_hdf5_files_are_closed_after_errors(h5_files):
    ds = NefDataSet()
    for name in ("junk.h5:out:0001", "group.h5:out:0003", "nogroup.h5:out:1"):
        with pytest.raises(ValueError):
            ds.load(str(h5_files / name))
        # A file still open read-only could not be opened for writing.
        with h5py.File(h5_files / name.split(":")[0], "a"):
            pass


def test_failed_save_keeps_previous_file(sample, tmp_path):
    path, data, _ = sample
    ds = NefDataSet()
    ds.load(path)
    with pytest.raises(ValueError):
        ds.load_from_data(data[:len(data) // 2], "half.out")
    ds.save()  # the failed load left the content whole: the file is rewritten unchanged
    assert open(path, "rb").read() == ds.export_raw()
    blocker = tmp_path / "blocked-0007_0.out"
    blocker.mkdir()
    with pytest.raises(OSError) as info:
        ds.save(str(blocker))  # a directory cannot be replaced by the file
    assert str(info.value) == "Unable to save file: " + str(blocker)
    blocker.rmdir()
    assert sorted(os.listdir(tmp_path)) == ["test-0007_0.out"]


def test_save_that_the_disk_cannot_hold_keeps_the_previous_file_and_the_free_space(tmpfs):
    folder = tmpfs("512k")
    path = str(folder / "test-0007_0.out")
    small = NefDataSet()
    small.set_reference_image("small")
    small.save(path)
    free = shutil.disk_usage(folder).free
    big = NefDataSet()
    big.set_reference_image("r" * 300000)  # 600 kB encoded
    with pytest.raises(OSError, match="Unable to save file: "):
        big.save(path)
    assert open(path, "rb").read() == small.export_raw()
    assert os.listdir(folder) == ["test-0007_0.out"]
    assert shutil.disk_usage(folder).free == free


# ---- robustness -------------------------------------------------------------------


def test_damaged_buffers_never_crash_or_change_the_data_set(tmp_path):
    good, _ = sample_file(json.dumps({"aois": {"0": {"step_size": 3}}, "transformations": [[0, 0, 0, 1, 2, 3]]}))
    ds = NefDataSet()
    ds.load_from_data(good, "good.out")
    reference = ds.export_raw()
    rng = random.Random(20240611)
    failures = 0
    for i in range(4000):
        damaged = bytearray(good)
        if i % 2:
            del damaged[rng.randrange(len(damaged)):]
        else:
            for _ in range(rng.randint(1, 4)):
                damaged[rng.randrange(len(damaged))] ^= 1 << rng.randrange(8)
        if i % 40 == 0:
            damaged_path = tmp_path / "damaged-0001_0.out"
            damaged_path.write_bytes(damaged)
            try:
                ds.load(str(damaged_path))
            except NameError as e:
                assert str(e) == "Unable to find file: %s or file is corrupted" % damaged_path
                assert ds.export_raw() == reference and ds.file_name() == "good.out"
            else:
                ds.load_from_data(good, "good.out")
        try:
            ds.load_from_data(bytes(damaged), "damaged.out")
        except ValueError as e:
            assert str(e) == "Unable to decode memory buffer"
            assert ds.export_raw() == reference
            assert ds.file_name() == "good.out"
            failures += 1
        else:
            ds.load_from_data(good, "good.out")
    assert failures > 1000
