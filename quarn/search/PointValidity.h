#pragma once
// The one validity rule of grid points, shared by the point lookups, the
// data-set ranges and every analysis: a point is valid when its correlation
// value is 0 or more. A NaN correlation value (how some correlation engines
// mark a failed point) fails the comparison and so counts as invalid, at a
// window centre as much as at a neighbour.
namespace quarn {

inline bool validPoint(float correlation) { return correlation >= 0.0f; }

}  // namespace quarn
