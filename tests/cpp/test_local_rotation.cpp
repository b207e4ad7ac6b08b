// Local rotation: the angle of rigid in-plane and tilted rotations, stretch
// and shear without rotation, naming, reuse and suffix rules, invalid
// points, refused windows, collapsed and NaN triangles, a failing filter
// worker and the data-set loop.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "grid3d_builder.h"
#include "quarn/analysis/LocalRotation.h"
#include "quarn/analysis/Smoothing.h"
#include "quarn/data/NefDataSet.h"
#include "worker_state.h"

namespace {

using quarn::LocalRotationOptions;
using quarn::Vector3;
using testgrid::Grid3d;

class LocalRotation : public ::testing::Test {
protected:
    // Every test starts at log level 2; tests that compare stderr raise it themselves and lower it
    // again where later steps need that.
    void SetUp() override { testgrid::logLevel(2); }
};

// Flat grid, X along columns and Y down the rows; the plane coordinates are
// then (X, -Y), so a rotation by a in them is a rotation by -a in (X, Y).
Grid3d rotatedGrid(double a) {
    // The grid has 9 rows and 10 columns with step 0.5, stored row-major, so point (r, c) has
    // index r * 10 + c, as used at 571.
    Grid3d g{9, 10, [](int r, int c) { return Vector3{0.5 * c, 0.5 * r, 0}; }};
    // The displacement is the rotated position minus the original one; z stays zero, so the
    // surface remains flat.
    g.displacement = [a](int r, int c) {
        const double x = 0.5 * c, y = 0.5 * r;
        return Vector3{std::cos(a) * x + std::sin(a) * y - x, -std::sin(a) * x + std::cos(a) * y - y, 0};
    };
    return g;
}

TEST_F(LocalRotation, RigidRotationAngle) {
    // Both signs and a large angle (1.2 rad) are tried, so the sign convention and non-small
    // angles are both checked.
    for (double a : {0.05, -0.3, 1.2}) {
        auto aoi = testgrid::makeAoi(rotatedGrid(a));
        int32_t index = -1;
        ASSERT_TRUE(quarn::computeLocalRotation(*aoi, LocalRotationOptions{}, index));
        EXPECT_EQ(aoi->variableName(index), "phi");
        // With default options the description names the 15 filter.
        EXPECT_EQ(aoi->variableDescription(index), "phi [rad] - 15 filter");
        EXPECT_EQ(aoi->variableType(index), quarn::Angle);
        // A rigid rotation is the same everywhere, so every point, border included, must hold a
        // within 1e-5 whatever the filter.
        for (int k = 0; k < aoi->matrixSize(); ++k) EXPECT_NEAR(aoi->variableData(index)[k], a, 1e-5) << k;
    }
}

TEST_F(LocalRotation, StretchAndRotationOfTiltedSurface) {
    // Stretch plus rotation in the plane: polar decomposition keeps the rotation.
    const double a = 0.2, l = 1.1;
    Grid3d g{8, 8, [](int r, int c) { return Vector3{0.5 * c, 0.5 * r, 0}; }};
    g.displacement = [a, l](int r, int c) {
        // x is scaled by l = 1.1 before the rotation, and the original position is subtracted, so
        // the deformation is a rotation after a stretch.
        const double x = 0.5 * c * l, y = 0.5 * r;  // stretched first
        return Vector3{std::cos(a) * x + std::sin(a) * y - 0.5 * c, -std::sin(a) * x + std::cos(a) * y - 0.5 * r, 0};
    };
    auto aoi = testgrid::makeAoi(g);
    int32_t index = -1;
    ASSERT_TRUE(quarn::computeLocalRotation(*aoi, LocalRotationOptions{5, true, false, ""}, index));
    // The stretch must not leak into the angle: the result is still a.
    for (int k = 0; k < aoi->matrixSize(); ++k) EXPECT_NEAR(aoi->variableData(index)[k], a, 1e-5);

    // A tilted surface moved rigidly (rotation about its own normal excluded) has no local rotation.
    Grid3d tilt{8, 8, [](int r, int c) { return Vector3{0.5 * c, 0.5 * r, 0.4 * c}; }};
    // A constant displacement is a pure translation.
    tilt.displacement = [](int, int) { return Vector3{1, 2, 3}; };
    auto flat = testgrid::makeAoi(tilt);
    ASSERT_TRUE(quarn::computeLocalRotation(*flat, LocalRotationOptions{}, index));
    for (int k = 0; k < flat->matrixSize(); ++k) EXPECT_NEAR(flat->variableData(index)[k], 0, 1e-6);
}

TEST_F(LocalRotation, NamingReuseAndSuffix) {
    auto aoi = testgrid::makeAoi(rotatedGrid(0.1));
    int32_t first = -1, second = -1, third = -1;
    ASSERT_TRUE(quarn::computeLocalRotation(*aoi, LocalRotationOptions{}, first));
    ASSERT_TRUE(quarn::computeLocalRotation(*aoi, LocalRotationOptions{}, second));
    // A second call with the same options reuses the variable it created the first time.
    EXPECT_EQ(first, second);
    // These options make a new variable instead, with _1 added to the name and (1) to the
    // description.
    ASSERT_TRUE(quarn::computeLocalRotation(*aoi, LocalRotationOptions{15, false, true, ""}, third));
    EXPECT_EQ(aoi->variableName(third), "phi_1");
    EXPECT_EQ(aoi->variableDescription(third), "phi [rad] - 15 filter (1)");

    // Level 3 lets the invalid-suffix warning reach stderr.
    testgrid::logLevel(3);
    const struct {
        const char* given;
        const char* name;
        const char* description;
        bool warns;
    } cases[] = {{"__a", "phi_a", "phi (a) [rad] - 15 filter", false},
                 {"___", "phi", "phi [rad] - 15 filter", false},
                 {"a-b", "phi", "phi [rad] - 15 filter", true},
                 {"x\xc3\xa9", "phi", "phi [rad] - 15 filter", true}};
    for (const auto& c : cases) {
        // Each case gets a fresh grid, so no earlier phi can be reused.
        auto a = testgrid::makeAoi(rotatedGrid(0.1));
        int32_t index = -1;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(quarn::computeLocalRotation(*a, LocalRotationOptions{15, true, true, c.given}, index));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a->variableName(index), c.name);
        EXPECT_EQ(a->variableDescription(index), c.description);
        // The warning must appear exactly when warns is true.
        EXPECT_EQ(log.find("Invalid suffix '" + std::string(c.given) +
                           "': only alphanumeric characters and underscore are allowed. Ignoring.\n") !=
                      std::string::npos,
                  c.warns)
            << log;
    }
}

