/*
 * Computes a = U · diag(w) · Vᵀ in place. decompose reduces a to bidiagonal form with Householder
 * reflections, accumulates the right and left transforms into v and a, and then zeroes the
 * superdiagonal with implicit-shift QR sweeps. svdcmp runs it on heap scratch for any m ≥ n. svd
 * starts U from a and sizes the outputs; after decompose, sortDecreasing orders the singular
 * values downward and permuteColumns moves the columns of U and V to match. svd3x3 runs the same
 * steps on stack arrays whose sizes are fixed at compile time.
 */
#include "quarn/geometry/Svd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "quarn/util/Logger.h"

namespace quarn {
namespace {

// sqrt(a² + b²) without destructive overflow or underflow.
double hypot2(double a, double b) {
    // Dividing the smaller magnitude by the larger keeps r at most 1, so r² cannot overflow. For
    // example, hypot2(3, 4) takes r = 0.75 and returns 4 · sqrt(1.5625) = 5.
    const double absa = std::fabs(a), absb = std::fabs(b);
    if (absa > absb) {
        const double r = absb / absa;
        return absa * std::sqrt(1.0 + r * r);
    }
    // Both values are zero here, and returning early avoids 0 / 0.
    if (absb == 0.0) return 0.0;
    const double r = absa / absb;
    return absb * std::sqrt(1.0 + r * r);
}

// Gives the magnitude of a with the sign of b; b = -0.0 passes b >= 0.0, so it counts as positive.
double withSign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

constexpr int kMaxPasses = 100;

// The Golub-Reinsch decomposition of a (m x n, m >= n, row-major) into U
// (over a), w and v (n x n, row-major); rv1 is scratch of n values, 0 at the
// start. The sizes are M and N when fixed (> 0), which gives the 3 x 3 path
// loops of known length, and m and n otherwise (0).
template <int M, int N>
bool decompose(double* a, int m, int n, double* w, double* v, double* rv1) {
    if constexpr (M > 0) m = M;
    if constexpr (N > 0) n = N;
    auto A = [a, n](int r, int c) -> double& { return a[std::ptrdiff_t(r) * n + c]; };
    auto V = [v, n](int r, int c) -> double& { return v[std::ptrdiff_t(r) * n + c]; };
    int l = 0;
    // l and g carry over between loops: each pass of the right-hand accumulation uses the l and g
    // left by the pass before. anorm, the largest |w[i]| + |rv1[i]|, is the yardstick for
    // negligible values in the sweeps.
    double g = 0.0, scale = 0.0, anorm = 0.0;
    double s, f, h;

    // Householder reduction to bidiagonal form.
    for (int i = 0; i < n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = s = scale = 0.0;
        // Dividing the column by the sum of its magnitudes keeps s from overflowing. An all-zero
        // column skips the reflection, so w[i] comes out 0.
        for (int k = i; k < m; ++k) scale += std::fabs(A(k, i));
        if (scale != 0.0) {
            for (int k = i; k < m; ++k) {
                A(k, i) /= scale;
                s += A(k, i) * A(k, i);
            }
            f = A(i, i);
            // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel.
            g = -withSign(std::sqrt(s), f);
            h = f * g - s;
            A(i, i) = f - g;
            for (int j = l; j < n; ++j) {
                s = 0.0;
                for (int k = i; k < m; ++k) s += A(k, i) * A(k, j);
                f = s / h;
                for (int k = i; k < m; ++k) A(k, j) += f * A(k, i);
            }
            for (int k = i; k < m; ++k) A(k, i) *= scale;
        }
        // w gets the diagonal of the bidiagonal form. rv1[i] holds the superdiagonal: it is set at
        // the top of each pass from the previous row reflection, and rv1[0] stays 0.
        w[i] = scale * g;
        g = s = scale = 0.0;
        if (i != n - 1) {
            for (int k = l; k < n; ++k) scale += std::fabs(A(i, k));
            if (scale != 0.0) {
                for (int k = l; k < n; ++k) {
                    A(i, k) /= scale;
                    s += A(i, k) * A(i, k);
                }
                f = A(i, l);
                g = -withSign(std::sqrt(s), f);
                h = f * g - s;
                A(i, l) = f - g;
                for (int k = l; k < n; ++k) rv1[k] = A(i, k) / h;
                for (int j = l; j < m; ++j) {
                    s = 0.0;
                    for (int k = l; k < n; ++k) s += A(j, k) * A(i, k);
                    for (int k = l; k < n; ++k) A(j, k) += s * rv1[k];
                }
                for (int k = l; k < n; ++k) A(i, k) *= scale;
            }
        }
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }

    // Accumulation of the right-hand transformations.
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0) {
                for (int j = l; j < n; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
                for (int j = l; j < n; ++j) {
                    s = 0.0;
                    for (int k = l; k < n; ++k) s += A(i, k) * V(k, j);
                    for (int k = l; k < n; ++k) V(k, j) += s * V(k, i);
                }
            }
            for (int j = l; j < n; ++j) V(i, j) = V(j, i) = 0.0;
        }
        V(i, i) = 1.0;
        g = rv1[i];
        l = i;
    }

