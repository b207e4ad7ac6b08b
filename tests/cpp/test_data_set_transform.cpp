// Rigid transforms applied to data sets, checked point by point against
// R·p + t computed here in double, and the metadata record.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "grid3d_builder.h"
#include "quarn/analysis/DataSetTransform.h"
#include "quarn/data/NefDataSet.h"

namespace {

using quarn::RigidTransform;
using quarn::Rotation;
using quarn::Vector3;
using testgrid::Grid3d;

// Reference positions and displacements draw from one shared generator, so their values depend on
// the order in which each lambda is called. Points scatter by up to 0.2 around (c, r), with z
// between 4 and 6.
Grid3d randomGrid(int rows, int cols, unsigned seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    Grid3d g;
    g.rows = rows;
    g.cols = cols;
    g.reference = [rng](int r, int c) {
        std::uniform_real_distribution<double> u(-1, 1);
        return Vector3{c + 0.2 * u(*rng), r + 0.2 * u(*rng), 5 + u(*rng)};
    };
    g.displacement = [rng](int, int) {
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        return Vector3{u(*rng), u(*rng), u(*rng)};
    };
    // A point is invalid when (7r + 3c) is divisible by 5; for example, (0, 0) and (1, 1) are
    // invalid.
    g.valid = [](int r, int c) { return (r * 7 + c * 3) % 5 != 0; };
    return g;
}

struct Mapped {
    Vector3 p, d;
};

std::array<double, 9> matrixOf(const RigidTransform& t) {
    std::array<double, 9> m;
    t.rotation().getMatrix(m.data());
    return m;
}

Vector3 mul(const std::array<double, 9>& R, const Vector3& v) {
    return {R[0] * v.x + R[1] * v.y + R[2] * v.z, R[3] * v.x + R[4] * v.y + R[5] * v.z,
            R[6] * v.x + R[7] * v.y + R[8] * v.z};
}

class DataSetTransform : public ::testing::TestWithParam<bool> {};

TEST_P(DataSetTransform, MatchesRotationPlusTranslationAtValidPoints) {
    const bool displacementOnly = GetParam();
    quarn::NefDataSet ds;
    ds.addData(testgrid::makeAoi(randomGrid(6, 7, 1)));
    ds.addData(testgrid::makeAoi(randomGrid(4, 5, 2)));
    const quarn::NefDataSet before(ds);
    const RigidTransform T(Rotation(12.0, -30.0, 75.0, Rotation::Deg), 1.5, -2.0, 0.25);
    const auto R = matrixOf(T);
    const Vector3 t = T.translation();
    // The final argument true asks for the transform to be recorded in the metadata, which the
    // checks at the end confirm.
    ds.transform(T, displacementOnly, 1, true);

    for (int a = 0; a < 2; ++a) {
        const quarn::NefData &old = *before.data(a), &now = *ds.data(a);
        for (int k = 0; k < old.matrixSize(); ++k) {
            auto at = [k](const quarn::NefData& aoi, int v) { return double(aoi.variableData(v)[k]); };
            const Vector3 p{at(old, 0), at(old, 1), at(old, 2)}, d{at(old, 3), at(old, 4), at(old, 5)};
            Vector3 p2 = p, d2 = d;
            // A negative sigma marks an invalid point, and its position and displacement must stay
            // unchanged.
            if (old.variableData(testgrid::Sigma)[k] >= 0) {
                if (displacementOnly) {
                    // In displacement-only mode the deformed point p + d is transformed while the
                    // reference point stays. The sum is rounded to float, the precision of the
                    // stored values.
                    const Vector3 moved{float(p.x + d.x), float(p.y + d.y), float(p.z + d.z)};
                    d2 = mul(R, moved) + t - p;
                } else {
                    p2 = mul(R, p) + t;
                    // In full mode the reference point is rotated and translated, but the
                    // displacement is only rotated.
                    d2 = mul(R, d);
                }
            }
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(at(now, i), p2[i], 1e-5) << a << ":" << k;
                EXPECT_NEAR(at(now, 3 + i), d2[i], 1e-5) << a << ":" << k;
            }
        }
    }
    ASSERT_EQ(ds.metadata().transformations.size(), 1u);
    const Vector3 recorded = ds.metadata().transformations[0].translation();
    EXPECT_EQ(recorded, t);
}

INSTANTIATE_TEST_SUITE_P(Modes, DataSetTransform, ::testing::Bool());

TEST(DataSetTransformRules, TranslationOnlyDisplacementOnlyShiftsDisplacements) {
    quarn::NefDataSet ds;
    ds.addData(testgrid::makeAoi(randomGrid(3, 3, 5)));
    const quarn::NefDataSet before(ds);
    const RigidTransform T(Rotation(), 1.0, 2.0, 3.0);
    // With an identity rotation and t = (1, 2, 3), displacement-only mode gives d' = (p + d + t) -
    // p = d + t, so component i grows by i + 1 at valid points. Passing false records nothing.
    ds.transform(T, true, 1, false);
    EXPECT_TRUE(ds.metadata().transformations.empty());
    const quarn::NefData &old = *before.data(0), &now = *ds.data(0);
    for (int k = 0; k < 9; ++k) {
        const bool valid = old.variableData(testgrid::Sigma)[k] >= 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(now.variableData(i)[k], old.variableData(i)[k]);
            EXPECT_NEAR(now.variableData(3 + i)[k], old.variableData(3 + i)[k] + (valid ? i + 1 : 0), 1e-5);
        }
    }
}

