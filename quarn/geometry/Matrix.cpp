#include "quarn/geometry/Matrix.h"

#include <cmath>
#include <utility>

#include "quarn/util/AnalysisContext.h"

namespace quarn {

void Matrix::resize(int32_t rows, int32_t cols) {
    if (rows < 1 || cols < 1) {
        release();
        return;
    }
    if (rows == this->rows() && cols == this->cols()) return;
    allocate(rows, cols);
}

Matrix& Matrix::assign(const Matrix& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

Matrix Matrix::multiply(const Matrix& a, const Matrix& b) {
    Matrix result(a.rows(), b.cols());
    result.fill(0.0);
    const int32_t n = b.cols();
    for (int32_t i = 0; i < a.rows(); ++i) {
        double* out = result[i];
        const double* ai = a[i];
        for (int32_t k = 0; k < a.cols(); ++k) {
            const double f = ai[k];
            if (f == 0.0) continue;
            const double* bk = b[k];
            for (int32_t j = 0; j < n; ++j) out[j] += f * bk[j];
        }
    }
    return result;
}

std::vector<double> Matrix::multiplyVector(const Matrix& m, const std::vector<double>& x) {
    std::vector<double> result(std::size_t(m.rows()), 0.0);
    for (int32_t i = 0; i < m.rows(); ++i) {
        const double* row = m[i];
        double sum = 0.0;
        for (int32_t j = 0; j < m.cols(); ++j) sum += row[j] * x[std::size_t(j)];
        result[std::size_t(i)] = sum;
    }
    return result;
}

Matrix Matrix::transpose(const Matrix& m) {
    Matrix result(m.cols(), m.rows());
    for (int32_t i = 0; i < m.rows(); ++i)
        for (int32_t j = 0; j < m.cols(); ++j) result(j, i) = m(i, j);
    return result;
}

bool Matrix::inverse(Matrix& out, const Matrix& in, AnalysisContext* context) {
    AnalysisContext& ctx = context ? *context : defaultAnalysisContext;
    const int32_t n = in.rows();
    if (n != in.cols()) return false;
    if (out.rows() != n || out.cols() != n) {
        out.release();
        out.resize(n, n);
    }
    // The determinant tests are written so that NaN fails them too.
    if (n == 1) {
        const double a = in(0, 0);
        if (!(std::fabs(a) >= 1e-12)) return false;
        out(0, 0) = 1.0 / a;
        return true;
    }
    if (n == 2) {
        const double a = in(0, 0), b = in(0, 1), c = in(1, 0), d = in(1, 1);
        const double det = d * a - c * b;
        if (!(std::fabs(det) >= 1e-12)) return false;
        out(0, 0) = d / det;
        out(0, 1) = -b / det;
        out(1, 0) = -c / det;
        out(1, 1) = a / det;
        return true;
    }
    if (&out != &in) out.assign(in);

    std::vector<int32_t> mark(std::size_t(n), -1);
    std::vector<int32_t> pivotRows(std::size_t(n), 0);
    std::vector<int32_t> pivotCols(std::size_t(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        if (ctx.isCancelled()) return false;
        // No pivot until one is found: a matrix whose remaining entries are
        // all NaN yields none and fails here.
        double big = 0.0;
        int32_t row = -1, col = -1;
        for (int32_t j = 0; j < n; ++j) {
            if (mark[std::size_t(j)] == 0) continue;
            const double* rj = out[j];
            for (int32_t k = 0; k < n; ++k) {
                const int32_t mk = mark[std::size_t(k)];
                if (mk == -1) {
                    const double v = std::fabs(rj[k]);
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
        ++mark[std::size_t(col)];
        if (row != col) {
            double* a = out[row];
            double* b = out[col];
            for (int32_t l = 0; l < n; ++l) std::swap(a[l], b[l]);
        }
        pivotRows[std::size_t(i)] = row;
        pivotCols[std::size_t(i)] = col;
        double* pr = out[col];
        const double p = pr[col];
        if (p == 0.0) return false;
        pr[col] = 1.0;
        const double inv = 1.0 / p;
        for (int32_t l = 0; l < n; ++l) pr[l] *= inv;
        for (int32_t r = 0; r < n; ++r) {
            if (r == col) continue;
            double* rr = out[r];
            const double f = rr[col];
            rr[col] = 0.0;
            for (int32_t l = 0; l < n; ++l) rr[l] -= f * pr[l];
        }
    }
    for (int32_t l = n - 1; l >= 0; --l) {
        const int32_t a = pivotRows[std::size_t(l)], b = pivotCols[std::size_t(l)];
        if (a == b) continue;
        for (int32_t k = 0; k < n; ++k) std::swap(out(k, a), out(k, b));
    }
    return true;
}

bool Matrix::invertInPlace(Matrix& m, AnalysisContext* context) {
    if (m.rows() != m.cols()) return false;
    AnalysisContext& ctx = context ? *context : defaultAnalysisContext;
    const int32_t n = m.rows();
    std::vector<char> unpivoted(std::size_t(n), 1);
    std::vector<double> p(static_cast<std::size_t>(n)), q(static_cast<std::size_t>(n));
    for (int32_t step = 0; step < n; ++step) {
        if (ctx.isCancelled()) return false;
        // First largest remaining diagonal; 0 and NaN never qualify.
        double best = 0.0;
        int32_t k = -1;
        for (int32_t j = 0; j < n; ++j) {
            if (!unpivoted[std::size_t(j)]) continue;
            const double v = std::fabs(m(j, j));
            if (v > best) {
                best = v;
                k = j;
            }
        }
        if (k < 0) return false;
        unpivoted[std::size_t(k)] = 0;
        const double qk = 1.0 / m(k, k);
        q[std::size_t(k)] = qk;
        p[std::size_t(k)] = 1.0;
        m(k, k) = 0.0;
        for (int32_t j = 0; j < k; ++j) {
            const double v = m(j, k);
            p[std::size_t(j)] = v;
            q[std::size_t(j)] = unpivoted[std::size_t(j)] ? -v * qk : v * qk;
            m(j, k) = 0.0;
        }
        for (int32_t j = k + 1; j < n; ++j) {
            const double v = m(k, j);
            p[std::size_t(j)] = unpivoted[std::size_t(j)] ? v : -v;
            q[std::size_t(j)] = -v * qk;
            m(k, j) = 0.0;
        }
        for (int32_t j = 0; j < n; ++j) {
            if (ctx.isCancelled()) return false;
            double* row = m[j];
            const double pj = p[std::size_t(j)];
            for (int32_t l = j; l < n; ++l) row[l] += pj * q[std::size_t(l)];
        }
    }
    for (int32_t i = 1; i < n; ++i)
        for (int32_t j = 0; j < i; ++j) m(i, j) = m(j, i);
    return true;
}

namespace {

// Writes the 2x2 identity; returns false for the callers' failure path.
bool setIdentity2x2(double m[4]) {
    m[0] = 1.0;
    m[1] = 0.0;
    m[2] = 0.0;
    m[3] = 1.0;
    return false;
}

}  // namespace

bool inverse2x2(double out[4], const double in[4]) {
    const double det = in[3] * in[0] - in[1] * in[2];
    if (det == 0.0) return setIdentity2x2(out);
    const double a = in[0], b = in[1], c = in[2], d = in[3];
    out[0] = d / det;
    out[1] = -b / det;
    out[2] = -c / det;
    out[3] = a / det;
    return true;
}

bool invert2x2InPlace(double m[4]) {
    const double det = m[3] * m[0] - m[2] * m[1];
    if (det == 0.0) return setIdentity2x2(m);
    const double r = 1.0 / det;
    const double a = m[0];
    m[0] = r * m[3];
    m[1] = -m[1] * r;
    m[2] = -m[2] * r;
    m[3] = r * a;
    return true;
}

namespace {

// The cofactors of the first row of a symmetric 3x3 array and its
// determinant; false when |det| < 1e-12 (NaN fails too).
bool firstCofactors(double c[3], double& det, const double m[9]) {
    c[0] = m[8] * m[4] - m[5] * m[5];
    c[1] = m[5] * m[2] - m[8] * m[1];
    c[2] = m[5] * m[1] - m[4] * m[2];
    det = c[1] * m[1] + c[0] * m[0] + c[2] * m[2];
    return std::fabs(det) >= 1e-12;
}

}  // namespace

bool inverseSymmetric3x3FirstRow(double row[3], const double m[9]) {
    double c[3], det;
    if (!firstCofactors(c, det, m)) return false;
    for (int i = 0; i < 3; ++i) row[i] = c[i] / det;
    return true;
}

bool inverseSymmetric3x3(double m[9]) {
    double c[3], det;
    if (!firstCofactors(c, det, m)) return false;
    const double c00 = c[0], c01 = c[1], c02 = c[2];
    const double c11 = m[8] * m[0] - m[2] * m[2];
    const double c12 = m[2] * m[1] - m[5] * m[0];
    const double c22 = m[4] * m[0] - m[1] * m[1];
    const double r[9] = {c00, c01, c02, c01, c11, c12, c02, c12, c22};
    for (int i = 0; i < 9; ++i) m[i] = r[i] / det;
    return true;
}

}  // namespace quarn
