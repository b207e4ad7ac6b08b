#pragma once
// Dense row-major matrix of doubles for small systems (normal equations,
// 3x3 frames), with products, transpose and Gauss-Jordan inverses.
#include <cstdint>
#include <vector>

#include "quarn/geometry/Array2.h"

namespace quarn {

class AnalysisContext;

class Matrix : public Array2<double> {
public:
    Matrix() = default;
    // Elements uninitialised.
    Matrix(int32_t rows, int32_t cols) : Array2<double>(rows, cols) {}
    Matrix(const Matrix& other) = default;
    Matrix(Matrix&& other) noexcept = default;
    Matrix& operator=(const Matrix& other) { return assign(other); }
    Matrix& operator=(Matrix&& other) noexcept = default;
    ~Matrix() override = default;

    // rows < 1 or cols < 1: 0 x 0 without storage. Same shape: nothing.
    // Otherwise new, uninitialised storage (old contents are not kept).
    void resize(int32_t rows, int32_t cols);

    // Copy of other's shape and values; self-assignment does nothing.
    Matrix& assign(const Matrix& other);

    // A · B (the caller guarantees A.cols() == B.rows()); zero entries of A
    // are skipped.
    static Matrix multiply(const Matrix& a, const Matrix& b);
    // M · x; x holds at least M.cols() values.
    static std::vector<double> multiplyVector(const Matrix& m, const std::vector<double>& x);
    static Matrix transpose(const Matrix& m);

    // General inverse (Gauss-Jordan with full pivoting); out may be in.
    // False for non-square input (nothing touched), for a 1x1 value or 2x2
    // determinant of magnitude below 1e-12, for a singular larger matrix, and
    // when the context (defaultAnalysisContext when null) is cancelled. After
    // a false return out is not meaningful.
    static bool inverse(Matrix& out, const Matrix& in, AnalysisContext* context = nullptr);

    // In-place inverse of a symmetric matrix (only the upper triangle is
    // read), Gauss-Jordan with diagonal pivoting. Fails when no non-zero
    // diagonal pivot remains, even for some invertible matrices such as
    // (0, 1; 1, 0).
    static bool invertInPlace(Matrix& m, AnalysisContext* context = nullptr);
};

// Closed-form inverses of row-major 2x2 arrays. An exactly zero determinant
// gives the identity and false.
bool inverse2x2(double out[4], const double in[4]);
bool invert2x2InPlace(double m[4]);

// Closed-form inverse of a symmetric row-major 3x3 array in place (reads
// m[0], m[1], m[2], m[4], m[5], m[8]); false with m unchanged when
// |det| < 1e-12.
bool inverseSymmetric3x3(double m[9]);
// The first row of that inverse (the same values), for fits that need only
// the constant term; false with row unchanged when |det| < 1e-12.
bool inverseSymmetric3x3FirstRow(double row[3], const double m[9]);

}  // namespace quarn
