import os
import subprocess
import sys

import pytest

# The module is built into <build dir>/python; put it ahead of the source
# tree, whose vudiza package holds no compiled module.
_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_build = os.environ.get("DODID_BUILD_DIR", os.path.join(_root, "build", "dev"))
sys.path.insert(0, os.path.join(os.path.abspath(os.path.join(_root, _build)), "python"))


@pytest.fixture
def tmpfs(tmp_path):
    """Mounts a tmpfs of the given size (e.g. "512k") in a new folder of
    tmp_path and returns the folder; skips where mounting is not permitted."""
    mounted = []

    def mount(size):
        mount_point = tmp_path / ("fs%d" % len(mounted))
        mount_point.mkdir()
        try:
            done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", str(mount_point)],
                                  capture_output=True, text=True)
        except OSError as e:
            pytest.skip("cannot mount a file system here: " + str(e))
        if done.returncode != 0:
            pytest.skip("cannot mount a file system here: " + (done.stderr.strip() or "mount failed"))
        mounted.append(mount_point)
        return mount_point

    yield mount
    for mount_point in mounted:
        if subprocess.run(["umount", str(mount_point)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(mount_point)], capture_output=True)
