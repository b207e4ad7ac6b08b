#pragma once
// Frame of the best-fitting plane of a point cloud.
#include <optional>
#include <vector>

#include "quarn/geometry/RigidTransform.h"
#include "quarn/geometry/Vector3.h"

namespace quarn {

// The transform into the plane frame: x and y lie in the plane, z is the
// signed height along the (upward, nz >= 0) normal, the centroid maps to the
// origin; the rotation's rows are the two in-plane axes and the normal.
// Empty for fewer than three points, a failed decomposition or a zero normal.
std::optional<RigidTransform> fitPlane(const std::vector<Vector3>& points);

}  // namespace quarn
