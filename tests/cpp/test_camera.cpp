/*
 * Tests the Camera type in its pinhole and VRO forms against closed forms and against reference
 * values from the JSON calibration fixtures. It covers defaults and completeness, project and ray
 * as inverses of each other, failures and their log messages, the static distortion and polynomial
 * helpers, and the per-system-type parameter counts that the setters check. The helpers build
 * cameras from fixtures and measure how far a ray strays from a direction or a point. The
 * round-trip tests call project and then ray on the result, so each one checks both directions at
 * once.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "log_capture.h"

#include "calibration_fixtures.h"
#include "quarn/calibration/Camera.h"
#include "quarn/util/Logger.h"

using quarn::Camera;
using quarn::ImagePoint;
using quarn::Vector3;
using quarn_test::vec3;

namespace {

// From the closed-form test below, this camera has cx 320, cy 240 and fx = fy = 1000, so (0.1,
// 0.2, 1) projects to (420, 440).
Camera simplePinhole() { return quarn_test::simplePinhole(320, 240, 1000); }

double angleBetween(const Vector3& a, const Vector3& b) {
    // atan2 of |a×b| and a·b keeps its precision for nearly parallel vectors, where acos of a
    // normalised dot product would lose it. That matters for the 1e-9 bounds below.
    return std::atan2(quarn::norm(quarn::cross(a, b)), quarn::dot(a, b));
}

// Distance of P from the line o + s d.
double distanceToRay(const Vector3& o, const Vector3& d, const Vector3& P) {
    // Example: o = 0, d = (0, 0, 2), P = (3, 0, 5) gives |(0, -6, 0)| / 2 = 3.
    return quarn::norm(quarn::cross(P - o, d)) / quarn::norm(d);
}

Camera vroFromFixture(const nlohmann::json& c) {
    Camera cam(quarn::CameraVRO);
    cam.fx = c["fx"];
    cam.fy = c["fy"];
    cam.cx = c["cx"];
    cam.cy = c["cy"];
    cam.skew = c["skew"];
    // systemType is set before the setters because it fixes how many values each setter accepts; a
    // vector of the wrong length is refused.
    cam.model.systemType = c["system_type"];
    EXPECT_TRUE(cam.setSecondaryParameters(c["secondary"].get<std::vector<double>>()));
    EXPECT_TRUE(cam.setPrimaryParameters(c["primary"].get<std::vector<double>>()));
    return cam;
}

}  // namespace

// After setDefaults the camera returns to type 0 with NaN intrinsics, so it counts as incomplete
// again. The intrinsics accessor returns the camera object itself.
TEST(Camera, DefaultsAndCompleteness) {
    Camera c(quarn::CameraVRO);
    EXPECT_EQ(c.type, 1u);
    EXPECT_TRUE(std::isnan(c.cx) && std::isnan(c.fy));
    EXPECT_TRUE(c.isIncomplete());
    // Three intrinsics are not enough: the camera stays incomplete until fy is also set.
    c.cx = c.cy = c.fx = 1.0;
    EXPECT_TRUE(c.isIncomplete());
    c.fy = 1.0;
    EXPECT_FALSE(c.isIncomplete());
    c.r = 2;
    c.model.primary[5] = 3.0;
    c.setDefaults();
    EXPECT_EQ(c.type, 0u);
    EXPECT_TRUE(c.isIncomplete());
    EXPECT_EQ(c.r, 0);
    EXPECT_EQ(c.model.primary[5], 0.0);
    EXPECT_EQ(&c.intrinsicsData(), &c);
}

TEST(Camera, PinholeClosedForms) {
    Camera c = simplePinhole();
    ImagePoint q;
    ASSERT_TRUE(c.project({0.1, 0.2, 1.0}, q));
    EXPECT_DOUBLE_EQ(q.x, 420.0);
    EXPECT_DOUBLE_EQ(q.y, 440.0);
    Vector3 o, d;
    c.ray({420, 440}, o, d);
    EXPECT_EQ(o, Vector3(0, 0, 0));
    EXPECT_NEAR(d.x, 0.1, 1e-15);
    EXPECT_NEAR(d.y, 0.2, 1e-15);
    EXPECT_EQ(d.z, 1.0);

    // Skew adds skew·y to u: 420 + 2·0.2 = 420.4. ray removes it again, so the direction is
    // unchanged.
    c.skew = 2.0;
    q = c.project({0.1, 0.2, 1.0});
    EXPECT_DOUBLE_EQ(q.x, 420.4);
    c.ray(q, o, d);
    EXPECT_NEAR(d.x, 0.1, 1e-15);
    EXPECT_NEAR(d.y, 0.2, 1e-15);

    c.skew = 0.0;
    c.r = 1;
    c.radial[0] = 0.1;
    // With r² = 0.1² + 0.2² = 0.05, the radial factor is 1 + 0.1·0.05 = 1.005. ray recovers the
    // undistorted direction only to 1e-9.
    q = c.project({0.1, 0.2, 1.0});
    EXPECT_NEAR(q.x, 1000 * 0.1 * 1.005 + 320, 1e-12);
    EXPECT_NEAR(q.y, 1000 * 0.2 * 1.005 + 240, 1e-12);
    c.ray(q, o, d);
    EXPECT_NEAR(d.x, 0.1, 1e-9);
    EXPECT_NEAR(d.y, 0.2, 1e-9);
}

// A point with z = 0 cannot be projected. The output is overwritten with zeros even though it
// started at (5, 5).
TEST(Camera, ProjectOfPointInCameraPlaneFails) {
    const Camera c = simplePinhole();
    ImagePoint q{5, 5};
    EXPECT_FALSE(c.project({1, 2, 0}, q));
    EXPECT_EQ(q.x, 0.0);
    EXPECT_EQ(q.y, 0.0);
    Camera v = c;
    v.type = quarn::CameraVRO;
    EXPECT_FALSE(v.project({1, 2, 0}, q));
}

TEST(Camera, PinholeMatchesOpenCV) {
    const auto& fx = quarn_test::calibrationFixtures();
    ASSERT_TRUE(fx.contains("pinhole"));
    for (const auto& c : fx["pinhole"]) {
        const Camera cam = quarn_test::pinholeFromFixture(c);
        const std::string name = c["name"];
        for (const auto& p : c["points"]) {
            const Vector3 P = vec3(p["X"]);
            ImagePoint q;
            ASSERT_TRUE(cam.project(P, q));
            EXPECT_NEAR(q.x, p["uv"][0].get<double>(), 1e-9) << name;
            EXPECT_NEAR(q.y, p["uv"][1].get<double>(), 1e-9) << name;
            // The ray of the reference pixel is the undistorted direction.
            Vector3 o, d;
            cam.ray({p["uv"][0], p["uv"][1]}, o, d);
            EXPECT_EQ(o, Vector3(0, 0, 0));
            EXPECT_NEAR(d.x, p["ray_xy"][0].get<double>(), 1e-9) << name;
            EXPECT_NEAR(d.y, p["ray_xy"][1].get<double>(), 1e-9) << name;
            // ray(project(P)) is parallel to P.
            cam.ray(q, o, d);
            // The angle is compared rather than the components, because d has z = 1 while P has
            // any depth.
            EXPECT_LT(angleBetween(d, P), 1e-9) << name;
        }
    }
}

TEST(Camera, UndistortInvertsDistort) {
    const double k[3] = {-0.2, 0.08, -0.01}, t[4] = {0.001, -0.002, 0.0005, 0.0003},
                 s[4] = {0.001, -0.0007, 0.0002, 0.0001};
    // The bounds 0.41 and 0.31 absorb floating-point drift from the repeated additions, so each
    // loop still visits 5 values and the grid has 25 points.
    for (double x = -0.4; x <= 0.41; x += 0.2) {
        for (double y = -0.3; y <= 0.31; y += 0.15) {
            ImagePoint p = Camera::distort({x, y}, k, t, s);
            ASSERT_TRUE(Camera::undistort(p, k, t, s, 1e-12));
            EXPECT_NEAR(p.x, x, 1e-11);
            EXPECT_NEAR(p.y, y, 1e-11);
        }
    }
}

TEST(Camera, PolynomialTermsFollowTheMonomialOrder) {
    // c_k picks monomial k: x², xy, y², x³, x²y, xy², y³, x⁴, ..., y⁵.
    const double x = 0.3, y = -0.7;
    // The x coefficients sit at c[0..17] and the y coefficients at c[18..35]. Setting a single one
    // isolates the monomial it multiplies.
    const double mono[18] = {x * x,         x * y,         y * y,         x * x * x,         x * x * y,
                             x * y * y,     y * y * y,     x * x * x * x, x * x * x * y,     x * x * y * y,
                             x * y * y * y, y * y * y * y, std::pow(x, 5), std::pow(x, 4) * y, x * x * x * y * y,
                             x * x * y * y * y, x * std::pow(y, 4), std::pow(y, 5)};
    for (int k = 0; k < 18; ++k) {
        double c[36] = {};
        c[k] = 1.0;
        c[18 + k] = 2.0;
        const ImagePoint r = Camera::polynomialCorrection({x, y}, c);
        // The correction returns the point plus the shift, while the 24-coefficient shift returns
        // the shift alone and covers only the first 12 monomials, up to degree four.
        EXPECT_NEAR(r.x, x + mono[k], 1e-15) << k;
        EXPECT_NEAR(r.y, y + 2.0 * mono[k], 1e-15) << k;
        if (k < 12) {
            double c24[24] = {};
            c24[k] = 1.0;
            c24[12 + k] = 3.0;
            const ImagePoint sft = Camera::polynomialShift24({x, y}, c24);
            EXPECT_NEAR(sft.x, mono[k], 1e-15) << k;
            EXPECT_NEAR(sft.y, 3.0 * mono[k], 1e-15) << k;
        }
    }
}

TEST(Camera, ParameterCountsAndSetters) {
    Camera c(quarn::CameraVRO);
    // System types 6 and 7 take no parameters.
    const unsigned primary[] = {36, 11, 22, 36, 9, 22, 0, 0};
    const unsigned secondary[] = {11, 11, 11, 9, 9, 9, 0, 0};
    for (uint32_t type = 0; type < 8; ++type) {
        c.model.systemType = type;
        EXPECT_EQ(c.primaryParameterCount(), primary[type]) << type;
        EXPECT_EQ(c.secondaryParameterCount(), secondary[type]) << type;
    }
    c.model.systemType = 0;
    EXPECT_FALSE(c.setPrimaryParameters(std::vector<double>(35, 1.0)));
    // A refused setter leaves the stored coefficients untouched.
    EXPECT_EQ(c.model.primary[0], 0.0);
    EXPECT_TRUE(c.setPrimaryParameters(std::vector<double>(36, 1.0)));
    EXPECT_EQ(c.model.primary[35], 1.0);
    c.model.systemType = 4;
    EXPECT_TRUE(c.setPrimaryParameters(std::vector<double>(9, 2.0)));
    EXPECT_EQ(c.model.primary[8], 2.0);
    // A shorter list overwrites only its own leading slots.
    EXPECT_EQ(c.model.primary[9], 1.0);  // the rest keeps its contents
    c.model.primaryOff = 1;
    // A set off flag forces the count to 0, so only an empty list is then accepted.
    EXPECT_EQ(c.primaryParameterCount(), 0u);
    EXPECT_FALSE(c.setPrimaryParameters(std::vector<double>(9, 2.0)));
    EXPECT_TRUE(c.setPrimaryParameters({}));
    c.model.secondaryOff = 1;
    EXPECT_EQ(c.secondaryParameterCount(), 0u);
    EXPECT_FALSE(c.setSecondaryParameters(std::vector<double>(9, 2.0)));
}

TEST(Camera, VroWithoutCoefficientsIsAPinholeWithoutSkew) {
    Camera v = simplePinhole();
    v.type = quarn::CameraVRO;
    v.skew = 3.0;  // the VRO start guess has no skew term; the ray does
    Camera p = simplePinhole();
    p.skew = 3.0;
    for (const Vector3& P : {Vector3{0.1, 0.2, 1.0}, Vector3{-30, 12, 400}}) {
        ImagePoint qv, qp;
        // Here the projection matches the skewed pinhole only to 1e-6.
        ASSERT_TRUE(v.project(P, qv));
        ASSERT_TRUE(p.project(P, qp));
        EXPECT_NEAR(qv.x, qp.x, 1e-6);
        EXPECT_NEAR(qv.y, qp.y, 1e-6);
        Vector3 o, d;
        v.ray(qv, o, d);
        EXPECT_EQ(o, Vector3(0, 0, 0));
    }
}

TEST(Camera, VroRaysMatchReferenceAndProjectionInvertsThem) {
    const auto& fx = quarn_test::calibrationFixtures();
    ASSERT_TRUE(fx.contains("vro"));
    for (const auto& c : fx["vro"]) {
        const Camera cam = vroFromFixture(c);
        for (const auto& r : c["rays"]) {
            const ImagePoint uv{r["uv"][0], r["uv"][1]};
            Vector3 o, d;
            cam.ray(uv, o, d);
            const Vector3 wantO = vec3(r["origin"]), wantD = vec3(r["direction"]);
            for (int k = 0; k < 3; ++k) {
                // The fixture rays match to 1e-14. A VRO ray can have a nonzero origin, which is
                // why the origin is compared too.
                EXPECT_NEAR(o[k], wantO[k], 1e-14) << "type " << c["system_type"];
                EXPECT_NEAR(d[k], wantD[k], 1e-14) << "type " << c["system_type"];
            }
            // A point on that ray projects back to the pixel, and the ray of
            // the projection passes through the point.
            const Vector3 P = o + 850.0 * d;
            ImagePoint q;
            ASSERT_TRUE(cam.project(P, q));
            EXPECT_NEAR(q.x, uv.x, 1e-6);
            EXPECT_NEAR(q.y, uv.y, 1e-6);
            cam.ray(q, o, d);
            EXPECT_LT(distanceToRay(o, d, P), 1e-6);
        }
    }
}

TEST(Camera, VroProjectionWithoutSolutionFailsAndLogs) {
    quarn_test::useLogThreshold(quarn::warning);
    quarn::setLogMaxSeverity(quarn::warning);
    Camera v(quarn::CameraVRO);
    v.cx = 320;
    v.cy = 240;
    v.fx = 1000;
    // With fy NaN, no ray can be formed, so project has nothing to solve.
    v.fy = std::nan("");  // no ray can be formed
    // Capture starts before project so that both warnings are caught.
    testing::internal::CaptureStderr();
    ImagePoint q{1, 1};
    const bool ok = v.project({0.1, 0.2, 1.0}, q);
    const std::string log = testing::internal::GetCapturedStderr();
    // The threshold goes back to error before the assertions, so a failing check does not leave
    // warning-level logging on.
    quarn::setLogMaxSeverity(quarn::error);
    EXPECT_FALSE(ok);
    // On failure the output is zeroed, as in the camera-plane case.
    EXPECT_EQ(q.x, 0.0);
    EXPECT_EQ(q.y, 0.0);
    EXPECT_NE(log.find("First projection attempt failed for point: 0.1 0.2 1"), std::string::npos) << log;
    EXPECT_NE(log.find("no solution to projection problem."), std::string::npos) << log;
}
