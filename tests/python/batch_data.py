"""Small data files and checks shared by the tests of the batch reader, writer and pair."""
import os

import h5py
import numpy as np

import datafile_format as fmt


def data_file(tag):
    """Bytes of a one-AOI data file; tag becomes its deformed image name."""
    aoi = {"rows": 2, "cols": 2, "vars": [(0, "x", "", [0, 1, 0, 1]), (0, "y", "", [0, 0, 1, 1]),
                                          (5, "sigma", "", [0.0, 0.5, 1.0, 1.5])]}
    return fmt.write("ref.tif", tag, [aoi], "null")


def write_data_file(path, tag=None):
    path = str(path)
    with open(path, "wb") as stream:
        stream.write(data_file(os.path.basename(path) if tag is None else tag))
    return path


def tag_of_file(path):
    with open(str(path), "rb") as stream:
        return fmt.read(stream.read())["deformed"]


def write_hdf5(path, entries):
    """An HDF5 file whose group "out" holds one data file per key (key -> tag)."""
    with h5py.File(str(path), "w") as h5file:
        group = h5file.create_group("out")
        for key, tag in entries.items():
            group.create_dataset(key, data=np.frombuffer(data_file(tag), dtype=np.uint8))
    return str(path)


def hdf5_tags(path):
    with h5py.File(str(path), "r") as h5file:
        return {key: fmt.read(bytes(h5file["out"][key][()]))["deformed"] for key in h5file["out"].keys()}


def check_methods(cls, summaries):
    """Methods in order; each docstring opens with its signature line, then the summary if any."""
    assert [k for k, v in vars(cls).items() if callable(v)] == list(summaries)
    for name, summary in summaries.items():
        lines = getattr(cls, name).__doc__.split("\n")
        shown = name.replace("_" + cls.__name__ + "__", "__")
        assert lines[0].startswith(cls.__name__ + "." + shown + "(self"), lines[0]
        if summary is not None:
            assert lines[1] == "" and lines[2] == summary, lines[:3]
