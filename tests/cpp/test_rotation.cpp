/*
 * Tests Rotation, which holds a rotation as Euler angles, a 3x3 row-major matrix or a rotation
 * vector and converts between these forms on request. Independent closed-form elementary matrices
 * and a plain 3x3 product serve as references. Checks cover the unset default, the Rz*Ry*Rx angle
 * order, gimbal lock, the small-angle and half-turn cases of the rotation vector, copying,
 * inversion, the model parameters and reference values loaded from a JSON fixture.
 */
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quarn/geometry/Rotation.h"

using quarn::Rotation;
using quarn::Vector3;

namespace {

constexpr double kPi = 3.141592653589793;

// Closed-form elementary rotations, independent of the class.
std::vector<double> rx(double a) { return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)}; }
// Matrices are row-major with element (r, c) at r * 3 + c; about y, +sin sits at (0,2) and -sin at
// (2,0).
std::vector<double> ry(double a) { return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)}; }
std::vector<double> rz(double a) { return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1}; }
// Plain row-major product r = a * b, used to build the reference Rz * Ry * Rx.
std::vector<double> mul(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(9, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}

// With tol 0 each element must match exactly.
void expectMatrixNear(const double* actual, const std::vector<double>& expected, double tol) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "element " << i;
}

}  // namespace

// An unset rotation reads as the identity in every form.
TEST(Rotation, DefaultIsUnsetIdentity) {
    Rotation r;
    EXPECT_TRUE(r.isUnset());
    expectMatrixNear(r.getMatrix().data(), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.0);
    for (double a : r.getAngles(Rotation::Deg)) EXPECT_EQ(a, 0.0);
    for (double v : r.getRotationVector()) EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(r.isUnset());  // getters never change the form
}

// The matrix must equal Rz(a2) * Ry(a1) * Rx(a0), so the first angle turns about x and is applied
// first. Every middle angle here lies inside (-pi/2, pi/2), so the angles recovered from the
// matrix are unique.
TEST(Rotation, AnglesToMatrixIsRzRyRx) {
    const double angles[][3] = {{0.3, -0.7, 1.1}, {-2.5, 0.2, 3.0}, {1.0, 1.4, -0.4}};
    for (const auto& a : angles) {
        Rotation r(a[0], a[1], a[2], Rotation::Rad);
        expectMatrixNear(r.getMatrix().data(), mul(rz(a[2]), mul(ry(a[1]), rx(a[0]))), 1e-15);
        const auto back = r.getAngles(Rotation::Rad);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], a[i], 1e-15);
        // Matrix form back to the same angles.
        Rotation m(r.getMatrix().data());
        const auto fromMatrix = m.getAngles(Rotation::Rad);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(fromMatrix[i], a[i], 1e-14);
    }
}

TEST(Rotation, DegreesAndAnyOtherUnitValue) {
    // A 90 degree turn about x maps (0,1,0) to (0, cos 90, sin 90) = (0,0,1).
    Rotation r(90, 0, 0, Rotation::Deg);
    EXPECT_NEAR(r.getAngles(Rotation::Deg)[0], 90.0, 1e-13);
    EXPECT_EQ(r.getAngles(Rotation::Rad)[0], (90.0 * kPi) / 180.0);
    const Vector3 p = r.apply(Vector3(0, 1, 0));
    EXPECT_NEAR(p.x, 0.0, 1e-15);
    EXPECT_NEAR(p.y, 0.0, 1e-15);
    EXPECT_NEAR(p.z, 1.0, 1e-15);
    // Any value other than 1 means radians.
    Rotation odd(0.5, 0, 0, static_cast<Rotation::AngleType>(7));
    // 0.5 comes back unchanged, with no degree conversion.
    EXPECT_EQ(odd.getAngles(Rotation::Rad)[0], 0.5);
}

