#pragma once
// Local in-plane rotation "phi" (radians, type Angle) of the material around
// every valid point of a grid AOI: the rotation part of the mean deformation
// gradient of the triangles a point forms with its edge neighbours (each
// triangle flattened into its own tangent plane), then filtered with the
// threaded smoothing. NefDataSet::computeLocalRotation runs it over a whole
// data set (defined in LocalRotation.cpp).
#include <cstdint>
#include <string>

#include "quarn/data/NefData.h"

namespace quarn {

struct LocalRotationOptions {
    int32_t filterSize = 15;      // smoothing window, at least 2; an even size is used as the next odd one
    bool reuseVariables = true;   // overwrite an existing Angle variable of the same name
    bool weightedFilter = true;   // Gaussian rather than flat smoothing weights
    std::string suffix;           // appended to name and description; empty for none
};

// One grid AOI; index receives the rotation variable's index. False (AOI
// unchanged) when the AOI is not a grid, has no correlation variable, has no
// coordinate tier, or the filter size is below 2 (a window of one point can
// never fit the filter's plane). False also when a worker fails; the AOI is
// then partly changed.
bool computeLocalRotation(NefData& aoi, const LocalRotationOptions& options, int32_t& index);

// Raw angle per point (row-major). A valid point without any usable
// triangle (degenerate triangles do not count), or whose rotation cannot be
// formed, gets validity -1.0 and no angle; invalid points are skipped. Such
// a point drops out at once: the points after it in row-major order no
// longer use it. Evaluated on worker threads (TriangleStencil) with the
// results of a row-major visit; false, with an error logged, when a worker
// failed (the angles and the validity may then be partly written).
bool computeLocalRotationForData(float* angles, const float* X, const float* Y, const float* Z,
                                 const float* U, const float* V, const float* W, float* validity,
                                 int32_t columns, int32_t rows);

}  // namespace quarn
