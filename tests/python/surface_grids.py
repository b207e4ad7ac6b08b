"""3-D grid AOIs (X, Y, Z, U, V, W, sigma, pixel x and y) for the curvature,
transform and fit tests, written with the independent data-file writer."""
import numpy as np

import datafile_format

import vudiza.dodid.dodid as dodid

PIXEL, GLOBAL, GLOBAL_DISP, CORRELATION = 0, 1, 3, 5


def surface_aoi(ref, disp=None, valid=None, data_type=2, with_w=True, extra=()):
    """ref, disp: arrays (rows, cols, 3); valid: bool array (rows, cols)."""
    ref = np.asarray(ref, dtype=np.float64)
    rows, cols = ref.shape[:2]
    disp = np.zeros_like(ref) if disp is None else np.asarray(disp, dtype=np.float64)
    valid = np.ones((rows, cols), bool) if valid is None else valid
    r, c = np.mgrid[0:rows, 0:cols]
    f32 = lambda a: np.ascontiguousarray(a, dtype=np.float32)
    variables = [
        (GLOBAL, "X", "X [mm]", f32(ref[..., 0])),
        (GLOBAL, "Y", "Y [mm]", f32(ref[..., 1])),
        (GLOBAL, "Z", "Z [mm]", f32(ref[..., 2])),
        (GLOBAL_DISP, "U", "U [mm]", f32(disp[..., 0])),
        (GLOBAL_DISP, "V", "V [mm]", f32(disp[..., 1])),
        (GLOBAL_DISP, "W" if with_w else "Wz", "W [mm]", f32(disp[..., 2])),
        (CORRELATION, "sigma", "Sigma [pixel]", f32(np.where(valid, 0.01, -1.0))),
        (PIXEL, "x", "x [pixel]", f32(10.0 * c)),
        (PIXEL, "y", "y [pixel]", f32(10.0 * r)),
    ]
    return {"rows": rows, "cols": cols, "data_type": data_type, "vars": variables + list(extra)}


def dataset(*aois, metadata=None):
    ds = dodid.NefDataSet()
    ds.load_from_data(datafile_format.write(aois=list(aois), metadata=metadata), None)
    return ds


def grid_xy(rows, cols, step=0.5, centre=True):
    r, c = np.mgrid[0:rows, 0:cols].astype(np.float64)
    if centre:
        r -= rows // 2
        c -= cols // 2
    return c * step, r * step


def columns(ds, names):
    """Values of all AOIs, in data-set order, as float64 arrays by name."""
    values = ds.get_values(list(names))
    return {n: values[n].astype(np.float64) for n in names}