TEST_F(LocalRotation, TierMessageAndFailures) {
    testgrid::logLevel(4);
    auto aoi = testgrid::makeAoi(rotatedGrid(0.1));
    int32_t index = -1;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(quarn::computeLocalRotation(*aoi, LocalRotationOptions{}, index));
    // At level 4 the whole of stderr must be this one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Using 3d coordinates for local rotation.\n");
    testgrid::logLevel(2);

    auto noW = testgrid::makeAoi(rotatedGrid(0.1));
    // Without W no coordinates are found: the call returns false and adds no variable.
    noW->deleteVariable(testgrid::W);
    const int count = noW->numVariables();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quarn::computeLocalRotation(*noW, LocalRotationOptions{}, index));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not find coordinates for local rotation computation.\n");
    EXPECT_EQ(noW->numVariables(), count);

    // A filter of one point cannot fit its plane: windows below 2 could
    // never give a value and are refused before anything changes.
    for (int window : {1, 0, -3}) {
        auto aoi = testgrid::makeAoi(rotatedGrid(0.1));
        // A phi with the default description is present before each refused call. Its index is
        // count + 1, since this grid still has W, which noW lacks.
        aoi->addVariable(quarn::Angle, "phi", "phi [rad] - 15 filter");
        // The NefData copy is a snapshot of every variable, compared value by value below.
        const quarn::NefData before(*aoi);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(quarn::computeLocalRotation(*aoi, LocalRotationOptions{window, true, true, ""}, index));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Smoothing window too small in computeLocalRotation()\n");
        ASSERT_EQ(aoi->numVariables(), before.numVariables()) << window;
        EXPECT_EQ(aoi->variableDescription(count + 1), "phi [rad] - 15 filter");
        for (int v = 0; v < aoi->numVariables(); ++v)
            for (int k = 0; k < aoi->matrixSize(); ++k)
                ASSERT_EQ(aoi->variableData(v)[k], before.variableData(v)[k]) << window;
    }
    // Window 2 is used as 3.
    auto two = testgrid::makeAoi(rotatedGrid(0.1));
    ASSERT_TRUE(quarn::computeLocalRotation(*two, LocalRotationOptions{2, true, true, ""}, index));
    // Window 2 still gives the rigid angle 0.1 at every point.
    for (int k = 0; k < two->matrixSize(); ++k) EXPECT_NEAR(two->variableData(index)[k], 0.1, 1e-5) << k;

    auto noSigma = testgrid::makeAoi(rotatedGrid(0.1));
    // Without Sigma the computation fails as well.
    noSigma->deleteVariable(testgrid::Sigma);
    EXPECT_FALSE(quarn::computeLocalRotation(*noSigma, LocalRotationOptions{}, index));
}

