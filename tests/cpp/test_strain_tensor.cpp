// Per-point strain mathematics: the six measures against their closed forms,
// the triangle gradient and its local frame, triangles without a normal, the
// grid stencil's validity rules and collapsed or NaN points, and the
// principal, Tresca and von Mises values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "grid3d_builder.h"
#include "quarn/analysis/LocalFrame.h"
#include "quarn/analysis/StrainTensor.h"
#include "quarn/analysis/TriangleGradient.h"

namespace {

using quarn::TensorKernel;
using quarn::Vector3;

struct Kernel {
    const char* name;
    TensorKernel fn;
    double (*stretch)(double);  // exx of a uniform stretch lambda along x
};

const Kernel kKernels[] = {
    {"lagrange", quarn::tensor_lagrange, [](double l) { return (l * l - 1) / 2; }},
    {"hencky", quarn::tensor_hencky, [](double l) { return std::log(l); }},
    {"euler", quarn::tensor_euler, [](double l) { return (1 - 1 / (l * l)) / 2; }},
    {"log_euler", quarn::tensor_log_euler, [](double l) { return std::log(l); }},
    {"engineering", quarn::tensor_engineering, [](double l) { return l - 1; }},
    {"biot", quarn::tensor_biot, [](double l) { return l - 1; }},
};

TEST(StrainTensor, UniformStretchClosedForms) {
    for (const Kernel& k : kKernels) {
        for (double lambda : {0.8, 1.0, 1.03, 1.5}) {
            const double H[4] = {lambda - 1, 0, 0, 0};
            double exx = 9, eyy = 9, exy = 9;
            ASSERT_TRUE(k.fn(exx, eyy, exy, H)) << k.name;
            EXPECT_NEAR(exx, k.stretch(lambda), 1e-6) << k.name << " " << lambda;
            EXPECT_NEAR(eyy, 0, 1e-6) << k.name;
            EXPECT_NEAR(exy, 0, 1e-6) << k.name;
        }
    }
}

TEST(StrainTensor, RotationGivesZeroForEveryMeasure) {
    for (double a : {0.1, -0.7, 2.5}) {
        const double H[4] = {std::cos(a) - 1, -std::sin(a), std::sin(a), std::cos(a) - 1};
        for (const Kernel& k : kKernels) {
            double exx, eyy, exy;
            ASSERT_TRUE(k.fn(exx, eyy, exy, H)) << k.name;
            EXPECT_NEAR(exx, 0, 2e-6) << k.name << " " << a;
            EXPECT_NEAR(eyy, 0, 2e-6) << k.name;
            EXPECT_NEAR(exy, 0, 2e-6) << k.name;
        }
    }
}

TEST(StrainTensor, SimpleShearLagrangeAndEngineering) {
    const double g = 0.2;
    const double H[4] = {0, g, 0, 0};  // x' = x + g y
    double exx, eyy, exy;
    quarn::tensor_lagrange(exx, eyy, exy, H);
    EXPECT_DOUBLE_EQ(exx, 0);
    EXPECT_DOUBLE_EQ(eyy, g * g / 2);
    EXPECT_DOUBLE_EQ(exy, g / 2);
    quarn::tensor_engineering(exx, eyy, exy, H);
    EXPECT_NEAR(eyy, std::sqrt(1 + g * g) - 1, 1e-6);
    // Shear angle: the angle between the deformed x and y axes is 90 deg minus it.
    EXPECT_NEAR(exy, std::asin(g / std::sqrt(1 + g * g)), 1e-6);
}

TEST(StrainTensor, EulerOfSingularDeformationIsRefused) {
    testgrid::logLevel(3);
    const double H[4] = {-1, 0, 0, 0};  // x collapses
    double exx, eyy, exy;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quarn::tensor_euler(exx, eyy, exy, H));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't get right Cauchy tensor.\n");
    EXPECT_FALSE(quarn::tensor_hencky(exx, eyy, exy, H));
    testgrid::logLevel(2);
}

TEST(StrainTensor, KernelSelection) {
    using quarn::TensorType;
    EXPECT_EQ(quarn::tensorKernel(TensorType::HenckyStrainTensor), &quarn::tensor_hencky);
    EXPECT_EQ(quarn::tensorKernel(TensorType::BiotStrainTensor), &quarn::tensor_biot);
    EXPECT_EQ(quarn::tensorKernel(static_cast<TensorType>(9)), &quarn::tensor_lagrange);
    EXPECT_EQ(quarn::tensorKernel(static_cast<TensorType>(-1)), &quarn::tensor_lagrange);
}

