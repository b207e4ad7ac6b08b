// Curvature of analytic surfaces (plane, sphere, cylinders) against their
// closed forms, validity handling, window and variable rules, log messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "grid3d_builder.h"
#include "quarn/analysis/Curvature.h"
#include "quarn/data/NefDataSet.h"

namespace {

using quarn::Vector3;
using testgrid::Grid3d;

constexpr double kStep = 0.5;

struct Outputs {
    const float *cxx, *cyy, *cxy, *c1, *c2, *gamma, *valid;
};

Outputs outputs(const quarn::NefData& aoi) {
    auto find = [&aoi](const char* name) {
        const int i = aoi.variableIndex(name);
        return i < 0 ? nullptr : aoi.variableData(i);
    };
    return {find("cxx"), find("cyy"), find("cxy"), find("c1"), find("c2"), find("gamma_c"),
            aoi.variableData(testgrid::Sigma)};
}

// In-plane frame of the curvature fit for a unit normal with nz >= 0.
void frame(const Vector3& n, Vector3& e1, Vector3& e2) {
    const double l = std::hypot(n.x, n.z);
    e1 = {n.z / l, 0, -n.x / l};
    e2 = quarn::cross(e1, n);
    e2 = (1.0 / quarn::norm(e2)) * e2;
}

// An n x n grid centred under the top of a sphere of radius R.
Grid3d sphereCap(int n, double R) {
    return Grid3d{n, n, [n, R](int r, int c) {
                      const double x = (c - n / 2) * kStep, y = (r - n / 2) * kStep;
                      return Vector3{x, y, std::sqrt(R * R - x * x - y * y)};
                  }};
}

TEST(Curvature, TiltedPlaneIsFlat) {
    testgrid::logLevel(2);
    Grid3d g{21, 23, [](int r, int c) {
                 const double x = c * kStep, y = r * kStep;
                 return Vector3{x, y, 0.3 * x - 0.7 * y + 2};
             }};
    // Part of the plane comes from the displacement: the deformed surface counts.
    g.displacement = [](int r, int c) { return Vector3{0.1, -0.2, 0.05 * c * kStep}; };
    auto aoi = testgrid::makeAoi(g);
    ASSERT_TRUE(quarn::computeCurvature(*aoi, 7, true, true, true, nullptr));
    const Outputs o = outputs(*aoi);
    for (int k = 0; k < aoi->matrixSize(); ++k) {
        ASSERT_GE(o.valid[k], 0.f);
        EXPECT_NEAR(o.cxx[k], 0, 1e-5);
        EXPECT_NEAR(o.cyy[k], 0, 1e-5);
        EXPECT_NEAR(o.cxy[k], 0, 1e-5);
        EXPECT_NEAR(o.c1[k], 0, 1e-5);
        EXPECT_NEAR(o.c2[k], 0, 1e-5);
    }
}

TEST(Curvature, SphereCapGivesHalfInverseRadius) {
    testgrid::logLevel(2);
    const double R = 40.0;
    const int n = 31;
    const Grid3d g = sphereCap(n, R);
    for (bool weighted : {true, false}) {
        auto aoi = testgrid::makeAoi(g);
        ASSERT_TRUE(quarn::computeCurvature(*aoi, 15, true, true, weighted, nullptr));
        const Outputs o = outputs(*aoi);
        // Umbilic everywhere: both principal values are -1/(2R), cxy ~ 0 at the top.
        const int top = (n / 2) * n + n / 2;
        EXPECT_NEAR(o.cxx[top], -0.5 / R, 5e-3 / R);  // quartic term of the sphere: ~0.3%
        EXPECT_NEAR(o.cyy[top], -0.5 / R, 5e-3 / R);
        EXPECT_NEAR(o.cxy[top], 0, 1e-6);
        for (int r = 7; r < n - 7; ++r)
            for (int c = 7; c < n - 7; ++c) {
                const int k = r * n + c;
                EXPECT_NEAR(o.c1[k], -0.5 / R, 5e-3 / R) << r << "," << c;
                EXPECT_NEAR(o.c2[k], -0.5 / R, 5e-3 / R) << r << "," << c;
            }
    }
}

// Cylinder of radius R whose axis lies in the x-y plane at angle phi from
// the y axis: h = -(d·t)²/(2R) with t = n x axis, so in the fit's frame
// cxx = -(e1·t)²/(2R), cyy = -(e2·t)²/(2R), cxy = -(e1·t)(e2·t)/R, and the
// principal values are 0 and -1/(2R) whatever the axis direction.
class CurvatureCylinder : public ::testing::TestWithParam<double> {};

TEST_P(CurvatureCylinder, MatchesClosedForm) {
    testgrid::logLevel(2);
    const double R = 25.0, phi = GetParam();
    const Vector3 axis{std::sin(phi), std::cos(phi), 0}, across{std::cos(phi), -std::sin(phi), 0};
    const int n = 27;
    Grid3d g{n, n, [&](int r, int c) {
                 const double x = (c - n / 2) * kStep, y = (r - n / 2) * kStep;
                 const double s = x * across.x + y * across.y;  // distance across the axis
                 return Vector3{x, y, std::sqrt(R * R - s * s)};
             }};
    auto aoi = testgrid::makeAoi(g);
    ASSERT_TRUE(quarn::computeCurvature(*aoi, 9, true, true, true, nullptr));
    const Outputs o = outputs(*aoi);
    for (int r = 4; r < n - 4; ++r)
        for (int c = 4; c < n - 4; ++c) {
            const int k = r * n + c;
            const double x = (c - n / 2) * kStep, y = (r - n / 2) * kStep;
            const double s = x * across.x + y * across.y, zc = std::sqrt(R * R - s * s);
            const Vector3 normal = (1.0 / R) * Vector3{s * across.x, s * across.y, zc};
            Vector3 e1, e2;
            frame(normal, e1, e2);
            const Vector3 t = quarn::cross(normal, axis);
            const double a = quarn::dot(e1, t), b = quarn::dot(e2, t);
            const double tol = 3e-3 / R;
            EXPECT_NEAR(o.cxx[k], -a * a / (2 * R), tol) << r << "," << c;
            EXPECT_NEAR(o.cyy[k], -b * b / (2 * R), tol) << r << "," << c;
            EXPECT_NEAR(o.cxy[k], -a * b / R, tol) << r << "," << c;
            EXPECT_NEAR(o.c1[k], 0.0, tol);
            EXPECT_NEAR(o.c2[k], -0.5 / R, tol);
        }
}

INSTANTIATE_TEST_SUITE_P(AxisAngles, CurvatureCylinder, ::testing::Values(0.0, 0.5, M_PI / 4, 1.2));

TEST(Curvature, ParabolaCoefficientAtTheVertex) {
    // z = k x² along x: at x = 0 the fitted coefficient is k (not 2k).
    testgrid::logLevel(2);
    const double kq = 0.02;
    const int n = 21;
    Grid3d g{n, n, [&](int r, int c) {
                 const double x = (c - n / 2) * kStep;
                 return Vector3{x, r * kStep, kq * x * x};
             }};
    auto aoi = testgrid::makeAoi(g);
    ASSERT_TRUE(quarn::computeCurvature(*aoi, 15, false, true, true, nullptr));
    const Outputs o = outputs(*aoi);
    const int k = (n / 2) * n + n / 2;
    EXPECT_NEAR(o.cxx[k], kq, 1e-3 * kq);
    EXPECT_NEAR(o.cyy[k], 0, 1e-6);
    EXPECT_EQ(o.c1, nullptr);
}

TEST(Curvature, IsolatedPointsBecomeInvalidWithZeros) {
    testgrid::logLevel(quarn::warning);
    const int n = 9;
    // Point (4, 4) keeps only its right neighbour; (0, 8) is already invalid.
    Grid3d g{n, n, [](int r, int c) { return Vector3{c * 1.0, r * 1.0, 0.01 * r * c}; }};
    g.valid = [](int r, int c) {
        if (r == 0 && c == 8) return false;
        return !((r == 3 && c == 4) || (r == 5 && c == 4) || (r == 4 && c == 3));
    };
    auto aoi = testgrid::makeAoi(g);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(quarn::computeCurvature(*aoi, 5, true, true, true, nullptr));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("############# not enough triangle neighbors\n"), std::string::npos);
    const Outputs o = outputs(*aoi);
    for (int k : {4 * n + 4, 0 * n + 8, 3 * n + 4}) {
        EXPECT_EQ(o.valid[k], -1.f) << k;
        EXPECT_EQ(o.cxx[k], 0.f);
        EXPECT_EQ(o.gamma[k], 0.f);
    }
    EXPECT_GE(o.valid[4 * n + 5], 0.f);
    testgrid::logLevel(2);
}

