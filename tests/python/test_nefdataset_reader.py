import os
import zipfile

import pytest

from vudiza.dodid import dodid
from assertions import raises_text, type_message
from batch_data import check_methods, write_data_file, write_hdf5

NefDataSetReader = dodid.NefDataSetReader


def make_project(path, data_files):
    project = dodid.ProjectFile(str(path))
    project.set_data_files(list(data_files))
    project.save_project()
    return str(path)


@pytest.fixture
def data_dir(tmp_path):
    folder = tmp_path / "data"
    folder.mkdir()
    for name in ("b.out", "a.out", "c.OUT", "notes.txt"):
        write_data_file(folder / name)
    return folder


def test_class_layout():
    cls = NefDataSetReader
    assert cls.__module__ == "vudiza.dodid.dodid" and cls.__bases__ == (object,)
    assert cls.__doc__.startswith("Holds a set of NefDataSet from a source.\n")
    assert cls.__annotations__ == {"out_directory": "str | None", "h5_file_path": "str | None",
                                   "dataset_list": "list[str]"}
    assert not hasattr(cls, "out_directory") and not hasattr(cls, "__len__") and not hasattr(cls, "__iter__")
    summaries = {
        "__init__": "Initializes the instance from a supported source.",
        "__getitem__": None,
        "_reset": None,
        "get_data_source": "Returns the dataset source.",
        "get_dataset_list": "Returns the list of all dataset in the source.",
        "load_from_hdf5": "Loads all available dataset in an HDF5 file.",
        "load_from_directory": "Loads all available dataset in a directory.",
        "load_from_project": "Loads all available dataset in a project.",
        "dataset": "Returns the NefDataSet with the specified name.",
    }
    check_methods(cls, summaries)
    assert cls.__init__.__annotations__ == {"source": "str | list[str] | tuple[str]", "return": "None"}
    assert cls.dataset.__annotations__ == {"dataset_name": "str", "return": "NefDataSet"}
    assert cls.get_data_source.__annotations__ == {"return": "str | None"}
    assert cls.__getitem__.__annotations__ == {"idx": "int", "return": "NefDataSet"}


@pytest.mark.parametrize("as_list", [False, True])
def test_directory_source(data_dir, as_list):
    reader = NefDataSetReader([str(data_dir)] if as_list else str(data_dir))
    folder = os.path.abspath(str(data_dir))
    assert reader.dataset_list == [os.path.join(folder, "a.out"), os.path.join(folder, "b.out")]
    assert reader.out_directory == folder and reader.h5_file_path is None
    assert reader.get_data_source() == folder
    assert reader.get_dataset_list() is reader.dataset_list


def test_relative_directory_is_made_absolute(data_dir, monkeypatch):
    monkeypatch.chdir(str(data_dir.parent))
    reader = NefDataSetReader("data/../data")
    assert reader.out_directory == os.path.abspath(str(data_dir))


def test_iteration_indexing_and_loading(data_dir):
    reader = NefDataSetReader(str(data_dir))
    assert [ds.deformed_image() for ds in reader] == ["a.out", "b.out"]
    last = reader[-1]
    assert last.deformed_image() == "b.out" and last.file_name() == reader.dataset_list[1]
    assert reader[1.9].deformed_image() == "b.out"
    with pytest.raises(IndexError) as info:
        reader[2]
    assert str(info.value) == ""
    with pytest.raises(IndexError):
        reader[-3]
    raises_text(TypeError, type_message("idx", "int", "str"), reader.__getitem__, "0")


def test_dataset_by_name_and_live_list(data_dir, tmp_path):
    reader = NefDataSetReader(str(data_dir))
    other = write_data_file(tmp_path / "other-1_0.out")
    raises_text(ValueError, other + " not in dataset", reader.dataset, other)
    reader.get_dataset_list().append(other)
    loaded = reader.dataset(dataset_name=other)
    assert isinstance(loaded, dodid.NefDataSet) and loaded.deformed_image() == "other-1_0.out"
    raises_text(TypeError, type_message("dataset_name", "str", "NoneType"), reader.dataset, None)