TEST(LocalFrame, AxesOfTypicalNormals) {
    const quarn::LocalFrame up = quarn::frameFromNormal({0, 0, 1});
    EXPECT_EQ(up.e1, Vector3(1, 0, 0));
    EXPECT_NEAR(up.e2.y, -1, 1e-15);
    const quarn::LocalFrame down = quarn::frameFromNormal({0, 0, -1});
    EXPECT_NEAR(down.e1.x, -1, 1e-15);
    EXPECT_NEAR(down.e2.y, -1, 1e-15);
    // A normal along y still gives an orthonormal frame.
    const quarn::LocalFrame side = quarn::frameFromNormal({0, 1, 0});
    EXPECT_NEAR(quarn::dot(side.e1, side.e2), 0, 1e-15);
    EXPECT_NEAR(quarn::norm(side.e2), 1, 1e-15);
    EXPECT_NEAR(quarn::dot(side.e1, side.e3), 0, 1e-15);
}

TEST(TriangleGradient, AffineMapInPlaneCoordinates) {
    // Flat triangle, normal +z: plane coordinates are (X, -Y).
    const Vector3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    auto map = [](const Vector3& p) { return Vector3(p.x + 0.3 * p.y + 0.01 * p.x, p.y - 0.02 * p.y, 0); };
    double H[4];
    ASSERT_TRUE(quarn::analyze_triang(H, a, b, c, map(a), map(b), map(c)));
    // X' = 1.01 X + 0.3 Y, Y' = 0.98 Y; with y = -Y: x' = 1.01 x - 0.3 y, y' = 0.98 y.
    EXPECT_NEAR(H[0], 0.01, 1e-12);
    EXPECT_NEAR(H[1], -0.3, 1e-12);
    EXPECT_NEAR(H[2], 0, 1e-12);
    EXPECT_NEAR(H[3], -0.02, 1e-12);
}

TEST(TriangleGradient, RigidMotionOfTiltedTriangle) {
    const Vector3 a(0, 0, 0.2), b(1, 0.1, 0.5), c(0.2, 1, -0.1);
    // Rotation about an oblique axis plus translation.
    const double t = 0.4, ux = 0.36, uy = 0.48, uz = 0.8;
    const double C = std::cos(t), S = std::sin(t), D = 1 - C;
    const double R[9] = {C + ux * ux * D,      ux * uy * D - uz * S, ux * uz * D + uy * S,
                         uy * ux * D + uz * S, C + uy * uy * D,      uy * uz * D - ux * S,
                         uz * ux * D - uy * S, uz * uy * D + ux * S, C + uz * uz * D};
    auto move = [&](const Vector3& p) {
        return Vector3(R[0] * p.x + R[1] * p.y + R[2] * p.z + 3, R[3] * p.x + R[4] * p.y + R[5] * p.z - 1,
                       R[6] * p.x + R[7] * p.y + R[8] * p.z + 0.5);
    };
    double H[4];
    ASSERT_TRUE(quarn::analyze_triang(H, a, b, c, move(a), move(b), move(c)));
    for (const Kernel& k : kKernels) {
        double exx, eyy, exy;
        ASSERT_TRUE(k.fn(exx, eyy, exy, H));
        EXPECT_NEAR(exx, 0, 1e-9) << k.name;
        EXPECT_NEAR(eyy, 0, 1e-9) << k.name;
        EXPECT_NEAR(exy, 0, 1e-9) << k.name;
    }
}

TEST(TriangleGradient, DegenerateTriangleFailsWithWarning) {
    testgrid::logLevel(3);
    double H[4] = {7, 7, 7, 7};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quarn::analyze_triang(H, {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 0, 0}, {1, 1, 0}, {2, 2, 0}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not invert matrix!!! 1 1 0\n");
    EXPECT_EQ(H[0], 7);
    testgrid::logLevel(2);
}

TEST(TriangleGradient, TriangleWithoutNormalFails) {
    // Collapsed in the deformed state (the first vertex on the second), on
    // one line, or with a NaN vertex: no normal, so no frame to measure in.
    testgrid::logLevel(2);
    const Vector3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), nan(NAN, 0, 0);
    const struct {
        const char* what;
        Vector3 ref[3], def[3];
    } cases[] = {
        {"collapsed", {a, b, c}, {b, b, c}},
        {"on a line", {a, b, c}, {a, b, Vector3(2, 0, 0)}},
        {"NaN deformed", {a, b, c}, {a, b, nan}},
        {"NaN reference", {nan, b, c}, {a, b, c}},
        {"infinite", {a, b, c}, {a, b, Vector3(0, INFINITY, 0)}},
    };
    for (const auto& t : cases) {
        double H[4] = {7, 7, 7, 7}, F[4] = {7, 7, 7, 7};
        EXPECT_FALSE(quarn::analyze_triang(H, t.ref[0], t.ref[1], t.ref[2], t.def[0], t.def[1], t.def[2])) << t.what;
        EXPECT_FALSE(quarn::triangleDeformationGradient(F, t.ref[0], t.ref[1], t.ref[2], t.def[0], t.def[1],
                                                        t.def[2]))
            << t.what;
        EXPECT_EQ(H[0], 7) << t.what;
        EXPECT_EQ(F[0], 7) << t.what;
    }
}

