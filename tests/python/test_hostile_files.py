"""Hostile paths and files, each tried in a fresh interpreter with a timeout
(a FIFO that blocks an open, an allocation of many gigabytes): names holding
a NUL, FIFOs and devices where a file is expected, and HDF5 members that
declare far more bytes than the file holds."""
import ast
import os
import stat
import textwrap

import h5py
import numpy as np
import pytest

from batch_data import hdf5_tags, write_data_file, write_hdf5
from child import run_child

# A child has numpy, h5py and the module loaded in well under this; an
# allocation of the size an HDF5 member declares does not fit.
ADDRESS_SPACE = 1 << 30

CHILD = """
import os
from vudiza.dodid import dodid
try:
{statements}
    print(repr(("returned", result)))
except Exception as e:
    print(repr((type(e).__name__, str(e))))
"""


def fifo(name):
    return lambda tmp: os.mkfifo(str(tmp / name))


def files(*steps):
    def make(tmp):
        for step in steps:
            step(tmp)
    return make


def data_file(name):
    return lambda tmp: write_data_file(tmp / name)


def container(entries):
    return lambda tmp: write_hdf5(tmp / "c.h5", entries)


def out_dataset(name):
    # A container whose "out" is a dataset, not a group.
    def make(tmp):
        with h5py.File(str(tmp / name), "w") as h5file:
            h5file.create_dataset("out", data=np.zeros(4, np.uint8))
    return make


def folder(name):
    return lambda tmp: (tmp / name).mkdir()


def link(name, target):
    return lambda tmp: os.symlink(target, str(tmp / name))


def is_fifo(name):
    return lambda tmp: stat.S_ISFIFO(os.lstat(str(tmp / name)).st_mode)


def missing(name):
    return lambda tmp: not os.path.lexists(str(tmp / name))


def out_is_dataset(name):
    def check(tmp):
        with h5py.File(str(tmp / name), "r") as h5file:
            return isinstance(h5file["out"], h5py.Dataset)
    return check


def tags(entries):
    return lambda tmp: hdf5_tags(tmp / "c.h5") == entries


ANALOG_OF_FIFO = """
from lxml import etree
p = dodid.ProjectFile("q.y3d")
p.set_data_files([])
csv = etree.SubElement(p.root.find("files_3d"), "csvfile")
csv.set("type", "imgrab")
csv.text = "prj:/analog.csv"
p.project_file = "x.y3d"
result = p.get_analog_data_csv()
"""

