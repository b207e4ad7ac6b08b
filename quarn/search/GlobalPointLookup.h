#pragma once
// Values of a grid's variables at an arbitrary global position: the grid
// cell holding the position is found by a scan of all cells or around the
// nearest grid point of a KD tree, and every variable is interpolated
// linearly over a triangle of valid corners.
#include <cstdint>
#include <vector>

#include "quarn/search/CellInterpolation.h"

namespace quarn {

struct SearchTreeCache;

// A grid of rows x columns points (row-major) with the arrays the lookup
// reads, each covering the whole grid.
struct PointGrid {
    int32_t rows = 0;
    int32_t columns = 0;
    CellInputs arrays;
};

// Looks (x, y) up in `grid`, reference positions or displaced ones when
// `deformed`, through the tree of `trees` when `useTree` and the grid has at
// least 3 rows and 3 columns (the tree is built on first use and kept).
// Returns the grid index found (tree: the nearest interior valid point;
// scan: the nearest valid corner of the first holding cell) and fills
// `values` with one value per variable; -1 when not found (then `values`
// is left empty). Never throws for search failures: they are logged.
int32_t extractGlobalPoint(const PointGrid& grid, SearchTreeCache& trees, double x, double y,
                           bool deformed, bool useTree, std::vector<float>& values);

}  // namespace quarn
