// Plane and rigid-motion fits of data sets against closed forms: points of
// a known plane, and a known rigid motion (with a Kabsch solution computed
// here in closed form for the rotation).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "grid3d_builder.h"
#include "quarn/analysis/DataSetFits.h"
#include "quarn/data/NefDataSet.h"

namespace {

using quarn::RigidTransform;
using quarn::Rotation;
using quarn::Vector3;
using testgrid::Grid3d;

// Points of the plane z = 0.2x - (0.1/1.5)y + 3, with x = c and y = 1.5r.
Vector3 onPlane(int r, int c) { return {c * 1.0, r * 1.5, 0.2 * c - 0.1 * r + 3}; }

TEST(PlaneFit, PointsOfAKnownPlaneMapToHeightZero) {
    testgrid::logLevel(2);
    // The unit normal of that plane: its gradient is (0.2, -0.1/1.5), giving the normal (-0.2,
    // 0.1/1.5, 1), whose squared length is 0.04 + 0.01/2.25 + 1.
    const Vector3 normal = (1.0 / std::sqrt(0.04 + 0.01 * 1 / 2.25 + 1)) * Vector3{-0.2, 0.1 / 1.5, 1};
    for (bool ignore : {false, true}) {
        Grid3d g{6, 7, onPlane};
        // The displaced points lie on the plane shifted along z by 1; with
        // ignoreDisplacement the reference plane is fitted.
        g.displacement = [](int, int) { return Vector3{0, 0, 1}; };
        // Points on the diagonal r == c are invalid and must not take part in the fit.
        g.valid = [](int r, int c) { return r != c; };
        quarn::NefDataSet ds;
        ds.addData(testgrid::makeAoi(g));
        RigidTransform T;
        ASSERT_TRUE(quarn::planeFit(T, ds, ignore));
        double R[9];
        T.rotation().getMatrix(R);
        // The third row of the rotation dotted with the normal equals 1, which means the fitted
        // transform turns the plane's normal into +z.
        EXPECT_NEAR(R[6] * normal.x + R[7] * normal.y + R[8] * normal.z, 1.0, 1e-9);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 7; ++c) {
                const Vector3 p = onPlane(r, c) + Vector3{0, 0, ignore ? 0.0 : 1.0};
                EXPECT_NEAR(T.transformPoint(p).z, 0.0, 1e-5);
            }
    }
}

TEST(PlaneFit, FailureLeavesTheTransform) {
    testgrid::logLevel(2);
    quarn::NefDataSet ds;
    // With only two points the plane is undetermined, so the fit fails and the preset translation
    // (4, 5, 6) must stay.
    Grid3d g{1, 2, onPlane};  // two points only
    ds.addData(testgrid::makeAoi(g));
    RigidTransform T(Rotation(1, 2, 3, Rotation::Deg), 4, 5, 6);
    EXPECT_FALSE(quarn::planeFit(T, ds, false));
    EXPECT_EQ(T.translation(), Vector3(4, 5, 6));
}

TEST(TransformFromDisplacement, RecoversTheInverseOfAKnownMotion) {
    testgrid::logLevel(2);
    // Deformed = M(reference): the fit maps deformed onto reference, so it
    // is M⁻¹.
    const RigidTransform M(Rotation(5, -8, 20, Rotation::Deg), 2, -1, 0.5);
    // The reference surface z = 0.3rc is curved, and with two copies of the same AOI every valid
    // point is counted twice.
    Grid3d g{5, 6, [](int r, int c) { return Vector3{c * 2.0, r * 2.0, 0.3 * r * c}; }};
    g.displacement = [&](int r, int c) {
        const Vector3 p{float(c * 2.0), float(r * 2.0), float(0.3 * r * c)};
        return M.transformPoint(p) - p;
    };
    // Points where (r + c) % 4 == 1 are marked invalid.
    g.valid = [](int r, int c) { return (r + c) % 4 != 1; };
    quarn::NefDataSet ds;
    ds.addData(testgrid::makeAoi(g));
    ds.addData(testgrid::makeAoi(g));
    RigidTransform T;
    double rms = -1;
    ASSERT_TRUE(quarn::transformFromDisplacement(T, rms, ds));
    EXPECT_LT(rms, 1e-5);
    RigidTransform inv(M);
    inv.invert();
    double a[9], b[9];
    T.rotation().getMatrix(a);
    inv.rotation().getMatrix(b);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(T.translation()[i], inv.translation()[i], 1e-5);
}

TEST(TransformFromDisplacement, FailuresLeaveOutputs) {
    testgrid::logLevel(2);
    RigidTransform T(Rotation(1, 2, 3, Rotation::Deg), 4, 5, 6);
    double rms = -1;
    quarn::NefDataSet empty;
    EXPECT_FALSE(quarn::transformFromDisplacement(T, rms, empty));
    Grid3d g{3, 3, [](int r, int c) { return Vector3{c * 1.0, r * 1.0, 0.0}; }};
    // Without a W displacement no point qualifies, so the fit logs a point count of 0 and leaves
    // rms and T untouched.
    g.withW = false;
    quarn::NefDataSet noW;
    noW.addData(testgrid::makeAoi(g));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quarn::transformFromDisplacement(T, rms, noW));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Not enough points for fit: 0"),
              std::string::npos);
    EXPECT_EQ(rms, -1);
    EXPECT_EQ(T.translation(), Vector3(4, 5, 6));
}

}  // namespace
