#include "quarn/analysis/LocalRotation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "quarn/analysis/CoordinateTiers.h"
#include "quarn/data/GridVariables.h"
#include "quarn/analysis/OutputVariable.h"
#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/Smoothing.h"
#include "quarn/analysis/TriangleGradient.h"
#include "quarn/analysis/TriangleStencil.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/data/NefDataTypes.h"
#include "quarn/geometry/Matrix.h"
#include "quarn/geometry/Vector3.h"
#include "quarn/search/PointValidity.h"
#include "quarn/util/Logger.h"

namespace quarn {

namespace {

// Coordinates and displacements of the first coordinate tier that exists
// (findCoordinateTier), its choice logged. In the 2-D tiers Z and W point to
// `zero`, sized to the grid and zero-filled.
bool findVariables(NefData& aoi, SpatialArrays& arrays, std::vector<float>& zero) {
    static const char* const messages[4] = {
        "Using 3d coordinates for local rotation.",
        "Using calibrated global 2d coordinates for local rotation.",
        "Using calibrated pixel 2d coordinates for local rotation.",
        "Using plain pixel coordinates for local rotation.",
    };
    const int tier = findCoordinateTier(aoi, arrays, zero);
    if (tier < 0) return false;
    QUARN_LOG(info, messages[tier]);
    return true;
}

// The raw angle of one point from the mean deformation gradient of its
// triangles.
class RotationStencil {
public:
    RotationStencil(const stencil::GridPositions& positions, int32_t columns)
        : positions_(positions), columns_(columns) {}

