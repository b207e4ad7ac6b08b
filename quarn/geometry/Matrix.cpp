/*
 * Matrix's shape handling, products and inverses, plus closed-form inverses of raw 2x2 and
 * symmetric 3x3 arrays. Matrix::inverse solves 1x1 and 2x2 directly and hands larger square
 * matrices to invertFullPivotInPlace with 3 n ints of scratch. invertInPlace hands any square
 * matrix to invertSymmetricInPlace with 2 n doubles and n flags. Both turn a null context into
 * defaultAnalysisContext before eliminating. The symmetric 3x3 functions share firstCofactors, so
 * the full inverse and its first row agree value for value.
 */
#include "quarn/geometry/Matrix.h"

#include <cmath>

#include "quarn/geometry/GaussJordan.h"
#include "quarn/util/AnalysisContext.h"

namespace quarn {

void Matrix::resize(int32_t rows, int32_t cols) {
    if (rows < 1 || cols < 1) {
        release();
        return;
    }
    // The same shape keeps the current storage and its values, so callers can resize on every pass
    // without reallocating.
    if (rows == this->rows() && cols == this->cols()) return;
    allocate(rows, cols);
}

Matrix& Matrix::assign(const Matrix& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

Matrix Matrix::multiply(const Matrix& a, const Matrix& b) {
    Matrix result(a.rows(), b.cols());
    // Zeroed first because the loops below only add into out.
    result.fill(0.0);
    const int32_t n = b.cols();
    for (int32_t i = 0; i < a.rows(); ++i) {
        double* out = result[i];
        const double* ai = a[i];
        // The i-k-j order makes the inner loop walk row k of b and row i of out contiguously.
        for (int32_t k = 0; k < a.cols(); ++k) {
            const double f = ai[k];
            // A zero a(i,k) leaves row k of b unread, so an Inf or NaN there does not reach out.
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
    // When out is in, the shape already matches, so in's values survive this step and are read
    // below.
    if (out.rows() != n || out.cols() != n) {
        out.release();
        out.resize(n, n);
    }
    // The determinant tests are written so that NaN fails them too.
    if (n == 1) {
        const double a = in(0, 0);
        // Example: a = 1e-13 fails; a = 4 gives 0.25.
        if (!(std::fabs(a) >= 1e-12)) return false;
        out(0, 0) = 1.0 / a;
        return true;
    }
    if (n == 2) {
        const double a = in(0, 0), b = in(0, 1), c = in(1, 0), d = in(1, 1);
        // All four entries are read into locals before any write, so out may alias in. Example:
        // (2, 1; 1, 1) has det 1 and inverse (1, -1; -1, 2).
        const double det = d * a - c * b;
        if (!(std::fabs(det) >= 1e-12)) return false;
        out(0, 0) = d / det;
        out(0, 1) = -b / det;
        out(1, 0) = -c / det;
        out(1, 1) = a / det;
        return true;
    }
    // Elimination works in place, so in is copied into out first unless they are the same object.
    if (&out != &in) out.assign(in);
    std::vector<int32_t> scratch(3 * std::size_t(n));
    return invertFullPivotInPlace(out.data(), n, scratch.data(), &ctx);
}

bool Matrix::invertInPlace(Matrix& m, AnalysisContext* context) {
    if (m.rows() != m.cols()) return false;
    AnalysisContext& ctx = context ? *context : defaultAnalysisContext;
    const int32_t n = m.rows();
    std::vector<double> scratch(2 * std::size_t(n));
    std::vector<unsigned char> unpivoted(static_cast<std::size_t>(n));
    return invertSymmetricInPlace(m.data(), n, scratch.data(), unpivoted.data(), &ctx, true);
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

// Only an exactly zero determinant is refused, unlike the 1e-12 threshold of Matrix::inverse. in
// is read into det and the locals before out is written, so out may be in.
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
    // One reciprocal and four multiplications. m[0] is saved in a because it is overwritten before
    // m[3] needs it. Example: (2, 0; 0, 4) gives det 8, r = 0.125 and the result (0.5, 0; 0,
    // 0.25).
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
    // Reads only the upper triangle, with m[1], m[2] and m[5] standing for m[3], m[6] and m[7].
    // det expands along the first row; for the identity, c = (1, 0, 0) and det = 1.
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
    // These are the remaining cofactors; symmetry gives the lower ones (c10 = c01 and so on). The
    // results go to r first because m is read until every cofactor is known. Example: diag(2, 3,
    // 4) has det 24 and inverse diag(0.5, 1/3, 0.25).
    const double c11 = m[8] * m[0] - m[2] * m[2];
    const double c12 = m[2] * m[1] - m[5] * m[0];
    const double c22 = m[4] * m[0] - m[1] * m[1];
    const double r[9] = {c00, c01, c02, c01, c11, c12, c02, c12, c22};
    for (int i = 0; i < 9; ++i) m[i] = r[i] / det;
    return true;
}

}  // namespace quarn
