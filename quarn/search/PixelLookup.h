#pragma once
// Values of named variables at a pixel position of a rectilinear grid AOI
// (x grows along a row, y down a column), interpolated bilinearly over the
// valid corners of the cell holding the position.
#include <string>
#include <vector>

namespace quarn {

class NefData;

// Fills `values` with one value per name; false when the AOI is not a grid
// (data type 2) with pixel coordinates "x", "y" and a correlation variable,
// when no cell holds (x, y), when the cell has zero width or height, when
// its valid corners cannot hold the position, or when a name is missing
// (values already written then stay).
bool lookupVariables(const NefData& aoi, float x, float y, const std::vector<std::string>& names,
                     std::vector<float>& values);

}  // namespace quarn
