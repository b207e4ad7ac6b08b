#pragma once
// Singular value decomposition a = U · diag(w) · Vᵀ (Golub-Reinsch).
#include <vector>

#include "quarn/geometry/Matrix.h"

namespace quarn {

// a (m x n, m >= n) is replaced by U (m x n); w (n values) and v (n x n) are
// sized by the caller. The singular values come out unsorted and
// non-negative. False when m < n (logged as a warning), when a singular value
// does not converge within 99 QR sweeps, or for NaN input.
bool svdcmp(Matrix& a, std::vector<double>& w, Matrix& v);

// Sizes u, w, v, decomposes a and sorts the singular values in decreasing
// order (stable for equal values) with the columns of u and v.
bool svd(Matrix& u, std::vector<double>& w, Matrix& v, const Matrix& a);

// svd of a row-major 3x3 array; u and v row-major, w decreasing. Nothing is
// written on failure.
bool svd3x3(double u[9], double w[3], double v[9], const double a[9]);

}  // namespace quarn
