"""Saving into an HDF5 container that cannot take the new entry (a full file
system, the process's file-size limit) leaves every entry readable and
unchanged, whichever way the save is asked for."""
import errno
import os
import subprocess

import h5py
import numpy as np
import pytest

from vudiza.dodid import dodid
from batch_data import hdf5_tags, write_hdf5
from child import run_child

ENTRIES = {"0001": "first", "0002": "second"}


def big_data_set(tag, size):
    """A data set encoding to more than size bytes; tag is its deformed image name."""
    ds = dodid.NefDataSet()
    ds.set_reference_image("r" * (size // 2))
    ds.set_deformed_image(tag)
    return ds


def container(path):
    """A container with ENTRIES, and each entry as a data set exports it."""
    write_hdf5(path, ENTRIES)
    stored = {}
    with h5py.File(path, "r") as h5file:
        for key in h5file["out"]:
            ds = dodid.NefDataSet()
            ds.load_from_data(h5file["out"][key][()].tobytes(), None)
            stored[key] = ds.export_raw()
    return str(path), stored


def assert_unchanged(path, stored):
    assert hdf5_tags(path) == ENTRIES  # exactly these members: no temporary one left
    for key, raw in stored.items():
        ds = dodid.NefDataSet()
        ds.load(path + ":out:" + key)
        assert ds.export_raw() == raw


# The ways a save into the container is asked for.
def save_direct(path, key, ds):
    ds.save(path + ":out:" + key)


def save_by_writer(path, key, ds):
    ds.set_file_name("/any/where/" + os.path.basename(path) + ":out:" + key)
    dodid.NefDataSetWriter(output_dest=path).save(ds)


def save_by_pair(path, key, ds):
    pair = dodid.NefDataSetIO(path)
    loaded = pair.dataset(pair.get_dataset_list()[0])
    loaded.set_reference_image(ds.reference_image())
    if key != "0001":
        loaded.set_file_name(path + ":out:" + key)
    pair.save(loaded)


ROUTES = {"save": save_direct, "writer": save_by_writer, "pair": save_by_pair}


def refusal(info):
    """The OSError that refused the save (the writer wraps it in its own)."""
    error = info.value
    if str(error).startswith("Unable to save file: "):
        error = error.__context__
    return error


@pytest.fixture
def small_file_system(tmp_path):
    mount_point = tmp_path / "fs"
    mount_point.mkdir()
    try:
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", str(mount_point)],
                                 capture_output=True, text=True)
    except OSError as e:
        pytest.skip("cannot mount a file system here: " + str(e))
    if mounted.returncode != 0:
        pytest.skip("cannot mount a file system here: " + (mounted.stderr.strip() or "mount failed"))
    try:
        yield mount_point
    finally:
        if subprocess.run(["umount", str(mount_point)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(mount_point)], capture_output=True)


@pytest.mark.parametrize("key", ["0001", "0003"])
@pytest.mark.parametrize("route", list(ROUTES))
def test_full_file_system_refuses_the_save_and_keeps_every_entry(small_file_system, route, key):
    path, stored = container(small_file_system / "c.h5")
    with pytest.raises(OSError) as info:
        ROUTES[route](path, key, big_data_set("big", 600 * 1024))
    error = refusal(info)
    assert error.errno == errno.ENOSPC and error.filename == path
    assert_unchanged(path, stored)
    # The container still takes an entry that fits.
    dodid.NefDataSet().save(path + ":out:0009")
    assert sorted(hdf5_tags(path)) == ["0001", "0002", "0009"]


def test_full_file_system_refuses_a_new_container(small_file_system):
    path = str(small_file_system / "new.h5")
    with pytest.raises(OSError) as info:
        big_data_set("big", 600 * 1024).save(path + ":out:1")
    assert info.value.errno == errno.ENOSPC and info.value.filename == path
    assert not os.path.exists(path)


CHILD_SAVE = """
import signal
from vudiza.dodid import dodid
if {default_signal}:
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
ds = dodid.NefDataSet()
ds.set_reference_image("r" * 300000)
try:
    ds.save({name!r})
except OSError as e:
    print(e.errno, e.filename)
"""


@pytest.mark.parametrize("key", ["0001", "0003"])
@pytest.mark.parametrize("default_signal", [False, True], ids=["SIGXFSZ ignored", "SIGXFSZ default"])
def test_file_size_limit_refuses_the_save_and_keeps_every_entry(tmp_path, key, default_signal):
    # With the signal at its default, crossing the limit would end the process.
    path, stored = container(tmp_path / "c.h5")
    code = CHILD_SAVE.format(default_signal=default_signal, name=path + ":out:" + key)
    out = run_child(code, cwd=tmp_path, file_size=os.path.getsize(path) + 100000)
    assert (out.returncode, out.stdout, out.stderr) == (0, "%d %s\n" % (errno.EFBIG, path), "")
    assert_unchanged(path, stored)


def test_failed_swap_leaves_no_temporary_member(tmp_path):
    # A key below a member that is no group cannot be linked: the new entry,
    # already written under its temporary name, is dropped again.
    path, stored = container(tmp_path / "c.h5")
    with pytest.raises(Exception):
        dodid.NefDataSet().save(path + ":out:0001/sub")
    assert_unchanged(path, stored)


def test_replacing_keeps_the_member_layout_and_the_other_members(tmp_path):
    path, _ = container(tmp_path / "c.h5")
    with h5py.File(path, "a") as h5file:
        h5file.create_dataset("elsewhere", data=[1, 2])
        h5file["out"]["link"] = h5py.SoftLink("/out/0002")
    ds = big_data_set("new", 100)
    ds.save(path + ":out:0001")
    ds.save(path + ":out:link")  # a link under the key is replaced like a member
    with h5py.File(path, "r") as h5file:
        assert sorted(h5file["out"]) == ["0001", "0002", "link"]
        for key in ("0001", "link"):
            member = h5file["out"][key]
            assert member.dtype == np.uint8 and member.ndim == 1 and member.chunks is None
            assert member[()].tobytes() == ds.export_raw()
        assert list(h5file["elsewhere"][()]) == [1, 2]
    assert hdf5_tags(path)["0002"] == "second"


def test_replacing_an_entry_again_and_again_does_not_grow_the_container(tmp_path):
    # The new entry is written beside the old one; the space the old one
    # leaves is used again, as HDF5 does not remember it once the file closes.
    path, _ = container(tmp_path / "c.h5")
    ds = big_data_set("same", 200000)
    ds.save(path + ":out:0001")
    size = os.path.getsize(path)
    for _ in range(4):
        ds.save(path + ":out:0001")
        assert os.path.getsize(path) == size
    smaller = big_data_set("smaller", 150000)
    smaller.save(path + ":out:0001")
    assert os.path.getsize(path) <= size
    assert hdf5_tags(path) == {"0001": "smaller", "0002": "second"}