    // Evaluates the triangles `allowed` of point p in the order (left, up),
    // (up, right), (right, down), (down, left); returns those that count
    // (degenerate ones are left out) and, when any does, the angle (which
    // may be non-finite).
    uint8_t evaluate(int64_t p, uint8_t allowed, double& angle) const {
        const stencil::PointTriangles tri(positions_, p, columns_, allowed);
        double M[4] = {0, 0, 0, 0};
        int count = 0;
        const uint8_t counted = tri.forEach(allowed, [&](int, const Vector3& r0, const Vector3& r1, const Vector3& r2,
                                                         const Vector3& d0, const Vector3& d1, const Vector3& d2) {
            double F[4];
            if (!triangleDeformationGradient(F, r0, r1, r2, d0, d1, d2)) return false;
            for (int k = 0; k < 4; ++k) M[k] += F[k];
            ++count;
            return true;
        });
        if (count == 0) return 0;
        for (double& m : M) m /= count;
        // Polar decomposition by the averaging iteration M <- (M + M^-T) / 2,
        // which converges to the rotation factor.
        for (int it = 0; it < 100; ++it) {
            double inv[4];
            inverse2x2(inv, M);
            const double next[4] = {(M[0] + inv[0]) / 2.0, (M[1] + inv[2]) / 2.0, (M[2] + inv[1]) / 2.0,
                                    (M[3] + inv[3]) / 2.0};
            double change = 0.0;
            for (int k = 0; k < 4; ++k) {
                change += std::fabs(next[k] - M[k]);
                M[k] = next[k];
            }
            if (change <= 1e-8) break;
        }
        angle = -std::atan2((M[1] - M[2]) / 2.0, (M[0] + M[3]) / 2.0);
        return counted;
    }

private:
    stencil::GridPositions positions_;
    int64_t columns_;
};

}  // namespace

bool computeLocalRotationForData(float* angles, const float* X, const float* Y, const float* Z,
                                 const float* U, const float* V, const float* W, float* validity,
                                 int32_t columns, int32_t rows) {
    using namespace stencil;
    if (columns <= 0 || rows <= 0) return true;
    const RotationStencil points(GridPositions{{X, Y, Z, U, V, W}}, columns);
    const std::size_t n = std::size_t(int64_t(rows) * columns);
    // A mean gradient so close to singular that the iteration overflowed has
    // no rotation to give: such a point counts as one without usable
    // triangles rather than spreading NaN in the filter. Whether a point
    // keeps a result thus depends on its triangles, so the angles wait in a
    // scratch grid until the drop-outs are known.
    std::vector<uint8_t> state(n, 0);
    const auto found = std::make_unique_for_overwrite<float[]>(n);
    auto evaluate = [&](int64_t p, uint8_t allowed, uint8_t& counted) {
        double angle = 0.0;
        counted = points.evaluate(p, allowed, angle);
        if (!counted || !std::isfinite(angle)) return false;
        found[p] = static_cast<float>(angle);
        return true;
    };

    return run(
        "Local rotation", state.data(), validity, columns, rows,
        [&](const RowSet& set) {
            set.forEach([&](int32_t r) {
                for (int32_t c = 0; c < columns; ++c) {
                    const int64_t p = int64_t(r) * columns + c;
                    if (!validPoint(validity[p])) continue;
                    uint8_t counted;
                    const bool value = evaluate(p, usableTriangles(validity, columns, rows, r, c), counted);
                    state[std::size_t(p)] = uint8_t(kStart | counted | (value ? kHasValue : 0));
                }
            });
        },
        // A point that lost triangles is evaluated again here: whether it
        // keeps a result decides for the points after it.
        [&](int64_t p, uint8_t kept) {
            uint8_t counted;
            return evaluate(p, kept, counted);
        },
        [&](int32_t r) {
            for (int64_t p = int64_t(r) * columns, end = p + columns; p < end; ++p)
                if (state[std::size_t(p)] & kHasValue) angles[p] = found[p];
        });
}

namespace {

// Every leading "_" is dropped; a suffix of underscores alone means none.
std::string rotationSuffix(const std::string& given) {
    return acceptedSuffix(given, given.substr(std::min(given.find_first_not_of('_'), given.size())), true);
}

}  // namespace

bool computeLocalRotation(NefData& aoi, const LocalRotationOptions& options, int32_t& index) {
    if (aoi.dataType() != 2) return false;
    float* validity = gridCorrelation(aoi);
    if (!validity) return false;
    SpatialArrays in;
    std::vector<float> zero;
    if (!findVariables(aoi, in, zero)) {
        QUARN_LOG(error, "Could not find coordinates for local rotation computation.");
        return false;
    }
    // The filter is a plane fit, and a window of one point cannot fix a
    // plane: below 2 (which is used as 3) no point would ever get a value.
    // Refuse before anything changes.
    if (options.filterSize < 2) {
        QUARN_LOG(error, "Smoothing window too small in computeLocalRotation()");
        return false;
    }
    const std::string suffix = rotationSuffix(options.suffix);
    const std::string size = std::to_string(options.filterSize);
    index = outputVariable(aoi, Angle, suffixedName("phi", suffix),
                           suffixedLabel("phi", suffix) + " [rad] - " + size + " filter", options.reuseVariables);

    const int32_t rows = aoi.numRows(), cols = aoi.numColumns();
    std::unique_ptr<float[]> raw;
    if (!zeroedGrids(raw, 1, rows, cols, "Local rotation") ||
        !computeLocalRotationForData(raw.get(), in.X, in.Y, in.Z, in.U, in.V, in.W, validity, cols, rows))
        return false;
    return smoothVariables({aoi.variableData(index)}, {raw.get()}, validity, cols, rows, options.filterSize,
                           options.weightedFilter);
}

bool NefDataSet::computeLocalRotation(const LocalRotationOptions& options, std::vector<int32_t>& indices) {
    indices.clear();
    for (int32_t i = 0; i < numData(); ++i) {
        indices.push_back(-1);
        NefData* aoi = data(i);
        if (aoi->dataType() != 2) continue;
        if (!quarn::computeLocalRotation(*aoi, options, indices.back())) return false;
    }
    return true;
}

}  // namespace quarn
