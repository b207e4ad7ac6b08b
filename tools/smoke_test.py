"""Smoke test of an installed wheel: run by tools/dev wheel with the fresh
virtual environment's interpreter, from outside the repository.

    python tools/smoke_test.py

Checks that the installed distribution holds the compiled module and nothing
else, then loads, analyses and saves a small data set through it.
"""
import importlib.metadata
import os
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.append(os.path.join(os.path.dirname(HERE), "tests", "python"))
import datafile_format  # noqa: E402  (the tests' independent file writer)

import vudiza.dodid.dodid as dodid  # noqa: E402


def main():
    location = os.path.realpath(dodid.__file__)
    assert location.startswith(os.path.realpath(sys.prefix)), location

    files = [str(f) for f in importlib.metadata.files("vudiza-dodid")]
    payload = [f for f in files if ".dist-info/" not in f]
    assert len(payload) == 1 and payload[0].startswith("vudiza/dodid/dodid."), payload

    rows, cols = 20, 30
    r, c = np.mgrid[0:rows, 0:cols].astype(np.float32)
    x, y = c * 2.0, r * 2.0
    u, v = 0.01 * x, np.zeros_like(y)      # 1 % stretch along x
    variables = [(1, "X", "X", x), (1, "Y", "Y", y), (1, "Z", "Z", np.zeros_like(x)),
                 (3, "U", "U", u), (3, "V", "V", v), (3, "W", "W", np.zeros_like(x)),
                 (5, "sigma", "sigma", np.full_like(x, 0.01))]
    ds = dodid.NefDataSet()
    ds.load_from_data(datafile_format.write(aois=[{"rows": rows, "cols": cols, "vars": variables}]), None)
    names = ds.compute_strain(5, dodid.TensorType.EngineeringStrain)
    exx = ds.get_values([names["exx"]])[names["exx"]]
    assert np.allclose(exx, 0.01, atol=1e-5), exx

    with tempfile.TemporaryDirectory() as folder:
        for name in (os.path.join(folder, "run-0001_0.out"), os.path.join(folder, "run.h5") + ":out:1"):
            ds.save(name)
            back = dodid.NefDataSet()
            back.load(name)
            np.testing.assert_array_equal(back.get_values([names["exx"]]), ds.get_values([names["exx"]]))
    print("smoke test passed:", location)


if __name__ == "__main__":
    main()