TEST_F(LocalRotation, IsolatedPointIsInvalidatedAndKeepsItsValue) {
    Grid3d g = rotatedGrid(0.1);
    // The four neighbours of (4, 5) are invalid, which leaves that point isolated.
    g.valid = [](int r, int c) {
        return !((r == 3 && c == 5) || (r == 5 && c == 5) || (r == 4 && c == 4) || (r == 4 && c == 6));
    };
    auto aoi = testgrid::makeAoi(g);
    const int k = 4 * 10 + 5;
    // An existing phi is reused even though its description differs; its value at the isolated
    // point must stay 7.
    const int phi = aoi->addVariable(quarn::Angle, "phi", "old");
    aoi->variableData(phi)[k] = 7.f;
    int32_t index = -1;
    ASSERT_TRUE(quarn::computeLocalRotation(*aoi, LocalRotationOptions{}, index));
    EXPECT_EQ(index, phi);
    // The isolated point is marked invalid by setting Sigma to -1.
    EXPECT_EQ(aoi->variableData(testgrid::Sigma)[k], -1.f);
    EXPECT_EQ(aoi->variableData(phi)[k], 7.f);
}

TEST_F(LocalRotation, CollapsedOrNanTrianglesCountForNothing) {
    // Dyadic steps and displacements: (4, 5) lands exactly on the deformed
    // position of (4, 6), so the triangles it shares with it have no normal.
    Grid3d g{9, 10, [](int r, int c) { return Vector3{0.5 * c, 0.5 * r, 0}; }};
    // Steps of 1/16 and 0.5 are exact in float, so sums such as position plus displacement carry
    // no rounding error.
    g.displacement = [](int r, int c) { return Vector3{0.0625 * r, -0.0625 * c, 0}; };
    auto intact = testgrid::makeAoi(g);
    const int k = 4 * 10 + 5;
    const struct {
        const char* what;
        int variable;  // NaN in this variable at (4, 5), or -1 for the collapse
    } cases[] = {{"collapsed", -1}, {"NaN U", testgrid::U}, {"NaN Z", testgrid::Z}};
    // Validity is copied from Sigma so the reference run does not change the intact grid's Sigma.
    std::vector<float> reference(std::size_t(intact->matrixSize()));
    std::vector<float> validity(intact->variableData(testgrid::Sigma),
                                intact->variableData(testgrid::Sigma) + intact->matrixSize());
    // This calls the raw-array entry directly, passing columns before rows.
    auto run = [](quarn::NefData& aoi, float* angles, float* valid) {
        quarn::computeLocalRotationForData(angles, aoi.variableData(testgrid::X), aoi.variableData(testgrid::Y),
                                           aoi.variableData(testgrid::Z), aoi.variableData(testgrid::U),
                                           aoi.variableData(testgrid::V), aoi.variableData(testgrid::W), valid,
                                           aoi.numColumns(), aoi.numRows());
    };
    // The reference is computed once on the intact grid; each case then perturbs only point k =
    // 45.
    run(*intact, reference.data(), validity.data());
    for (const auto& c : cases) {
        auto aoi = testgrid::makeAoi(g);
        if (c.variable >= 0) {
            aoi->variableData(c.variable)[k] = NAN;
        } else {
            // The deformed position equal to the neighbour's, exactly.
            for (int axis : {0, 1}) {
                const float* P = aoi->variableData(testgrid::X + axis);
                float* D = aoi->variableData(testgrid::U + axis);
                // For x: P[k] = 2.5, P[k+1] = 3.0 and D[k+1] = 0.0625 × 4 = 0.25, so D[k] = 0.75.
                // For y: both P are 2.0 and D[k+1] = -0.0625 × 6 = -0.375, so D[k] = -0.375.
                D[k] = P[k + 1] + D[k + 1] - P[k];
                // The check is done in double to prove both deformed positions are exactly equal.
                ASSERT_EQ(double(P[k]) + D[k], double(P[k + 1]) + D[k + 1]);
            }
        }
        std::vector<float> angles(reference.size(), 0.f);
        // Validity is written to the grid's own Sigma, so invalidation of point k can be read back
        // at 625.
        float* valid = aoi->variableData(testgrid::Sigma);
        run(*aoi, angles.data(), valid);
        for (int p = 0; p < aoi->matrixSize(); ++p) {
            // No NaN may reach any angle, not even near the damaged point.
            ASSERT_TRUE(std::isfinite(angles[std::size_t(p)])) << c.what << " " << p;
            const int dr = std::abs(p / 10 - 4), dc = std::abs(p % 10 - 5);
            // Points more than one step (counted along rows plus columns) from (4, 5) must match
            // the reference exactly; only the point and its four neighbours may differ.
            if (dr + dc > 1) ASSERT_EQ(angles[std::size_t(p)], reference[std::size_t(p)]) << c.what << " " << p;
        }
        // A NaN point has no triangle left and becomes invalid; the
        // collapsed one keeps the triangles away from its neighbour.
        EXPECT_EQ(valid[k] < 0, c.variable >= 0) << c.what;
    }
}

