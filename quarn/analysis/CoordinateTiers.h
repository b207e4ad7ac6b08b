#pragma once
// Reference coordinates and displacements of a grid AOI for the deformation
// computations (strain, local rotation): the first of all the coordinate
// tiers whose variables exist and cover the whole grid, found by
// coordinateTier (GridVariables.h lists the tiers).
#include <vector>

#include "quarn/data/NefData.h"
#include "quarn/data/SpatialArrays.h"

namespace quarn {

// The tier found (0 to 3), or -1; its arrays go to `arrays`. In tiers 1 to
// 3, Z and W point to `zero`, which is sized to the grid and filled with 0.
int findCoordinateTier(NefData& aoi, SpatialArrays& arrays, std::vector<float>& zero);

// Points Z and W of `arrays` to `zero`, sized to the grid and filled with 0.
void useZeroHeight(const NefData& aoi, SpatialArrays& arrays, std::vector<float>& zero);

}  // namespace quarn
