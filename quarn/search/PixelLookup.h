#pragma once
// Values of variables at a pixel position of a rectilinear grid (x grows
// along a row, y down a column), interpolated bilinearly over the valid
// corners of the cell holding the position.
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

// The grid of rows x columns points (row-major) with its pixel coordinates
// X, Y and validity array, each covering the whole grid. Fills `values` with
// one value per entry of `variables` (arrays covering the grid, null for a
// variable that does not exist); false when no cell holds (x, y), when the
// cell has zero width or height, when its valid corners cannot hold the
// position, or at the first null array (values before it are written).
bool lookupVariables(int32_t rows, int32_t columns, const float* X, const float* Y,
                     const float* correlation, float x, float y,
                     std::span<const float* const> variables, std::vector<float>& values);

}  // namespace quarn