TEST(Curvature, VariablesDescriptionsReuseAndInfoMessage) {
    testgrid::logLevel(quarn::info);
    Grid3d g{8, 8, [](int r, int c) { return Vector3{c * 1.0, r * 1.0, 0.0}; }};
    auto aoi = testgrid::makeAoi(g);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(quarn::computeCurvature(*aoi, 15, false, true, true, nullptr));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Using curvature window half size 7\n"),
              std::string::npos);
    testgrid::logLevel(2);
    const int cxx = aoi->variableIndex("cxx");
    ASSERT_GE(cxx, 0);
    EXPECT_EQ(aoi->variableDescription(cxx), "cxx [1/mm] - 15 filter");
    EXPECT_EQ(aoi->variableType(cxx), quarn::Curvature);
    EXPECT_LT(aoi->variableIndex("c1"), 0);
    const int count = aoi->numVariables();

    ASSERT_TRUE(quarn::computeCurvature(*aoi, 5, true, true, true, nullptr));
    EXPECT_EQ(aoi->variableIndex("cxx"), cxx);
    EXPECT_EQ(aoi->variableDescription(cxx), "cxx [1/mm] - 5 filter");
    EXPECT_EQ(aoi->numVariables(), count + 3);
    EXPECT_EQ(aoi->variableDescription(aoi->variableIndex("gamma_c")), "gamma_c [1] - 5 filter");

    ASSERT_TRUE(quarn::computeCurvature(*aoi, 5, false, false, true, nullptr));
    const int again = aoi->variableIndex("cxx_1");
    ASSERT_GE(again, 0);
    EXPECT_EQ(aoi->variableDescription(again), "cxx [1/mm] - 5 filter (1)");
}

