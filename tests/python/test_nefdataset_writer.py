import os

import pytest

from vudiza.dodid import dodid
from assertions import raises_text, type_message
from batch_data import check_methods, data_file, hdf5_tags, tag_of_file, write_data_file, write_hdf5

NefDataSetWriter = dodid.NefDataSetWriter
NefDataSet = dodid.NefDataSet


# File names holding ":" exist only on POSIX file systems.
POSIX_NAMES = pytest.mark.skipif(os.name == "nt", reason="':' in a file name")


def named(name, tag="payload"):
    data_set = NefDataSet()
    data_set.load_from_data(data_file(tag), name)
    return data_set


class Location:
    def __init__(self, out_directory=None, h5_file_path=None):
        self.out_directory = out_directory
        self.h5_file_path = h5_file_path


def state(writer):
    return writer.output_dest, writer.output_prefix, writer.dest_is_h5


def test_class_layout():
    cls = NefDataSetWriter
    assert cls.__module__ == "vudiza.dodid.dodid" and cls.__bases__ == (object,)
    assert cls.__doc__.startswith("Writes NefDataSet to a specified output.\n")
    assert cls.__annotations__ == {"output_dest": "str | None", "output_prefix": "str | None",
                                   "dest_is_h5": "bool"}
    assert cls.dest_is_h5 is False and not hasattr(cls, "output_dest")
    summaries = {
        "__init__": "Initializes the instance to a supported output.",
        "_NefDataSetWriter__is_hdf5": None,
        "_NefDataSetWriter__update_h5_destination": None,
        "_reset": "Resets the state of the writer",
        "set_reader": "Sets a NefDataSetReader.",
        "set_output": "Sets the output destination.",
        "set_output_prefix": "Sets a string to be used as prefix when saving data",
        "save": "Saves a NefDataSet",
    }
    check_methods(cls, summaries)
    assert cls.__init__.__defaults__ == (None, None, None)
    assert "output_prefix: A prefix that will be applied to every out file name or the HDF5 file name" \
        in cls.__init__.__doc__
    assert cls.save.__annotations__ == {"data": "NefDataSet", "return": "str"}


def test_unset_writer(tmp_path):
    writer = NefDataSetWriter()
    assert state(writer) == (None, None, False)
    raises_text(NameError, "An output destination should have been set by now", writer.save, named("x-1_0.out"))
    # The file-name check comes first.
    raises_text(NameError, "A filename is required", writer.save, NefDataSet())
    assert state(writer) == (None, None, False)


@pytest.mark.parametrize("name, prefix, expected", [
    ("run-0012_0.out", None, "run-0012_0.out"),
    ("run-0012_0.out", "out", "out_run-0012_0.out"),
    ("run-0012_0.out", "", "_run-0012_0.out"),
    ("data_00012_0.out", None, "data-00012_0.out"),
    ("run-0003_1.out", None, "run-0003_0.out"),
    ("a-1_2-3_4.out", None, "a-1_2-3_0.out"),
    ("run-1_0/results.out", None, "run-1_0.out"),
    ("run.h5:out:0007", None, "run-0007_0.out"),
    # Not HDF5 names: the pattern applies, and ":" is no path separator.
    pytest.param("run.h5:out:a:out:b-3_0.out", None, "run.h5:out:a:out:b-3_0.out", marks=POSIX_NAMES),
    pytest.param("run.H5:out:0007-5_0", None, "run.H5:out:0007-5_0.out", marks=POSIX_NAMES),
])
def test_directory_output_names(tmp_path, name, prefix, expected):
    out = tmp_path / "out"
    out.mkdir()
    source_name = str(tmp_path / "src" / name)
    data_set = named(source_name, tag=name)
    writer = NefDataSetWriter(output_dest=str(out), output_prefix=prefix)
    destination = writer.save(data_set)
    assert destination == os.path.join(str(out), expected)
    assert tag_of_file(destination) == name
    # Neither the writer nor the data set changes; a second save goes to the same place.
    assert data_set.file_name() == source_name
    assert writer.save(data=data_set) == destination
    assert os.listdir(str(out)) == [expected]


