/*
 * Inverts square row-major matrices in place with two Gauss-Jordan kernels. One pivots on full
 * search, for general matrices; the other pivots on the diagonal, for symmetric ones, updating
 * only the upper triangle and mirroring it at the end. Both check the context for cancellation
 * before every pivot step. Both return false on cancellation or when no pivot is usable, and m is
 * left partly transformed. The public entry points run the kernels either with a run-time size and
 * caller scratch, or with the fixed sizes 3 and 6, stack scratch and the default context.
 */
#include "quarn/geometry/GaussJordan.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "quarn/util/AnalysisContext.h"

namespace quarn {

namespace {

bool cancelled(AnalysisContext* context) { return context && context->isCancelled(); }

// The kernels take the size as N when it is fixed (N > 0), which gives the
// per-point sizes loops of known length, and as n otherwise (N = 0).
template <int N>
bool fullPivot(double* m, int32_t n, int32_t* scratch, AnalysisContext* context) {
    if constexpr (N > 0) n = N;
    // Scratch holds 3n ints: mark (-1 while a column is unused, 0 once it has been a pivot),
    // followed by each step's pivot row and pivot column.
    int32_t* mark = scratch;
    int32_t* pivotRows = scratch + n;
    int32_t* pivotCols = scratch + 2 * n;
    for (int32_t i = 0; i < n; ++i) mark[i] = -1, pivotRows[i] = pivotCols[i] = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (cancelled(context)) return false;
        // No pivot until one is found: a matrix whose remaining entries are
        // all NaN yields none and fails here.
        double big = 0.0;
        int32_t row = -1, col = -1;
        for (int32_t j = 0; j < n; ++j) {
            if (mark[j] == 0) continue;
            const double* rj = m + std::ptrdiff_t(j) * n;
            for (int32_t k = 0; k < n; ++k) {
                const int32_t mk = mark[k];
                if (mk == -1) {
                    const double v = std::fabs(rj[k]);
                    // With >=, the last of several equal entries wins; a zero can still be chosen,
                    // and it is rejected below. A NaN never compares >= and so is never picked.
                    if (v >= big) {
                        big = v;
                        row = j;
                        col = k;
                    }
                } else if (mk > 0) {
                    return false;
                }
            }
        }
        if (col < 0) return false;
        ++mark[col];
        // Swapping the pivot row onto row col puts the pivot on the diagonal at (col, col).
        if (row != col) {
            double* a = m + std::ptrdiff_t(row) * n;
            double* b = m + std::ptrdiff_t(col) * n;
            for (int32_t l = 0; l < n; ++l) std::swap(a[l], b[l]);
        }
        pivotRows[i] = row;
        pivotCols[i] = col;
        double* pr = m + std::ptrdiff_t(col) * n;
        const double p = pr[col];
        if (p == 0.0) return false;
        // Setting the entry to 1 before scaling by 1/p leaves 1/p there, the inverse's value for
        // that position.
        pr[col] = 1.0;
        const double inv = 1.0 / p;
        for (int32_t l = 0; l < n; ++l) pr[l] *= inv;
        for (int32_t r = 0; r < n; ++r) {
            if (r == col) continue;
            double* rr = m + std::ptrdiff_t(r) * n;
            const double f = rr[col];
            // The same in-place trick: after the row update this entry holds -f/p, the inverse's
            // value in that column.
            rr[col] = 0.0;
            for (int32_t l = 0; l < n; ++l) rr[l] -= f * pr[l];
        }
    }
    // The row swaps made along the way appear as column swaps of the inverse and are undone in
    // reverse order.
    for (int32_t l = n - 1; l >= 0; --l) {
        const int32_t a = pivotRows[l], b = pivotCols[l];
        if (a == b) continue;
        for (int32_t k = 0; k < n; ++k) std::swap(m[std::ptrdiff_t(k) * n + a], m[std::ptrdiff_t(k) * n + b]);
    }
    return true;
}

template <int N>
bool symmetricPivot(double* m, int32_t n, double* scratch, unsigned char* unpivoted, AnalysisContext* context,
                    bool pollEachRow) {
    if constexpr (N > 0) n = N;
    // Scratch holds 2n doubles for the p and q vectors of each rank-one update; unpivoted holds n
    // flags.
    double* p = scratch;
    double* q = scratch + n;
    for (int32_t j = 0; j < n; ++j) unpivoted[j] = 1;
    for (int32_t step = 0; step < n; ++step) {
        if (cancelled(context)) return false;
        // First largest remaining diagonal; 0 and NaN never qualify.
        double best = 0.0;
        int32_t k = -1;
        for (int32_t j = 0; j < n; ++j) {
            if (!unpivoted[j]) continue;
            const double v = std::fabs(m[std::ptrdiff_t(j) * n + j]);
            if (v > best) {
                best = v;
                k = j;
            }
        }
        if (k < 0) return false;
        unpivoted[k] = 0;
        // The chosen diagonal is nonzero and not NaN, because only |value| > 0 can be selected.
        const double qk = 1.0 / m[std::ptrdiff_t(k) * n + k];
        q[k] = qk;
        p[k] = 1.0;
        m[std::ptrdiff_t(k) * n + k] = 0.0;
        for (int32_t j = 0; j < k; ++j) {
            const double v = m[std::ptrdiff_t(j) * n + k];
            p[j] = v;
            q[j] = unpivoted[j] ? -v * qk : v * qk;
            m[std::ptrdiff_t(j) * n + k] = 0.0;
        }
        for (int32_t j = k + 1; j < n; ++j) {
            const double v = m[std::ptrdiff_t(k) * n + j];
            p[j] = unpivoted[j] ? v : -v;
            q[j] = -v * qk;
            m[std::ptrdiff_t(k) * n + j] = 0.0;
        }
        for (int32_t j = 0; j < n; ++j) {
            // pollEachRow adds a cancellation check per row within each step;
            // invertSymmetric3x3InPlace passes false.
            if (pollEachRow && cancelled(context)) return false;
            double* row = m + std::ptrdiff_t(j) * n;
            const double pj = p[j];
            // The rank-one update row[l] += p[j]·q[l] touches only the upper triangle (l >= j).
            for (int32_t l = j; l < n; ++l) row[l] += pj * q[l];
        }
    }
    // Fills the lower triangle from the upper one, which is the only part the steps kept up to
    // date.
    for (int32_t i = 1; i < n; ++i)
        for (int32_t j = 0; j < i; ++j) m[std::ptrdiff_t(i) * n + j] = m[std::ptrdiff_t(j) * n + i];
    return true;
}

}  // namespace

bool invertFullPivotInPlace(double* m, int32_t n, int32_t* scratch, AnalysisContext* context) {
    return fullPivot<0>(m, n, scratch, context);
}

bool invertSymmetricInPlace(double* m, int32_t n, double* scratch, unsigned char* unpivoted,
                            AnalysisContext* context, bool pollEachRow) {
    return symmetricPivot<0>(m, n, scratch, unpivoted, context, pollEachRow);
}

template <int N>
bool invertFullPivot(double m[N * N]) {
    // 3N ints, as fullPivot needs, kept on the stack since N is fixed.
    int32_t scratch[3 * N];
    // Cancellation is checked against defaultAnalysisContext, since these entry points take no
    // context.
    return fullPivot<N>(m, N, scratch, &defaultAnalysisContext);
}

// Only sizes 3 and 6 are instantiated; any other N has no definition to link against.
template bool invertFullPivot<3>(double m[9]);
template bool invertFullPivot<6>(double m[36]);

bool invertSymmetric3x3InPlace(double m[9]) {
    double scratch[6];
    unsigned char unpivoted[3];
    return symmetricPivot<3>(m, 3, scratch, unpivoted, &defaultAnalysisContext, false);
}

}  // namespace quarn
