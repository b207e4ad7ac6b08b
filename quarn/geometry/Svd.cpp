#include "quarn/geometry/Svd.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quarn/util/Logger.h"

namespace quarn {
namespace {

// sqrt(a² + b²) without destructive overflow or underflow.
double hypot2(double a, double b) {
    const double absa = std::fabs(a), absb = std::fabs(b);
    if (absa > absb) {
        const double r = absb / absa;
        return absa * std::sqrt(1.0 + r * r);
    }
    if (absb == 0.0) return 0.0;
    const double r = absa / absb;
    return absb * std::sqrt(1.0 + r * r);
}

double withSign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

constexpr int kMaxPasses = 100;

}  // namespace

bool svdcmp(Matrix& a, std::vector<double>& w, Matrix& v) {
    const int m = a.rows();
    const int n = a.cols();
    if (m < n) {
        QUARN_LOG(warning, "Pre-condition failed");
        return false;
    }
    std::vector<double> rv1(std::size_t(n), 0.0);
    int l = 0;
    double g = 0.0, scale = 0.0, anorm = 0.0;
    double s, f, h;

    // Householder reduction to bidiagonal form.
    for (int i = 0; i < n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = s = scale = 0.0;
        for (int k = i; k < m; ++k) scale += std::fabs(a(k, i));
        if (scale != 0.0) {
            for (int k = i; k < m; ++k) {
                a(k, i) /= scale;
                s += a(k, i) * a(k, i);
            }
            f = a(i, i);
            g = -withSign(std::sqrt(s), f);
            h = f * g - s;
            a(i, i) = f - g;
            for (int j = l; j < n; ++j) {
                s = 0.0;
                for (int k = i; k < m; ++k) s += a(k, i) * a(k, j);
                f = s / h;
                for (int k = i; k < m; ++k) a(k, j) += f * a(k, i);
            }
            for (int k = i; k < m; ++k) a(k, i) *= scale;
        }
        w[i] = scale * g;
        g = s = scale = 0.0;
        if (i != n - 1) {
            for (int k = l; k < n; ++k) scale += std::fabs(a(i, k));
            if (scale != 0.0) {
                for (int k = l; k < n; ++k) {
                    a(i, k) /= scale;
                    s += a(i, k) * a(i, k);
                }
                f = a(i, l);
                g = -withSign(std::sqrt(s), f);
                h = f * g - s;
                a(i, l) = f - g;
                for (int k = l; k < n; ++k) rv1[k] = a(i, k) / h;
                for (int j = l; j < m; ++j) {
                    s = 0.0;
                    for (int k = l; k < n; ++k) s += a(j, k) * a(i, k);
                    for (int k = l; k < n; ++k) a(j, k) += s * rv1[k];
                }
                for (int k = l; k < n; ++k) a(i, k) *= scale;
            }
        }
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
    }

    // Accumulation of the right-hand transformations.
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0.0) {
                for (int j = l; j < n; ++j) v(j, i) = (a(i, j) / a(i, l)) / g;
                for (int j = l; j < n; ++j) {
                    s = 0.0;
                    for (int k = l; k < n; ++k) s += a(i, k) * v(k, j);
                    for (int k = l; k < n; ++k) v(k, j) += s * v(k, i);
                }
            }
            for (int j = l; j < n; ++j) v(i, j) = v(j, i) = 0.0;
        }
        v(i, i) = 1.0;
        g = rv1[i];
        l = i;
    }

    // Accumulation of the left-hand transformations.
    for (int i = std::min(m, n) - 1; i >= 0; --i) {
        l = i + 1;
        g = w[i];
        for (int j = l; j < n; ++j) a(i, j) = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (int j = l; j < n; ++j) {
                s = 0.0;
                for (int k = l; k < m; ++k) s += a(k, i) * a(k, j);
                f = (s / a(i, i)) * g;
                for (int k = i; k < m; ++k) a(k, j) += f * a(k, i);
            }
            for (int j = i; j < m; ++j) a(j, i) *= g;
        } else {
            for (int j = i; j < m; ++j) a(j, i) = 0.0;
        }
        a(i, i) += 1.0;
    }

    // Diagonalisation of the bidiagonal form by implicit-shift QR sweeps.
    for (int k = n - 1; k >= 0; --k) {
        for (int pass = 1;; ++pass) {
            bool cancelRv1 = true;
            int nm = 0;
            for (l = k; l >= 0; --l) {
                nm = l - 1;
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
                        const double y = a(j, nm);
                        const double z = a(j, i);
                        a(j, nm) = y * c + z * s;
                        a(j, i) = z * c - y * s;
                    }
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (int j = 0; j < n; ++j) v(j, k) = -v(j, k);
                }
                break;
            }
            if (pass == kMaxPasses) return false;
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = rv1[nm];
            h = rv1[k];
            f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = hypot2(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + withSign(g, f))) - h)) / x;
            double c = 1.0;
            s = 1.0;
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
                    x = v(jj, j);
                    z = v(jj, i);
                    v(jj, j) = x * c + z * s;
                    v(jj, i) = z * c - x * s;
                }
                z = hypot2(f, h);
                w[j] = z;
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 0; jj < m; ++jj) {
                    y = a(jj, j);
                    z = a(jj, i);
                    a(jj, j) = y * c + z * s;
                    a(jj, i) = z * c - y * s;
                }
            }
            rv1[l] = 0.0;
            rv1[k] = f;
            w[k] = x;
        }
    }
    return true;
}

bool svd(Matrix& u, std::vector<double>& w, Matrix& v, const Matrix& a) {
    u.assign(a);
    const int n = a.cols();
    w.assign(std::size_t(std::max(n, 0)), 0.0);
    if (v.rows() != n || v.cols() != n) v.resize(n, n);
    if (!svdcmp(u, w, v)) return false;

    std::vector<int> index(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) index[std::size_t(i)] = i;
    bool swapped = false;
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (w[std::size_t(j)] > w[std::size_t(i)]) {
                std::swap(w[std::size_t(i)], w[std::size_t(j)]);
                std::swap(index[std::size_t(i)], index[std::size_t(j)]);
                swapped = true;
            }
    if (swapped) {
        const Matrix u0(u), v0(v);
        for (int j = 0; j < n; ++j) {
            const int from = index[std::size_t(j)];
            for (int r = 0; r < u.rows(); ++r) u(r, j) = u0(r, from);
            for (int r = 0; r < v.rows(); ++r) v(r, j) = v0(r, from);
        }
    }
    return true;
}

bool svd3x3(double u[9], double w[3], double v[9], const double a[9]) {
    Matrix m(3, 3);
    for (int i = 0; i < 9; ++i) m.data()[i] = a[i];
    Matrix mu, mv;
    std::vector<double> mw;
    if (!svd(mu, mw, mv, m)) return false;
    for (int i = 0; i < 9; ++i) {
        u[i] = mu.data()[i];
        v[i] = mv.data()[i];
    }
    for (int i = 0; i < 3; ++i) w[i] = mw[std::size_t(i)];
    return true;
}

}  // namespace quarn
