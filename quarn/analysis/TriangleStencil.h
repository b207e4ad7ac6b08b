#pragma once
// The triangle stencil of the deformation analyses (strain, local rotation)
// on worker threads, with the results of a row-major visit.
//
// Each valid point is evaluated over the up to four triangles it forms with
// its edge neighbours: tl (left, top), tr (top, right), rb (right, bottom),
// bl (bottom, left), each only when both neighbours exist and are valid. A
// point left without a result drops out at once (validity -1), so the points
// visited after it, its right and bottom neighbours, no longer use it: their
// triangles tl, bl (left neighbour) or tl, tr (top neighbour) are lost, and
// they may drop out in turn. The order matters only through these drop-outs,
// so the stencil runs in three steps that give exactly the row-major result:
//   1. on workers, every valid point is evaluated with the triangles the
//      validity at the start allows, noting which triangles succeeded;
//   2. on the caller's thread, one pass in row-major order over those notes
//      finds the drop-outs and the points that lose triangles to them
//      ("changed"), and marks the drop-outs invalid;
//   3. on workers, the changed points are evaluated again with the triangles
//      they keep, and the results are written.
// A triangle's result depends only on its vertices, so a point evaluated
// again with a subset of the triangles that succeeded gives what the
// row-major visit computes.
#include <cstdint>

#include "quarn/analysis/RowWorker.h"
#include "quarn/data/SpatialArrays.h"
#include "quarn/geometry/Vector3.h"
#include "quarn/search/PointValidity.h"

namespace quarn {

namespace stencil {

// The triangles of a point, as bits, in the order they are tried.
constexpr uint8_t kTopLeft = 1, kTopRight = 2, kRightBottom = 4, kBottomLeft = 8;
constexpr uint8_t kTriangles = 15;
// Triangles that use the left neighbour, and the top one.
constexpr uint8_t kUsesLeft = kTopLeft | kBottomLeft, kUsesTop = kTopLeft | kTopRight;
// Per-point state of the three steps: the triangles (those that succeeded,
// after step 2 those kept) with these flags.
constexpr uint8_t kStart = 16;     // valid when the stencil began
constexpr uint8_t kChanged = 32;   // lost triangles to a neighbour that dropped out
constexpr uint8_t kHasValue = 64;  // has a result (after step 2: is kept)
constexpr uint8_t kOwnFlag = 128;  // the method's own; step 2 keeps it on points it does not change

// Reference positions (X, Y, Z) and deformed ones (X + U, Y + V, Z + W) of
// grid points, each float widened to double before the sum.
struct GridPositions : SpatialArrays {
    Vector3 reference(int64_t i) const { return Vector3(X[i], Y[i], Z[i]); }
    Vector3 deformed(int64_t i) const {
        return Vector3(double(X[i]) + double(U[i]), double(Y[i]) + double(V[i]), double(Z[i]) + double(W[i]));
    }
};

// The vertices of the triangles of one point, each formed once. Neighbours
// are numbered top 0, left 1, right 2, bottom 3; triangle t (tl, tr, rb, bl)
// has the vertices neighbour kCorner[t][0], neighbour kCorner[t][1] and the
// point itself, in that order.
struct PointTriangles {
    static constexpr int kCorner[4][2] = {{1, 0}, {0, 2}, {2, 3}, {3, 1}};

    Vector3 ref, def;           // the point
    Vector3 nRef[4], nDef[4];   // its neighbours, where a triangle of `allowed` uses them

    PointTriangles(const GridPositions& grid, int64_t p, int64_t columns, uint8_t allowed)
        : ref(grid.reference(p)), def(grid.deformed(p)) {
        static constexpr uint8_t uses[4] = {kUsesTop, kUsesLeft, kTopRight | kRightBottom,
                                            kRightBottom | kBottomLeft};
        const int64_t at[4] = {p - columns, p - 1, p + 1, p + columns};
        for (int k = 0; k < 4; ++k)
            if (allowed & uses[k]) nRef[k] = grid.reference(at[k]), nDef[k] = grid.deformed(at[k]);
    }

