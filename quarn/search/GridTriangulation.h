#pragma once
// Triangle mesh over the valid points of a regular grid.
//
// Each cell of the (optionally sub-sampled) grid gives up to two triangles
// from its valid corners; indices are grid indices row * columns + column.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

// The most indices triangulateGrid appends for such a grid: six per cell of
// the sub-sampled grid (two triangles), 0 when it has no cell.
std::size_t triangulationBound(int32_t rows, int32_t columns, int32_t subSample);

// Appends three indices per triangle to `out` for the grid of rows x columns
// points whose validity array (one value per point, valid when >= 0) is
// given, sub-sampling rows and columns by `subSample` (>= 1; smaller values
// give nothing). Cells are visited row by row; per cell with corners TL, TR,
// BL, BR:
//   all four valid                  -> (TL, TR, BL), (TR, BR, BL)
//   TL, TR and one of BL, BR valid  -> (TL, TR, that one)
//   BL, BR and one of TL, TR valid  -> (BR, BL, that one)
//   anything else                   -> nothing
// Returns the number of triangles appended.
int64_t triangulateGrid(const float* validity, int32_t rows, int32_t columns, int32_t subSample,
                        std::vector<int32_t>& out);

}  // namespace quarn
