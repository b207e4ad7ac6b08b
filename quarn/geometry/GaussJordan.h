#pragma once
// Gauss-Jordan inverses of row-major n x n arrays in place, on scratch the
// caller gives: nothing is allocated, so per-point loops can use them.
// Matrix::inverse and Matrix::invertInPlace run these same eliminations, and
// so do the fixed sizes of the per-point fits.
#include <cstdint>

namespace quarn {

class AnalysisContext;

// General matrix, full pivoting; scratch holds 3 n values. context, when not
// null, is polled before each elimination step: false when it is cancelled.
// False also when no non-zero pivot remains (singular or NaN input). After a
// false return m is not meaningful.
bool invertFullPivotInPlace(double* m, int32_t n, int32_t* scratch, AnalysisContext* context);

// Symmetric matrix (only the upper triangle is read; the whole inverse is
// written), diagonal pivoting; scratch holds 2 n values, unpivoted n flags.
// context, when not null, is polled before each step and, with
// pollEachRow, before each row of a step's update: false when it is
// cancelled. False also when no non-zero diagonal pivot remains, even for
// some invertible matrices such as (0, 1; 1, 0). After a false return m is
// not meaningful.
bool invertSymmetricInPlace(double* m, int32_t n, double* scratch, unsigned char* unpivoted,
                            AnalysisContext* context, bool pollEachRow);

// The fixed sizes of the per-point fits, on stack scratch, polling the
// default analysis context before each step.
// General N x N (N = 3 and 6), full pivoting.
template <int N>
bool invertFullPivot(double m[N * N]);
inline bool invert3x3FullPivot(double m[9]) { return invertFullPivot<3>(m); }
// Symmetric 3 x 3, diagonal pivoting.
bool invertSymmetric3x3InPlace(double m[9]);

}  // namespace quarn
