"""Peak memory of compute_strain against the data it holds (run by hand):

    DODID_BUILD_DIR=build/dev python benchmarks/bench_strain_memory.py [side]

In a fresh child process per case, on the grid of bench_numpy_reference
(side x side, default 1000, 7 input variables), window 15, every output:
- base: the resident size before the data set exists (the interpreter and
  its modules), with freed memory given back to the system (malloc_trim)
  here and before the call;
- data: the bytes of every variable of the data set after the call;
- peak: the largest resident size during the call (VmHWM, reset through
  /proc/self/clear_refs just before it), less the base.
Cases: the first call (which adds the 12 output variables) and a repeated
call (which reuses them). Prints peak / data; the module's own scratch is
peak - data. tracemalloc cannot see the core's allocations, hence the
resident sizes.
"""
import json
import sys

import bench_common  # noqa: F401  (puts the module and tests/python on sys.path)
from child import run_child

CHILD = r"""
import ctypes, gc, json
import bench_numpy_reference as ref
from bench_common import curved_grid, load_grid

def settle():
    # Freed memory back to the system, so that resident sizes count live
    # data only (glibc keeps freed blocks otherwise).
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
    raise KeyError(key)

settle()
base = status("VmRSS")
grid = curved_grid({side})
ds = load_grid(grid)
del grid
for _ in range({calls} - 1):
    ref.full_strain(ds)
settle()
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident size starts again from the current one
ref.full_strain(ds)
peak = status("VmHWM")
values = ds.get_values(ds.variables())
data = values.nbytes
print(json.dumps({{"base": base, "before": before, "peak": peak, "data": data}}))
"""


def measure(side, calls):
    # The child gets this process's sys.path: the module, tests/python and
    # this folder. A run by hand has no time limit.
    out = run_child(CHILD.format(side=side, calls=calls), timeout=None)
    if out.returncode != 0:
        sys.exit(out.stderr)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    side = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    mb = lambda b: b / 2 ** 20
    print(f"grid {side} x {side}, window 15, every output")
    for calls, what in ((1, "first call (adds the outputs)"), (2, "repeated call (reuses them)")):
        m = measure(side, calls)
        peak, data = m["peak"] - m["base"], m["data"]
        print(f"{what:32s} data {mb(data):6.1f} MB  peak {mb(peak):6.1f} MB  peak / data {peak / data:4.2f}"
              f"  (before the call {mb(m['before'] - m['base']):6.1f} MB)")


if __name__ == "__main__":
    main()
