/*
 * Picks the first coordinate tier of a grid AOI whose variables cover the whole grid; when the
 * tier found is above 0, Z and W are pointed at a grid-sized array of zeros.
 */
#include "quarn/analysis/CoordinateTiers.h"

#include <algorithm>

#include "quarn/data/GridVariables.h"

namespace quarn {

void useZeroHeight(const NefData& aoi, SpatialArrays& arrays, std::vector<float>& zero) {
    // The max keeps a negative matrix size from turning into a huge unsigned count; it gives an
    // empty buffer instead.
    zero.assign(std::size_t(std::max(aoi.matrixSize(), 0)), 0.0f);
    arrays.Z = zero.data();
    arrays.W = zero.data();
}

int findCoordinateTier(NefData& aoi, SpatialArrays& arrays, std::vector<float>& zero) {
    const int tier = coordinateTier(aoi, kLastCoordinateTier, GridCover::Exact, arrays);
    if (tier > 0)
        useZeroHeight(aoi, arrays, zero);
    return tier;
}

}  // namespace quarn
