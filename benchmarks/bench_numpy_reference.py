"""The analyses against vectorised numpy + scipy implementations of the same
computations (run by hand):

    DODID_BUILD_DIR=build/dev python benchmarks/bench_numpy_reference.py [side]

On a side x side grid (default 1000) of a curved surface with 5 % invalid
points and a round hole, window 15:
- compute_strain with every output (gradient, principal, Tresca, von Mises)
  against the numpy reference below: the triangle stencil with the row-major
  drop-out of points left without a triangle, moment images through
  scipy.ndimage for the weighted plane fits, then the principal, Tresca and
  von Mises values;
- smooth of one variable against the same moment-image plane fit, on one
  core (the process pinned to one CPU, workers included) and on all cores;
- compute_curvature against compute_strain on the same grid.
Each reference is checked to agree with the module before it is timed.
Prints best-of times, the ratios (ours / reference), the core count and the
load average.
"""
import os
import sys

import numpy as np
from scipy import ndimage

from bench_common import best_of, curved_grid, load_grid, usable_cores

WINDOW = 15


# ---- the module's values ---------------------------------------------------------

def module_values(ds, names, shape):
    values = ds.get_values(names)
    return {name: np.asarray(values[name]).reshape(shape) for name in names}


# ---- numpy reference: weighted plane fits through moment images ----------------

def gaussian_factors(window, half):
    """Row (= column) weights exp(-g d^2), g = 6.283 / window^2, in single
    precision as the module forms them."""
    g = np.float32(6.283 / (window * window))
    d = np.arange(-half, half + 1, dtype=np.float32)
    return np.exp(d * -g * d).astype(np.float64), np.arange(-half, half + 1, dtype=np.float64)


class PlaneFit:
    """Weighted least-squares planes v = a0 + a1 dx + a2 dy over the valid
    points of a window cut at the grid border, for any number of variables
    on one validity: every moment is a column pass then a row pass of
    scipy.ndimage.correlate1d."""

    def __init__(self, valid, window):
        half = window // 2
        w, d = gaussian_factors(window, half)
        self.w, self.wd, self.wdd = w, w * d, w * d * d
        self.valid = valid
        m = valid.astype(np.float64)
        v0, v1, v2 = (self.column(m, k) for k in (self.w, self.wd, self.wdd))
        S, Sx, Sxx = (self.row(v0, k) for k in (self.w, self.wd, self.wdd))
        Sy, Sxy, Syy = self.row(v1, self.w), self.row(v1, self.wd), self.row(v2, self.w)
        # The first row of the inverse of [[S, Sx, Sy], [Sx, Sxx, Sxy], [Sy, Sxy, Syy]].
        c00 = Sxx * Syy - Sxy * Sxy
        c01 = Sxy * Sy - Syy * Sx
        c02 = Sx * Sxy - Sxx * Sy
        det = S * c00 + Sx * c01 + Sy * c02
        self.fitted = valid & (np.abs(det) >= 1e-12)
        with np.errstate(divide="ignore", invalid="ignore"):
            self.i0, self.i1, self.i2 = c00 / det, c01 / det, c02 / det

    @staticmethod
    def column(image, weights):
        return ndimage.correlate1d(image, weights, axis=0, mode="constant")

    @staticmethod
    def row(image, weights):
        return ndimage.correlate1d(image, weights, axis=1, mode="constant")

    def __call__(self, values, old):
        """The fitted centre values (float32); old where nothing is fitted."""
        mv = np.where(self.valid, values, 0.0)
        P, Q = self.column(mv, self.w), self.column(mv, self.wd)
        with np.errstate(invalid="ignore"):
            out = self.i0 * self.row(P, self.w) + self.i1 * self.row(P, self.wd) + self.i2 * self.row(Q, self.w)
        return np.where(self.fitted, out, old).astype(np.float32)


def numpy_smooth(values, valid, window):
    return PlaneFit(valid, window)(values.astype(np.float64), values)


# ---- numpy reference: the strain computation -----------------------------------

# Triangles (first neighbour, second neighbour) around each point, in the
# order tl, tr, rb, bl; neighbours as row and column steps.
STEPS = {"T": (-1, 0), "L": (0, -1), "R": (0, 1), "B": (1, 0)}
TRIANGLES = [("L", "T"), ("T", "R"), ("R", "B"), ("B", "L")]


def shifted(a, step, fill):
    """a[r + dr, c + dc] at every (r, c); fill beyond the grid."""
    dr, dc = step
    out = np.full_like(a, fill)
    rows, cols = a.shape[:2]
    out[max(-dr, 0):rows - max(dr, 0), max(-dc, 0):cols - max(dc, 0)] = \
        a[max(dr, 0):rows + min(dr, 0), max(dc, 0):cols + min(dc, 0)]
    return out


