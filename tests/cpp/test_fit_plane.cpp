/*
 * Tests for fitPlane, which returns an optional RigidTransform that moves a point set into a frame
 * whose z axis is the fitted plane's normal, so a point's transformed z is its height above the
 * plane. Two helpers read the normal from the rotation matrix and check that the matrix is a
 * proper rotation. The cases cover a flat square with a known answer, a fixture cloud compared
 * with reference values, a plane whose normal lies along y, and inputs too small to fit.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "calibration_fixtures.h"
#include "quarn/geometry/FitPlane.h"

using quarn::fitPlane;
using quarn::RigidTransform;
using quarn::Vector3;

namespace {

// Elements 6 to 8 form the row of the matrix that yields a point's transformed z, which is why the
// tests treat it as the normal.
Vector3 normalOf(const RigidTransform& t) {
    const auto m = t.rotation().getMatrix();
    return {m[6], m[7], m[8]};
}

void expectOrthonormal(const RigidTransform& t) {
    const auto m = t.rotation().getMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double d = 0;
            // Dot product of rows i and j, which must be 1 for i == j and 0 otherwise.
            for (int k = 0; k < 3; ++k) d += m[i * 3 + k] * m[j * 3 + k];
            EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12);
        }
    // A determinant of +1 rules out a reflection, which would pass the row checks with -1.
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    EXPECT_NEAR(det, 1.0, 1e-12);
}

}  // namespace

TEST(FitPlane, HorizontalSquare) {
    const std::vector<Vector3> pts = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}, {1, 1, 5}};
    const auto t = fitPlane(pts);
    // The centroid of these points is (0.5, 0.5, 5), so the translation must be its negative and
    // the rotation must stay the identity.
    ASSERT_TRUE(t.has_value());
    const auto m = t->rotation().getMatrix();
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], identity[k], 1e-12);
    const Vector3 tr = t->translation();
    EXPECT_NEAR(tr.x, -0.5, 1e-12);
    EXPECT_NEAR(tr.y, -0.5, 1e-12);
    EXPECT_NEAR(tr.z, -5.0, 1e-12);
    for (const Vector3& p : pts) EXPECT_NEAR(t->transformPoint(p).z, 0.0, 1e-12);
}

TEST(FitPlane, NormalPointsUpAndMatchesNumpy) {
    // The fixture's points, normal, centroid and per-point heights are compared with tolerance
    // 1e-10.
    const auto& f = quarn_test::calibrationFixtures()["fits"]["plane"];
    std::vector<Vector3> pts;
    for (const auto& p : f["points"]) pts.push_back(quarn_test::vec3(p));
    const auto t = fitPlane(pts);
    ASSERT_TRUE(t.has_value());
    expectOrthonormal(*t);
    const Vector3 n = normalOf(*t), want = quarn_test::vec3(f["normal"]);
    EXPECT_GE(n.z, 0.0);  // the generating normal pointed down
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], want[k], 1e-10);
    // The fitted frame places the centroid at its origin.
    const Vector3 c = t->transformPoint(quarn_test::vec3(f["centroid"]));
    EXPECT_NEAR(quarn::norm(c), 0.0, 1e-10);
    for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_NEAR(t->transformPoint(pts[i]).z, f["heights"][i].get<double>(), 1e-10);
}

// Every point has y = 3, so the normal is ±y and the in-plane axes must still form a rotation.
TEST(FitPlane, NormalAlongYUsesTheXAxisInThePlane) {
    const std::vector<Vector3> pts = {{0, 3, 0}, {2, 3, 0}, {0, 3, 1}, {5, 3, 4}};
    const auto t = fitPlane(pts);
    ASSERT_TRUE(t.has_value());
    expectOrthonormal(*t);
    const Vector3 n = normalOf(*t);
    EXPECT_NEAR(std::fabs(n.y), 1.0, 1e-12);
    for (const Vector3& p : pts) EXPECT_NEAR(t->transformPoint(p).z, 0.0, 1e-12);
}

// Both an empty set and two points give nullopt.
TEST(FitPlane, TooFewPointsGiveNothing) {
    EXPECT_FALSE(fitPlane({}).has_value());
    EXPECT_FALSE(fitPlane({{0, 0, 0}, {1, 0, 0}}).has_value());
}
