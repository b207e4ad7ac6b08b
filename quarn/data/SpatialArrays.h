#pragma once
// The reference coordinates and displacements of a grid AOI's points: one
// array per component, borrowed from its variables, null where the AOI has
// none (found with the look-ups of GridVariables.h).

namespace quarn {

template <typename Value>
struct SpatialArraysOf {
    Value* X = nullptr;
    Value* Y = nullptr;
    Value* Z = nullptr;
    Value* U = nullptr;
    Value* V = nullptr;
    Value* W = nullptr;

    bool hasCoordinates() const { return X && Y && Z; }
    bool hasDisplacements() const { return U && V && W; }
};

using SpatialArrays = SpatialArraysOf<const float>;
// For the computations that rewrite positions in place.
using MutableSpatialArrays = SpatialArraysOf<float>;

}  // namespace quarn