def plane_edges(a, b, c):
    """Coordinates of the edges a - c and b - c in the in-plane frame of the
    triangle's own unit normal n: e1 = (nz, 0, -nx) / |.| (along x for a
    normal along y), e2 = e1 x n normalised. Shape (..., 2, 2): rows are the
    two plane axes, columns the two edges."""
    ea, eb = a - c, b - c
    n = np.cross(ea, eb)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    h = np.sqrt(n[..., 0] ** 2 + n[..., 2] ** 2)
    e1 = np.stack([n[..., 2] / h, np.zeros_like(h), -n[..., 0] / h], axis=-1)
    along_y = (h == 0) & (n[..., 1] != 0)
    e1[along_y] = (1.0, 0.0, 0.0)
    e2 = np.cross(e1, n)
    e2 /= np.linalg.norm(e2, axis=-1, keepdims=True)
    dot = lambda p, q: np.einsum("...i,...i->...", p, q)
    return np.stack([np.stack([dot(ea, e1), dot(eb, e1)], -1), np.stack([dot(ea, e2), dot(eb, e2)], -1)], -2)


def numpy_strain(grid, window):
    """Lagrange strain with every output, as compute_strain on a new data
    set: returns the smoothed exx, eyy, exy, fxx, fxy, fyx, fyy, e1, e2,
    gamma, tresca, vonmises (float32) and the validity after the drop-outs."""
    f64 = lambda name: grid[name].astype(np.float64)
    ref = np.stack([f64("X"), f64("Y"), f64("Z")], axis=-1)
    dfm = ref + np.stack([f64("U"), f64("V"), f64("W")], axis=-1)
    valid0 = grid["sigma"] >= 0
    has0 = {k: shifted(valid0, s, False) for k, s in STEPS.items()}

    H, E, ok = [], [], []
    with np.errstate(divide="ignore", invalid="ignore"):
        for a, b in TRIANGLES:
            P = plane_edges(shifted(ref, STEPS[a], 0.0), shifted(ref, STEPS[b], 0.0), ref)
            Q = plane_edges(shifted(dfm, STEPS[a], 0.0), shifted(dfm, STEPS[b], 0.0), dfm)
            det = P[..., 0, 0] * P[..., 1, 1] - P[..., 0, 1] * P[..., 1, 0]
            Pinv = np.stack([np.stack([P[..., 1, 1], -P[..., 0, 1]], -1),
                             np.stack([-P[..., 1, 0], P[..., 0, 0]], -1)], -2) / det[..., None, None]
            h = (Q @ Pinv).reshape(Q.shape[:-2] + (4,)) - [1.0, 0.0, 0.0, 1.0]
            h0, h1, h2, h3 = np.moveaxis(h, -1, 0)
            e = np.stack([h0 + (h0 * h0 + h2 * h2) / 2, h3 + (h1 * h1 + h3 * h3) / 2,
                          (h1 + h2 + h0 * h1 + h2 * h3) / 2])
            H.append(np.moveaxis(h, -1, 0))
            E.append(e)
            ok.append(np.isfinite(h).all(axis=-1) & np.isfinite(e).all(axis=0) & (det != 0))

    # A point left without a triangle drops out at once when the points are
    # visited row by row: the later points (right and below) no longer use
    # it, the earlier ones did. The fixed point of that rule, found by
    # repeating it over the whole grid (drop-outs only travel right and down).
    valid = valid0
    while True:
        has = dict(has0, T=shifted(valid, STEPS["T"], False), L=shifted(valid, STEPS["L"], False))
        used = [ok[t] & has[a] & has[b] for t, (a, b) in enumerate(TRIANGLES)]
        count = np.sum(used, axis=0)
        kept = valid0 & (count > 0)
        if (kept == valid).all():
            break
        valid = kept
    with np.errstate(divide="ignore", invalid="ignore"):
        f = np.where(valid, 1.0 / count, 0.0)
    mean = lambda parts: [np.sum([np.where(u, p[k], 0.0) for u, p in zip(used, parts)], axis=0) * f
                          for k in range(len(parts[0]))]
    raw_strain = [x.astype(np.float32) for x in mean(E)]
    raw_gradient = [x.astype(np.float32) for x in mean(H)]

    fit = PlaneFit(valid, window)
    zeros = np.zeros(valid.shape, np.float32)
    exx, eyy, exy = (fit(x.astype(np.float64), zeros) for x in raw_strain)
    gradient = [fit(x.astype(np.float64), zeros) for x in raw_gradient]

    m, d = (exx + eyy) / np.float32(2), (exx - eyy) / np.float32(2)
    r = np.sqrt(d * d + exy * exy)
    e1, e2 = m + r, m - r
    gamma = np.arctan2(exy, d) / np.float32(2)
    tresca = np.where(e1 > 0, np.where(e2 < 0, (e1 - e2) * np.float32(0.5), e1 * np.float32(0.5)),
                      e2 * np.float32(-0.5))
    vm = (np.sqrt(e1 * e1 - e1 * e2 + e2 * e2).astype(np.float64) * 0.6666666666666666).astype(np.float32)
    derived = [np.where(valid, x, np.float32(0)) for x in (e1, e2, gamma, tresca, vm)]
    names = ["exx", "eyy", "exy", "fxx", "fxy", "fyx", "fyy", "e1", "e2", "gamma", "e_tresca", "e_vonmises"]
    return dict(zip(names, [exx, eyy, exy] + gradient + derived)), valid


