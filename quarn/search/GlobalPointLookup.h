#pragma once
// Values of an AOI's variables at an arbitrary global position: the grid
// cell holding the position is found by a scan of all cells or around the
// nearest grid point of a KD tree, and every variable is interpolated
// linearly over a triangle of valid corners.
#include <cstdint>
#include <vector>

namespace quarn {

class NefData;
struct SearchTreeCache;

// Looks (x, y) up in `aoi`, reference positions or displaced ones when
// `deformed`, through the tree of `trees` when `useTree` and the grid has at
// least 3 rows and 3 columns (the tree is built on first use and kept).
// Returns the grid index found (tree: the nearest interior valid point;
// scan: the nearest valid corner of the first holding cell) and fills
// `values` with one value per variable; -1 when not found (then `values`
// is left empty). Never throws for search failures: they are logged.
int32_t extractGlobalPoint(NefData& aoi, SearchTreeCache& trees, double x, double y, bool deformed,
                           bool useTree, std::vector<float>& values);

}  // namespace quarn
