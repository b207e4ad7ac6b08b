"""Replacing entries of an HDF5 container leaves their old bytes behind; once
a save would leave the container over twice the bytes its datasets hold plus
1 MiB, it rewrites the container into a new file, copying every object,
attribute and link, and renames that over it. Where the copy cannot be made,
the save still succeeds and the rewrite waits."""
import os
import shutil

import h5py
import numpy as np

from vudiza.dodid import dodid
from container_contents import contents, dataset_bytes, entry_bytes, rich_container, save_entry

MIB = 1 << 20


def within_bound(path):
    return os.path.getsize(path) <= 2 * dataset_bytes(path) + MIB


def test_replacing_saves_keep_the_container_within_its_bound(tmp_path):
    # 40 saves of one key, 4 MB and 2 MB in turn, beside five 1 MB members.
    path = str(tmp_path / "c.h5")
    for k in range(5):
        save_entry(path, "m%d" % k, 100 + k, 250000)
    sizes = []
    for number in range(40):
        save_entry(path, "k", number, (1000000, 500000)[number % 2])
        assert within_bound(path)
        sizes.append(os.path.getsize(path))
    # The container grows between rewrites and shrinks at each one.
    assert sum(b < a for a, b in zip(sizes, sizes[1:])) >= 5
    with h5py.File(path, "r") as f:
        assert sorted(f["out"]) == ["k", "m0", "m1", "m2", "m3", "m4"]
        assert f["out"]["k"][()].tobytes() == entry_bytes(39, 500000)
        assert f["out"]["m3"][()].tobytes() == entry_bytes(103, 250000)


def test_a_rewrite_keeps_every_object_attribute_link_and_the_file_itself(tmp_path):
    path = rich_container(tmp_path / "c.h5", userblock=1024)
    os.chmod(path, 0o640)
    link = tmp_path / "link.h5"
    link.symlink_to(path)
    others = contents(path, skip={"out/0002"})
    inode = os.stat(path).st_ino
    rewritten = 0
    for number in range(8):
        # Saved through a symbolic link: the file it leads to is rewritten.
        save_entry(str(link), "0002", number, (300000, 1000)[number % 2])
        rewritten += os.stat(path).st_ino != inode
        inode = os.stat(path).st_ino
        assert contents(path, skip={"out/0002"}) == others
    assert rewritten >= 2
    assert link.is_symlink() and os.readlink(link) == path
    assert os.stat(path).st_mode & 0o777 == 0o640
    assert within_bound(path)
    assert [n for n in os.listdir(tmp_path) if n not in ("c.h5", "link.h5")] == []


def test_a_container_with_a_second_name_is_not_rewritten(tmp_path):
    # A new file under one name would leave the other name on the old one.
    path = str(tmp_path / "c.h5")
    save_entry(path, "k", 0, 300000)
    os.link(path, tmp_path / "other.h5")
    for number in range(1, 6):
        save_entry(path, "k", number, (300000, 1000)[number % 2])
    assert os.path.samefile(path, tmp_path / "other.h5")
    assert not within_bound(path)
    ds = dodid.NefDataSet()
    ds.load(str(tmp_path / "other.h5") + ":out:k")
    assert ds.export_raw() == entry_bytes(5, 1000)


def test_a_rewrite_without_room_waits_and_the_save_succeeds(tmpfs):
    folder = tmpfs("8m")
    path = str(folder / "c.h5")
    save_entry(path, "a", 0, 10000)
    save_entry(path, "k", 1, 250000)
    save_entry(path, "k", 2, 250000)  # 1 MB of old entry, within the bound
    assert within_bound(path)
    others = contents(path, skip={"out/k"})
    # Room for a new entry, not for a copy of the container.
    filler = folder / "filler"
    filler.write_bytes(b"\0" * (shutil.disk_usage(folder).free - 500000))
    save_entry(path, "k", 5, 10000)
    assert not within_bound(path)
    assert contents(path, skip={"out/k"}) == others
    assert sorted(os.listdir(folder)) == ["c.h5", "filler"]
    ds = dodid.NefDataSet()
    ds.load(path + ":out:k")
    assert ds.export_raw() == entry_bytes(5, 10000)
    # With room again, the next save rewrites the container.
    filler.unlink()
    save_entry(path, "k", 6, 10000)
    assert within_bound(path)
    assert contents(path, skip={"out/k"}) == others


def test_many_tiny_members_are_not_rewritten_at_every_save(tmp_path):
    # HDF5's own index outweighs the data here: a rewrite cannot bring the
    # container within the bound, and once one has shown that, saves stop
    # rewriting until there is enough to gain.
    path = str(tmp_path / "c.h5")
    with h5py.File(path, "w") as f:
        group = f.create_group("out")
        for k in range(6000):
            group.create_dataset("%05d" % k, data=np.zeros(4, dtype=np.uint8))
    rewrites = 0
    for number in range(4):
        inode = os.stat(path).st_ino
        save_entry(path, "k", number, 100)
        rewrites += os.stat(path).st_ino != inode
    assert rewrites <= 1
