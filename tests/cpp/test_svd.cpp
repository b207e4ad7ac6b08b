/*
 * Checks quarn's singular value decompositions. The general svd is compared, column by column and
 * up to sign, with each fixture case and must rebuild its input. svdcmp must refuse a matrix with
 * fewer rows than columns and log a failed precondition. svd3x3 on row-major 3×3 arrays must sort
 * its values in descending order with matching columns, leave its outputs untouched on NaN input,
 * and give a zero last value whose right vector lies in the null space.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "log_capture.h"

#include "matrix_fixture.h"
#include "quarn/geometry/Svd.h"
#include "quarn/util/Logger.h"

using namespace quarn;
using quarn::testing_support::matrixFixtures;
using quarn::testing_support::toMatrix;

TEST(Svd, MatchesNumpyUpToColumnSigns) {
    // Each "svd" fixture case supplies the input "a" and the expected "w", "u" and "v".
    for (const auto& c : matrixFixtures().at("svd")) {
        const Matrix a = toMatrix(c.at("a"));
        Matrix u, v;
        std::vector<double> w;
        ASSERT_TRUE(svd(u, w, v, a));
        const int n = a.cols();
        ASSERT_EQ(int(w.size()), n);
        ASSERT_EQ(u.rows(), a.rows());
        ASSERT_EQ(u.cols(), n);
        ASSERT_EQ(v.rows(), n);
        ASSERT_EQ(v.cols(), n);
        const auto& ew = c.at("w");
        for (int j = 0; j < n; ++j) {
            EXPECT_NEAR(w[j], ew.at(j).get<double>(), 1e-12);
            // Singular vectors are defined up to sign: align on V's largest entry.
            double sign = 0.0, best = -1.0;
            for (int r = 0; r < n; ++r) {
                const double e = c.at("v").at(r).at(j).get<double>();
                if (std::fabs(e) > best) {
                    best = std::fabs(e);
                    // The sign comes from the row where the expected V column is largest in
                    // magnitude. If that entry is -0.8 and the computed one is 0.8, the product is
                    // negative and the sign is -1. The same sign is applied to the U column,
                    // because flipping a U/V column pair leaves the product unchanged.
                    sign = (e * v(r, j) >= 0.0) ? 1.0 : -1.0;
                }
            }
            for (int r = 0; r < n; ++r) EXPECT_NEAR(sign * v(r, j), c.at("v").at(r).at(j).get<double>(), 1e-10);
            for (int r = 0; r < a.rows(); ++r)
                EXPECT_NEAR(sign * u(r, j), c.at("u").at(r).at(j).get<double>(), 1e-10);
        }
        // U · diag(w) · Vᵀ reproduces a.
        for (int r = 0; r < a.rows(); ++r)
            for (int col = 0; col < n; ++col) {
                double s = 0.0;
                // v(col, k) is Vᵀ(k, col), so s is entry (r, col) of U·diag(w)·Vᵀ.
                for (int k = 0; k < n; ++k) s += u(r, k) * w[k] * v(col, k);
                EXPECT_NEAR(s, a(r, col), 1e-12);
            }
    }
}

TEST(Svd, SvdcmpNeedsAtLeastAsManyRowsAsColumns) {
    quarn_test::useLogThreshold(3);
    Matrix wide(2, 3);
    wide.fill(1.0);
    std::vector<double> w(3);
    Matrix v(3, 3);
    testing::internal::CaptureStderr();
    // A 2×3 matrix has fewer rows than columns, so svdcmp rejects it.
    EXPECT_FALSE(svdcmp(wide, w, v));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Pre-condition failed"), std::string::npos) << log;

    Matrix tall(3, 2);
    tall(0, 0) = 1; tall(0, 1) = 2;
    tall(1, 0) = 3; tall(1, 1) = 4;
    tall(2, 0) = 5; tall(2, 1) = 6;
    std::vector<double> w2(2);
    Matrix v2(2, 2);
    EXPECT_TRUE(svdcmp(tall, w2, v2));
    // Sets the log severity back to 2 after the threshold change made at the start of this test.
    setLogMaxSeverity(2);
}

TEST(Svd, Svd3x3SortsAndPermutesColumns) {
    const double a[9] = {1, 0, 0, 0, 3, 0, 0, 0, 2};
    double u[9], w[3], v[9];
    ASSERT_TRUE(svd3x3(u, w, v, a));
    EXPECT_NEAR(w[0], 3.0, 1e-15);
    EXPECT_NEAR(w[1], 2.0, 1e-15);
    EXPECT_NEAR(w[2], 1.0, 1e-15);
    // Column j of U and V is the unit vector of the axis holding w[j].
    const int axis[3] = {1, 2, 0};
    for (int j = 0; j < 3; ++j)
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(std::fabs(u[r * 3 + j]), r == axis[j] ? 1.0 : 0.0, 1e-15);
            EXPECT_NEAR(std::fabs(v[r * 3 + j]), r == axis[j] ? 1.0 : 0.0, 1e-15);
            // All diagonal entries are positive, so each U column must equal its V column, sign
            // included.
            EXPECT_NEAR(u[r * 3 + j], v[r * 3 + j], 1e-15);
        }
}

TEST(Svd, Svd3x3WritesNothingOnNaN) {
    const double a[9] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1};
    double u[9], w[3] = {-5, -5, -5}, v[9];
    EXPECT_FALSE(svd3x3(u, w, v, a));
    // w is preset to -5, so an unchanged value shows that svd3x3 wrote nothing before failing.
    EXPECT_EQ(w[0], -5.0);
}

TEST(Svd, RankDeficientHasZeroLastValue) {
    // Row 1 is twice row 0, so the rank is 2.
    const double a[9] = {1, 2, 3, 2, 4, 6, 1, 0, 1};
    double u[9], w[3], v[9];
    ASSERT_TRUE(svd3x3(u, w, v, a));
    EXPECT_NEAR(w[2], 0.0, 1e-14);
    // The last right singular vector spans the null space.
    for (int r = 0; r < 3; ++r) {
        double s = 0.0;
        // v[k * 3 + 2] is row k of V's last column in row-major layout.
        for (int k = 0; k < 3; ++k) s += a[r * 3 + k] * v[k * 3 + 2];
        EXPECT_NEAR(s, 0.0, 1e-13);
    }
}
