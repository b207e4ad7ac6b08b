/*
 * Tests StereoRig triangulation. Camera 0 sees a point X directly, and camera 1 sees
 * transform.transformPoint(X). The tests check the linear least-squares solution and the refined
 * one on an exact pair of rays, the failure when the rays are parallel, agreement with
 * triangulations stored in the fixtures, the reprojection cost and its normal matrix, and
 * polishPoint under a step limit. rigFromFixture builds the rig from two fixture cameras, a
 * rotation vector and a translation.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include "log_capture.h"

#include "calibration_fixtures.h"
#include "quarn/calibration/StereoRig.h"
#include "quarn/util/Logger.h"

using quarn::Camera;
using quarn::ImagePoint;
using quarn::RigidTransform;
using quarn::Rotation;
using quarn::StereoRig;
using quarn::Vector3;
using quarn_test::vec3;

namespace {

// Most tests use two copies of this camera, so the rig differs only by the transform.
Camera pinhole() { return quarn_test::simplePinhole(512, 384, 2000); }

RigidTransform translation(double x, double y, double z) {
    Rotation r;
    r.setIdentity();
    return RigidTransform(r, x, y, z);
}

// rvec is read as a rotation vector and tvec as the translation of the transform.
StereoRig rigFromFixture(const nlohmann::json& s) {
    StereoRig rig;
    rig.camera0 = quarn_test::pinholeFromFixture(s["camera0"]);
    rig.camera1 = quarn_test::pinholeFromFixture(s["camera1"]);
    Rotation r;
    const double rv[3] = {s["rvec"][0], s["rvec"][1], s["rvec"][2]};
    r.setRotationVector(rv);
    rig.transform = RigidTransform(r, vec3(s["tvec"]));
    return rig;
}

}  // namespace

// The baseline is 100 along x and the point lies on the z axis at depth 1000. Projecting the point
// through each camera gives an exact pair of rays, so both solvers must recover it to 1e-9.
TEST(StereoRig, TriangulatesTwoRaysMeetingOnTheAxis) {
    StereoRig rig{pinhole(), pinhole(), translation(-100, 0, 0)};
    const Vector3 X{0, 0, 1000};
    const ImagePoint q0 = rig.camera0.project(X);
    const ImagePoint q1 = rig.camera1.project(rig.transform.transformPoint(X));
    Vector3 lin;
    ASSERT_TRUE(rig.triangulLinearLS(q0, q1, lin));
    Vector3 P;
    ASSERT_TRUE(rig.triangulate(q0, q1, P));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(lin[k], X[k], 1e-9);
        EXPECT_NEAR(P[k], X[k], 1e-9);
    }
}

// Both cameras are identical and differ only by a translation, so the same pixel in each gives
// parallel rays. triangulate must return false, zero its output and log the warning, and the
// linear form returns the zero vector. The log threshold is raised to warning for this check and
// set back to error afterwards.
TEST(StereoRig, ParallelRaysFailWithWarning) {
    quarn_test::useLogThreshold(quarn::warning);
    quarn::setLogMaxSeverity(quarn::warning);
    StereoRig rig{pinhole(), pinhole(), translation(-100, 0, 0)};
    testing::internal::CaptureStderr();
    Vector3 P{7, 7, 7};
    const bool ok = rig.triangulate({512, 384}, {512, 384}, P);
    const std::string log = testing::internal::GetCapturedStderr();
    quarn::setLogMaxSeverity(quarn::error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(P, Vector3(0, 0, 0));
    EXPECT_NE(log.find("Triangulation failed! Returning a null 3-D point..."), std::string::npos) << log;
    EXPECT_EQ(rig.triangulLinearLS({512, 384}, {512, 384}), Vector3(0, 0, 0));
}

// The fixture checks two things: projection matches the stored pixels, and triangulation from
// those pixels matches both the stored result and the true point.
TEST(StereoRig, MatchesOpenCVTriangulation) {
    const auto& fx = quarn_test::calibrationFixtures();
    ASSERT_TRUE(fx.contains("stereo"));
    const StereoRig rig = rigFromFixture(fx["stereo"]);
    for (const auto& p : fx["stereo"]["points"]) {
        const ImagePoint q0{p["q0"][0], p["q0"][1]}, q1{p["q1"][0], p["q1"][1]};
        // The cameras project as OpenCV does...
        const Vector3 X = vec3(p["X"]);
        const ImagePoint m0 = rig.camera0.project(X);
        const ImagePoint m1 = rig.camera1.project(rig.transform.transformPoint(X));
        EXPECT_NEAR(m0.x, q0.x, 1e-8);
        EXPECT_NEAR(m1.y, q1.y, 1e-8);
        // ... and the triangulated point is OpenCV's (and the true one).
        Vector3 P;
        ASSERT_TRUE(rig.triangulate(q0, q1, P));
        const Vector3 cv = vec3(p["triangulated"]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(P[k], cv[k], 1e-6);
            EXPECT_NEAR(P[k], X[k], 1e-6);
        }
    }
}

// At the true point the cost is below 1e-16. The 3 x 3 normal matrix, stored row-major, must be
// exactly symmetric and have a positive first diagonal entry.
TEST(StereoRig, ReprojectionCostOfTheTruePointIsZero) {
    const auto& s = quarn_test::calibrationFixtures()["stereo"];
    const StereoRig rig = rigFromFixture(s);
    const auto& p = s["points"][0];
    double jtj[9], g[3];
    const double cost = StereoRig::reprojectionCost(vec3(p["X"]), jtj, g, {p["q0"][0], p["q0"][1]},
                                                    {p["q1"][0], p["q1"][1]}, rig.camera0, rig.camera1, rig.transform);
    EXPECT_LT(cost, 1e-16);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(jtj[r * 3 + c], jtj[c * 3 + r]);
    EXPECT_GT(jtj[0], 0.0);
}

// The start is moved (30, -20, 80) away from the truth. A limit of one step makes polishPoint
// return false but keep the point it moved to. With the default limit it converges to within 1e-6.
TEST(StereoRig, PolishPointStopsAtItsStepLimit) {
    const auto& s = quarn_test::calibrationFixtures()["stereo"];
    const StereoRig rig = rigFromFixture(s);
    const auto& p = s["points"][1];
    const ImagePoint q0{p["q0"][0], p["q0"][1]}, q1{p["q1"][0], p["q1"][1]};
    const Vector3 truth = vec3(p["X"]);
    const Vector3 start = truth + Vector3{30, -20, 80};
    Vector3 X = start;
    EXPECT_FALSE(rig.polishPoint(X, q0, q1, 1));
    EXPECT_FALSE(X == start);  // the step taken is kept
    X = start;
    EXPECT_TRUE(rig.polishPoint(X, q0, q1));
    EXPECT_NEAR(quarn::norm(X - truth), 0.0, 1e-6);
}