@pytest.mark.parametrize("name", ["/data/my data/x-1_0.out", "results.out", "x-a_0.out", "x-12_.out", "x 1_0.out"])
def test_names_without_index(tmp_path, name):
    writer = NefDataSetWriter(output_dest=str(tmp_path))
    raises_text(NameError, "Could not get index from name", writer.save, named(name))
    assert os.listdir(str(tmp_path)) == []


def test_hdf5_key_cannot_leave_the_output_directory(tmp_path):
    out = tmp_path / "a" / "b"
    out.mkdir(parents=True)
    writer = NefDataSetWriter(output_dest=str(out))
    for key in ("../../evil", "sub/x", "..\\x"):
        raises_text(NameError, "Could not get index from name", writer.save, named("run.h5:out:" + key))
    assert sorted(os.listdir(str(tmp_path))) == ["a"] and os.listdir(str(out)) == []


def test_hdf5_output_replaces_the_key(tmp_path):
    h5 = write_hdf5(tmp_path / "run.h5", {"0007": "old", "0008": "other"})
    writer = NefDataSetWriter(output_dest=h5)
    assert state(writer) == (os.path.abspath(h5), None, True)
    destination = writer.save(named(os.path.abspath(h5) + ":out:0007", tag="new"))
    assert destination == os.path.abspath(h5) + ":out:0007"
    assert hdf5_tags(h5) == {"0007": "new", "0008": "other"}
    # A data file's index becomes the key; a missing HDF5 file is created.
    fresh = str(tmp_path / "fresh.h5")
    writer.set_output(fresh)
    assert writer.save(named("/x/run-0003_1.out", tag="s")) == fresh + ":out:0003"
    assert hdf5_tags(fresh) == {"0003": "s"}


def test_set_output(tmp_path):
    looks_h5 = tmp_path / "dir.h5"
    looks_h5.mkdir()
    writer = NefDataSetWriter()
    writer.set_output(str(looks_h5))
    assert state(writer) == (str(looks_h5), None, False)
    for bad in (str(tmp_path / "x.H5"), str(tmp_path / "missing"), str(tmp_path / "x.out"), ""):
        raises_text(AttributeError, "Only HDF5 files and directories can be used as output destination",
                    writer.set_output, bad)
        assert state(writer) == (str(looks_h5), None, False)
    raises_text(TypeError, type_message("output_dest", "str", "NoneType"), writer.set_output, None)


def test_relative_output_is_made_absolute(tmp_path, monkeypatch):
    monkeypatch.chdir(str(tmp_path))
    os.mkdir("sub")
    assert NefDataSetWriter(output_dest="sub/../sub").output_dest == str(tmp_path / "sub")
    assert NefDataSetWriter(output_dest="r.h5").output_dest == str(tmp_path / "r.h5")


def test_hdf5_prefix_rule(tmp_path):
    h5 = str(tmp_path / "x.h5")
    p_x = str(tmp_path / "p_x.h5")
    assert NefDataSetWriter(output_dest=h5, output_prefix="p").output_dest == p_x
    writer = NefDataSetWriter()
    writer.set_output_prefix("p")
    writer.set_output(h5)
    assert writer.output_dest == p_x
    writer = NefDataSetWriter(output_dest=h5)
    writer.set_output_prefix("p")
    assert writer.output_dest == p_x
    writer.set_output_prefix(output_prefix="q")
    assert writer.output_dest == str(tmp_path / "q_p_x.h5")
    writer.set_output_prefix(None)
    assert state(writer) == (str(tmp_path / "q_p_x.h5"), None, True)
    writer.set_output_prefix("")
    assert writer.output_dest == str(tmp_path / "_q_p_x.h5")
    assert not os.listdir(str(tmp_path))
    raises_text(TypeError, type_message("output_prefix", "str", "int"), writer.set_output_prefix, 1)


def test_directory_prefix_is_taken_at_save(tmp_path):
    writer = NefDataSetWriter(output_dest=str(tmp_path), output_prefix="p")
    writer.set_output_prefix("q")
    assert writer.output_dest == str(tmp_path)
    assert os.path.basename(writer.save(named("s-1_0.out"))) == "q_s-1_0.out"


