#pragma once
// Value arrays of an AOI's variables for the whole-grid computations, found
// like NefData::findVariableData / findCorrelationData but only when the
// array really holds one value per grid point (null otherwise), so that a
// computation never reads past a short array.
#include <cstdint>
#include <string>

#include "quarn/data/NefData.h"
#include "quarn/search/PointValidity.h"

namespace quarn {

// First variable whose name or description equals text (of that type when
// type >= 0).
float* gridVariable(NefData& aoi, int32_t type, const std::string& text);
const float* gridVariable(const NefData& aoi, int32_t type, const std::string& text);

// The first Correlation variable (the validity of the points).
float* gridCorrelation(NefData& aoi);
const float* gridCorrelation(const NefData& aoi);

}  // namespace quarn
