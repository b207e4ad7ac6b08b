/*
 * Tests for fitRigidTransform(t, rms, ref, def, numPts), which returns whether a fit was made and,
 * on success, fills the transform that maps def onto ref together with the residual rms. Fixture
 * pairs check the matrix, translation and rms against reference values. A pure shift checks the
 * sign of the translation and that a positive numPts limits the fit to the leading points. Refused
 * inputs must log a message to stderr and leave both outputs unchanged.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "log_capture.h"

#include "calibration_fixtures.h"
#include "quarn/geometry/FitRigidTransform.h"
#include "quarn/util/Logger.h"

using quarn::fitRigidTransform;
using quarn::RigidTransform;
using quarn::Vector3;

namespace {

// Turns a JSON array of triples into points through the fixtures' vec3.
std::vector<Vector3> points(const nlohmann::json& a) {
    std::vector<Vector3> out;
    for (const auto& p : a) out.push_back(quarn_test::vec3(p));
    return out;
}

}  // namespace

TEST(FitRigidTransform, RecoversKnownTransformAndMatchesKabsch) {
    const auto& fits = quarn_test::calibrationFixtures()["fits"];
    for (const char* name : {"rigid_exact", "rigid_noisy"}) {
        const auto& f = fits[name];
        RigidTransform t;
        // Starting at -1 shows that a successful fit really writes rms.
        double rms = -1;
        // numPts 0 fits every point of the arrays.
        ASSERT_TRUE(fitRigidTransform(t, rms, points(f["ref"]), points(f["def"]), 0)) << name;
        const auto m = t.rotation().getMatrix();
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], f["matrix"][k].get<double>(), 1e-8) << name;
        const Vector3 tr = t.translation(), want = quarn_test::vec3(f["translation"]);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(tr[k], want[k], 1e-7) << name;
        EXPECT_NEAR(rms, f["rms"].get<double>(), 1e-7) << name;
    }
}

TEST(FitRigidTransform, PureShift) {
    const std::vector<Vector3> ref = {{0, 0, 0}, {10, 0, 0}, {0, 5, 0}, {3, 4, 7}};
    std::vector<Vector3> def;
    for (const Vector3& p : ref) def.push_back(p + Vector3{1, 2, 3});
    RigidTransform t;
    double rms = -1;
    // def is ref shifted by (1, 2, 3), so a translation of (-1, -2, -3) shows the transform
    // carries def back onto ref, with zero rms.
    ASSERT_TRUE(fitRigidTransform(t, rms, ref, def, 0));
    const Vector3 tr = t.translation();
    EXPECT_NEAR(tr.x, -1, 1e-9);
    EXPECT_NEAR(tr.y, -2, 1e-9);
    EXPECT_NEAR(tr.z, -3, 1e-9);
    EXPECT_NEAR(rms, 0.0, 1e-9);
    // Only the first numPts points count.
    def[3] = {100, 100, 100};
    // With numPts 3 the corrupted fourth point is ignored and the shift is still recovered.
    ASSERT_TRUE(fitRigidTransform(t, rms, ref, def, 3));
    EXPECT_NEAR(t.translation().y, -2, 1e-9);
}

TEST(FitRigidTransform, RefusesTooFewPointsWithMessage) {
    // Lowering the logger's threshold to error lets the refusal messages reach stderr for capture.
    quarn_test::useLogThreshold(quarn::error);
    quarn::setLogMaxSeverity(quarn::error);
    const std::vector<Vector3> two = {{0, 0, 0}, {1, 0, 0}};
    const std::vector<Vector3> four = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Case {
        std::vector<Vector3> ref, def;
        int n;
        std::string message;
    } cases[] = {
        {two, two, 0, "Not enough points for fit: 2"},
        {four, four, 2, "Not enough points for fit: 2"},
        {four, two, 4, "Number of elements in ref or def arrays is less than numPts: 4"},
        {four, four, 5, "Number of elements in ref or def arrays is less than numPts: 5"},
    };
    for (const auto& c : cases) {
        RigidTransform t;
        // The sentinel 42 and the unset transform confirm that a refused fit writes neither
        // output.
        double rms = 42;
        // The fit's error message is read from captured stderr, which must contain the case's
        // text.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fitRigidTransform(t, rms, c.ref, c.def, c.n));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(rms, 42);
        EXPECT_TRUE(t.isUnset());
    }
}