TEST(StrainTensor, EngineeringOfNearlyCollapsedTriangles) {
    // Columns of F parallel up to rounding: |2 Exy| / sqrt(a b) is 1 exactly,
    // and 1 + 2^-23 in single precision; the clamped arcsine gives pi / 2.
    const double k = 1.0105;
    const double H[4] = {0.3 - 1, 0.3 * k, 0.7, 0.7 * k - 1};
    double exx, eyy, exy;
    ASSERT_TRUE(quarn::tensor_engineering(exx, eyy, exy, H));
    EXPECT_NEAR(exy, M_PI / 2, 1e-6);
    EXPECT_TRUE(std::isfinite(exx) && std::isfinite(eyy));
    // A collapsed edge (F's first column zero) has no stretch or angle.
    const double collapsed[4] = {-1, 0.1, 0, 0};
    EXPECT_FALSE(quarn::tensor_engineering(exx, eyy, exy, collapsed));
}

struct FlatGrid {
    int rows, cols;
    std::vector<float> X, Y, Z, U, V, W, valid, strain, gradient;
    FlatGrid(int r, int c, double gamma)
        : rows(r), cols(c), X(std::size_t(r * c)), Y(X), Z(X), U(X), V(X), W(X), valid(X.size(), 0.f),
          strain(3 * X.size(), 0.f), gradient(4 * X.size(), 0.f) {
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) {
                const std::size_t k = std::size_t(i * c + j);
                X[k] = float(j);
                Y[k] = float(i);
                U[k] = float(gamma * i);  // X' = X + gamma Y
            }
    }
    void run() {
        quarn::compute_strain(strain.data(), gradient.data(), X.data(), Y.data(), Z.data(), U.data(), V.data(),
                              W.data(), valid.data(), quarn::tensor_lagrange, cols, rows);
    }
};

TEST(StrainStencil, SimpleShearSignFollowsTheFrame) {
    const double g = 0.1;
    FlatGrid grid(4, 5, g);
    grid.run();
    const std::size_t n = grid.X.size();
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_GE(grid.valid[k], 0.f);
        EXPECT_NEAR(grid.gradient[n + k], -g, 1e-6);   // fxy
        EXPECT_NEAR(grid.strain[2 * n + k], -g / 2, 1e-6);  // exy
        EXPECT_NEAR(grid.strain[n + k], g * g / 2, 1e-6);   // eyy
    }
    // Rows numbered the other way round: normal -z, the sign flips.
    FlatGrid flipped(4, 5, g);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) flipped.Y[std::size_t(i * 5 + j)] = float(-i), flipped.U[std::size_t(i * 5 + j)] = float(-g * i);
    flipped.run();
    EXPECT_NEAR(flipped.strain[2 * n + 7], g / 2, 1e-6);
}

TEST(StrainStencil, PointsWithoutTrianglesBecomeInvalid) {
    FlatGrid grid(5, 5, 0.05);
    // Point (2, 2) keeps only its top and bottom neighbours; (0, 4) none.
    grid.valid[11] = grid.valid[13] = -1.f;
    grid.valid[3] = grid.valid[9] = -1.f;
    grid.strain.assign(grid.strain.size(), 5.f);
    grid.run();
    EXPECT_EQ(grid.valid[12], -1.f);
    EXPECT_EQ(grid.strain[12], 5.f);
    EXPECT_EQ(grid.valid[4], -1.f);
    EXPECT_EQ(grid.strain[11], 5.f);  // invalid points are not written
    EXPECT_GE(grid.valid[0], 0.f);     // a corner with its two neighbours
    EXPECT_NE(grid.strain[0], 5.f);
}

