"""Small grid AOIs for the AOI and data-set tests, and numpy/scipy oracles of
the point look-ups.

Grids are written as data files with the independent writer of
datafile_format and loaded through NefDataSet.load_from_data.
"""
import numpy as np
from scipy.spatial import cKDTree

import datafile_format

import vudiza.dodid.dodid as dodid

PIXEL, GLOBAL, PIXEL_DISP, GLOBAL_DISP, CORRELATION, UNKNOWN = 0, 1, 2, 3, 5, 6


def affine(x, y):
    return 2.0 * x - 3.0 * y + 5.0


def grid_aoi(rows, cols, step=2.5, origin=(10.0, -4.0), jitter=0.0, invalid=0.0, hole=False,
             seed=0, extra=()):
    """An AOI dict for datafile_format.write.

    Variables: x_c, y_c (global coordinates), u_c, v_c, sigma (correlation,
    -1 at invalid points), x, y (pixel coordinates: the unjittered grid),
    f = affine(x_c, y_c), r (random), and any (type, name, description,
    values) given in extra.
    """
    rng = np.random.default_rng(seed)
    r, c = np.mgrid[0:rows, 0:cols]
    px = (origin[0] + step * c).astype(np.float32)
    py = (origin[1] + step * r).astype(np.float32)
    gx = (px + jitter * step * rng.uniform(-1, 1, px.shape)).astype(np.float32)
    gy = (py + jitter * step * rng.uniform(-1, 1, py.shape)).astype(np.float32)
    valid = rng.uniform(0, 1, px.shape) >= invalid
    if hole:
        valid &= ~((abs(r - rows // 2) <= 2) & (abs(c - cols // 2) <= 2))
    sigma = np.where(valid, 0.01, -1.0).astype(np.float32)
    variables = [
        (GLOBAL, "x_c", "X coordinate", gx),
        (GLOBAL, "y_c", "Y coordinate", gy),
        (GLOBAL_DISP, "u_c", "U displacement", (0.3 + 0.01 * gx).astype(np.float32)),
        (GLOBAL_DISP, "v_c", "V displacement", (-0.2 + 0.02 * gy).astype(np.float32)),
        (CORRELATION, "sigma", "Sigma", sigma),
        (PIXEL, "x", "x pixel", px),
        (PIXEL, "y", "y pixel", py),
        (UNKNOWN, "f", "affine", affine(gx, gy).astype(np.float32)),
        (UNKNOWN, "r", "random", rng.uniform(-1, 1, px.shape).astype(np.float32)),
    ]
    variables += list(extra)
    return {"rows": rows, "cols": cols, "vars": variables}


def dataset(*aois):
    ds = dodid.NefDataSet()
    ds.load_from_data(datafile_format.write(aois=list(aois)), None)
    return ds


def aoi_arrays(aoi, names):
    """Variables of a NefData as 2-D float64 arrays (rows, cols)."""
    values = aoi.get_values(list(names))
    return {n: values[n].astype(np.float64).reshape(aoi.num_rows(), aoi.num_columns()) for n in names}


# ---- oracles of the global look-up --------------------------------------------

TRIANGLES = ((0, 1, 2), (0, 1, 3), (0, 3, 2), (1, 3, 2))  # corners TL 0, TR 1, BL 2, BR 3


def _cell(a, r, c, x, y, names):
    """Interpolated values in cell (r, c), or None (float64 barycentrics)."""
    corners = [(r, c), (r, c + 1), (r + 1, c), (r + 1, c + 1)]
    valid = [a["sigma"][k] >= 0 for k in corners]
    pos = [(a["x_c"][k], a["y_c"][k]) for k in corners]
    vp = [p for p, v in zip(pos, valid) if v]
    if len(vp) < 3:
        return None
    xs, ys = [p[0] for p in vp], [p[1] for p in vp]
    if min(xs) > x or min(ys) > y or x > max(xs) or y > max(ys):
        return None
    for t in TRIANGLES:
        if not all(valid[i] for i in t):
            continue
        (ax, ay), (bx, by), (cx, cy) = (pos[i] for i in t)
        det = (ay - cy) * (cx - bx) + (ax - cx) * (by - cy)
        if det == 0:
            continue
        l1 = ((y - cy) * (cx - bx) + (x - cx) * (by - cy)) / det
        l2 = ((cy - ay) * (x - cx) + (y - cy) * (ax - cx)) / det
        l3 = 1 - l1 - l2
        if all(-1e-8 <= w <= 1 + 1e-8 for w in (l1, l2, l3)):
            A, B, C = (corners[i] for i in t)
            return [l1 * a[n][A] + l2 * a[n][B] + l3 * a[n][C] for n in names]
    return None


def scan_oracle(a, x, y, names):
    rows, cols = a["x_c"].shape
    for r in range(rows - 1):
        for c in range(cols - 1):
            found = _cell(a, r, c, x, y, names)
            if found is not None:
                return found
    return None


class TreeOracle:
    """Nearest interior valid grid point by scipy's cKDTree, then the four
    cells around it in the order up-left, up-right, down-left, down-right."""

    def __init__(self, a):
        self.a = a
        rows, cols = a["x_c"].shape
        r, c = np.mgrid[1:rows - 1, 1:cols - 1]
        keep = a["sigma"][1:-1, 1:-1] >= 0
        self.rc = np.stack([r[keep], c[keep]], axis=1)
        self.tree = cKDTree(np.stack([a["x_c"][1:-1, 1:-1][keep], a["y_c"][1:-1, 1:-1][keep]], axis=1))

    def __call__(self, x, y, names):
        _, i = self.tree.query([x, y])
        r, c = self.rc[i]
        for dr, dc in ((-1, -1), (-1, 0), (0, -1), (0, 0)):
            found = _cell(self.a, r + dr, c + dc, x, y, names)
            if found is not None:
                return found
        return None
