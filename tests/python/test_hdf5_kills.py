"""A process killed while it saves into an HDF5 container (its own rewrites
of the container included) leaves a container that opens, every other
member, group, attribute and link as it was, the key holding either the
bytes it held or the bytes being saved, and the key replaceable by the next
save: killed at random moments of a series of saves, and at each write of
one save."""
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import h5py
import numpy as np
import pytest

from vudiza.dodid import dodid
from child import child_env
from container_contents import contents, entry_bytes, rich_container, save_entry

KEY = "out/0002"
KILLS = 20
# Entries of 1.2 MB and 120 kB in turn: replacing the large one by the
# small one leaves the container over its size bound, so that many saves
# rewrite it and kills land in rewrites too.
VALUES = (300000, 30000)

SAVER = textwrap.dedent("""
    import sys
    sys.path.insert(0, {tests!r})
    from container_contents import save_entry
    path, number = sys.argv[1], int(sys.argv[2])
    print("ready", flush=True)
    while True:
        save_entry(path, "0002", number, {values!r}[number % 2])
        print(number, flush=True)
        number += 1
""").format(tests=os.path.dirname(os.path.abspath(__file__)), values=VALUES)


def entry(number):
    return entry_bytes(number, VALUES[number % 2])


def kill_while_saving(path, first, rng):
    """Starts a saver at entry first, kills it at a random moment after it
    started; the numbers of the saves it finished."""
    saver = subprocess.Popen([sys.executable, "-c", SAVER, path, str(first)], stdout=subprocess.PIPE,
                             text=True, env=child_env())
    started = select.select([saver.stdout], [], [], 60)[0] and saver.stdout.readline() == "ready\n"
    if not started:
        saver.kill()
        saver.communicate()
        raise AssertionError("the saving process did not start")
    time.sleep(rng.uniform(0.0, 0.25))
    saver.send_signal(signal.SIGKILL)
    out, _ = saver.communicate()
    return [int(line) for line in out.split()]


def check_after_kill(path, others, possible):
    assert contents(path, skip={KEY}) == others
    with h5py.File(path, "r") as f:
        held = f[KEY][()].tobytes()
    assert any(held == entry(n) for n in possible), "the key holds bytes that were never saved"
    ds = dodid.NefDataSet()
    ds.load(path + ":out:0002")
    assert ds.export_raw() == held
    assert dodid.NefDataSetReader(path).get_dataset_list().count(path + ":out:0002") == 1
    # A killed rewrite leaves its unfinished copy; the next one removes it.
    folder, name = os.path.split(path)
    assert len([n for n in os.listdir(folder) if n.startswith(name + ".")]) <= 1


def kill_series(path, seed, failures):
    rng = random.Random(seed)
    others = contents(path, skip={KEY})
    possible = {0}
    number = 1
    try:
        for _ in range(KILLS):
            finished = kill_while_saving(path, number, rng)
            if finished:
                possible = {finished[-1], finished[-1] + 1}
            else:
                possible.add(number)
            check_after_kill(path, others, possible)
            number = (finished[-1] if finished else number) + 2
        save_entry(path, "0002", number, VALUES[number % 2])
        check_after_kill(path, others, {number})
    except BaseException as error:  # reported by the test's own thread
        failures.append((path, error))


def test_kills_during_saves_leave_every_container_whole(tmp_path):
    (tmp_path / "one").mkdir()
    (tmp_path / "many").mkdir()
    single = str(tmp_path / "one" / "single.h5")
    with h5py.File(single, "w") as f:
        f.create_group("out").create_dataset("0002", data=np.frombuffer(entry(0), dtype=np.uint8))
    many = rich_container(tmp_path / "many" / "many.h5", userblock=512)
    with h5py.File(many, "a") as f:
        del f[KEY]
        f[KEY] = np.frombuffer(entry(0), dtype=np.uint8)
        for k in range(30):
            f["out"]["m%02d" % k] = np.frombuffer(entry_bytes(5000 + k, 2000), dtype=np.uint8)
    failures = []
    threads = [threading.Thread(target=kill_series, args=(path, seed, failures))
               for seed, path in enumerate((single, many))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0][1]


# ---- a kill at each write of one save ----------------------------------------

STRACE = shutil.which("strace")

SAVE_ONCE = textwrap.dedent("""
    import sys
    sys.path.insert(0, {tests!r})
    from container_contents import save_entry
    save_entry(sys.argv[1], "0002", int(sys.argv[2]), int(sys.argv[3]))
""").format(tests=os.path.dirname(os.path.abspath(__file__)))


def save_under_strace(path, number, values, kill_at=None):
    """Saves entry number into path in a child traced by strace; with
    kill_at, the child is killed at its kill_at-th positioned write (every
    write of a save into a container is one). The number of such writes."""
    log = path + ".writes"
    command = [STRACE, "-qq", "-o", log, "-e", "trace=pwrite64"]
    if kill_at is not None:
        command += ["-e", "inject=pwrite64:signal=SIGKILL:when=%d" % kill_at]
    subprocess.run(command + [sys.executable, "-c", SAVE_ONCE, path, str(number), str(values)],
                   env=child_env(), capture_output=True, timeout=120)
    with open(log) as lines:
        writes = sum("pwrite64(" in line for line in lines)
    os.remove(log)
    return writes


def replaced_once(folder):
    """A rich container whose key a save has replaced once already, and the
    size of the entry that replaces it again in place."""
    path = rich_container(folder / "c.h5")
    save_entry(path, "0002", 1, VALUES[1])
    return path, VALUES[0]


def due_for_a_rewrite(folder):
    """A container holding an old entry as large as its key, and the size of
    an entry whose save rewrites it."""
    path = str(folder / "c.h5")
    for number in (0, 2):
        save_entry(path, "0002", number, VALUES[0])
    return path, VALUES[1]


def killed_at(pristine, values, kill_at, others, old):
    """Checks the container left by a save into a copy of pristine killed
    at its kill_at-th write, and that the key can then be replaced."""
    folder = os.path.dirname(pristine)
    path = os.path.join(folder, "killed-%d.h5" % kill_at)
    shutil.copy(pristine, path)
    save_under_strace(path, 10, values, kill_at)
    assert contents(path, skip={KEY}) == others, kill_at
    with h5py.File(path, "r") as f:
        assert f[KEY][()].tobytes() in (old, entry_bytes(10, values)), kill_at
    save_entry(path, "0002", 11, VALUES[1])
    with h5py.File(path, "r") as f:
        assert f[KEY][()].tobytes() == entry(11), kill_at
    assert contents(path, skip={KEY}) == others, kill_at
    # A rewrite the kill left unfinished is removed by the next one.
    assert [n for n in os.listdir(folder) if n.startswith("killed-%d.h5." % kill_at)] == [], kill_at


@pytest.mark.skipif(STRACE is None, reason="strace is not installed")
@pytest.mark.parametrize("make", [replaced_once, due_for_a_rewrite], ids=["in place", "rewriting"])
def test_a_kill_at_each_write_of_a_save_leaves_the_container_whole(tmp_path, make):
    pristine, values = make(tmp_path)
    others = contents(pristine, skip={KEY})
    with h5py.File(pristine, "r") as f:
        old = f[KEY][()].tobytes()
    counted = str(tmp_path / "counted.h5")
    shutil.copy(pristine, counted)
    writes = save_under_strace(counted, 10, values)
    assert writes >= 4
    with ThreadPoolExecutor(4) as pool:
        list(pool.map(lambda kill_at: killed_at(pristine, values, kill_at, others, old), range(1, writes + 1)))