TEST(StrainStencil, CollapsedAndNanPointsSpreadNothing) {
    // Dyadic grid and displacements, so that (2, 2) can land exactly on the
    // deformed position of (2, 3).
    const int rows = 5, cols = 6, k = 2 * cols + 2;
    const struct {
        const char* what;
        quarn::TensorKernel kernel;
        int change;  // 0 collapse, 1 NaN U, 2 NaN validity
    } cases[] = {{"collapsed lagrange", quarn::tensor_lagrange, 0},
                 {"collapsed engineering", quarn::tensor_engineering, 0},
                 {"NaN U", quarn::tensor_lagrange, 1},
                 {"NaN validity", quarn::tensor_engineering, 2}};
    FlatGrid intact(rows, cols, 0.25);
    intact.run();
    for (const auto& c : cases) {
        FlatGrid grid(rows, cols, 0.25);
        if (c.change == 0) {
            grid.U[k] = grid.X[k + 1] + grid.U[k + 1] - grid.X[k];
            ASSERT_EQ(double(grid.X[k]) + grid.U[k], double(grid.X[k + 1]) + grid.U[k + 1]);
        } else if (c.change == 1) {
            grid.U[k] = NAN;
        } else {
            grid.valid[k] = NAN;
        }
        grid.strain.assign(grid.strain.size(), 5.f);
        quarn::compute_strain(grid.strain.data(), grid.gradient.data(), grid.X.data(), grid.Y.data(),
                              grid.Z.data(), grid.U.data(), grid.V.data(), grid.W.data(), grid.valid.data(),
                              c.kernel, cols, rows);
        for (float v : grid.strain) ASSERT_TRUE(std::isfinite(v)) << c.what;
        for (float v : grid.gradient) ASSERT_TRUE(std::isfinite(v)) << c.what;
        // Points not sharing a triangle with (2, 2) are as before.
        for (int p = 0; p < rows * cols; ++p) {
            if (std::abs(p / cols - 2) + std::abs(p % cols - 2) <= 1) continue;
            if (c.kernel == quarn::tensor_lagrange)
                ASSERT_EQ(grid.strain[std::size_t(p)], intact.strain[std::size_t(p)]) << c.what << " " << p;
            ASSERT_EQ(grid.gradient[std::size_t(p)], intact.gradient[std::size_t(p)]) << c.what << " " << p;
        }
        if (c.change == 0) EXPECT_GE(grid.valid[k], 0.f) << c.what;  // keeps its other triangles
        if (c.change == 1) EXPECT_EQ(grid.valid[k], -1.f) << c.what;  // no triangle left
        if (c.change == 2) {
            EXPECT_TRUE(std::isnan(grid.valid[k]));  // invalid, not evaluated
            EXPECT_EQ(grid.strain[k], 5.f);
        }
    }
}

TEST(StrainStencil, NonFiniteMeasureCountsAsFailed) {
    // A measure reporting success with a non-finite value: no triangle
    // counts, so no point keeps a value.
    FlatGrid grid(3, 4, 0.1);
    grid.strain.assign(grid.strain.size(), 5.f);
    quarn::compute_strain(grid.strain.data(), grid.gradient.data(), grid.X.data(), grid.Y.data(), grid.Z.data(),
                          grid.U.data(), grid.V.data(), grid.W.data(), grid.valid.data(),
                          [](double& exx, double& eyy, double& exy, const double*) {
                              exx = eyy = 0;
                              exy = INFINITY;
                              return true;
                          },
                          grid.cols, grid.rows);
    for (float v : grid.valid) EXPECT_EQ(v, -1.f);
    for (float v : grid.strain) EXPECT_EQ(v, 5.f);
}

TEST(PrincipalStrains, EdgeValues) {
    const float exx[3] = {0.02f, -0.01f, 0.01f}, eyy[3] = {0.f, -0.01f, 0.03f}, exy[3] = {0.f, 0.f, 0.01f};
    const float valid[3] = {0.f, 0.f, NAN};
    float e1[3], e2[3], ang[3], tr[3], vm[3];
    quarn::principalStrains(e1, e2, ang, exx, eyy, exy, valid, 3);
    quarn::trescaStrain(tr, exx, eyy, exy, valid, 3);
    quarn::vonMisesStrain(vm, exx, eyy, exy, valid, 3);
    EXPECT_FLOAT_EQ(e1[0], 0.02f);
    EXPECT_FLOAT_EQ(e2[0], 0.f);
    EXPECT_FLOAT_EQ(ang[0], 0.f);
    EXPECT_FLOAT_EQ(tr[0], 0.01f);
    EXPECT_NEAR(vm[0], 2.0 / 3.0 * 0.02, 1e-8);
    EXPECT_FLOAT_EQ(e1[1], -0.01f);
    EXPECT_FLOAT_EQ(e2[1], -0.01f);
    EXPECT_FLOAT_EQ(tr[1], 0.005f);
    for (float* out : {e1, e2, ang, tr, vm}) EXPECT_EQ(out[2], 0.f);  // NaN validity

    // Engineering form: exy is the full shear angle.
    const float gxx[1] = {0.f}, gyy[1] = {0.f}, gxy[1] = {0.02f}, ok[1] = {0.f};
    quarn::principalStrains(e1, e2, ang, gxx, gyy, gxy, ok, 1, true);
    EXPECT_NEAR(e1[0], 0.01, 1e-8);
    EXPECT_NEAR(e2[0], -0.01, 1e-8);
    EXPECT_NEAR(ang[0], M_PI / 4, 1e-6);
    quarn::vonMisesStrain(vm, gxx, gyy, gxy, ok, 1, true);
    EXPECT_NEAR(vm[0], 2.0 / 3.0 * std::sqrt(3e-4), 1e-8);
}

}  // namespace
