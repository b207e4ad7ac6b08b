"""Saves into an HDF5 container: one that the container cannot take (a full
file system, the process's file-size limit) or that fails after its checks
leaves every entry readable and unchanged, whichever way the save is asked
for; threads of a process take turns on a container; members left under
temporary names by an earlier version are hidden and removed."""
import errno
import os
import shutil
import struct
import threading

import h5py
import numpy as np
import pytest

from vudiza.dodid import dodid
from batch_data import data_file, hdf5_tags, write_hdf5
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
    assert_unchanged_except(path, stored)


def assert_unchanged_except(path, stored, *added):
    """The stored entries load as they were, beside the added keys."""
    with h5py.File(path, "r") as h5file:
        assert sorted(h5file["out"]) == sorted(list(stored) + list(added))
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
def small_file_system(tmpfs):
    return tmpfs("512k")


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


def test_key_below_a_member_is_refused_and_changes_nothing(tmp_path):
    path, stored = container(tmp_path / "c.h5")
    with pytest.raises(OSError):
        dodid.NefDataSet().save(path + ":out:0001/sub")
    assert_unchanged(path, stored)


def test_write_failing_after_the_checks_leaves_every_entry(small_file_system, monkeypatch):
    # The disk fills between the check for room and the write (here the
    # check is told there is room): the entry being written is dropped and
    # nothing else of the save reaches the file.
    path, stored = container(small_file_system / "c.h5")
    size = os.path.getsize(path)
    real = shutil.disk_usage
    monkeypatch.setattr(shutil, "disk_usage", lambda p: real(p)._replace(free=1 << 40))
    with pytest.raises(OSError):
        big_data_set("big", 600 * 1024).save(path + ":out:0001")
    monkeypatch.undo()
    assert_unchanged(path, stored)
    # What was written of the entry is given back to the full disk.
    assert os.path.getsize(path) == size
    dodid.NefDataSet().save(path + ":out:0009")
    assert sorted(hdf5_tags(path)) == ["0001", "0002", "0009"]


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


def test_threads_saving_and_loading_one_container_take_turns(tmp_path):
    # Eight threads, each saving its own keys and all of them one shared
    # key, while listing and loading the container; they start together on
    # a container that does not exist yet.
    path = str(tmp_path / "c.h5")
    errors = []
    last = {}
    start = threading.Barrier(8)

    def work(thread):
        ds = dodid.NefDataSet()
        start.wait()
        try:
            for number in range(12):
                ds.set_deformed_image("%d-%d" % (thread, number))
                ds.set_reference_image("r" * (20000 + 1000 * thread))
                key = "own%d-%d" % (thread, number % 3)
                ds.save(path + ":out:" + key)
                last[key] = ds.export_raw()
                ds.save(path + ":out:same")
                names = dodid.NefDataSetReader(path).get_dataset_list()
                assert path + ":out:same" in names
                dodid.NefDataSet().load(path + ":out:" + key)
        except Exception as error:
            errors.append(error)

    threads = [threading.Thread(target=work, args=(thread,)) for thread in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    tags = hdf5_tags(path)
    assert sorted(tags) == sorted(list(last) + ["same"])
    for key, raw in last.items():
        ds = dodid.NefDataSet()
        ds.load(path + ":out:" + key)
        assert ds.export_raw() == raw
    assert tags["same"] in {"%d-11" % thread for thread in range(8)}


def test_leftover_temporary_members_are_never_shown_and_the_next_save_removes_them(tmp_path):
    # An earlier version wrote each entry under a temporary name first; a
    # save of it that was killed left the member behind.
    path, stored = container(tmp_path / "c.h5")
    leftover = ".saving-0123456789ab"
    with h5py.File(path, "a") as h5file:
        h5file["out"][leftover] = np.frombuffer(data_file("half"), dtype=np.uint8)
    assert dodid.NefDataSetReader(path).get_dataset_list() == [path + ":out:0001", path + ":out:0002"]
    with pytest.raises(ValueError, match="does not contain 'out:" + leftover):
        dodid.NefDataSet().load(path + ":out:" + leftover)
    with pytest.raises(OSError):
        dodid.NefDataSet().save(path + ":out:" + leftover)
    dodid.NefDataSet().save(path + ":out:0003")
    with h5py.File(path, "r") as h5file:
        assert sorted(h5file["out"]) == ["0001", "0002", "0003"]
    assert_unchanged_except(path, stored, "0003")


@pytest.mark.parametrize("held", [0, 1300000], ids=["in place", "by a rewrite"])
def test_an_entry_whose_header_counts_no_link_is_still_replaced(tmp_path, held):
    # A save killed between writing an entry's header and the group's index
    # could leave the header counting no link to an entry a link leads to;
    # HDF5 refuses to unlink such an entry. The count is the word at offset
    # 4 of a version 1 object header. Replacing a large entry by a small one
    # leaves the container over its bound: that save rewrites it.
    path, stored = container(tmp_path / "c.h5")
    with h5py.File(path, "a") as h5file:
        if held:
            del h5file["out"]["0001"]
            h5file["out"]["0001"] = np.frombuffer(big_data_set("large", held).export_raw(), dtype=np.uint8)
        address = h5py.h5o.get_info(h5file["out"]["0001"].id).addr
    with open(path, "r+b") as raw:
        raw.seek(address)
        assert raw.read(1) == b"\x01"
        raw.seek(address + 4)
        raw.write(struct.pack("<I", 0))
    inode = os.stat(path).st_ino
    ds = big_data_set("new", 100)
    ds.save(path + ":out:0001")
    assert (os.stat(path).st_ino != inode) == bool(held)
    ds.save(path + ":out:0001")
    assert hdf5_tags(path) == {"0001": "new", "0002": "second"}
    del stored["0001"]
    assert_unchanged_except(path, stored, "0001")
