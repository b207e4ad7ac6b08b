/*
 * Tests Array2 storage, Matrix shape handling and products, and the inverse routines: general,
 * in-place (reading only the upper triangle), 2x2, symmetric 3x3 and fixed-size full-pivot.
 * Inverses are compared with the values in matrixFixtures. The failure cases (singular, NaN,
 * non-square, tiny determinant, cancelled context) check both the return value and what is left in
 * the output. fromRows builds small matrices row by row. expectFixedSizeInverseMatchesMatrix
 * requires the fixed-size elimination to match Matrix::inverse bit for bit.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "matrix_fixture.h"
#include "quarn/geometry/Array2.h"
#include "quarn/geometry/GaussJordan.h"
#include "quarn/geometry/Matrix.h"
#include "quarn/util/AnalysisContext.h"

using namespace quarn;
using quarn::testing_support::expectNear;
using quarn::testing_support::matrixFixtures;
using quarn::testing_support::toMatrix;

namespace {

Matrix fromRows(std::initializer_list<std::initializer_list<double>> rows) {
    // The column count comes from the first row, so callers must pass at least one row, and all
    // rows must be the same length.
    Matrix m(int32_t(rows.size()), int32_t(rows.begin()->size()));
    int32_t r = 0;
    for (const auto& row : rows) {
        int32_t c = 0;
        for (double v : row) m(r, c++) = v;
        ++r;
    }
    return m;
}

// The fixed-size inverses used by the analysis kernels run the same
// eliminations as Matrix::inverse, so their results are identical.
template <int N>
void expectFixedSizeInverseMatchesMatrix(std::mt19937& gen, int trials) {
    std::uniform_real_distribution<double> d(-2, 2);
    for (int trial = 0; trial < trials; ++trial) {
        Matrix m(N, N);
        double a[N * N];
        // The same values go into both, in row-major order, so index k refers to the same entry in
        // a and in m.data().
        for (int k = 0; k < N * N; ++k) a[k] = m.data()[k] = d(gen);
        Matrix inv;
        ASSERT_TRUE(Matrix::inverse(inv, m));
        ASSERT_TRUE(invertFullPivot<N>(a));
        // EXPECT_EQ demands bit-identical results, not just close ones.
        for (int k = 0; k < N * N; ++k) EXPECT_EQ(a[k], inv.data()[k]) << N << " " << trial;
    }
}

}  // namespace

TEST(Array2, DoubleStorageIsContiguousRowMajor) {
    Array2<double> a(3, 4);
    EXPECT_EQ(a.rows(), 3);
    EXPECT_EQ(a.cols(), 4);
    // 3 × 4 × 8 = 96 bytes.
    EXPECT_EQ(a.byteSize(), 3u * 4u * sizeof(double));
    // Row r starts at data + r × cols, with no padding between rows.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(a[r], a.data() + r * 4);
}

TEST(Array2, EmptyShapes) {
    // Any non-positive dimension, negative included, collapses to an empty 0 by 0 array with no
    // buffer.
    for (auto [r, c] : std::vector<std::pair<int, int>>{{0, 5}, {-1, 3}, {4, 0}, {0, 0}}) {
        Array2<float> a(r, c);
        EXPECT_EQ(a.rows(), 0);
        EXPECT_EQ(a.cols(), 0);
        EXPECT_EQ(a.data(), nullptr);
        EXPECT_EQ(a.byteSize(), 0u);
    }
}

TEST(Array2, Vector3ElementsStartAtZeroAndFill) {
    Array2<Vector3> a(2, 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(a(r, c), Vector3(0, 0, 0));
    a.fill(Vector3(1, 2, 3));
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(a(r, c), Vector3(1, 2, 3));
}

TEST(Array2, FillWithNegativeZeroLeavesPositiveZero) {
    Array2<double> a(3, 3);
    a.fill(-7.5);
    EXPECT_EQ(a(2, 2), -7.5);
    // EXPECT_EQ cannot tell -0.0 from 0.0, so signbit checks that positive zero is what is stored.
    a.fill(-0.0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(a.data()[i], 0.0);
        EXPECT_FALSE(std::signbit(a.data()[i]));
    }
}

TEST(Array2, CopyIsDeep) {
    Array2<float> a(2, 2);
    a.fill(1.5f);
    Array2<float> b(a);
    // Writing to the copy must leave the original unchanged.
    b(0, 0) = 9.0f;
    EXPECT_EQ(a(0, 0), 1.5f);
    EXPECT_EQ(b(1, 1), 1.5f);
}

TEST(Matrix, ResizeToEmptyAndKeepSameShape) {
    Matrix m(2, 3);
    double* before = m.data();
    m.resize(2, 3);
    // Resizing to the same shape keeps the same buffer.
    EXPECT_EQ(m.data(), before);
    // Zero rows with five columns still becomes 0 by 0 with a null buffer.
    m.resize(0, 5);
    EXPECT_EQ(m.rows(), 0);
    EXPECT_EQ(m.cols(), 0);
    EXPECT_EQ(m.data(), nullptr);
    m.resize(4, 4);
    // A negative row count empties a matrix that was not empty.
    m.resize(-1, 3);
    EXPECT_EQ(m.rows(), 0);
    EXPECT_EQ(m.cols(), 0);
}

TEST(Matrix, AssignCopiesShapeAndValues) {
    Matrix a = fromRows({{1, 2, 3}, {4, 5, 6}});
    Matrix b(5, 1);
    b.assign(a);
    expectNear(b, {{1, 2, 3}, {4, 5, 6}}, 0.0);
    // Assigning a matrix to itself keeps its values.
    b.assign(b);
    expectNear(b, {{1, 2, 3}, {4, 5, 6}}, 0.0);
    Matrix empty;
    b.assign(empty);
    EXPECT_EQ(b.rows(), 0);
}

TEST(Matrix, MultiplyTransposeAndVector) {
    Matrix a = fromRows({{1, 0, 2}, {-1, 3, 1}});
    Matrix b = fromRows({{3, 1}, {2, 1}, {1, 0}});
    // Row 0 gives 3 + 0 + 2 = 5 and 1 + 0 + 0 = 1; row 1 gives -3 + 6 + 1 = 4 and -1 + 3 + 0 = 2.
    expectNear(Matrix::multiply(a, b), {{5, 1}, {4, 2}}, 0.0);
    expectNear(Matrix::transpose(a), {{1, -1}, {0, 3}, {2, 1}}, 0.0);
    // The vector has four entries for three columns; the fourth (99) is ignored: 1 + 0 + 6 = 7 and
    // -1 + 6 + 3 = 8.
    std::vector<double> y = Matrix::multiplyVector(a, {1.0, 2.0, 3.0, 99.0});
    ASSERT_EQ(y.size(), 2u);
    EXPECT_EQ(y[0], 7.0);
    EXPECT_EQ(y[1], 8.0);
}

TEST(Matrix, InverseMatchesNumpy) {
    for (const auto& c : matrixFixtures().at("inverse")) {
        Matrix a = toMatrix(c.at("a"));
        Matrix out;
        ASSERT_TRUE(Matrix::inverse(out, a));
        expectNear(out, c.at("inv"), 1e-10);
        // In place gives the same.
        ASSERT_TRUE(Matrix::inverse(a, a));
        expectNear(a, c.at("inv"), 1e-10);
    }
}

TEST(Matrix, InvertInPlaceOfSymmetricMatchesNumpy) {
    for (const auto& c : matrixFixtures().at("symmetric")) {
        Matrix a = toMatrix(c.at("a"));
        // Only the upper triangle is read.
        for (int r = 1; r < a.rows(); ++r)
            for (int col = 0; col < r; ++col) a(r, col) = 1e6;
        ASSERT_TRUE(Matrix::invertInPlace(a));
        expectNear(a, c.at("inv"), 1e-10);
    }
}

TEST(Matrix, Inverse2x2FormsMatchNumpy) {
    for (const auto& c : matrixFixtures().at("inverse2x2")) {
        Matrix a = toMatrix(c.at("a"));
        double in[4] = {a(0, 0), a(0, 1), a(1, 0), a(1, 1)};
        double out[4];
        ASSERT_TRUE(inverse2x2(out, in));
        // This overwrites in, which is why out is computed first from the same values.
        ASSERT_TRUE(invert2x2InPlace(in));
        const auto& e = c.at("inv");
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[i], e.at(i / 2).at(i % 2).get<double>(), 1e-12);
            EXPECT_NEAR(in[i], e.at(i / 2).at(i % 2).get<double>(), 1e-12);
        }
    }
}

TEST(Matrix, Inverse2x2OfSingularGivesIdentity) {
    // The determinant is 1 × 4 - 2 × 2 = 0. out is preset to 7s to show that failure writes the
    // identity, and the in-place form does the same.
    double in[4] = {1, 2, 2, 4};
    double out[4] = {7, 7, 7, 7};
    EXPECT_FALSE(inverse2x2(out, in));
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_FALSE(invert2x2InPlace(in));
    EXPECT_EQ(std::vector<double>(in, in + 4), (std::vector<double>{1, 0, 0, 1}));
}

TEST(Matrix, InverseSymmetric3x3MatchesNumpy) {
    for (const auto& c : matrixFixtures().at("symmetric3x3")) {
        Matrix a = toMatrix(c.at("a"));
        double m[9];
        std::memcpy(m, a.data(), sizeof m);
        ASSERT_TRUE(inverseSymmetric3x3(m));
        const auto& e = c.at("inv");
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], e.at(i / 3).at(i % 3).get<double>(), 1e-10);
    }
}

TEST(Matrix, InverseSymmetric3x3SingularLeavesInputUnchanged) {
    double m[9] = {1, 2, 3, 2, 4, 6, 3, 6, 10};  // rank 2
    double copy[9];
    std::memcpy(copy, m, sizeof m);
    EXPECT_FALSE(inverseSymmetric3x3(m));
    // A failed symmetric 3x3 inverse leaves all nine entries unchanged.
    EXPECT_EQ(std::memcmp(m, copy, sizeof m), 0);
    double nan[9] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_FALSE(inverseSymmetric3x3(nan));
}

TEST(Matrix, InverseShapes) {
    Matrix empty, out;
    // Inverting an empty matrix counts as success.
    EXPECT_TRUE(Matrix::inverse(out, empty));
    Matrix wide(2, 3);
    wide.fill(1.0);
    // A non-square input fails and leaves the output's shape and value alone.
    Matrix untouched = fromRows({{5}});
    EXPECT_FALSE(Matrix::inverse(untouched, wide));
    EXPECT_EQ(untouched.rows(), 1);
    EXPECT_EQ(untouched(0, 0), 5.0);
    EXPECT_FALSE(Matrix::invertInPlace(wide));
    EXPECT_TRUE(Matrix::invertInPlace(empty));
}

TEST(Matrix, SmallInversesHonourTheDeterminantBound) {
    struct Case {
        Matrix m;
        bool ok;
    };
    std::vector<Case> cases;
    // The accepted magnitude lies between 1e-13 and 1e-12, for 1x1 and diagonal 2x2 alike. A
    // negative determinant of the same size passes, and NaN fails.
    cases.push_back({fromRows({{1e-13}}), false});
    cases.push_back({fromRows({{1e-12}}), true});
    cases.push_back({fromRows({{-1e-12}}), true});
    cases.push_back({fromRows({{1e-13, 0}, {0, 1}}), false});
    cases.push_back({fromRows({{1e-12, 0}, {0, 1}}), true});
    cases.push_back({fromRows({{NAN}}), false});
    cases.push_back({fromRows({{NAN, 0}, {0, 1}}), false});
    for (const auto& c : cases) {
        Matrix out;
        EXPECT_EQ(Matrix::inverse(out, c.m), c.ok) << c.m(0, 0);
        // For these inputs the first inverse entry is the reciprocal, for example 1 / 1e-12 =
        // 1e12.
        if (c.ok) EXPECT_DOUBLE_EQ(out(0, 0), 1.0 / c.m(0, 0));
    }
}

TEST(Matrix, TinyPivotIsAcceptedRowOfZerosFails) {
    // This 3x3 has determinant 1e-300 but is still inverted, giving 1e300 in the corner.
    Matrix tiny = fromRows({{1e-300, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    Matrix out;
    ASSERT_TRUE(Matrix::inverse(out, tiny));
    EXPECT_DOUBLE_EQ(out(0, 0), 1e300);
    EXPECT_EQ(out(1, 1), 1.0);

    Matrix zeroRow = fromRows({{1, 2, 3}, {0, 0, 0}, {4, 5, 7}});
    // A row of zeros leaves no non-zero pivot in its column, so the inverse fails.
    EXPECT_FALSE(Matrix::inverse(out, zeroRow));
}

TEST(Matrix, InverseOfNaNInputFailsWithoutPivot) {
    Matrix allNaN(3, 3);
    allNaN.fill(std::numeric_limits<double>::quiet_NaN());
    Matrix out;
    EXPECT_FALSE(Matrix::inverse(out, allNaN));
    Matrix someNaN = fromRows({{1, 2, 3}, {4, NAN, 6}, {7, 8, 10}});
    EXPECT_FALSE(Matrix::inverse(out, someNaN));
}

TEST(Matrix, InverseWithTiedPivotsIsStillExact) {
    // All entries equal in magnitude: every step has ties.
    Matrix a = fromRows({{1, 1, 1, -1}, {1, 1, -1, 1}, {1, -1, 1, 1}, {-1, 1, 1, 1}});
    Matrix out;
    ASSERT_TRUE(Matrix::inverse(out, a));
    // a × out must be the identity to within 1e-14.
    Matrix id = Matrix::multiply(a, out);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(id(r, c), r == c ? 1.0 : 0.0, 1e-14);
}

TEST(Matrix, InvertInPlaceFailsWithoutDiagonalPivot) {
    // This matrix is invertible (determinant -1), but the in-place routine still fails because
    // both diagonal entries are zero.
    Matrix m = fromRows({{0, 1}, {1, 0}});
    EXPECT_FALSE(Matrix::invertInPlace(m));
    Matrix nanDiagonal = fromRows({{NAN, 0}, {0, 1}});
    EXPECT_FALSE(Matrix::invertInPlace(nanDiagonal));
}

TEST(Matrix, CancelledContextStopsBothInversions) {
    AnalysisContext context;
    // Once cancelled, both inversions return false; after reset() the same calls succeed.
    context.cancel();
    Matrix a = fromRows({{4, 1, 0}, {1, 3, 1}, {0, 1, 2}});
    Matrix out;
    EXPECT_FALSE(Matrix::inverse(out, a, &context));
    Matrix b(a);
    EXPECT_FALSE(Matrix::invertInPlace(b, &context));
    context.reset();
    EXPECT_TRUE(Matrix::inverse(out, a, &context));
    EXPECT_TRUE(Matrix::invertInPlace(b, &context));
    // The default context is never cancelled by the library.
    EXPECT_FALSE(defaultAnalysisContext.isCancelled());
}

TEST(FixedSizeInverse, MatchesGeneralInverses) {
    std::mt19937 gen(5);
    expectFixedSizeInverseMatchesMatrix<3>(gen, 50);
    expectFixedSizeInverseMatchesMatrix<6>(gen, 20);

    // Symmetric positive definite: M^T M + I.
    std::uniform_real_distribution<double> d(-2, 2);
    for (int trial = 0; trial < 50; ++trial) {
        Matrix m(3, 3);
        for (int k = 0; k < 9; ++k) m.data()[k] = d(gen);
        Matrix s = Matrix::multiply(Matrix::transpose(m), m);
        for (int k = 0; k < 3; ++k) s(k, k) += 1.0;
        double b[9];
        for (int k = 0; k < 9; ++k) b[k] = s.data()[k];
        ASSERT_TRUE(Matrix::invertInPlace(s));
        ASSERT_TRUE(invertSymmetric3x3InPlace(b));
        // EXPECT_DOUBLE_EQ allows a few ulps here, unlike the exact match of the general
        // fixed-size check.
        for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(b[k], s.data()[k]);
    }
    // Only one non-zero entry, so the matrix is singular.
    double zero[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(invertSymmetric3x3InPlace(zero));
    // Row 1 is twice row 0, so the matrix is singular.
    double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    EXPECT_FALSE(invert3x3FullPivot(singular));
}