// At beta = +-pi/2 only a combination of the first and third angles is fixed. Matrix-to-angles
// sets the third angle to exactly 0 and folds the turn into the first. Beta is only checked to
// 1e-7, but the rebuilt matrix must match to 1e-14.
TEST(Rotation, GimbalAnglesReproduceTheMatrix) {
    for (double beta : {kPi / 2, -kPi / 2}) {
        for (double alpha : {0.3, -1.2, 2.9}) {
            for (double gamma : {0.0, 0.4, -2.2}) {
                Rotation r(alpha, beta, gamma, Rotation::Rad);
                const auto m = r.getMatrix();
                Rotation fromMatrix(m.data());
                const auto a = fromMatrix.getAngles(Rotation::Rad);
                EXPECT_EQ(a[2], 0.0);
                EXPECT_NEAR(a[1], beta, 1e-7);
                Rotation again(a[0], a[1], a[2], Rotation::Rad);
                expectMatrixNear(again.getMatrix().data(), std::vector<double>(m.begin(), m.end()), 1e-14);
            }
        }
    }
    // At +90 degrees a0 is read from R01 and R02.
    const double m[9] = {0, 0.6, 0.8, 0, 0.8, -0.6, -1, 0, 0};
    Rotation r(m);
    EXPECT_NEAR(r.getAngles(Rotation::Rad)[0], std::atan2(0.6, 0.8), 1e-15);
}

// A vector of norm 1e-7 yields an exact identity, but 2e-6 does not, so the small-angle cutoff
// lies between them; element 5 is R12 = -sin(theta) for a turn about x.
TEST(Rotation, RotationVectorThresholds) {
    const double tiny[3] = {1e-7, 0, 0};
    Rotation a;
    a.setRotationVector(tiny);
    expectMatrixNear(a.getMatrix().data(), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.0);
    const double small[3] = {2e-6, 0, 0};
    Rotation b;
    b.setRotationVector(small);
    EXPECT_NE(b.getMatrix()[5], 0.0);
    EXPECT_NEAR(b.getMatrix()[5], -std::sin(2e-6), 1e-20);
}

// Every norm here is below pi (the largest is 3.0), so the vector recovered from the matrix is
// unique.
TEST(Rotation, RotationVectorRoundTrip) {
    const double vectors[][3] = {{0.1, -0.2, 0.3}, {1.0, 2.0, -0.5}, {-2.0, 0.3, 0.9}, {0, 0, 3.0}};
    for (const auto& v : vectors) {
        Rotation r;
        r.setRotationVector(v);
        const auto m = r.getMatrix();
        // Rodrigues against axis-angle composition about a principal axis is
        // covered by the scipy tests; here matrix -> vector -> matrix.
        Rotation back(m.data());
        const auto rv = back.getRotationVector();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rv[i], v[i], 1e-12);
    }
}

// A half turn about a unit axis n is R = 2 n n^T - I; each axis is unit length, e.g. 0.48^2 +
// 0.6^2 + 0.64^2 = 1. The vector's length must be pi, but its sign is ambiguous, so the rebuilt
// matrix is compared instead.
TEST(Rotation, HalfTurnsGiveVectorsThatReproduceTheMatrix) {
    const double axes[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0.6, 0.8}, {0, 0.6, -0.8},
                              {0.6, -0.8, 0}, {0.48, 0.6, -0.64}, {-0.48, 0.6, 0.64}};
    for (const auto& n : axes) {
        const double m[9] = {2 * n[0] * n[0] - 1, 2 * n[0] * n[1],     2 * n[0] * n[2],
                             2 * n[1] * n[0],     2 * n[1] * n[1] - 1, 2 * n[1] * n[2],
                             2 * n[2] * n[0],     2 * n[2] * n[1],     2 * n[2] * n[2] - 1};
        Rotation r(m);
        const auto v = r.getRotationVector();
        EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), kPi, 1e-12);
        Rotation back;
        back.setRotationVector(v.data());
        expectMatrixNear(back.getMatrix().data(), std::vector<double>(m, m + 9), 1e-12);
    }
    // For a half turn about x the class picks -pi along x, with the other components exactly zero.
    const double aboutX[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    const auto v = Rotation(aboutX).getRotationVector();
    EXPECT_NEAR(v[0], -kPi, 1e-15);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(v[2], 0.0);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (double c : Rotation(identity).getRotationVector()) EXPECT_EQ(c, 0.0);
}

