// Per-point strain mathematics: the six measures against their closed forms,
// the triangle gradient and its local frame, the grid stencil's validity
// rules, and the principal, Tresca and von Mises values.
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