    // Accumulation of the left-hand transformations.
    for (int i = std::min(m, n) - 1; i >= 0; --i) {
        l = i + 1;
        g = w[i];
        for (int j = l; j < n; ++j) A(i, j) = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j < n; ++j) {
                s = 0.0;
                for (int k = l; k < m; ++k) s += A(k, i) * A(k, j);
                f = (s / A(i, i)) * g;
                for (int k = i; k < m; ++k) A(k, j) += f * A(k, i);
            }
            for (int j = i; j < m; ++j) A(j, i) *= g;
        } else {
            // A zero w[i] clears column i from row i down; the += 1 below then puts a 1 on its
            // diagonal.
            for (int j = i; j < m; ++j) A(j, i) = 0.0;
        }
        A(i, i) += 1.0;
    }

    // Diagonalisation of the bidiagonal form by implicit-shift QR sweeps.
    for (int k = n - 1; k >= 0; --k) {
        for (int pass = 1;; ++pass) {
            bool cancelRv1 = true;
            int nm = 0;
            for (l = k; l >= 0; --l) {
                nm = l - 1;
                // x + anorm == anorm is true when x is below anorm's rounding step: with anorm =
                // 1, x = 1e-17 counts as zero. A negligible rv1[l] splits the matrix at l, while a
                // negligible w[l-1] means rv1[l] must be cancelled first.
                if (std::fabs(rv1[l]) + anorm == anorm) {
                    cancelRv1 = false;
                    break;
                }
                // rv1[0] is always zero, so only NaN data gets past index 0.
                if (l == 0) return false;
                if (std::fabs(w[nm]) + anorm == anorm) break;
            }
            if (cancelRv1) {
                double c = 0.0;
                s = 1.0;
                // Givens rotations from the left push rv1[l..k] to zero, and each is also applied
                // to columns nm and i of U.
                for (int i = l; i <= k; ++i) {
                    f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    g = w[i];
                    h = hypot2(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    for (int j = 0; j < m; ++j) {
                        const double y = A(j, nm);
                        const double z = A(j, i);
                        A(j, nm) = y * c + z * s;
                        A(j, i) = z * c - y * s;
                    }
                }
            }
            double z = w[k];
            // When l == k, w[k] is split off and has converged. A negative value is negated
            // together with column k of V, which leaves U · diag(w) · Vᵀ unchanged.
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (int j = 0; j < n; ++j) V(j, k) = -V(j, k);
                }
                break;
            }
            if (pass == kMaxPasses) return false;
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = rv1[nm];
            h = rv1[k];
            // The shift comes from the bottom block spanned by w[k-1], w[k], rv1[k-1] and rv1[k].
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = hypot2(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + withSign(g, f))) - h)) / x;
            double c = 1.0;
            s = 1.0;
            // Each step rotates columns j and i = j + 1 of V and then of U, moving the bulge one
            // place down until it leaves at k.
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = rv1[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = hypot2(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int jj = 0; jj < n; ++jj) {
                    x = V(jj, j);
                    z = V(jj, i);
                    V(jj, j) = x * c + z * s;
                    V(jj, i) = z * c - x * s;
                }
                z = hypot2(f, h);
                w[j] = z;
                // When z == 0 the previous c and s are kept, which avoids a division by zero.
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 0; jj < m; ++jj) {
                    y = A(jj, j);
                    z = A(jj, i);
                    A(jj, j) = y * c + z * s;
                    A(jj, i) = z * c - y * s;
                }
            }
            // rv1[l] is reset to 0 so the split at l holds; rv1[k] and w[k] take the sweep's last
            // values.
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    return true;
}

