"""Set-up shared by the benchmark scripts: the built module (DODID_BUILD_DIR,
default build/dev) and the test suite's independent data-file writer go on
sys.path, and best_of times a call."""
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
sys.path.insert(0, os.path.join(ROOT, os.environ.get("DODID_BUILD_DIR", "build/dev"), "python"))


def best_of(fn, repeat=3):
    """The shortest of repeat runs of fn(), in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
