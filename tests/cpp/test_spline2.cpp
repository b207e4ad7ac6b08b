/*
 * Tests two classes: BSpline2, which holds the degree, the cell counts and the region and supplies
 * basis values, and Spline2, which adds a coefficient grid and evaluates the surface and its x and
 * y derivatives. The tests cover how cell counts are normalised, the coefficient-count formula,
 * basis sums, agreement with reference values stored in the calibration fixtures, behaviour at the
 * domain edges, resizing, bounds checks on coefficient access, and copying. splineFromFixture
 * builds each fixture spline from its degree, region, nx, ny and coeff fields.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "calibration_fixtures.h"
#include "quarn/calibration/Spline2.h"

using quarn::BSpline2;
using quarn::Spline2;
using quarn::SplineRegion;

namespace {

// The four region numbers are passed to SplineRegion in array order. If setCoefficients rejects
// the coefficient count, the EXPECT fails the calling test, but the spline is still returned.
Spline2 splineFromFixture(const nlohmann::json& c) {
    const auto& r = c["region"];
    Spline2 s(c["degree"].get<int>(), SplineRegion(r[0], r[1], r[2], r[3]), c["nx"].get<int>(), c["ny"].get<int>());
    EXPECT_TRUE(s.setCoefficients(c["coeff"].get<std::vector<double>>()));
    return s;
}

}  // namespace

TEST(BSpline2, ConstructorNormalisesCounts) {
    const SplineRegion region(0, 0, 10, 20);
    struct Case {
        int nx, ny, wantNx, wantNy;
    } cases[] = {{4, 5, 4, 5}, {0, 5, 5, 5}, {4, -2, 4, 4}, {0, 0, 0, 0}, {-3, -1, 0, 0}};
    for (const auto& c : cases) {
        BSpline2 b(3, region, c.nx, c.ny);
        EXPECT_EQ(b.nx(), c.wantNx) << c.nx << "," << c.ny;
        EXPECT_EQ(b.ny(), c.wantNy) << c.nx << "," << c.ny;
        if (c.wantNx > 0) {
            EXPECT_DOUBLE_EQ(b.cellWidth(), 10.0 / c.wantNx);
            EXPECT_DOUBLE_EQ(b.cellHeight(), 20.0 / c.wantNy);
        } else {
            EXPECT_EQ(b.cellWidth(), 1.0);
            EXPECT_EQ(b.cellHeight(), 1.0);
        }
    }
}

// After the counts are normalised the count is (nx + degree) * (ny + degree). For example degree 3
// with 4 x 5 cells gives 7 * 8 = 56, and degree 3 with (0, 5) becomes (5, 5) and gives 8 * 8.
// Degree 0 with no cells gives 0, and degree -2 with (1, 5) gives 0 rather than a negative
// product. A constructed Spline2 must have exactly that many grid entries.
TEST(BSpline2, CoefficientCountForIsTheGridOfTheSplineMade) {
    const SplineRegion region(0, 0, 10, 20);
    struct Case {
        int degree, nx, ny;
        int64_t want;
    } cases[] = {{3, 4, 5, 7 * 8},  {3, 0, 5, 8 * 8},  {3, 4, -2, 7 * 7}, {3, 0, 0, 3 * 3}, {3, -3, -1, 3 * 3},
                 {0, 0, 0, 0},      {1, 1, 1, 2 * 2},  {-2, 1, 5, 0},     {-2, 3, 4, 1 * 2}, {5, 2, 0, 7 * 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(BSpline2::coefficientCountFor(c.degree, c.nx, c.ny), c.want) << c.degree << ":" << c.nx << "," << c.ny;
        const Spline2 made(c.degree, region, c.nx, c.ny);
        EXPECT_EQ(int64_t(made.gridRows()) * made.gridCols(), c.want) << c.degree << ":" << c.nx << "," << c.ny;
    }
    // Counted in 64 bits: sizes near the 32-bit limit give their exact count.
    const int big = std::numeric_limits<int>::max() - 1;
    // big + 3 is larger than the int maximum, so both the sum and the square must be formed in
    // int64_t.
    EXPECT_EQ(BSpline2::coefficientCountFor(3, big, 0), (int64_t(big) + 3) * (int64_t(big) + 3));
}

// With only a degree the spline has counts of -1 and no region. It stays invalid until both
// setSize and setRegion have been called, in either order.
TEST(BSpline2, DefaultIsUnsetAndInvalid) {
    BSpline2 b(3);
    EXPECT_EQ(b.nx(), -1);
    EXPECT_EQ(b.ny(), -1);
    EXPECT_FALSE(b.region().isSet());
    EXPECT_TRUE(b.isInvalid());
    b.setSize(2, 2);
    EXPECT_TRUE(b.isInvalid());  // region still unset
    b.setRegion(SplineRegion(0, 0, 4, 4));
    EXPECT_FALSE(b.isInvalid());
    EXPECT_DOUBLE_EQ(b.cellWidth(), 2.0);
}

// For every supported degree and each sample t in [0, 1], the degree + 1 basis values sum to 1 and
// their derivatives sum to 0. Degree 6 and negative degrees make basisValues return false.
TEST(BSpline2, BasisSumsToOneAndDerivativesToZero) {
    for (int d = 0; d <= BSpline2::maxDegree; ++d) {
        for (double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
            double b[6], db[6];
            ASSERT_TRUE(BSpline2::basisValues(d, t, b));
            ASSERT_TRUE(BSpline2::basisDerivatives(d, t, db));
            double s = 0, ds = 0;
            for (int k = 0; k <= d; ++k) {
                s += b[k];
                ds += db[k];
            }
            EXPECT_NEAR(s, 1.0, 1e-14) << d;
            EXPECT_NEAR(ds, 0.0, 1e-14) << d;
        }
    }
    double b[8];
    EXPECT_FALSE(BSpline2::basisValues(6, 0.5, b));
    EXPECT_FALSE(BSpline2::basisValues(-1, 0.5, b));
}

// The last argument of value selects the result: none gives the surface value, 1 gives d/dx and 2
// gives d/dy. Derivatives are checked only for fixture points that carry dx and dy.
TEST(Spline2, MatchesScipyBisplev) {
    const auto& fx = quarn_test::calibrationFixtures();
    ASSERT_TRUE(fx.contains("splines"));
    for (const auto& c : fx["splines"]) {
        const Spline2 s = splineFromFixture(c);
        for (const auto& p : c["points"]) {
            const double x = p["x"], y = p["y"];
            bool ok = false;
            EXPECT_NEAR(s.value(x, y, nullptr, nullptr, &ok), p["value"].get<double>(), 1e-12)
                << "degree " << c["degree"] << " at " << x << "," << y;
            EXPECT_TRUE(ok);
            if (!p["dx"].is_null()) {
                EXPECT_NEAR(s.value(x, y, nullptr, nullptr, &ok, 1), p["dx"].get<double>(), 1e-9);
                EXPECT_NEAR(s.value(x, y, nullptr, nullptr, &ok, 2), p["dy"].get<double>(), 1e-9);
            }
        }
    }
}

// Degree 3 on 2 x 2 cells needs 5 * 5 = 25 coefficients. With all of them equal to 1 the surface
// is 1 everywhere and both slopes are 0. The far corner (10, 10) is counted in cell (1, 1). The
// next double above 10, a slightly negative coordinate and NaN all return 0 and clear ok.
TEST(Spline2, FarEdgeLiesInLastCellAndBeyondFails) {
    Spline2 s(3, SplineRegion(0, 0, 10, 10), 2, 2);
    std::vector<double> ones(25, 1.0);
    ASSERT_TRUE(s.setCoefficients(ones));
    int i = -5, j = -5;
    bool ok = false;
    EXPECT_DOUBLE_EQ(s.value(10.0, 10.0, &i, &j, &ok), 1.0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(j, 1);
    EXPECT_NEAR(s.value(3.3, 7.1, nullptr, nullptr, &ok, 1), 0.0, 1e-14);
    EXPECT_NEAR(s.value(3.3, 7.1, nullptr, nullptr, &ok, 2), 0.0, 1e-14);
    const double beyond = std::nextafter(10.0, 11.0);
    for (auto [x, y] : {std::pair{beyond, 5.0}, {5.0, beyond}, {-1e-12, 5.0}, {std::nan(""), 5.0}}) {
        ok = true;
        EXPECT_EQ(s.value(x, y, nullptr, nullptr, &ok), 0.0);
        EXPECT_FALSE(ok);
    }
}

// setSize clears the coefficients even when the size does not change. gridRows follows the first
// count plus the degree and gridCols the second: (3, 1) gives 6 x 4.
TEST(Spline2, SetSizeZeroesCoefficients) {
    Spline2 s(3, SplineRegion(0, 0, 10, 10), 2, 2);
    ASSERT_TRUE(s.setCoefficients(std::vector<double>(25, 2.0)));
    s.setSize(2, 2);
    std::vector<double> out(25, 7.0);
    ASSERT_TRUE(s.getCoefficients(out));
    for (double v : out) EXPECT_EQ(v, 0.0);
    s.setSize(3, 1);
    EXPECT_EQ(s.gridRows(), 6);
    EXPECT_EQ(s.gridCols(), 4);
}

// Each of these splines has counts that do not match its grid, or a degree it cannot evaluate, so
// value must report failure through ok instead of reading the grid.
TEST(Spline2, UnusableCountsOrGridFailInsteadOfReading) {
    // Zero cells with a set region: there is no cell to evaluate.
    Spline2 zero(3, SplineRegion(0, 0, 10, 10), 0, 0);
    bool ok = true;
    EXPECT_EQ(zero.value(5, 5, nullptr, nullptr, &ok), 0.0);
    EXPECT_FALSE(ok);
    // Negative counts set directly.
    Spline2 neg(3, SplineRegion(0, 0, 10, 10), 2, 2);
    neg.setSize(-1, 2);
    ok = true;
    neg.value(5, 5, nullptr, nullptr, &ok);
    EXPECT_FALSE(ok);
    // Counts changed through the basis only (grid left at the old shape).
    Spline2 mismatch(3, SplineRegion(0, 0, 10, 10), 2, 2);
    // Calling the base-class setSize changes the counts to 8 x 8, which needs 11 x 11
    // coefficients, while the grid stays 5 x 5. Evaluating near the far corner would need entries
    // the grid does not have.
    mismatch.BSpline2::setSize(8, 8);
    ok = true;
    mismatch.value(9.9, 9.9, nullptr, nullptr, &ok);
    EXPECT_FALSE(ok);
    // Unsupported degree.
    Spline2 high(6, SplineRegion(0, 0, 10, 10), 2, 2);
    ok = true;
    high.value(5, 5, nullptr, nullptr, &ok);
    EXPECT_FALSE(ok);
}

// Exactly 25 values are needed. An offset of 6 into 30 values leaves 24 and is rejected, and an
// offset past the end is rejected too. An offset of 5 loads values 5 to 29 row by row, so grid(1,
// 0) is 5 + 5 = 10. getCoefficients writes from the offset and needs offset + 25 slots.
TEST(Spline2, CoefficientAccessChecksBounds) {
    Spline2 s(3, SplineRegion(0, 0, 10, 10), 2, 2);
    std::vector<double> values(30);
    for (size_t k = 0; k < values.size(); ++k) values[k] = double(k);
    EXPECT_FALSE(s.setCoefficients(std::vector<double>(24, 1.0)));
    EXPECT_FALSE(s.setCoefficients(values, 6));
    EXPECT_FALSE(s.setCoefficients(values, 1000));
    ASSERT_TRUE(s.setCoefficients(values, 5));
    EXPECT_EQ(s.grid()(0, 0), 5.0);
    EXPECT_EQ(s.grid()(4, 4), 29.0);  // row by row, column fastest
    EXPECT_EQ(s.grid()(1, 0), 10.0);
    std::vector<double> out(26, -1.0);
    ASSERT_TRUE(s.getCoefficients(out, 1));
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(out[1], 5.0);
    std::vector<double> tooShort(25);
    EXPECT_FALSE(s.getCoefficients(tooShort, 1));
}

// Copy construction and assignment must give identical values, and self-assignment must keep
// degree 2 with 3 + 2 = 5 grid rows.
TEST(Spline2, CopyAndAssignmentCopyTheGrid) {
    Spline2 a(2, SplineRegion(0, 0, 3, 3), 3, 3);
    std::vector<double> values(25);
    for (size_t k = 0; k < values.size(); ++k) values[k] = std::sin(double(k));
    a.setCoefficients(values);
    Spline2 b(3);
    b = a;
    Spline2 c(a);
    for (double x : {0.0, 1.3, 3.0}) {
        EXPECT_EQ(b.value(x, 1.0), a.value(x, 1.0));
        EXPECT_EQ(c.value(x, 2.0), a.value(x, 2.0));
    }
    const Spline2& self = b;
    b = self;
    EXPECT_EQ(b.degree(), 2);
    EXPECT_EQ(b.gridRows(), 5);
}
