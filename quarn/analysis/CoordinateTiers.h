#pragma once
// Reference coordinates and displacements of a grid AOI for the deformation
// computations (strain, local rotation), found by the first tier whose
// variables all exist (each by type and by name or description, covering the
// whole grid):
//   0: "X", "Y", "Z" (GlobalCoordinate), "U", "V", "W" (GlobalDisplacement)
//   1: "x_c", "y_c" (GlobalCoordinate), "u_c", "v_c" (GlobalDisplacement)
//   2: "x_c", "y_c" (PixelCoordinate), "u_c", "v_c" (PixelDisplacement)
//   3: "x", "y" (PixelCoordinate), "u", "v" (PixelDisplacement)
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
