#pragma once
// Value arrays of an AOI's variables for the whole-grid computations, found
// like NefData::findVariableData / findCorrelationData but only when the
// array covers the grid (null otherwise), so that a computation never reads
// past a short array.
#include <cstdint>
#include <string>

#include "quarn/data/NefData.h"
#include "quarn/search/PointValidity.h"

namespace quarn {

// How an array must cover the grid to be read: one value per grid point
// exactly (the analyses), or at least one (the point lookups, which read
// no further than the grid).
enum class GridCover { Exact, AtLeast };

// The array of `record` when it covers the AOI's grid by `rule`; null for no
// record or one sized by hand to other than the grid.
const float* gridArray(const NefData& aoi, const NefDataVariable* record, GridCover rule = GridCover::Exact);

// First variable whose name or description equals text (of that type when
// type >= 0).
float* gridVariable(NefData& aoi, int32_t type, const std::string& text);
const float* gridVariable(const NefData& aoi, int32_t type, const std::string& text);

// The first Correlation variable (the validity of the points).
float* gridCorrelation(NefData& aoi);
const float* gridCorrelation(const NefData& aoi);

}  // namespace quarn