def test_failed_load_passes_through(data_dir):
    (data_dir / "a.out").write_bytes(b"not a data file")
    reader = NefDataSetReader(str(data_dir))
    raises_text(NameError, "Unable to find file: " + reader.dataset_list[0], reader.__getitem__, 0)


def test_glob_match_of_a_directory_contributes_nothing(data_dir):
    with pytest.raises(ValueError, match="^Cannot find any valid files$"):
        NefDataSetReader(str(data_dir.parent / "dat?"))


def test_single_relative_data_file(data_dir, monkeypatch):
    monkeypatch.chdir(str(data_dir))
    reader = NefDataSetReader("a.out")
    assert reader.dataset_list == [os.path.join(os.path.abspath("."), "a.out")]
    assert reader.out_directory is None and reader.h5_file_path is None
    assert reader.get_data_source() == reader.dataset_list[0]
    assert reader[0].deformed_image() == "a.out"


def test_several_bare_names_are_kept_as_written(data_dir, monkeypatch):
    monkeypatch.chdir(str(data_dir))
    reader = NefDataSetReader(("b.out", "a.out", "notes.txt", "b.out", "nothing*.out"))
    assert reader.dataset_list == ["a.out", "b.out", "b.out"]
    assert reader.out_directory == "" and reader.h5_file_path is None
    assert reader.get_data_source() is None
    assert reader[2].deformed_image() == "b.out"


def test_several_entries_keep_first_directory_as_written(data_dir, monkeypatch):
    monkeypatch.chdir(str(data_dir.parent))
    reader = NefDataSetReader(["data/b.out", "data/a.out"])
    assert reader.out_directory == "data"
    assert reader.dataset_list == ["data/a.out", "data/b.out"]


def test_glob_pattern(data_dir):
    reader = NefDataSetReader(str(data_dir / "*"))
    # c.OUT and notes.txt fail the exact extension test.
    assert reader.dataset_list == sorted([str(data_dir / "a.out"), str(data_dir / "b.out")])
    assert reader.out_directory == str(data_dir)
    single = NefDataSetReader(str(data_dir / "a.*"))
    assert single.dataset_list == [os.path.abspath(str(data_dir / "a.out"))]
    assert single.out_directory is None


def test_nothing_found_clears_the_reader(data_dir):
    reader = NefDataSetReader(str(data_dir))
    for source in (str(data_dir / "notes.txt"), str(data_dir / "nothing*"), [], ()):
        raises_text(ValueError, "Cannot find any valid files", reader.__init__, source)
        assert (reader.out_directory, reader.h5_file_path, reader.dataset_list) == (None, None, [])


def test_entries_must_be_text(data_dir):
    # An integer would otherwise be taken for an open file descriptor.
    with pytest.raises(TypeError):
        NefDataSetReader([str(data_dir), 0])
    with pytest.raises(TypeError):
        NefDataSetReader(None)


def test_hdf5_source(tmp_path):
    path = write_hdf5(tmp_path / "run.h5", {"k2": "two", "k1": "one"})
    reader = NefDataSetReader(path)
    absolute = os.path.abspath(path)
    assert reader.dataset_list == [absolute + ":out:k1", absolute + ":out:k2"]
    assert reader.h5_file_path == absolute and reader.out_directory is None
    assert reader.get_data_source() == absolute
    assert [ds.deformed_image() for ds in reader] == ["one", "two"]


def test_hdf5_failures_clear_the_reader(tmp_path, data_dir):
    import h5py
    no_out = str(tmp_path / "plain.h5")
    with h5py.File(no_out, "w") as h5file:
        h5file.create_group("other")
    not_hdf5 = tmp_path / "broken.h5"
    not_hdf5.write_bytes(b"\0" * 64)
    reader = NefDataSetReader(str(data_dir))
    raises_text(ValueError, no_out + " does not contain an 'out' group.", reader.load_from_hdf5, no_out)
    assert (reader.out_directory, reader.h5_file_path, reader.dataset_list) == (None, None, [])
    reader = NefDataSetReader(str(data_dir))
    raises_text(NameError, "Cannot open " + str(not_hdf5) + ".", reader.load_from_hdf5, str(not_hdf5))
    assert (reader.out_directory, reader.h5_file_path, reader.dataset_list) == (None, None, [])
    with pytest.raises(ValueError, match="does not contain an 'out' group"):
        NefDataSetReader(no_out)