TEST_F(LocalRotation, WorkerFailureFailsTheComputation) {
    const quarn_test::RestoreWorkerState restore;
    // Every smoothing worker throws. The failure must become a false return and one log line
    // carrying the exception's what() text.
    quarn::smoothWorkerTestHook = [](int32_t) { throw std::bad_alloc(); };
    auto aoi = testgrid::makeAoi(rotatedGrid(0.1));
    int32_t index = -1;
    testing::internal::CaptureStderr();
    const bool ok = quarn::computeLocalRotation(*aoi, LocalRotationOptions{}, index);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(log, "Smoothing failed in a worker: std::bad_alloc\n");
}

TEST_F(LocalRotation, DataSetLoop) {
    quarn::NefDataSet ds;
    // The vector starts with stale entries; an empty data set returns true and leaves it empty.
    std::vector<int32_t> indices{5, 5};
    ASSERT_TRUE(ds.computeLocalRotation(LocalRotationOptions{}, indices));
    EXPECT_TRUE(indices.empty());
    auto first = testgrid::makeAoi(rotatedGrid(0.1));
    // The first element, with data type 1, gets index -1 and no phi variable (checked at 652 and
    // 654).
    first->setDataType(1);
    ds.addData(std::move(first));
    ds.addData(testgrid::makeAoi(rotatedGrid(0.1)));
    ASSERT_TRUE(ds.computeLocalRotation(LocalRotationOptions{}, indices));
    // One index per element, in order.
    ASSERT_EQ(indices.size(), 2u);
    EXPECT_EQ(indices[0], -1);
    EXPECT_EQ(ds.data(1)->variableName(indices[1]), "phi");
    EXPECT_EQ(ds.data(0)->variableIndex("phi"), -1);
}

}  // namespace
