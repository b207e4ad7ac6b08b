#pragma once
// Rigid transforms applied to the positions of a data set's points. The
// data-set entry point is NefDataSet::transform (defined in
// DataSetTransform.cpp); transformAoi does one AOI.
#include "quarn/data/NefData.h"
#include "quarn/geometry/RigidTransform.h"

namespace quarn {

// Mode 1 (spatial): X, Y, Z (GlobalCoordinate) become R·P + t; U, V, W
// (GlobalDisplacement) are rotated; the uncertainties SIGMA_X, SIGMA_Y,
// SIGMA_Z (looked up with the displacement type) become the standard
// deviations of the rotated coordinates, sqrt(sum_j R_ij² σ_j²).
// Any other mode (planar): x_c, y_c and u_c, v_c (any type) as the first two
// components of the same maps applied to (x, y, 0).
// displacementOnly leaves the reference positions (and uncertainties) and
// moves the displaced positions: displacement = T(P + D) - P.
// Only valid points change; an AOI without its coordinates and a
// correlation variable is left alone. Clears the AOI's search trees when it
// changes anything.
void transformAoi(NefData& aoi, const RigidTransform& transform, bool displacementOnly, int mode);

}  // namespace quarn
