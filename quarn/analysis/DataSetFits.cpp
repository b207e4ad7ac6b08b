/*
 * Fits geometry to the valid points of every AOI in a data set. planeFit fits a plane to
 * positions, which are deformed unless displacements are ignored or missing.
 * transformFromDisplacement fits a rigid transform, with its RMS, that maps reference points to
 * deformed points. Both functions read each AOI through AoiPositions. They skip AOIs without
 * coordinates or validity and points that validPoint rejects. Neither touches its outputs on
 * failure.
 */
#include "quarn/analysis/DataSetFits.h"

#include <vector>

#include "quarn/data/GridVariables.h"
#include "quarn/geometry/FitPlane.h"
#include "quarn/geometry/FitRigidTransform.h"
#include "quarn/search/PointValidity.h"

namespace quarn {

namespace {

// Reference coordinates, displacements (null when any is missing) and
// validity of one AOI; usable when the coordinates and validity exist.
struct AoiPositions : SpatialArrays {
    // The AOI's correlation array, which serves as the per-point validity; it is null when the AOI
    // has none.
    const float* valid;

    explicit AoiPositions(const NefData& aoi) : SpatialArrays(spatialArrays(aoi)), valid(gridCorrelation(aoi)) {}

    // This hides the base check so that validity is required too; the loops below can then index
    // valid without testing it for null.
    bool hasCoordinates() const { return SpatialArrays::hasCoordinates() && valid; }
};

}  // namespace

bool planeFit(RigidTransform& transform, const NefDataSet& dataSet, bool ignoreDisplacement) {
    std::vector<Vector3> points;
    points.reserve(size_t(dataSet.matrixSize()));
    for (int32_t a = 0; a < dataSet.numData(); ++a) {
        const NefData& aoi = *dataSet.data(a);
        const AoiPositions p(aoi);
        if (!p.hasCoordinates())
            continue;
        // This is decided for each AOI separately, so an AOI without displacements still adds its
        // undeformed positions to a plane fitted to deformed ones.
        const bool displaced = !ignoreDisplacement && p.hasDisplacements();
        const int64_t n = aoi.matrixSize();
        for (int64_t k = 0; k < n; ++k) {
            if (!validPoint(p.valid[k]))
                continue;
            if (displaced)
                points.emplace_back(p.X[k] + p.U[k], p.Y[k] + p.V[k], p.Z[k] + p.W[k]);
            else
                points.emplace_back(p.X[k], p.Y[k], p.Z[k]);
        }
    }
    const std::optional<RigidTransform> plane = fitPlane(points);
    // When fitPlane gives no plane, transform keeps its previous value.
    if (!plane)
        return false;
    transform = *plane;
    return true;
}

bool transformFromDisplacement(RigidTransform& transform, double& rms, const NefDataSet& dataSet) {
    // The check uses the data set's matrix size, not the count of valid points, so fewer than
    // three pairs can still reach the fit.
    if (dataSet.numData() < 1 || dataSet.matrixSize() < 3)
        return false;
    std::vector<Vector3> reference, deformed;
    reference.reserve(size_t(dataSet.matrixSize()));
    deformed.reserve(size_t(dataSet.matrixSize()));
    for (int32_t a = 0; a < dataSet.numData(); ++a) {
        const NefData& aoi = *dataSet.data(a);
        const AoiPositions p(aoi);
        // Only AOIs with coordinates, validity and all three displacements add pairs, which keeps
        // reference and deformed the same length.
        if (!p.hasCoordinates() || !p.hasDisplacements())
            continue;
        const int64_t n = aoi.matrixSize();
        for (int64_t k = 0; k < n; ++k) {
            if (!validPoint(p.valid[k]))
                continue;
            const double x = p.X[k], y = p.Y[k], z = p.Z[k];
            reference.emplace_back(x, y, z);
            deformed.emplace_back(x + p.U[k], y + p.V[k], z + p.W[k]);
        }
    }
    return fitRigidTransform(transform, rms, reference, deformed, -1);
}

}  // namespace quarn