// Sorts w (n values) in decreasing order by exchanges, keeping in index
// where each value came from; true when any value moved.
bool sortDecreasing(double* w, int n, int* index) {
    for (int i = 0; i < n; ++i) index[i] = i;
    bool swapped = false;
    // This is an O(n²) exchange sort: each w[i] ends as the largest of w[i..n), swapping in any
    // larger value it meets.
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (w[j] > w[i]) {
                std::swap(w[i], w[j]);
                std::swap(index[i], index[j]);
                swapped = true;
            }
    return swapped;
}

// Column j of m (rows x n, row-major) becomes column index[j] of from.
void permuteColumns(double* m, const double* from, int rows, int n, const int* index) {
    // from must be a separate buffer, because columns are read after others have been overwritten.
    // Both arrays use row stride n, which fits U (m x n) and V (n x n).
    for (int j = 0; j < n; ++j)
        for (int r = 0; r < rows; ++r) m[std::ptrdiff_t(r) * n + j] = from[std::ptrdiff_t(r) * n + index[j]];
}

}  // namespace

bool svdcmp(Matrix& a, std::vector<double>& w, Matrix& v) {
    const int m = a.rows();
    const int n = a.cols();
    if (m < n) {
        QUARN_LOG(warning, "Pre-condition failed");
        return false;
    }
    // rv1 starts as zeros, as decompose requires.
    std::vector<double> rv1(std::size_t(n), 0.0);
    // w and v are not sized here; they must already hold n and n x n values.
    return decompose<0, 0>(a.data(), m, n, w.data(), v.data(), rv1.data());
}

bool svd(Matrix& u, std::vector<double>& w, Matrix& v, const Matrix& a) {
    u.assign(a);
    const int n = a.cols();
    w.assign(std::size_t(std::max(n, 0)), 0.0);
    if (v.rows() != n || v.cols() != n) v.resize(n, n);
    if (!svdcmp(u, w, v)) return false;

    std::vector<int> index(std::size_t(std::max(n, 0)));
    // Columns move only when some value did. u0 and v0 are the separate source copies that
    // permuteColumns needs.
    if (sortDecreasing(w.data(), n, index.data())) {
        const Matrix u0(u), v0(v);
        permuteColumns(u.data(), u0.data(), u.rows(), n, index.data());
        permuteColumns(v.data(), v0.data(), v.rows(), n, index.data());
    }
    return true;
}

bool svd3x3(double u[9], double w[3], double v[9], const double a[9]) {
    // svd's steps on stack arrays: no allocation per call.
    double au[9], aw[3] = {0.0, 0.0, 0.0}, av[9], rv1[3] = {0.0, 0.0, 0.0};
    std::copy_n(a, 9, au);
    if (!decompose<3, 3>(au, 3, 3, aw, av, rv1)) return false;
    int index[3];
    // The result is ignored: the permutation is always applied, and it is the identity when
    // nothing moved.
    sortDecreasing(aw, 3, index);
    std::copy_n(aw, 3, w);
    permuteColumns(u, au, 3, 3, index);
    permuteColumns(v, av, 3, 3, index);
    return true;
}

}  // namespace quarn