TEST(DataSetTransformRules, MissingWLeavesDisplacementsAlone) {
    Grid3d g = randomGrid(3, 4, 9);
    g.withW = false;
    auto aoi = testgrid::makeAoi(g);
    const quarn::NefData old(*aoi);
    // A rotation of 90 degrees about z maps (x, y) to (-y, x). With no W variable the
    // displacements are left alone and only the positions turn.
    quarn::transformAoi(*aoi, RigidTransform(Rotation(0, 0, 90, Rotation::Deg), 0, 0, 0), false, 1);
    for (int k = 0; k < 12; ++k) {
        if (old.variableData(testgrid::Sigma)[k] < 0) continue;
        EXPECT_NEAR(aoi->variableData(0)[k], -old.variableData(1)[k], 1e-5);
        EXPECT_NEAR(aoi->variableData(1)[k], old.variableData(0)[k], 1e-5);
        for (int v = 3; v < 6; ++v) EXPECT_EQ(aoi->variableData(v)[k], old.variableData(v)[k]);
    }
}

TEST(DataSetTransformRules, UncertaintiesFollowTheRotatedAxes) {
    auto aoi = testgrid::makeAoi(randomGrid(2, 2, 3));
    const int sx = aoi->addVariable(quarn::GlobalDisplacement, "SIGMA_X", "sx");
    const int sy = aoi->addVariable(quarn::GlobalDisplacement, "SIGMA_Y", "sy");
    const int sz = aoi->addVariable(quarn::GlobalDisplacement, "SIGMA_Z", "sz");
    const float s0[4][3] = {{0.1f, 0.1f, 0.1f}, {0.1f, 0.2f, 0.4f}, {0.3f, 0.05f, 0.0f}, {1, 2, 3}};
    for (int k = 0; k < 4; ++k) {
        aoi->variableData(sx)[k] = s0[k][0];
        aoi->variableData(sy)[k] = s0[k][1];
        aoi->variableData(sz)[k] = s0[k][2];
        // Sigma is set to 0 for all four points, so each one is valid and its uncertainties are
        // transformed.
        aoi->variableData(testgrid::Sigma)[k] = 0.f;
    }
    const RigidTransform T(Rotation(20, 45, -60, Rotation::Deg), 4, 5, 6);
    const auto R = matrixOf(T);
    quarn::transformAoi(*aoi, T, false, 1);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) {
            // Standard deviation of coordinate i of R·p for independent
            // coordinates: sqrt((R diag(s²) Rᵀ)_ii).
            double var = 0;
            // For point 3, with s = (1, 2, 3), row i contributes R[i][0]^2 + 4R[i][1]^2 +
            // 9R[i][2]^2.
            for (int j = 0; j < 3; ++j) var += R[3 * i + j] * R[3 * i + j] * s0[k][j] * s0[k][j];
            EXPECT_NEAR(aoi->variableData(sx + i)[k], std::sqrt(var), 1e-6) << k << "," << i;
        }
    // An isotropic uncertainty does not change under rotation.
    EXPECT_NEAR(aoi->variableData(sx)[0], 0.1f, 1e-7);
    // Rows of a rotation matrix have unit length, so equal uncertainties of 0.1 stay 0.1 on every
    // axis.
    EXPECT_NEAR(aoi->variableData(sz)[0], 0.1f, 1e-7);
}

TEST(DataSetTransformRules, PlanarFormUsesCalibrated2dVariables) {
    quarn::NefData aoi;
    aoi.setGridSize(1, 3);
    aoi.addVariable(quarn::Unknown, "x_c", "x");
    aoi.addVariable(quarn::Unknown, "y_c", "y");
    // The name a does not match, but the description u_c does, so this variable is still taken as
    // the u displacement.
    aoi.addVariable(quarn::Unknown, "a", "u_c");  // found by description
    aoi.addVariable(quarn::Unknown, "v_c", "v");
    aoi.addVariable(quarn::Correlation, "sigma", "s");
    const float x[3] = {1, 2, 3}, y[3] = {0, 1, -1}, u[3] = {0.5f, 0, 1}, v[3] = {0, 0.5f, 2};
    for (int k = 0; k < 3; ++k) {
        aoi.variableData(0)[k] = x[k];
        aoi.variableData(1)[k] = y[k];
        aoi.variableData(2)[k] = u[k];
        aoi.variableData(3)[k] = v[k];
        // Point 2 has a negative sigma, so it is invalid.
        aoi.variableData(4)[k] = k == 2 ? -1.f : 0.f;
    }
    quarn::NefData shifted(aoi);
    const RigidTransform T(Rotation(0, 0, 90, Rotation::Deg), 10, 20, 30);
    quarn::transformAoi(aoi, T, false, 0);
    for (int k = 0; k < 2; ++k) {
        // With a 90 degree turn and t = (10, 20), point 0 at (1, 0) moves to (10, 21).
        EXPECT_NEAR(aoi.variableData(0)[k], 10 - y[k], 1e-5);
        EXPECT_NEAR(aoi.variableData(1)[k], 20 + x[k], 1e-5);
        EXPECT_NEAR(aoi.variableData(2)[k], -v[k], 1e-6);
        EXPECT_NEAR(aoi.variableData(3)[k], u[k], 1e-6);
    }
    EXPECT_EQ(aoi.variableData(0)[2], 3.f);  // invalid point untouched
    // In displacement-only mode the positions stay put. For point 1, with x = 2, y = 1, u = 0 and
    // v = 0.5, the new u is 10 - 1.5 - 2 = 6.5 and the new v is 20 + 2 - 1 = 21.
    quarn::transformAoi(shifted, T, true, 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(shifted.variableData(0)[k], x[k]);
        EXPECT_NEAR(shifted.variableData(2)[k], 10 - (y[k] + v[k]) - x[k], 1e-5);
        EXPECT_NEAR(shifted.variableData(3)[k], 20 + (x[k] + u[k]) - y[k], 1e-5);
    }
}

}  // namespace