    // f(t, reference vertices, deformed vertices) for each triangle t of
    // `allowed` (which the constructor's must include), in the order tl, tr,
    // rb, bl, the vertices in the order of kCorner then the point; returns
    // the triangles for which f returned true.
    template <class F>
    uint8_t forEach(uint8_t allowed, F&& f) const {
        uint8_t counted = 0;
        for (int t = 0; t < 4; ++t) {
            if (!(allowed & (1 << t))) continue;
            const int a = kCorner[t][0], b = kCorner[t][1];
            if (f(t, nRef[a], nRef[b], ref, nDef[a], nDef[b], def)) counted |= uint8_t(1 << t);
        }
        return counted;
    }
};

// The triangles of point (r, c) whose two neighbours exist and are valid.
inline uint8_t usableTriangles(const float* validity, int32_t columns, int32_t rows, int32_t r, int32_t c) {
    const int64_t p = int64_t(r) * columns + c;
    const bool top = r > 0 && validPoint(validity[p - columns]);
    const bool left = c > 0 && validPoint(validity[p - 1]);
    const bool right = c < columns - 1 && validPoint(validity[p + 1]);
    const bool bottom = r < rows - 1 && validPoint(validity[p + columns]);
    return uint8_t((left && top ? kTopLeft : 0) | (top && right ? kTopRight : 0) |
                   (right && bottom ? kRightBottom : 0) | (bottom && left ? kBottomLeft : 0));
}

// Step 2. state[p] holds, for every point, 0 (invalid at the start) or
// kStart | the triangles that succeeded | kHasValue when the point had a
// result with them. In row-major order: a point whose left or top neighbour
// dropped out loses the triangles using it; when that changes its triangles,
// it gets kChanged and keeps a result when triangles remain and
// keeps(p, triangles) says so (a method whose result can fail with fewer
// triangles evaluates it there). Points without a result drop out: their
// validity becomes -1. Afterwards state[p] holds the triangles kept.
template <class Keeps>
void resolveDropOuts(uint8_t* state, float* validity, int32_t columns, int32_t rows, Keeps&& keeps) {
    auto droppedOut = [state](int64_t q) { return (state[q] & (kStart | kHasValue)) == kStart; };
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            const int64_t p = int64_t(r) * columns + c;
            uint8_t s = state[p];
            if (!(s & kStart)) continue;
            uint8_t kept = s & kTriangles;
            if (c > 0 && droppedOut(p - 1)) kept &= uint8_t(~kUsesLeft);
            if (r > 0 && droppedOut(p - columns)) kept &= uint8_t(~kUsesTop);
            if (kept != (s & kTriangles)) {
                const bool value = kept != 0 && keeps(p, kept);
                s = uint8_t(kStart | kChanged | kept | (value ? kHasValue : 0));
                state[p] = s;
            }
            if (!(s & kHasValue)) validity[p] = -1.0f;
        }
    }
}

// The three steps over a grid of rows x columns points, state[p] 0 at the
// start: evaluateRows(a worker's rows) is step 1, filling state as
// resolveDropOuts expects; keeps is resolveDropOuts' (step 2); finishRow(r)
// is step 3 for row r. Steps 1 and 3 run on workers under `task`; false,
// with an error logged, when a worker failed.
template <class EvaluateRows, class Keeps, class FinishRow>
bool run(const char* task, uint8_t* state, float* validity, int32_t columns, int32_t rows,
         EvaluateRows&& evaluateRows, Keeps&& keeps, FinishRow&& finishRow) {
    if (!forEachRowSet(rows, task, evaluateRows)) return false;
    resolveDropOuts(state, validity, columns, rows, keeps);
    return forEachRowSet(rows, task, [&](const RowSet& set) { set.forEach(finishRow); });
}

}  // namespace stencil

}  // namespace quarn