TEST(Curvature, ReusedVariableWithAShortArrayIsResizedToTheGrid) {
    // A reused variable whose array does not cover the grid (a caller of
    // the C++ API shortened it) must get a whole grid before the fits
    // write every point into it.
    testgrid::logLevel(2);
    Grid3d g{9, 11, [](int r, int c) { return Vector3{c * 1.0, r * 1.0, 0.01 * r * c}; }};
    auto aoi = testgrid::makeAoi(g);
    auto fresh = testgrid::makeAoi(g);
    ASSERT_TRUE(quarn::computeCurvature(*fresh, 5, false, false, true, nullptr));
    const int cxx = aoi->addVariable(quarn::Curvature, "cxx", "old");
    aoi->variables()[std::size_t(cxx)].resize(3);
    ASSERT_TRUE(quarn::computeCurvature(*aoi, 5, false, true, true, nullptr));
    EXPECT_EQ(aoi->variableIndex("cxx"), cxx);
    ASSERT_EQ(aoi->variables()[std::size_t(cxx)].count(), aoi->matrixSize());
    const float* expected = fresh->variableData(fresh->variableIndex("cxx"));
    for (int k = 0; k < aoi->matrixSize(); ++k) ASSERT_EQ(aoi->variableData(cxx)[k], expected[k]) << k;
}

