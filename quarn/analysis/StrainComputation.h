#pragma once
// Strain variables of grid AOIs: raw per-point values from the triangles
// around each point (StrainTensor), smoothed on worker threads into the
// output variables (Smoothing), then principal, Tresca and von Mises values
// from the smoothed components. NefDataSet::computeStrain runs it over a
// whole data set (defined in StrainComputation.cpp).
#include "quarn/analysis/StrainOptions.h"
#include "quarn/data/NefData.h"

namespace quarn {

// One grid AOI. The slots of result (may be null) are written as the
// variables are created; slots not produced keep their value. False (with
// the AOI unchanged) for a window below 3, an AOI that is not a grid or has
// no correlation variable, or missing coordinates/displacements. False also
// when a worker failed (logged); the AOI is then partly changed. The
// per-point work and the smoothing run on worker threads, with the same
// results for any number of workers.
bool computeAoiStrain(NefData& aoi, const StrainOptions& options, StrainResult* result);

}  // namespace quarn
