#pragma once
// The rectangle covered by a spline surface; each edge counts only when its
// flag is set.
#include <cstdint>

namespace quarn {

struct SplineRegion {
    double tlx = 0.0;  // left edge (smallest x)
    double tly = 0.0;  // top edge (smallest y)
    double brx = 0.0;  // right edge (largest x)
    double bry = 0.0;  // bottom edge (largest y)
    uint8_t tlxSet = 0;
    uint8_t tlySet = 0;
    uint8_t brxSet = 0;
    uint8_t brySet = 0;

    SplineRegion() = default;
    // A region with all four edges given (and so set).
    SplineRegion(double left, double top, double right, double bottom)
        : tlx(left), tly(top), brx(right), bry(bottom), tlxSet(1), tlySet(1), brxSet(1), brySet(1) {}

    bool isSet() const { return tlxSet && tlySet && brxSet && brySet; }
    // Set and of positive width and height.
    bool isPositive() const { return isSet() && brx - tlx > 0.0 && bry - tly > 0.0; }
};

}  // namespace quarn