TEST(Curvature, RefusedInputsLeaveTheAoiAlone) {
    testgrid::logLevel(2);
    Grid3d g{6, 6, [](int r, int c) { return Vector3{c * 1.0, r * 1.0, 0.0}; }};
    g.withW = false;  // no "W"
    auto noW = testgrid::makeAoi(g);
    const int before = noW->numVariables();
    EXPECT_FALSE(quarn::computeCurvature(*noW, 5, true, true, true, nullptr));
    EXPECT_EQ(noW->numVariables(), before);

    g.withW = true;
    // Window 1 holds the point alone, which cannot fix the normal field's
    // plane: no point could ever get a value.
    for (int w : {1, 0, -3}) {
        auto aoi = testgrid::makeAoi(g);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(quarn::computeCurvature(*aoi, w, true, true, true, nullptr));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("window size"), std::string::npos);
        EXPECT_EQ(aoi->numVariables(), before);
    }
    // With reuse, a refused window neither relabels nor touches the
    // variables of an earlier call.
    auto computed = testgrid::makeAoi(g);
    ASSERT_TRUE(quarn::computeCurvature(*computed, 5, true, true, true, nullptr));
    const quarn::NefData earlier(*computed);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quarn::computeCurvature(*computed, 1, true, true, true, nullptr));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(computed->numVariables(), earlier.numVariables());
    for (int v = 0; v < computed->numVariables(); ++v) {
        EXPECT_EQ(computed->variableDescription(v), earlier.variableDescription(v));
        for (int k = 0; k < computed->matrixSize(); ++k)
            ASSERT_EQ(computed->variableData(v)[k], earlier.variableData(v)[k]) << v << " " << k;
    }
    auto notGrid = testgrid::makeAoi(g);
    notGrid->setDataType(1);
    EXPECT_FALSE(quarn::computeCurvature(*notGrid, 5, true, true, true, nullptr));
}

TEST(Curvature, EvenWindowsStayInsideTheTable) {
    testgrid::logLevel(2);
    const double R = 30.0;
    const int n = 15;
    const Grid3d g = sphereCap(n, R);
    for (int w : {2, 4, 8}) {
        auto aoi = testgrid::makeAoi(g);
        ASSERT_TRUE(quarn::computeCurvature(*aoi, w, true, true, true, nullptr));
        const Outputs o = outputs(*aoi);
        const int top = (n / 2) * n + n / 2;
        EXPECT_NEAR(o.c1[top], -0.5 / R, 1e-2 / R) << w;
    }
}

TEST(Curvature, WindowWiderThanTheGridReachesNoFurther) {
    // 46341 squared overflows 32 bits and a table of that side would take
    // gigabytes; with flat weights it is exactly the largest window that
    // reaches every point of a 6 x 7 grid, 13.
    testgrid::logLevel(2);
    Grid3d g{6, 7, [](int r, int c) {
                 const double x = (c - 3) * kStep, y = (r - 3) * kStep;
                 return Vector3{x, y, 0.02 * x * x - 0.01 * x * y};
             }};
    auto wide = testgrid::makeAoi(g), fits = testgrid::makeAoi(g);
    ASSERT_TRUE(quarn::computeCurvature(*wide, 46341, true, true, false, nullptr));
    ASSERT_TRUE(quarn::computeCurvature(*fits, 13, true, true, false, nullptr));
    const Outputs a = outputs(*wide), b = outputs(*fits);
    for (int k = 0; k < wide->matrixSize(); ++k) {
        ASSERT_EQ(a.cxx[k], b.cxx[k]) << k;
        ASSERT_EQ(a.c1[k], b.c1[k]) << k;
        ASSERT_EQ(a.valid[k], b.valid[k]) << k;
    }
    EXPECT_EQ(wide->variableDescription(wide->variableIndex("cxx")), "cxx [1/mm] - 46341 filter");
}

TEST(NefDataSetCurvature, LoopStopsAtFirstFailureAndSkipsNonGrids) {
    testgrid::logLevel(2);
    quarn::NefDataSet empty;
    EXPECT_TRUE(empty.computeCurvature(15, true, true, true, nullptr));

    Grid3d g{6, 6, [](int r, int c) { return Vector3{c * 1.0, r * 1.0, 0.0}; }};
    quarn::NefDataSet ds;
    auto notGrid = testgrid::makeAoi(g);
    notGrid->setDataType(0);
    ds.addData(std::move(notGrid));
    ds.addData(testgrid::makeAoi(g));
    Grid3d bad = g;
    bad.withW = false;
    ds.addData(testgrid::makeAoi(bad));
    ds.addData(testgrid::makeAoi(g));
    uint32_t progress = 0;
    EXPECT_FALSE(ds.computeCurvature(5, false, true, true, &progress));
    EXPECT_LT(ds.data(0)->variableIndex("cxx"), 0);
    EXPECT_GE(ds.data(1)->variableIndex("cxx"), 0);
    EXPECT_LT(ds.data(3)->variableIndex("cxx"), 0);
    EXPECT_EQ(progress, 36u);  // one step per point of the evaluated AOI
}

}  // namespace
