#pragma once
// Fixed-size inverses for per-point hot loops: the same eliminations as
// Matrix::inverse and Matrix::invertInPlace, on stack arrays, without any
// allocation. Both poll the default analysis context and fail when it is
// cancelled.
namespace quarn {

// General row-major N x N matrix in place, Gauss-Jordan with full pivoting
// (N = 3 and 6). False when no non-zero pivot remains (singular or NaN
// input); m is then not meaningful.
template <int N>
bool invertFullPivot(double m[N * N]);
inline bool invert3x3FullPivot(double m[9]) { return invertFullPivot<3>(m); }

// Symmetric row-major 3x3 matrix in place (the upper triangle is read; the
// full inverse is written), Gauss-Jordan with diagonal pivoting. False when
// no non-zero diagonal pivot remains; m is then not meaningful.
bool invertSymmetric3x3InPlace(double m[9]);

}  // namespace quarn