# id: (files made first, statements setting result, expected (exception
# type, message) or ("returned", result), check of the files afterwards)
PATH_CASES = {
    # Names holding a NUL: each refused with the method's own error, and
    # never cut short at the NUL to read or write another file.
    "save data file, NUL": (
        None, 'result = dodid.NefDataSet().save("a.out\\0.bak")',
        ("OSError", "Unable to save file: a.out\0.bak"), missing("a.out")),
    "load data file, NUL": (
        data_file("a.out"), 'result = dodid.NefDataSet().load("a.out\\0.bak")',
        ("NameError", "Unable to find file: a.out\0.bak or file is corrupted"), None),
    "save HDF5 file, NUL": (
        None, 'result = dodid.NefDataSet().save("c.h5\\0.h5:out:1")',
        ("OSError", "Cannot open c.h5\0.h5."), missing("c.h5")),
    "save HDF5 key, NUL": (
        container({"a": "kept"}), 'result = dodid.NefDataSet().save("c.h5:out:a\\0b")',
        ("OSError", "Unable to save file: c.h5:out:a\0b"), tags({"a": "kept"})),
    "load HDF5 file, NUL": (
        container({"1": "kept"}), 'result = dodid.NefDataSet().load("c.h5\\0.h5:out:1")',
        ("OSError", "Cannot open c.h5\0.h5."), None),
    "load HDF5 key, NUL": (
        container({"a": "kept"}), 'result = dodid.NefDataSet().load("c.h5:out:a\\0b")',
        ("ValueError", "c.h5 does not contain 'out:a\0b' dataset."), None),
    # Keys that h5py would read as paths: a leading "/" reaches the file's
    # root, so the save would replace a member outside group "out".
    "save HDF5 key from the root": (
        container({"a": "kept"}), 'result = dodid.NefDataSet().save("c.h5:out:/out")',
        ("OSError", "Unable to save file: c.h5:out:/out"), tags({"a": "kept"})),
    "save HDF5 nested key": (
        container({"a": "kept"}), 'result = dodid.NefDataSet().save("c.h5:out:a/b")',
        ("OSError", "Unable to save file: c.h5:out:a/b"), tags({"a": "kept"})),
    "load HDF5 key of the group itself": (
        container({"a": "kept"}), 'result = dodid.NefDataSet().load("c.h5:out:.")',
        ("ValueError", "c.h5 does not contain 'out:.' dataset."), None),
    "reader of an HDF5 file, NUL": (
        container({"1": "kept"}), 'result = dodid.NefDataSetReader("c.h5").load_from_hdf5("c.h5\\0x")',
        ("NameError", "Cannot open c.h5\0x."), None),
    "reader of a project, NUL": (
        container({"1": "kept"}), 'result = dodid.NefDataSetReader("c.h5").load_from_project("p\\0.y3d")',
        ("ValueError", "Could not process p\0.y3d"), None),
    "writer destination, NUL": (
        None, 'result = dodid.NefDataSetWriter(output_dest="o\\0.h5")',
        ("AttributeError", "Only HDF5 files and directories can be used as output destination"), None),
    "project, NUL": (
        None, 'result = dodid.ProjectFile("p.y3d\\0.y3d")',
        ("ValueError", "p.y3d\0.y3d is not a valid Nef3D project file."), None),
    "project name, NUL": (
        None, 'result = dodid.ProjectFile().create_project_file("p\\0")',
        ("ValueError", "p\0 is not a valid Nef3D project file."), None),

    # FIFOs and devices where a file is expected: refused at once, never
    # waited on, never replaced.
    "load data file, FIFO": (
        fifo("x.out"), 'result = dodid.NefDataSet().load("x.out")',
        ("NameError", "Unable to find file: x.out or file is corrupted"), None),
    "save data file over a FIFO": (
        fifo("x.out"), 'result = dodid.NefDataSet().save("x.out")',
        ("OSError", "Unable to save file: x.out"), is_fifo("x.out")),
    "load data file, device": (
        link("z.out", "/dev/zero"), 'result = dodid.NefDataSet().load("z.out")',
        ("NameError", "Unable to find file: z.out or file is corrupted"), None),
    "load HDF5 file, FIFO": (
        fifo("f.h5"), 'result = dodid.NefDataSet().load("f.h5:out:1")',
        ("OSError", "Cannot open f.h5."), None),
    "save HDF5 file, FIFO": (
        fifo("f.h5"), 'result = dodid.NefDataSet().save("f.h5:out:1")',
        ("OSError", "Cannot open f.h5."), is_fifo("f.h5")),
    # A container whose "out" is a dataset: refused as one without the
    # group, and never written into.
    "load HDF5 file, out a dataset": (
        out_dataset("o.h5"), 'result = dodid.NefDataSet().load("o.h5:out:1")',
        ("ValueError", "o.h5 does not contain an 'out' group."), None),
    "save HDF5 file, out a dataset": (
        out_dataset("o.h5"), 'result = dodid.NefDataSet().save("o.h5:out:1")',
        ("ValueError", "o.h5 does not contain an 'out' group."),
        out_is_dataset("o.h5")),
    "reader of an HDF5 file, out a dataset": (
        files(container({"1": "kept"}), out_dataset("o.h5")),
        'r = dodid.NefDataSetReader("c.h5")\n'
        'try:\n    r.load_from_hdf5("o.h5")\n'
        'except ValueError as e:\n    result = (str(e), r.h5_file_path, r.dataset_list)',
        ("returned", ("o.h5 does not contain an 'out' group.", None, [])), None),
    "reader of a folder holding a FIFO": (
        files(folder("d"), data_file("d/a-0001_0.out"), fifo("d/x-0002_0.out"), folder("d/s-0003_0.out")),
        'result = [ds.deformed_image() for ds in dodid.NefDataSetReader("d")]',
        ("returned", ["a-0001_0.out"]), None),
    "reader of a pattern matching a FIFO": (
        files(folder("d"), data_file("d/a-0001_0.out"), fifo("d/x-0002_0.out")),
        'result = [os.path.basename(n) for n in dodid.NefDataSetReader("d/*.out").get_dataset_list()]',
        ("returned", ["a-0001_0.out"]), None),
    "reader of a FIFO": (
        fifo("x.out"), 'result = dodid.NefDataSetReader("x.out")',
        ("ValueError", "Cannot find any valid files"), None),
    "reader of an HDF5 FIFO": (
        files(container({"1": "kept"}), fifo("f.h5")),
        'result = dodid.NefDataSetReader("c.h5").load_from_hdf5("f.h5")',
        ("NameError", "Cannot open f.h5."), None),
    "writer destination, FIFO": (
        fifo("f.h5"), 'result = dodid.NefDataSetWriter(output_dest="f.h5")',
        ("AttributeError", "Only HDF5 files and directories can be used as output destination"), None),
    "project, FIFO": (
        fifo("p.y3d"), 'result = dodid.ProjectFile("p.y3d")',
        ("ValueError", "Could not process p.y3d"), None),
    "reader of a project, FIFO": (
        files(container({"1": "kept"}), fifo("p.y3d")),
        'result = dodid.NefDataSetReader("c.h5").load_from_project("p.y3d")',
        ("ValueError", "Could not process p.y3d"), None),
    "project saved over a FIFO": (
        fifo("p.y3d"), 'result = dodid.ProjectFile("new.y3d").save_project("p.y3d")',
        ("OSError", "Cannot replace p.y3d: not a regular file"), is_fifo("p.y3d")),
    "analog data of a FIFO": (
        fifo("x.y3d"), ANALOG_OF_FIFO,
        ("ValueError", "Could not process x.y3d"), None),
    "calibration of a FIFO": (
        fifo("p.y3d"), 'result = dodid.ProjectCalibration("p.y3d")',
        ("ValueError", "Could not process p.y3d"), None),
}


