#pragma once
// Strain variables of grid AOIs: raw per-point values from the triangles
// around each point (StrainTensor), smoothed on worker threads into the
// output variables (Smoothing), then principal, Tresca and von Mises values
// from the smoothed components. NefDataSet::computeStrain runs it over a
// whole data set (defined in StrainComputation.cpp).
#include <string>
#include <vector>

#include "quarn/analysis/StrainOptions.h"
#include "quarn/data/NefData.h"

namespace quarn {

class NefDataSet;

// One grid AOI. The slots of result (may be null) are written as the
// variables are created; slots not produced keep their value. False (with
// the AOI unchanged) for a window below 3, an AOI that is not a grid or has
// no correlation variable, or missing coordinates/displacements. False also
// when a worker failed (logged); the AOI is then partly changed. The
// per-point work and the smoothing run on worker threads, with the same
// results for any number of workers.
bool computeAoiStrain(NefData& aoi, const StrainOptions& options, StrainResult* result);

// Coordinate and displacement arrays for strain. With three names: "X", "Y",
// "Z" (GlobalCoordinate) and the named variables; with two: "x_c", "y_c"
// (GlobalCoordinate) or else "x", "y" (PixelCoordinate) and the named
// variables, Z and W then the zero array. Empty list, or named lookup
// failed: the automatic tiers (X..W 3-D; x_c, y_c, u_c, v_c global;
// x_c, y_c, u_c, v_c pixel; x, y, u, v pixel). Only arrays covering the
// whole grid count. `zero` is sized to the grid and filled with 0.
bool findStrainInputs(NefData& aoi, const float*& X, const float*& Y, const float*& Z,
                      const float*& U, const float*& V, const float*& W, std::vector<float>& zero,
                      const std::vector<std::string>& displacementNames);

// For every produced variable of every AOI, records the requested window
// size and the tensor type used in the data set's metadata.
void recordStrainMetadata(NefDataSet& dataSet, const std::vector<StrainResult>& results,
                          const StrainOptions& options);

}  // namespace quarn
