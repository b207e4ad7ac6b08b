"""numpy oracles of the analysis: the weighted least-squares plane filter
and the raw per-point strain of a flat grid, written from their
definitions."""
import numpy as np


def numpy_smooth(values, valid, n, weighted):
    """Centre value of the plane v = a0 + a1 dx + a2 dy fitted by weighted
    least squares over the valid points of the window cut to the grid
    (g = 6.283 / n^2 of the window asked for, however wide); the old value at
    invalid points and where the window does not fix a plane."""
    half = n // 2
    g = 6.283 / (n * n)
    out = np.array(values, dtype=np.float64)
    rows, cols = values.shape
    for r in range(rows):
        for c in range(cols):
            if not valid[r, c]:
                continue
            r0, r1 = max(r - half, 0), min(r + half, rows - 1)
            c0, c1 = max(c - half, 0), min(c + half, cols - 1)
            dy, dx = np.mgrid[r0 - r:r1 - r + 1, c0 - c:c1 - c + 1]
            keep = valid[r0:r1 + 1, c0:c1 + 1]
            dx, dy = dx[keep].astype(float), dy[keep].astype(float)
            w = np.exp(-g * dx * dx) * np.exp(-g * dy * dy) if weighted else np.ones_like(dx)
            D = np.stack([np.ones_like(dx), dx, dy], axis=1)
            A = D.T @ (w[:, None] * D)
            if abs(np.linalg.det(A)) < 1e-12:
                continue
            b = D.T @ (w * values[r0:r1 + 1, c0:c1 + 1][keep])
            out[r, c] = np.linalg.solve(A, b)[0]
    return out


def raw_lagrange_strain(x, y, u, v, valid):
    """Raw Green-Lagrange strain and displacement gradient of a flat grid
    whose x grows along the rows and y down the columns (every triangle's
    in-plane frame is then (x, -y)): at each valid point the mean over the
    triangles it forms with two usable edge neighbours (left-top, top-right,
    right-bottom, bottom-left) of the exact affine map of that triangle.
    Points are visited row by row; one left without a triangle drops out at
    once, so later points no longer use it. Returns (strain (3, rows, cols),
    gradient (4, rows, cols), valid after the drop-outs). The coordinates
    and displacements are rounded to float32 first, as the module stores
    them."""
    x, y, u, v = (np.asarray(a, dtype=np.float32).astype(np.float64) for a in (x, y, u, v))
    rows, cols = x.shape
    ref = np.stack([x, -y], axis=-1)
    dfm = np.stack([x + u, -(y + v)], axis=-1)
    strain = np.zeros((3, rows, cols))
    gradient = np.zeros((4, rows, cols))
    out_valid = valid.copy()
    steps = {"T": (-1, 0), "L": (0, -1), "R": (0, 1), "B": (1, 0)}
    for r in range(rows):
        for c in range(cols):
            if not valid[r, c]:
                continue
            usable = {}
            for name, (dr, dc) in steps.items():
                rr, cc = r + dr, c + dc
                if 0 <= rr < rows and 0 <= cc < cols and out_valid[rr, cc]:
                    usable[name] = (rr, cc)
            Hs = []
            for a, b in (("L", "T"), ("T", "R"), ("R", "B"), ("B", "L")):
                if a in usable and b in usable:
                    P = np.stack([ref[usable[a]] - ref[r, c], ref[usable[b]] - ref[r, c]], axis=1)
                    Q = np.stack([dfm[usable[a]] - dfm[r, c], dfm[usable[b]] - dfm[r, c]], axis=1)
                    Hs.append(Q @ np.linalg.inv(P) - np.eye(2))
            if not Hs:
                out_valid[r, c] = False
                continue
            E = [0.5 * (H + H.T + H.T @ H) for H in Hs]
            strain[:, r, c] = np.mean([[e[0, 0], e[1, 1], e[0, 1]] for e in E], axis=0)
            gradient[:, r, c] = np.mean([H.ravel() for H in Hs], axis=0)
    return strain, gradient, out_valid