def test_hdf5_names_of_a_file_not_ending_in_h5(tmp_path):
    path = write_hdf5(tmp_path / "run.hdf", {"0001": "one"})
    reader = NefDataSetReader(str(tmp_path))
    reader.load_from_hdf5(path)
    assert reader.dataset_list == [os.path.abspath(path) + ":out:0001"]
    # The data set loader does not take these for HDF5 names.
    with pytest.raises(NameError):
        reader[0]


def test_missing_directory(data_dir):
    reader = NefDataSetReader(str(data_dir))
    missing = str(data_dir / "missing")
    raises_text(NameError, "Cannot find path '" + missing + "'.", reader.load_from_directory, missing)
    assert (reader.out_directory, reader.h5_file_path, reader.dataset_list) == (None, None, [])
    raises_text(TypeError, type_message("directory", "str", "NoneType"), reader.load_from_directory, None)


def test_project_with_data_in_its_directory(data_dir):
    project = make_project(data_dir / "test.y3d", ["a.out", "z.out", "a.out"])
    for reader in (NefDataSetReader(project), NefDataSetReader(str(data_dir))):
        reader.load_from_project(project)
        assert reader.dataset_list == [os.path.join(os.path.abspath(str(data_dir)), "a.out")]
        assert reader.out_directory == os.path.abspath(str(data_dir)) and reader.h5_file_path is None


def test_project_with_data_in_hdf5(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", {"k1": "one", "k2": "two", "k3": "three"})
    project = make_project(tmp_path / "test.y3d", ["run.h5:out:k3", "run.h5:out:k1", "run.h5:out:k9"])
    reader = NefDataSetReader(project)
    absolute = os.path.abspath(h5)
    assert reader.h5_file_path == absolute and reader.out_directory is None
    assert reader.dataset_list == [absolute + ":out:k1", absolute + ":out:k3"]
    assert reader[1].deformed_image() == "three"


def test_project_without_data_files(tmp_path, data_dir):
    empty = make_project(tmp_path / "empty.y3d", [])
    for project in (empty, str(tmp_path / "missing.y3d")):
        reader = NefDataSetReader(str(data_dir))
        reader.load_from_project(project)
        assert (reader.out_directory, reader.h5_file_path, reader.dataset_list) == (None, None, [])
    assert not os.path.exists(str(tmp_path / "missing.y3d"))


def test_unreadable_project(tmp_path, data_dir):
    bad = str(tmp_path / "bad.y3d")
    with zipfile.ZipFile(bad, "w") as archive:
        archive.writestr("other.txt", "x")
    reader = NefDataSetReader(str(data_dir))
    error = raises_text(ValueError, "Could not process " + bad, reader.load_from_project, bad)
    assert str(error) == "Could not process " + bad and error.__context__ is not None
    assert (reader.out_directory, reader.h5_file_path, reader.dataset_list) == (None, None, [])
    # The container opens only .y3d archives; a .y2d source is named by its absolute path.
    y2d = tmp_path / "flat.y2d"
    y2d.write_bytes(b"")
    with pytest.raises(ValueError) as info:
        NefDataSetReader(os.path.relpath(str(y2d)))
    assert str(info.value) == "Could not process " + os.path.abspath(str(y2d))


def test_subclass_overrides_are_used(data_dir):
    calls = []

    class Recording(NefDataSetReader):
        def load_from_directory(self, directory):
            calls.append(directory)
            NefDataSetReader.load_from_directory(self, directory)

    reader = Recording(str(data_dir))
    assert calls == [os.path.abspath(str(data_dir))] and len(reader.dataset_list) == 2
