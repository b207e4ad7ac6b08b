/*
 * Tests Calibration3D: cameras, transforms, magnifications and residual errors stored by id with
 * their defaults; moving the cameras and the world by a transform; project and triangulate round
 * trips with and without spline image maps; and JSON writing and reading, including which
 * malformed entries are refused or skipped. Helpers build poses from degrees, an identity image
 * map, a VRO camera and a stereo pair.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration_fixtures.h"
#include "quarn/calibration/Calibration3D.h"

using nlohmann::json;
using quarn::Calibration3D;
using quarn::Camera;
using quarn::ImageMap;
using quarn::ImagePoint;
using quarn::RigidTransform;
using quarn::Rotation;
using quarn::Spline2;
using quarn::SplineRegion;
using quarn::Vector3;

namespace {

// Angles in degrees, then the translation.
RigidTransform pose(double a0, double a1, double a2, double tx, double ty, double tz) {
    return RigidTransform(Rotation(a0, a1, a2, Rotation::Deg), tx, ty, tz);
}

// Compares all nine rotation matrix entries and the three translation components; the ASSERTs stop
// only this helper.
void expectSameTransform(const RigidTransform& a, const RigidTransform& b, double tol = 1e-9) {
    ASSERT_FALSE(a.isUnset());
    ASSERT_FALSE(b.isUnset());
    const auto ma = a.rotation().getMatrix(), mb = b.rotation().getMatrix();
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(ma[k], mb[k], tol);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.translation()[k], b.translation()[k], tol);
}

// Position of a camera in the world frame.
Vector3 centre(const RigidTransform& worldToCamera) {
    // Inverting world-to-camera gives camera-to-world, whose translation is the camera origin in
    // world coordinates.
    RigidTransform inv = worldToCamera;
    inv.invert();
    return inv.translation();
}

// Identity on [0, 2048] x [0, 2048]: a cubic B-spline reproduces a linear
// function when each coefficient is its basis function's Greville abscissa.
ImageMap identityMap() {
    const SplineRegion region(0, 0, 2048, 2048);
    // With 8 intervals of h = 256, each axis has 8 + 3 = 11 coefficients.
    const int n = 8, size = n + 3;
    const double h = 2048.0 / n;
    Spline2 u(3, region, n, n), v(3, region, n, n);
    std::vector<double> cu(size * size), cv(size * size);
    for (int a = 0; a < size; ++a)
        for (int b = 0; b < size; ++b) {
            // cu depends only on the first index and cv only on the second: a = 0 gives -256 and a
            // = 5 gives 1024.
            cu[a * size + b] = h * (a - 1);
            cv[a * size + b] = h * (b - 1);
        }
    u.setCoefficients(cu);
    v.setCoefficients(cv);
    return ImageMap(u, v);
}

Camera vroCamera() {
    Camera c(quarn::CameraVRO);
    c.cx = 1000;
    c.cy = 800;
    c.fx = 3000;
    c.fy = 2990;
    // Written as ky_type 2 in the JSON round trip below.
    c.model.systemType = 2;
    std::vector<double> sec(11), prim(22);
    // Alternating signs: 0.001, -0.002, 0.003, and so on.
    for (int k = 0; k < 11; ++k) sec[k] = 0.001 * (k + 1) * (k % 2 ? -1 : 1);
    // From -0.0055 up to 0.005 in steps of 0.0005, zero at k = 11.
    for (int k = 0; k < 22; ++k) prim[k] = 0.0005 * (k - 11);
    c.setSecondaryParameters(sec);
    c.setPrimaryParameters(prim);
    return c;
}

// A stereo pair 600 from the origin, both optical axes through it, at
// ±12 degrees about y.
Calibration3D stereoCalibration() {
    Calibration3D cal;
    Camera c0 = quarn_test::simplePinhole(1024, 1024, 4000);
    // Camera 0 gets two radial terms, so the round trips also pass through distortion; camera 1
    // keeps none.
    c0.r = 2;
    c0.radial[0] = -0.1;
    c0.radial[1] = 0.05;
    cal.setCamera(0, c0, pose(0, 12, 0, 0, 0, 600));
    cal.setCamera(1, quarn_test::simplePinhole(1000, 1030, 4100), pose(1, -12, 0.5, 0, 0, 600));
    return cal;
}

// Pinhole entry with zero r, t and p counts and the given values.
json pinholeEntry(json values) {
    return {{"type", "pinhole"},
            {"intrinsics", {320.0, 240.0, 1000.0, 1000.0, 0.0}},
            {"distortion", {{"r", 0}, {"t", 0}, {"p", 0}, {"values", std::move(values)}}}};
}

// Values 0.5, 1.5, ..., count - 0.5. ky_type is any JSON value, so cases can give it floats,
// negatives or out-of-range integers.
json vroEntry(json kyType, int count) {
    std::vector<double> values(count);
    for (int k = 0; k < count; ++k) values[k] = 0.5 + k;
    return {{"type", "VRO"},
            {"intrinsics", {320.0, 240.0, 1000.0, 1000.0, 0.0}},
            {"distortion", {{"ky_type", std::move(kyType)}, {"values", values}}}};
}

}  // namespace

TEST(Calibration3D, DefaultsForIdsNotHeld) {
    Calibration3D cal;
    // Ids that were never set read as -1 magnifications, a -1 residual, an incomplete camera and
    // an unset transform.
    EXPECT_EQ(cal.getMagnification(7), (std::array<double, 3>{-1, -1, -1}));
    EXPECT_EQ(cal.getResidualError(-5), -1.0f);
    EXPECT_TRUE(cal.getCamera(9).isIncomplete());
    EXPECT_TRUE(cal.getTransform(9).isUnset());
    EXPECT_TRUE(cal.getTransform(0).isUnset());
    EXPECT_TRUE(cal.cameraIds().empty());
    EXPECT_FALSE(cal.isComplete());
    // Negative ids share one entry, listed as -1: it is written through -3 and read through -5.
    cal.setResidualError(-3, 0.5f);
    EXPECT_EQ(cal.getResidualError(-5), 0.5f);
    EXPECT_EQ(cal.residualErrorIds(), std::vector<int32_t>{-1});
    EXPECT_EQ(cal.residualErrors(), std::vector<int32_t>{-1});
    cal.setMagnification(4, 1.0, 2.0, 3.0);
    double m[3];
    cal.getMagnification(4, m);
    EXPECT_EQ(m[2], 3.0);
    EXPECT_EQ(cal.magnificationIds(), std::vector<int32_t>{4});
}

TEST(Calibration3D, CamerasByIdAndCompleteness) {
    Calibration3D cal;
    const Camera c = quarn_test::simplePinhole(10, 20, 30);
    cal.setCamera(0, c, RigidTransform());
    EXPECT_EQ(cal.getCamera(0).cx, 10.0);
    // A camera stored with an unset transform can still be read, but cameraIds does not list it.
    EXPECT_TRUE(cal.cameraIds().empty());
    cal.setCamera(2, c, pose(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(cal.cameraIds(), std::vector<int32_t>{2});
    EXPECT_FALSE(cal.isComplete());
    cal.setCamera0(c, pose(0, 0, 0, 0, 0, 0));
    cal.setCamera1(c, pose(0, 10, 0, -5, 0, 0));
    // Complete only once cameras 0 and 1 both have set poses; camera 2 alone did not make it so.
    EXPECT_TRUE(cal.isComplete());
    // Copies are independent.
    Calibration3D copy(cal);
    cal.setCamera(2, quarn_test::simplePinhole(1, 1, 1), RigidTransform());
    EXPECT_EQ(copy.getCamera(2).cx, 10.0);
    copy = cal;
    EXPECT_EQ(copy.getCamera(2).cx, 1.0);
}

TEST(Calibration3D, UpdateTransforms) {
    const RigidTransform T = pose(2, -20, 1, -250, 3, 40);
    Calibration3D cal = stereoCalibration();
    const RigidTransform p0 = cal.getTransform(0);
    // Keeping camera 0, camera 1 becomes T * p0, so T acts as the transform from camera 0's frame
    // to camera 1's.
    cal.updateTransforms(T, true);
    expectSameTransform(cal.getTransform(0), p0);
    expectSameTransform(cal.getTransform(1), T * p0);
    // Without keeping camera 0, camera 0 sits at half the baseline, turned by
    // half the relative rotation and a half turn about x; the relative
    // transform is T either way.
    cal.updateTransforms(T, false);
    expectSameTransform(cal.stereoRig().transform, T);
    const Vector3 c0 = centre(cal.getTransform(0));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c0[k], 0.5 * T.translation()[k], 1e-9);
    // The rotation of A = pose0⁻¹ is Rx(180)·H with H·H the rotation of T.
    const auto p0m = cal.getTransform(0).rotation().getMatrix();
    double h[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) h[r * 3 + c] = (r == 0 ? 1.0 : -1.0) * p0m[c * 3 + r];
    double hh[9];
    Rotation::multiply3x3(hh, h, h);
    const auto tm = T.rotation().getMatrix();
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(hh[k], tm[k], 1e-12);
}

TEST(Calibration3D, ApplyTransformMovesTheWorld) {
    const RigidTransform T = pose(10, 20, 30, 1, 2, 3);
    Calibration3D fresh;
    // On a fresh calibration both unset transforms become T inverted.
    fresh.applyTransform(T);
    RigidTransform inv = T;
    inv.invert();
    expectSameTransform(fresh.getTransform(0), inv);
    expectSameTransform(fresh.getTransform(1), inv);

    Calibration3D cal = stereoCalibration();
    const Vector3 X{12, -7, 30};
    ImagePoint a0, a1, b0, b1;
    ASSERT_TRUE(cal.project(X, a0, a1));
    cal.applyTransform(T);
    // Moving the world by T and projecting the moved point gives the same image points as before.
    ASSERT_TRUE(cal.project(T.transformPoint(X), b0, b1));
    EXPECT_NEAR(a0.x, b0.x, 1e-8);
    EXPECT_NEAR(a1.y, b1.y, 1e-8);
}

TEST(Calibration3D, ProjectThenTriangulateReturnsThePoint) {
    // Identity maps must leave the round trip unchanged to 1e-6.
    for (bool withMaps : {false, true}) {
        Calibration3D cal = stereoCalibration();
        if (withMaps) {
            cal.setImageMaps0(identityMap(), identityMap());
            cal.setImageMaps1(identityMap(), identityMap());
        }
        for (const Vector3& X : {Vector3{0, 0, 0}, Vector3{40, -25, 10}, Vector3{-60, 30, -20}}) {
            ImagePoint q0, q1;
            ASSERT_TRUE(cal.project(X, q0, q1));
            Vector3 P;
            // Starting at -1 shows that triangulate wrote the reprojection errors.
            double e0 = -1, e1 = -1;
            ASSERT_TRUE(cal.triangulate(P, q0, q1, &e0, &e1));
            EXPECT_NEAR(quarn::norm(P - X), 0.0, 1e-6) << withMaps;
            EXPECT_NEAR(e0, 0.0, 1e-10);
            EXPECT_NEAR(e1, 0.0, 1e-10);
        }
    }
}

TEST(Calibration3D, PointsOutsideAValidMapFail) {
    Calibration3D cal = stereoCalibration();
    cal.setImageMaps0(identityMap(), identityMap());
    Vector3 P{1, 1, 1};
    // (-5, 100) lies outside camera 0's map square [0, 2048]². On failure P is left as it was.
    EXPECT_FALSE(cal.triangulate(P, {-5, 100}, {1000, 1000}));
    EXPECT_EQ(P, Vector3(1, 1, 1));
    // A world point far off to the side projects outside camera 0's map.
    ImagePoint q0{7, 7}, q1{7, 7};
    EXPECT_FALSE(cal.project({400, 0, 0}, q0, q1));
    // On failure the image points are not written.
    EXPECT_EQ(q0.x, 7.0);
    // A point in camera 0's plane cannot be projected at all.
    const Calibration3D plain = stereoCalibration();
    EXPECT_FALSE(plain.project(centre(plain.getTransform(0)), q0, q1));
}

TEST(Calibration3D, JsonRoundTripGivesIdenticalText) {
    Calibration3D cal = stereoCalibration();
    cal.setCamera(1, vroCamera(), pose(1.5, -11, 0.25, -150, 2, 610));  // ky_type 2
    cal.setCamera(5, quarn_test::simplePinhole(1, 2, 3), RigidTransform());
    // Camera 5, with an unset transform, is written without orientation; camera -4 is not written,
    // so 0, 1 and 5 remain.
    cal.setCamera(-4, Camera(), pose(0, 0, 0, 0, 0, 0));  // incomplete: not written
    cal.setMagnification(0, 1.5, 2.5, 3.5);
    cal.setMagnification(12, 0.1, 0.2, 0.3);
    cal.setResidualError(0, 0.125f);
    cal.setResidualError(1, 0.1f);
    cal.setImageMaps0(identityMap(), identityMap());
    // A default ImageMap is invalid, so no rev key is written for id 1.
    cal.setImageMaps1(identityMap(), ImageMap());  // only a forward map
    const json first = cal.toJson();
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["cameras"].size(), 3u);
    EXPECT_EQ(first["cameras"]["1"]["distortion"]["ky_type"], 2);
    EXPECT_FALSE(first["cameras"]["5"].contains("orientation"));
    EXPECT_FALSE(first["imaps"]["1"].contains("rev"));
    const std::string text = first.dump();

    const auto back = Calibration3D::fromJson(json::parse(text));
    ASSERT_TRUE(back.has_value());
    // Writing what was read gives identical text, so every written field reads back exactly.
    EXPECT_EQ(back->toJson().dump(), text);
    EXPECT_EQ(back->getCamera(1).type, 1u);
    EXPECT_EQ(back->getCamera(1).model.systemType, 2u);
    EXPECT_EQ(back->getCamera(1).model.primary[21], cal.getCamera(1).model.primary[21]);
    ImageMap fwd, rev;
    back->getImageMaps1(fwd, rev);
    EXPECT_FALSE(fwd.isInvalid());
    EXPECT_TRUE(rev.isInvalid());
}

TEST(Calibration3D, JsonOfEmptyCalibration) {
    // An empty calibration writes null; reading refuses null and arrays but accepts an empty
    // object, which writes null again.
    EXPECT_TRUE(Calibration3D().toJson().is_null());
    EXPECT_FALSE(Calibration3D::fromJson(json()).has_value());
    EXPECT_FALSE(Calibration3D::fromJson(json::array()).has_value());
    const auto empty = Calibration3D::fromJson(json::object());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->toJson().is_null());
}

TEST(Calibration3D, CameraEntryReading) {
    struct Case {
        const char* what;
        json entry;
        bool reads;
    } cases[] = {
        {"pinhole, no values", pinholeEntry(json::array()), true},
        {"pinhole, integer value", pinholeEntry({0}), false},
        {"pinhole, 11 floats", pinholeEntry(std::vector<double>(11, 0.25)), true},
        {"pinhole, 13 floats", pinholeEntry(std::vector<double>(13, 0.25)), true},
        {"VRO ky_type 0, 47 values", vroEntry(0, 47), true},
        {"VRO ky_type 2 (as written)", vroEntry(2, 33), true},
        {"VRO ky_type 5, 31 values", vroEntry(5, 31), true},
        {"VRO ky_type 6", vroEntry(6, 10), false},
        {"VRO ky_type -1", vroEntry(-1, 10), false},
        {"VRO ky_type float", vroEntry(1.0, 10), false},
        {"VRO ky_type huge", vroEntry(4294967296LL, 10), false},
        {"not an object", json::array({1, 2}), false},
        {"null", json(), false},
    };
    for (auto& c : cases) {
        const auto pc = Camera::fromJson(c.entry);
        EXPECT_EQ(pc.has_value(), c.reads) << c.what;
    }
    // What the readers fill in.
    auto pc = Camera::fromJson(pinholeEntry(json::array()));
    EXPECT_EQ(pc->camera.radial[0], 0.0);
    EXPECT_TRUE(pc->pose.isUnset());
    pc = Camera::fromJson(vroEntry(0, 47));
    // With ky_type 0 the first 11 values go to secondary and the other 36 to primary: values[10] =
    // 10.5, values[11] = 11.5, values[46] = 46.5.
    EXPECT_EQ(pc->camera.model.secondary[10], 10.5);
    EXPECT_EQ(pc->camera.model.primary[0], 11.5);
    EXPECT_EQ(pc->camera.model.primary[35], 46.5);
    pc = Camera::fromJson(vroEntry(4, 12));  // stops at the end of the array
    // With ky_type 4 secondary takes 9 values, so primary begins at values[9] and after values[11]
    // stays 0.
    EXPECT_EQ(pc->camera.model.secondary[8], 8.5);
    EXPECT_EQ(pc->camera.model.primary[2], 11.5);
    EXPECT_EQ(pc->camera.model.primary[3], 0.0);
}

TEST(Calibration3D, CameraEntryFieldChecks) {
    std::vector<std::pair<const char*, json>> bad;
    auto base = pinholeEntry(std::vector<double>(11, 0.0));
    // Copies the valid base, applies one change and records the result as an entry that must be
    // refused.
    auto with = [&](const char* what, auto change) {
        json e = base;
        change(e);
        bad.emplace_back(what, e);
    };
    with("type missing", [](json& e) { e.erase("type"); });
    with("type Pinhole", [](json& e) { e["type"] = "Pinhole"; });
    with("type number", [](json& e) { e["type"] = 0; });
    with("4 intrinsics", [](json& e) { e["intrinsics"].erase(4); });
    with("string intrinsic", [](json& e) { e["intrinsics"][0] = "1"; });
    with("no distortion", [](json& e) { e.erase("distortion"); });
    with("distortion array", [](json& e) { e["distortion"] = json::array(); });
    with("float count", [](json& e) { e["distortion"]["r"] = 1.0; });
    // Counts must be integers in range; t = 5 is too large and p = -1 is negative.
    with("count too large", [](json& e) { e["distortion"]["t"] = 5; });
    with("negative count", [](json& e) { e["distortion"]["p"] = -1; });
    with("no values", [](json& e) { e["distortion"].erase("values"); });
    // Orientation needs floats, whereas integers are accepted as intrinsics, as the good entry
    // shows.
    with("integer orientation", [](json& e) { e["orientation"] = {1, 2, 3, 4, 5, 6}; });
    with("null orientation", [](json& e) { e["orientation"] = nullptr; });
    for (const auto& [what, e] : bad) EXPECT_FALSE(Camera::fromJson(e).has_value()) << what;
    json good = base;
    good["intrinsics"] = {320, 240, 1000u, 1000, 0};  // integers are numbers here
    good["orientation"] = {10.0, 20.0, 30.0, 1.0, 2.0, 3.0};
    const auto pc = Camera::fromJson(good);
    ASSERT_TRUE(pc.has_value());
    EXPECT_FALSE(pc->pose.isUnset());
}

TEST(Calibration3D, JsonSectionsSkipUnusableEntries) {
    json j;
    j["cameras"] = {{"0", pinholeEntry(json::array())},
                    {"1", "not a camera"},
                    {"x", pinholeEntry(json::array())},
                    {"7", json::array({1})},
                    {"8", pinholeEntry({0})}};
    // Only "3" is kept: "abc" is not an integer key, "4" has two values and "5" holds a string.
    j["magnifications"] = {{"abc", {1.0, 2.0, 3.0}}, {"3", {1, 2, 3}}, {"4", {1, 2}}, {"5", {1, "2", 3}}};
    // "2" and "-9" are kept, "-9" under the shared negative id; "q" and the string under "3" are
    // skipped.
    j["residualerrors"] = {{"2", 0.5}, {"-9", 1}, {"q", 0.1}, {"3", "0.1"}};
    j["imaps"] = {{"0", {{"fwd", identityMap().toJson()}}},
                  {"1", {{"rev", identityMap().toJson()}, {"fwd", {{"nx", 2}}}}},
                  {"2", {{"fwd", identityMap().toJson()}, {"rev", identityMap().toJson()}}},
                  {"3", 4}};
    const auto cal = Calibration3D::fromJson(j);
    ASSERT_TRUE(cal.has_value());
    EXPECT_EQ(cal->getCamera(0).cx, 320.0);
    // Camera 0 has no orientation and "1" is not a camera, so no id has a set pose.
    EXPECT_TRUE(cal->getCamera(1).isIncomplete());
    EXPECT_TRUE(cal->cameraIds().empty());
    EXPECT_EQ(cal->getMagnification(3), (std::array<double, 3>{1.0, 2.0, 3.0}));
    EXPECT_EQ(cal->magnificationIds(), std::vector<int32_t>{3});
    EXPECT_EQ(cal->getResidualError(2), 0.5f);
    EXPECT_EQ(cal->getResidualError(-1), 1.0f);
    EXPECT_EQ(cal->residualErrorIds().size(), 2u);
    ImageMap fwd, rev;
    cal->getImageMaps0(fwd, rev);
    EXPECT_FALSE(fwd.isInvalid());  // a lone forward map is kept
    EXPECT_TRUE(rev.isInvalid());
    cal->getImageMaps1(fwd, rev);
    // Id 1's fwd holds only nx and is dropped, while its valid rev is kept on its own.
    EXPECT_TRUE(fwd.isInvalid());
    EXPECT_FALSE(rev.isInvalid());

    // Sections that are not objects are skipped.
    const auto odd = Calibration3D::fromJson({{"cameras", 3}, {"magnifications", json::array()}, {"imaps", "x"}});
    ASSERT_TRUE(odd.has_value());
    // Sections that are not objects are skipped, and the calibration still reads.
    EXPECT_TRUE(odd->toJson().is_null());
}

TEST(Calibration3D, HostileImageMapSizesAreRefused) {
    json map = identityMap().toJson();
    // These sizes are refused; the maps become invalid while the rest of the calibration reads.
    map["nx"] = 2000000000;
    map["ny"] = 2000000000;
    json j;
    j["imaps"]["0"] = {{"fwd", map}, {"rev", map}};
    const auto cal = Calibration3D::fromJson(j);
    ASSERT_TRUE(cal.has_value());
    ImageMap fwd, rev;
    cal->getImageMaps0(fwd, rev);
    EXPECT_TRUE(fwd.isInvalid());
    EXPECT_TRUE(rev.isInvalid());
}