// After copy assignment and copy construction, the copy keeps the angles form, every cached form
// bit for bit and the parameter flags.
TEST(Rotation, CopyKeepsEveryCachedForm) {
    Rotation a(10, 20, 30, Rotation::Deg);
    a.getMatrix();
    a.getRotationVector();
    a.setParameterFlag(1, 1);
    Rotation b;
    b = a;
    EXPECT_EQ(b.representation(), Rotation::AnglesForm);
    EXPECT_EQ(b.getAngles(Rotation::Deg), a.getAngles(Rotation::Deg));
    EXPECT_EQ(b.getMatrix(), a.getMatrix());
    EXPECT_EQ(b.getRotationVector(), a.getRotationVector());
    EXPECT_EQ(b.parameterFlag(1), 1);
    Rotation c(a);
    EXPECT_EQ(c.getMatrix(), a.getMatrix());
}

// Inversion leaves the rotation in matrix form, even for an unset rotation, which becomes an exact
// identity.
TEST(Rotation, InvertTransposesAndComposition) {
    Rotation a(0.2, -0.4, 1.3, Rotation::Rad);
    Rotation inv(a);
    inv.invert();
    EXPECT_EQ(inv.representation(), Rotation::MatrixForm);
    // This constructor builds the product of its two arguments, which must give the identity to
    // 1e-15.
    Rotation product(a, inv);
    expectMatrixNear(product.getMatrix().data(), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-15);
    Rotation unset;
    unset.invert();
    EXPECT_EQ(unset.representation(), Rotation::MatrixForm);
    expectMatrixNear(unset.getMatrix().data(), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.0);
}

// getParameters writes the three rotation-vector components from offset 1 and returns 1 + 3 = 4.
// setParameter switches to vector form and changes only that component.
TEST(Rotation, ModelParametersAreTheRotationVector) {
    Rotation r(0.1, 0.2, 0.3, Rotation::Rad);
    std::vector<double> v(4, -1.0);
    EXPECT_EQ(r.getParameters(v, 1), 4);
    const auto rv = r.getRotationVector();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i + 1], rv[i]);
    r.setParameter(2, 0.5);
    EXPECT_EQ(r.representation(), Rotation::VectorForm);
    EXPECT_EQ(r.getRotationVector()[2], 0.5);
    EXPECT_EQ(r.getRotationVector()[0], rv[0]);
}

// scipy reference values from tests/fixtures/gen_rotation_fixtures.py.
TEST(Rotation, MatchesScipyForms) {
    // Each fixture case gives the same rotation as a matrix, as angles and as a rotation vector;
    // at least eleven cases are required.
    std::ifstream in(std::string(DODID_FIXTURE_DIR) + "/rotation_fixtures.json");
    const nlohmann::json cases = nlohmann::json::parse(in);
    ASSERT_GT(cases.size(), 10u);
    for (const auto& c : cases) {
        const auto m = c.at("matrix").get<std::vector<double>>();
        const auto angles = c.at("angles").get<std::vector<double>>();
        const auto rotvec = c.at("rotvec").get<std::vector<double>>();
        const double theta = std::sqrt(rotvec[0] * rotvec[0] + rotvec[1] * rotvec[1] + rotvec[2] * rotvec[2]);

        Rotation fromVector;
        fromVector.setRotationVector(rotvec.data());
        expectMatrixNear(fromVector.getMatrix().data(), m, 1e-14);
        Rotation fromAngles(angles.data(), Rotation::Rad);
        expectMatrixNear(fromAngles.getMatrix().data(), m, 1e-14);

        Rotation fromMatrix(m.data());
        const auto v = fromMatrix.getRotationVector();
        // Away from a half turn the rotation vector is unique, so it is compared component by
        // component.
        if (std::fabs(theta - kPi) > 1e-9) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], rotvec[i], 1e-12);
        } else {
            // A half turn about n equals one about -n: compare the matrices.
            Rotation back;
            back.setRotationVector(v.data());
            expectMatrixNear(back.getMatrix().data(), m, 1e-14);
        }
        const auto a = fromMatrix.getAngles(Rotation::Rad);
        Rotation again(a.data(), Rotation::Rad);
        expectMatrixNear(again.getMatrix().data(), m, 1e-13);
        // The angles are compared only when beta is more than 1e-6 from +-pi/2; near gimbal lock
        // they are not unique, and the matrix check above covers that case.
        if (std::fabs(std::fabs(angles[1]) - kPi / 2) > 1e-6)
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], angles[i], 1e-12);
    }
}
