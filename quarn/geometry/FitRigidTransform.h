#pragma once
// Rigid transform that best maps one point set onto another.
#include <cstdint>
#include <vector>

#include "quarn/geometry/RigidTransform.h"
#include "quarn/geometry/Vector3.h"

namespace quarn {

// Finds T with ref ≈ T(def) over the first numPts points of each set (all
// ref points when numPts < 1): a Kabsch start refined by damped least
// squares. rms is the root-mean-square residual per coordinate. False, both
// outputs untouched, for fewer than three points, sets shorter than numPts,
// a failed decomposition or a singular or cancelled solve.
bool fitRigidTransform(RigidTransform& transform, double& rms, const std::vector<Vector3>& ref,
                       const std::vector<Vector3>& def, int32_t numPts);

}  // namespace quarn
