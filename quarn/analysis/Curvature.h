#pragma once
// Curvature of the deformed surface of a 3-D grid AOI.
//
// Around every point the deformed surface (X + U, Y + V, Z + W) is fitted,
// in the local frame (e1, e2, n) of the smoothed surface normal, by
// h = cxx·v² + cyy·u² + a2·v + a3·u + cxy·v·u + a5 (v along e1, u along e2);
// the variables cxx, cyy, cxy (type Curvature) receive those coefficients
// (half the second derivatives; unit: inverse coordinate unit), optionally
// with the principal values c1 >= c2 of that quadratic form and the angle
// gamma_c of its first principal axis. The data-set entry point is
// NefDataSet::computeCurvature (defined in Curvature.cpp).
#include <cstdint>

#include "quarn/data/NefData.h"

namespace quarn {

// One AOI. windowSize is the side of the square fitting window (an even size
// w uses the window of w + 1 points); sizes below 2 are refused, as a window
// of one point can never fit the normal field's plane. A window wider than
// the grid reaches no further than the grid. False, the AOI unchanged, for a
// non-grid AOI, a refused window size or missing variables (X, Y, Z
// GlobalCoordinate, U, V, W GlobalDisplacement, a correlation variable).
// Points without a usable normal are marked invalid (validity -1) and get
// zeros. progress, when given, is advanced once per point.
bool computeCurvature(NefData& aoi, int32_t windowSize, bool computePrincipalCurvature,
                      bool reuseVariables, bool weightedFilter, uint32_t* progress);

}  // namespace quarn
