#pragma once
// Rigid transforms fitted to the points of a data set.
#include "quarn/data/NefDataSet.h"
#include "quarn/geometry/RigidTransform.h"

namespace quarn {

// Frame of the plane best fitting the valid points of all AOIs with X, Y, Z
// (GlobalCoordinate) and a correlation variable: the displaced positions
// X + U, Y + V, Z + W when U, V, W exist and ignoreDisplacement is false,
// else the reference positions. The transform maps a point into the plane
// frame (see fitPlane) and is assigned only on success.
bool planeFit(RigidTransform& transform, const NefDataSet& dataSet, bool ignoreDisplacement);

// Rigid motion between the deformed and the reference positions of the
// valid points of all AOIs with X, Y, Z, U, V, W and a correlation variable:
// the transform maps each deformed position X + U, Y + V, Z + W onto its
// reference position X, Y, Z in the least-squares sense (so applying it
// with NefDataSet::transform(..., displacementOnly) removes the rigid
// motion from the displacements); rms is the fit's residual per coordinate.
// False, both outputs untouched, without AOIs, with fewer than three points
// or when the fit fails.
bool transformFromDisplacement(RigidTransform& transform, double& rms, const NefDataSet& dataSet);

}  // namespace quarn
