#include "quarn/analysis/CoordinateTiers.h"

#include <algorithm>

#include "quarn/data/GridVariables.h"
#include "quarn/data/NefDataTypes.h"

namespace quarn {

void useZeroHeight(const NefData& aoi, const float*& Z, const float*& W, std::vector<float>& zero) {
    zero.assign(std::size_t(std::max(aoi.matrixSize(), 0)), 0.0f);
    Z = zero.data();
    W = zero.data();
}

int findCoordinateTier(NefData& aoi, const float*& X, const float*& Y, const float*& Z,
                       const float*& U, const float*& V, const float*& W, std::vector<float>& zero) {
    SpatialArrays found;
    const int tier = coordinateTier(aoi, kLastCoordinateTier, GridCover::Exact, found);
    if (tier < 0)
        return -1;
    X = found.X, Y = found.Y, U = found.U, V = found.V;
    if (tier == 0)
        Z = found.Z, W = found.W;
    else
        useZeroHeight(aoi, Z, W, zero);
    return tier;
}

}  // namespace quarn