def test_reader_location(tmp_path):
    h5 = str(tmp_path / "r.h5")
    writer = NefDataSetWriter(reader=Location(out_directory="rel/dir"), output_dest=str(tmp_path))
    assert state(writer) == ("rel/dir", None, False)
    writer = NefDataSetWriter(Location(out_directory="", h5_file_path=h5), None, "p")
    assert state(writer) == (str(tmp_path / "p_r.h5"), "p", True)
    writer.set_reader(Location(h5_file_path=h5))
    assert state(writer) == (str(tmp_path / "p_r.h5"), "p", True)
    writer.set_reader(Location(out_directory=str(tmp_path), h5_file_path=h5))
    assert state(writer) == (str(tmp_path), "p", False)
    for unset in (Location(), Location(out_directory="", h5_file_path="")):
        raises_text(AttributeError, "NefDatasetReader needs to be initialized", writer.set_reader, unset)
        assert state(writer) == (str(tmp_path), "p", False)
    with pytest.raises(AttributeError) as info:
        writer.set_reader(object())
    assert "out_directory" in str(info.value)


def test_reader_destination_is_copied(tmp_path):
    first = tmp_path / "first"
    second = tmp_path / "second"
    for folder in (first, second):
        folder.mkdir()
        write_data_file(folder / "s-1_0.out")
    reader = dodid.NefDataSetReader(str(first))
    writer = NefDataSetWriter(reader)
    reader.load_from_directory(str(second))
    assert writer.output_dest == str(first)
    # A writer bound to the reader's directory writes over the source file.
    data_set = reader[0]
    data_set.set_reference_image("changed.tif")
    assert writer.save(data_set) == str(first / "s-1_0.out")
    assert sorted(os.listdir(str(first))) == ["s-1_0.out"]
    loaded = NefDataSet()
    loaded.load(str(first / "s-1_0.out"))
    assert loaded.reference_image() == "changed.tif"


def test_single_file_readers_have_no_location(tmp_path, monkeypatch):
    a = write_data_file(tmp_path / "a-1_0.out")
    write_data_file(tmp_path / "b-1_0.out")
    with pytest.raises(AttributeError, match="NefDatasetReader needs to be initialized"):
        NefDataSetWriter(dodid.NefDataSetReader(a))
    monkeypatch.chdir(str(tmp_path))
    with pytest.raises(AttributeError, match="NefDatasetReader needs to be initialized"):
        NefDataSetWriter(dodid.NefDataSetReader(["a-1_0.out", "b-1_0.out"]))


def test_failing_save_names_the_destination(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    writer = NefDataSetWriter(output_dest=str(out))
    out.rmdir()
    error = raises_text(OSError, "Unable to save file: " + str(out / "s-4_0.out"),
                        writer.save, named(str(tmp_path / "s-4_0.out")))
    assert str(error) == "Unable to save file: " + str(out / "s-4_0.out")
    assert error.__context__ is not None


def test_argument_types(tmp_path):
    class Text(str):
        pass

    writer = NefDataSetWriter()
    raises_text(TypeError, type_message("data", "vudiza.dodid.dodid.NefDataSet", "NoneType"), writer.save, None)
    raises_text(TypeError, type_message("output_dest", "str", "Text"), NefDataSetWriter, None, Text(str(tmp_path)))
    raises_text(TypeError, type_message("output_prefix", "str", "bytes"), NefDataSetWriter, None, None, b"p")
    raises_text(TypeError, type_message("file_name", "str", "NoneType"), writer._NefDataSetWriter__is_hdf5, None)
    assert writer._NefDataSetWriter__is_hdf5("a.h5:out:k") == ["a.h5", "k"]
    assert writer._NefDataSetWriter__is_hdf5("a.h5:out:k:out:j") is None

    class Sub(NefDataSet):
        pass

    sub = Sub()
    sub.load_from_data(data_file("sub"), "sub-9_0.out")
    assert NefDataSetWriter(output_dest=str(tmp_path)).save(sub) == str(tmp_path / "sub-9_0.out")


def test_subclass_overrides_are_used(tmp_path):
    calls = []

    class Recording(NefDataSetWriter):
        def set_output(self, output_dest):
            calls.append(("set_output", output_dest))
            NefDataSetWriter.set_output(self, output_dest)

        def set_output_prefix(self, output_prefix):
            calls.append(("set_output_prefix", output_prefix))
            NefDataSetWriter.set_output_prefix(self, output_prefix)

    Recording(output_dest=str(tmp_path), output_prefix="p")
    assert calls == [("set_output", str(tmp_path)), ("set_output_prefix", "p")]