def run_case(tmp_path, statements, **limits):
    code = CHILD.format(statements=textwrap.indent(textwrap.dedent(statements).strip(), "    "))
    out = run_child(code, timeout=60, cwd=tmp_path, **limits)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    try:
        return ast.literal_eval(out.stdout)
    except (SyntaxError, ValueError):
        return ("unexpected output", out.stdout)


@pytest.mark.parametrize("case", list(PATH_CASES))
def test_hostile_paths(tmp_path, case):
    make, statements, expected, check = PATH_CASES[case]
    if make is not None:
        make(tmp_path)
    assert run_case(tmp_path, statements) == expected
    if check is not None:
        assert check(tmp_path)


# HDF5 members declaring 2^36 bytes (and 2^30, below the largest data file)
# over a few stored bytes: member options and what is written into it.
UINT8 = np.uint8
MEMBER_CASES = {
    "contiguous, unallocated": (dict(shape=(1 << 36,), dtype=UINT8), None),
    "chunked, unallocated": (dict(shape=(1 << 36,), dtype=UINT8, chunks=(1 << 20,)), None),
    "compressed, unallocated": (dict(shape=(1 << 36,), dtype=UINT8, chunks=(1 << 20,), compression="gzip"), None),
    "16-bit elements, unallocated": (dict(shape=(1 << 35,), dtype=">i2"), None),
    "contiguous, sparse file": (dict(shape=(1 << 36,), dtype=UINT8), -1),
    "1 GiB contiguous, unallocated": (dict(shape=(1 << 30,), dtype=UINT8), None),
    "1 GiB chunked, one chunk": (dict(shape=(1 << 30,), dtype=UINT8, chunks=(1 << 16,)), 0),
    "1 GiB compressed, one chunk": (dict(shape=(1 << 30,), dtype=UINT8, chunks=(1 << 16,), compression="gzip"), 0),
}


@pytest.mark.parametrize("case", list(MEMBER_CASES))
def test_member_declaring_more_than_the_file_holds(tmp_path, case):
    options, written = MEMBER_CASES[case]
    with h5py.File(tmp_path / "c.h5", "w") as h5file:
        member = h5file.create_group("out").create_dataset("k", **options)
        if written is not None:
            member[written] = 1
    if written is None:
        assert os.path.getsize(tmp_path / "c.h5") < 4096
    # Without the address-space limit (under the sanitizer) the message
    # still shows that the member was refused, not read.
    found = run_case(tmp_path, 'result = dodid.NefDataSet().load("c.h5:out:k")', address_space=ADDRESS_SPACE)
    assert found == ("ValueError", "Unable to decode memory buffer")

