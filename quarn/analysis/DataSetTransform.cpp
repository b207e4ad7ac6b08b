/*
 * Applies a rigid transform to every AOI of a data set, one point at a time. RigidMap holds the
 * rotation matrix (row-major) and the translation, read once per AOI. For mode 1, transformAoi
 * takes the spatial path, which rewrites global coordinates, displacements and their
 * uncertainties. Any other mode takes the planar path, which rewrites x_c, y_c, u_c and v_c as if
 * z were 0. Both paths skip invalid points and drop the AOI's search trees before moving anything.
 */
#include "quarn/analysis/DataSetTransform.h"

#include <array>
#include <cmath>

#include "quarn/data/GridVariables.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/search/PointValidity.h"

namespace quarn {

namespace {

struct RigidMap {
    double R[9];
    double t[3];

    explicit RigidMap(const RigidTransform& transform) {
        transform.rotation().getMatrix(R);
        transform.getTranslation(t);
    }
    // Rotation only, for differences such as displacements, which a translation leaves unchanged.
    void rotate(double out[3], double x, double y, double z) const {
        out[0] = R[0] * x + R[1] * y + R[2] * z;
        out[1] = R[3] * x + R[4] * y + R[5] * z;
        out[2] = R[6] * x + R[7] * y + R[8] * z;
    }
    void apply(double out[3], double x, double y, double z) const {
        rotate(out, x, y, z);
        out[0] += t[0];
        out[1] += t[1];
        out[2] += t[2];
    }
};

void transformSpatial(NefData& aoi, const RigidMap& m, bool displacementOnly) {
    const MutableSpatialArrays positions = mutableSpatialArrays(aoi);
    float *X = positions.X, *Y = positions.Y, *Z = positions.Z;
    float *U = positions.U, *V = positions.V, *W = positions.W;
    const float* valid = gridCorrelation(aoi);
    if (!positions.hasCoordinates() || !valid)
        return;
    const bool displacements = positions.hasDisplacements();
    float* SX = gridVariable(aoi, GlobalDisplacement, "SIGMA_X");
    float* SY = gridVariable(aoi, GlobalDisplacement, "SIGMA_Y");
    float* SZ = gridVariable(aoi, GlobalDisplacement, "SIGMA_Z");
    // With displacementOnly the reference positions do not move, so their uncertainties are left
    // as they are.
    const bool sigmas = SX && SY && SZ && !displacementOnly;
    // Squared rotation entries carry the variances. For example, a 90° turn about z squares to a
    // permutation, so σ = (1, 2, 0) becomes (2, 1, 0).
    double R2[9];
    for (int k = 0; k < 9; ++k)
        R2[k] = m.R[k] * m.R[k];

    // Positions change below, so trees built on the old positions are discarded first.
    aoi.clearSearchTrees();
    const int64_t n = aoi.matrixSize();
    double out[3];
    for (int64_t k = 0; k < n; ++k) {
        if (!validPoint(valid[k]))
            continue;
        // The reference position, kept so the displacementOnly branch can form T(P + D) − P.
        const double px = X[k], py = Y[k], pz = Z[k];
        if (!displacementOnly) {
            m.apply(out, px, py, pz);
            X[k] = float(out[0]);
            Y[k] = float(out[1]);
            Z[k] = float(out[2]);
        }
        if (displacements) {
            if (displacementOnly) {
                // X, Y, Z are still the reference here because this mode does not move them. For
                // example, P = (1, 0, 0) and D = 0 under a pure translation t = (1, 0, 0) give U =
                // 1.
                const float dx = X[k] + U[k], dy = Y[k] + V[k], dz = Z[k] + W[k];
                m.apply(out, dx, dy, dz);
                U[k] = float(out[0] - px);
                V[k] = float(out[1] - py);
                W[k] = float(out[2] - pz);
            } else {
                // A displacement is the difference of two moved points, so only the rotation acts
                // on it.
                m.rotate(out, U[k], V[k], W[k]);
                U[k] = float(out[0]);
                V[k] = float(out[1]);
                W[k] = float(out[2]);
            }
        }
        if (sigmas) {
            // Standard deviations of independent coordinates: the diagonal
            // of R·diag(σ²)·Rᵀ, so an isotropic uncertainty stays as it is.
            const double vx = double(SX[k]) * SX[k], vy = double(SY[k]) * SY[k],
                         vz = double(SZ[k]) * SZ[k];
            SX[k] = float(std::sqrt(R2[0] * vx + R2[1] * vy + R2[2] * vz));
            SY[k] = float(std::sqrt(R2[3] * vx + R2[4] * vy + R2[5] * vz));
            SZ[k] = float(std::sqrt(R2[6] * vx + R2[7] * vy + R2[8] * vz));
        }
    }
}

void transformPlanar(NefData& aoi, const RigidMap& m, bool displacementOnly) {
    float* x = gridVariable(aoi, -1, "x_c");
    float* y = gridVariable(aoi, -1, "y_c");
    float* u = gridVariable(aoi, -1, "u_c");
    float* v = gridVariable(aoi, -1, "v_c");
    const float* valid = gridCorrelation(aoi);
    if (!x || !y || !u || !v || !valid)
        return;
    aoi.clearSearchTrees();
    const int64_t n = aoi.matrixSize();
    double out[3];
    for (int64_t k = 0; k < n; ++k) {
        if (!validPoint(valid[k]))
            continue;
        const double px = x[k], py = y[k];
        if (displacementOnly) {
            // The point is lifted to z = 0 and only the first two components of the result are
            // kept.
            m.apply(out, double(x[k]) + u[k], double(y[k]) + v[k], 0.0);
            u[k] = float(out[0] - px);
            v[k] = float(out[1] - py);
        } else {
            m.apply(out, px, py, 0.0);
            x[k] = float(out[0]);
            y[k] = float(out[1]);
            m.rotate(out, u[k], v[k], 0.0);
            u[k] = float(out[0]);
            v[k] = float(out[1]);
        }
    }
}

}  // namespace

void transformAoi(NefData& aoi, const RigidTransform& transform, bool displacementOnly, int mode) {
    const RigidMap m(transform);
    // Only mode 1 is spatial; every other value, 0 and negatives included, takes the planar path.
    if (mode == 1)
        transformSpatial(aoi, m, displacementOnly);
    else
        transformPlanar(aoi, m, displacementOnly);
}

void NefDataSet::transform(const RigidTransform& transform, bool displacementOnly, int mode,
                           bool record) {
    // The transform is appended before any AOI changes, however many AOIs there are.
    if (record)
        appendTransformation(transform);
    for (int32_t a = 0; a < numData(); ++a)
        transformAoi(*data(a), transform, displacementOnly, mode);
}

}  // namespace quarn
