import os

import pytest

from vudiza.dodid import dodid
from assertions import raises_text, type_message
from batch_data import check_methods, hdf5_tags, tag_of_file, write_data_file, write_hdf5

NefDataSetIO = dodid.NefDataSetIO


@pytest.fixture
def source(tmp_path):
    folder = tmp_path / "src"
    folder.mkdir()
    for name in ("s-0002_0.out", "s-0001_0.out", "t_0003_0.out"):
        write_data_file(folder / name)
    return folder


def test_class_layout():
    cls = NefDataSetIO
    assert cls.__module__ == "vudiza.dodid.dodid" and cls.__bases__ == (object,)
    assert cls.__doc__.startswith("Holds a pair of a NefDataSetReader and a NefDataSetWriter.\n")
    assert cls.__annotations__ == {"dataset_reader": "NefDataSetReader", "dataset_writer": "NefDataSetWriter"}
    summaries = {
        "__init__": "Initializes the instance from a supported source.",
        "__getitem__": None,
        "_reset": "Resets the state of the reader and writer.",
        "set_reader": None,
        "get_data_source": "Returns the data source.",
        "get_dataset_list": "Returns the list of all dataset in the source.",
        "load_from_hdf5": "Loads all available dataset in an HDF5 file.",
        "load_from_directory": "Loads all available dataset in a directory.",
        "load_from_project": "Loads all available dataset in a project.",
        "dataset": "Returns the NefDataSet with the specified name.",
        "set_output": "Sets the output destination.",
        "set_output_prefix": "Sets a string to be used as prefix when saving data",
        "save": "Saves a NefDataSet",
    }
    check_methods(cls, summaries)
    assert cls.dataset.__annotations__ == {"dataset_id": "str", "return": "NefDataSet"}


def test_listing_and_indexing(source):
    pair = NefDataSetIO(str(source))
    names = pair.get_dataset_list()
    assert names is pair.dataset_reader.dataset_list
    assert [os.path.basename(n) for n in names] == ["s-0001_0.out", "s-0002_0.out", "t_0003_0.out"]
    assert pair.get_data_source() == str(source)
    assert [ds.deformed_image() for ds in pair] == ["s-0001_0.out", "s-0002_0.out", "t_0003_0.out"]
    assert pair[-1].deformed_image() == "t_0003_0.out" and pair[2.7].deformed_image() == "t_0003_0.out"
    with pytest.raises(IndexError) as info:
        pair[3]
    assert str(info.value) == ""
    with pytest.raises(TypeError):
        len(pair)
    assert pair.dataset(dataset_id=names[1]).deformed_image() == "s-0002_0.out"
    raises_text(TypeError, type_message("idx", "int", "str"), pair.__getitem__, "1")


def test_save_goes_back_into_the_source(source):
    pair = NefDataSetIO(str(source))
    first = pair[0]
    first.set_reference_image("first.tif")
    assert pair.save(first) == str(source / "s-0001_0.out")
    third = pair[2]
    # "_" as separator: written beside the source under the "-" form.
    assert pair.save(data=third) == str(source / "t-0003_0.out")
    assert sorted(os.listdir(str(source))) == ["s-0001_0.out", "s-0002_0.out", "t-0003_0.out", "t_0003_0.out"]
    assert pair[0].reference_image() == "first.tif"


def test_hdf5_pair(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", {"0001": "one", "0002": "two"})
    pair = NefDataSetIO(h5)
    data_set = pair[1]
    data_set.set_deformed_image("changed")
    assert pair.save(data_set) == os.path.abspath(h5) + ":out:0002"
    assert hdf5_tags(h5) == {"0001": "one", "0002": "changed"}
    pair.set_output_prefix("p")
    assert pair.dataset_writer.output_dest == str(tmp_path / "p_run.h5")
    assert sorted(os.listdir(str(tmp_path))) == ["run.h5"]
    raises_text(TypeError, type_message("output_prefix", "str", "NoneType"), pair.set_output_prefix, None)


def test_output_moves_and_set_reader_restores(source, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    pair = NefDataSetIO(str(source))
    pair.set_output(str(other))
    pair.set_output_prefix("p")
    assert pair.save(pair[0]) == str(other / "p_s-0001_0.out")
    pair.set_reader(dodid.NefDataSetReader(str(source)))
    assert (pair.dataset_writer.output_dest, pair.dataset_writer.output_prefix) == (str(source), None)
    raises_text(TypeError, type_message("output_dest", "str", "NoneType"), pair.set_output, None)


def test_loading_another_source_keeps_the_destination(source, tmp_path):
    second = tmp_path / "second"
    second.mkdir()
    write_data_file(second / "z-0009_0.out")
    pair = NefDataSetIO(str(source))
    pair.load_from_directory(str(second))
    assert pair.get_dataset_list() == [str(second / "z-0009_0.out")]
    assert pair.save(pair[0]) == str(source / "z-0009_0.out")
    assert tag_of_file(source / "z-0009_0.out") == "z-0009_0.out"


def test_reset_then_load(source, tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", {"0001": "one"})
    pair = NefDataSetIO(str(source))
    pair._reset()
    assert pair.get_dataset_list() == [] and pair.get_data_source() is None
    with pytest.raises(IndexError):
        pair[0]
    pair.load_from_hdf5(h5_file_name=h5)
    assert pair.get_dataset_list() == [os.path.abspath(h5) + ":out:0001"]
    raises_text(NameError, "An output destination should have been set by now", pair.save, pair[0])


def test_project_loading(source):
    project = dodid.ProjectFile(str(source / "p.y3d"))
    project.set_data_files(["s-0002_0.out"])
    project.save_project()
    pair = NefDataSetIO(str(source))
    pair.load_from_project(project=str(source / "p.y3d"))
    assert pair.get_dataset_list() == [str(source / "s-0002_0.out")]


def test_no_location_no_pair(source, monkeypatch):
    with pytest.raises(AttributeError, match="^NefDatasetReader needs to be initialized$"):
        NefDataSetIO(str(source / "s-0001_0.out"))
    monkeypatch.chdir(str(source))
    with pytest.raises(AttributeError, match="^NefDatasetReader needs to be initialized$"):
        NefDataSetIO(["s-0001_0.out", "s-0002_0.out"])
    with pytest.raises(ValueError, match="^Cannot find any valid files$"):
        NefDataSetIO("nothing*")


def test_set_reader_failure_keeps_the_old_writer(source):
    pair = NefDataSetIO(str(source))
    writer = pair.dataset_writer
    single = dodid.NefDataSetReader(str(source / "s-0001_0.out"))
    with pytest.raises(AttributeError):
        pair.set_reader(single)
    assert pair.dataset_reader is single and pair.dataset_writer is writer


def test_results_are_type_checked(source):
    class Odd:
        def get_data_source(self):
            return 5

        def get_dataset_list(self):
            return ("a",)

        def dataset(self, name):
            return "not a data set"

    pair = NefDataSetIO(str(source))
    pair.dataset_reader = Odd()
    for call in (pair.get_data_source, pair.get_dataset_list, lambda: pair.dataset("a")):
        with pytest.raises(TypeError):
            call()
    raises_text(TypeError, type_message("data", "vudiza.dodid.dodid.NefDataSet", "NoneType"), pair.save, None)