# ---- checks and timings ----------------------------------------------------------

def check(got, want, what, atol):
    err = np.max(np.abs(got.astype(np.float64) - want.astype(np.float64)))
    assert err <= atol, f"{what}: the numpy reference differs from the module by {err:g}"
    return err


def full_strain(ds):
    return ds.compute_strain(WINDOW, compute_tresca=True, compute_von_mises=True, output_gradient=True)


def main():
    side = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    grid = curved_grid(side)
    shape = grid["X"].shape
    cores = usable_cores()

    # Strain: agreement first.
    ds = load_grid(grid)
    names = list(full_strain(ds).values())
    got = module_values(ds, names + ["sigma"], shape)
    want, valid = numpy_strain(grid, WINDOW)
    assert ((got["sigma"] >= 0) == valid).all(), "the drop-outs differ"
    worst = max(check(got[name], want[name], name, 2e-6) for name in names)
    print(f"strain: numpy reference agrees with the module (largest difference {worst:.2g})")
    t_numpy_strain = best_of(lambda: numpy_strain(grid, WINDOW), 2)
    t_strain = best_of(lambda: full_strain(ds), 5)

    # Smooth: agreement, then one core and all cores.
    ds = load_grid(grid)
    ds.smooth("U", WINDOW)
    valid0 = grid["sigma"] >= 0
    smoothed = numpy_smooth(grid["U"], valid0, WINDOW)
    err = check(module_values(ds, ["U"], shape)["U"], smoothed, "smooth", 2e-6)
    print(f"smooth: numpy reference agrees with the module (largest difference {err:.2g})")
    all_cpus = os.sched_getaffinity(0)
    # Threads inherit the affinity of the thread that starts them: the
    # module's workers then share the one CPU.
    os.sched_setaffinity(0, {min(all_cpus)})
    try:
        t_numpy_smooth = best_of(lambda: numpy_smooth(grid["U"], valid0, WINDOW), 5)
        t_smooth_one = best_of(lambda: ds.smooth("U", WINDOW), 5)
    finally:
        os.sched_setaffinity(0, all_cpus)
    t_smooth_all = best_of(lambda: ds.smooth("U", WINDOW), 5)

    # Curvature against strain on the same grid.
    ds = load_grid(grid)
    ds.compute_curvature(WINDOW)
    t_curvature = best_of(lambda: ds.compute_curvature(WINDOW), 3)

    print(f"grid {side} x {side}, window {WINDOW}, {cores} cores, load average "
          + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    print(f"compute_strain, every output:   {t_strain * 1e3:8.1f} ms   numpy + scipy {t_numpy_strain * 1e3:8.1f} ms"
          f"   ratio {t_strain / t_numpy_strain:5.3f} ({cores} cores)")
    print(f"smooth, one core:               {t_smooth_one * 1e3:8.1f} ms   numpy + scipy {t_numpy_smooth * 1e3:8.1f} ms"
          f"   ratio {t_smooth_one / t_numpy_smooth:5.2f} (1 core)")
    print(f"smooth, all cores:              {t_smooth_all * 1e3:8.1f} ms   numpy + scipy {t_numpy_smooth * 1e3:8.1f} ms"
          f"   ratio {t_smooth_all / t_numpy_smooth:5.3f} ({cores} cores)")
    print(f"compute_curvature:              {t_curvature * 1e3:8.1f} ms   compute_strain {t_strain * 1e3:8.1f} ms"
          f"   ratio {t_curvature / t_strain:5.2f} ({cores} cores)")


if __name__ == "__main__":
    main()
