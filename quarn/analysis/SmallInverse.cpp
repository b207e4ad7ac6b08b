/*
 * Inverts small matrices in place. It returns false on a zero pivot or when the shared analysis
 * context is cancelled, and the matrix is then partly overwritten. invertFullPivot does
 * Gauss-Jordan elimination with full pivoting for 3×3 and 6×6 matrices. invertSymmetric3x3InPlace
 * pivots on the diagonal only, reads and updates the upper triangle, and mirrors it at the end.
 */
#include "quarn/analysis/SmallInverse.h"

#include <cmath>
#include <utility>

#include "quarn/util/AnalysisContext.h"

namespace quarn {

template <int N>
bool invertFullPivot(double m[N * N]) {
    // mark is −1 for a column not yet pivoted and 0 once it has been; pivotRows and pivotCols
    // record each step's swap so it can be undone.
    int mark[N], pivotRows[N], pivotCols[N];
    for (int i = 0; i < N; ++i) mark[i] = -1, pivotRows[i] = pivotCols[i] = 0;
    for (int i = 0; i < N; ++i) {
        if (defaultAnalysisContext.isCancelled()) return false;
        double big = 0.0;
        int row = -1, col = -1;
        for (int j = 0; j < N; ++j) {
            if (mark[j] == 0) continue;
            for (int k = 0; k < N; ++k) {
                if (mark[k] == -1) {
                    const double v = std::fabs(m[j * N + k]);
                    // Using >= lets an all-zero remainder still pick a pivot, which the zero test
                    // below then rejects; NaN entries never win.
                    if (v >= big) {
                        big = v;
                        row = j;
                        col = k;
                    }
                } else if (mark[k] > 0) {
                    return false;
                }
            }
        }
        if (col < 0) return false;
        ++mark[col];
        // The pivot row is swapped onto the diagonal so that the inverse builds in place.
        if (row != col)
            for (int l = 0; l < N; ++l) std::swap(m[row * N + l], m[col * N + l]);
        pivotRows[i] = row;
        pivotCols[i] = col;
        double* pr = m + col * N;
        const double p = pr[col];
        if (p == 0.0) return false;
        // Setting the pivot to 1 before scaling leaves 1/p there, which is the inverse's entry for
        // this column.
        pr[col] = 1.0;
        const double inv = 1.0 / p;
        for (int l = 0; l < N; ++l) pr[l] *= inv;
        for (int r = 0; r < N; ++r) {
            if (r == col) continue;
            double* rr = m + r * N;
            const double f = rr[col];
            rr[col] = 0.0;
            for (int l = 0; l < N; ++l) rr[l] -= f * pr[l];
        }
    }
    // The row swaps of the input become column swaps of the inverse, undone here in reverse order.
    for (int l = N - 1; l >= 0; --l) {
        const int a = pivotRows[l], b = pivotCols[l];
        if (a == b) continue;
        for (int k = 0; k < N; ++k) std::swap(m[k * N + a], m[k * N + b]);
    }
    return true;
}

template bool invertFullPivot<3>(double m[9]);
template bool invertFullPivot<6>(double m[36]);

bool invertSymmetric3x3InPlace(double m[9]) {
    bool unpivoted[3] = {true, true, true};
    double p[3], q[3];
    auto at = [m](int r, int c) -> double& { return m[r * 3 + c]; };
    for (int step = 0; step < 3; ++step) {
        if (defaultAnalysisContext.isCancelled()) return false;
        // First largest remaining diagonal; 0 and NaN never qualify.
        double best = 0.0;
        int k = -1;
        for (int j = 0; j < 3; ++j) {
            if (!unpivoted[j]) continue;
            const double v = std::fabs(at(j, j));
            if (v > best) {
                best = v;
                k = j;
            }
        }
        // No nonzero diagonal entry remains, so the call fails even where an off-diagonal pivot
        // would exist.
        if (k < 0) return false;
        unpivoted[k] = false;
        const double qk = 1.0 / at(k, k);
        q[k] = qk;
        p[k] = 1.0;
        at(k, k) = 0.0;
        // Entries above the pivot are read from column k and those after it from row k, so only
        // the upper triangle is used; the sign depends on whether that index was already pivoted.
        for (int j = 0; j < k; ++j) {
            const double v = at(j, k);
            p[j] = v;
            q[j] = unpivoted[j] ? -v * qk : v * qk;
            at(j, k) = 0.0;
        }
        for (int j = k + 1; j < 3; ++j) {
            const double v = at(k, j);
            p[j] = unpivoted[j] ? v : -v;
            q[j] = -v * qk;
            at(k, j) = 0.0;
        }
        for (int j = 0; j < 3; ++j)
            for (int l = j; l < 3; ++l) at(j, l) += p[j] * q[l];
    }
    // Only the upper triangle was updated, so the lower one is copied from it.
    at(1, 0) = at(0, 1);
    at(2, 0) = at(0, 2);
    at(2, 1) = at(1, 2);
    return true;
}

}  // namespace quarn
