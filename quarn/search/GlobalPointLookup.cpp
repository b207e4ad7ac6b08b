#include "quarn/search/GlobalPointLookup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quarn/search/CellInterpolation.h"
#include "quarn/search/PointValidity.h"
#include "quarn/search/SearchTreeCache.h"
#include "quarn/util/ForEachPart.h"
#include "quarn/util/Logger.h"
#include "quarn/util/UninitializedVector.h"
#include "quarn/util/WorkerThreads.h"

namespace quarn {

namespace {

// Appends the interior points of rows [first, last) that can enter a tree
// to `coords` and `grid` (both sized by the caller), from position `at` on;
// returns the position after the last one written. With null outputs it
// only counts them.
std::size_t gatherRows(const CellInputs& in, bool deformed, int32_t cols, int32_t first, int32_t last,
                       float* coords, int32_t* grid, std::size_t at) {
    for (int32_t r = first; r < last; ++r) {
        // Border points never enter a tree: a tree point always has a full
        // ring of neighbours.
        for (int32_t c = 1; c < cols - 1; ++c) {
            const int32_t g = r * cols + c;
            if (!validPoint(in.correlation[g]))
                continue;
            const float px = deformed ? in.X[g] + in.U[g] : in.X[g];
            const float py = deformed ? in.Y[g] + in.V[g] : in.Y[g];
            // A point without a finite position can never be the nearest.
            if (!std::isfinite(px) || !std::isfinite(py))
                continue;
            if (coords) {
                grid[at] = g;
                coords[2 * at] = px;
                coords[2 * at + 1] = py;
            }
            ++at;
        }
    }
    return at;
}

void buildTree(const PointGrid& grid, bool deformed, PointSearchTree& slot) {
    const CellInputs& in = grid.arrays;
    const int32_t rows = grid.rows, cols = grid.columns;
    // Row by row in parts, one thread each: count, then fill each part's
    // share in grid order.
    const auto interiorRows = static_cast<std::size_t>(rows - 2);
    const auto threads = static_cast<unsigned>(numWorkerThreads());
    const std::size_t rowsPerPart = std::max<std::size_t>(1, (std::size_t(1) << 16) / std::size_t(cols));
    const std::size_t parts = partCount(interiorRows, threads, rowsPerPart);
    const auto row = [](std::size_t interiorRow) { return static_cast<int32_t>(1 + interiorRow); };
    std::vector<std::size_t> start(parts + 1, 0);
    const auto forEachRowPart = [&](const auto& fn) { forEachNumberedPart(interiorRows, threads, rowsPerPart, fn); };
    forEachRowPart([&](std::size_t k, std::size_t begin, std::size_t end) {
        start[k + 1] = gatherRows(in, deformed, cols, row(begin), row(end), nullptr, nullptr, 0);
    });
    for (std::size_t k = 0; k < parts; ++k)
        start[k + 1] += start[k];
    UninitializedVector<float> coords(2 * start[parts]);
    slot.gridIndex.resize(start[parts]);
    forEachRowPart([&](std::size_t k, std::size_t begin, std::size_t end) {
        gatherRows(in, deformed, cols, row(begin), row(end), coords.data(), slot.gridIndex.data(), start[k]);
    });
    auto storage = std::make_unique<KDPointStorage<float>>(std::move(coords), 2);
    slot.tree = std::make_unique<KDTree<float>>(std::move(storage));
}

// The four cells around a grid point g, as positions in its neighbourhood
// n = g, g-W-1, g-W, g-W+1, g+1, g+W+1, g+W, g+W-1, g-1, each in corner
// order TL, TR, BL, BR: up-left, up-right, down-left, down-right.
const std::array<std::array<int, 4>, 4>& neighbourCells() {
    static const std::array<std::array<int, 4>, 4> cells = {
        {{1, 2, 8, 0}, {2, 3, 0, 4}, {8, 0, 7, 6}, {0, 4, 6, 5}}};
    return cells;
}

int32_t treeLookup(const PointGrid& grid, PointSearchTree& slot, float x, float y, bool deformed,
                   std::vector<float>& values) {
    if (!slot.tree) {
        try {
            buildTree(grid, deformed, slot);
        } catch (const std::exception& e) {
            slot.tree.reset();
            QUARN_LOG(error, std::string(deformed ? "Caught an exception while building deformed tree: "
                                                  : "Caught an exception while building tree: ") +
                                 e.what());
        }
    }
    if (!slot.tree) {
        QUARN_LOG(error, "There should be a tree at this point");
        return -1;
    }
    int32_t g;
    try {
        const float q[2] = {x, y};
        std::size_t storageIndex = 0;
        slot.tree->nearest(std::span<const float>(q, 2), storageIndex);
        g = slot.gridIndex.at(storageIndex);
    } catch (const std::exception& e) {
        QUARN_LOG(error, std::string("Caught an exception while searching tree: ") + e.what());
        return -1;
    }
    const int32_t W = grid.columns;
    const int32_t points = grid.rows * grid.columns;
    const int32_t n[9] = {g, g - W - 1, g - W, g - W + 1, g + 1, g + W + 1, g + W, g + W - 1, g - 1};
    for (const auto& cell : neighbourCells()) {
        bool inside = true;
        for (int k : cell)
            inside = inside && n[k] >= 0 && n[k] < points;
        if (inside && interpolateInCell(values, x, y, deformed, n[cell[0]], n[cell[1]], n[cell[2]],
                                        n[cell[3]], grid.arrays))
            return g;
    }
    return -1;
}

int32_t scanLookup(const PointGrid& grid, float x, float y, bool deformed, std::vector<float>& values) {
    const CellInputs& in = grid.arrays;
    const int32_t rows = grid.rows, W = grid.columns;
    if (rows < 2)
        return -1;
    for (int32_t r = 0; r + 1 < rows; ++r) {
        for (int32_t c = 0; c + 1 < W; ++c) {
            const int32_t TL = r * W + c;
            const int32_t corners[4] = {TL, TL + 1, TL + W, TL + W + 1};
            if (!interpolateInCell(values, x, y, deformed, corners[0], corners[1], corners[2],
                                   corners[3], in))
                continue;
            // The nearest valid corner, measured at the reference positions.
            int32_t best = -1;
            double bestDistance = std::numeric_limits<double>::max();
            for (int32_t k : corners) {
                if (!validPoint(in.correlation[k]))
                    continue;
                const double dx = double(in.X[k]) - x, dy = double(in.Y[k]) - y;
                const double d = std::sqrt(dx * dx + dy * dy);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = k;
                }
            }
            return best;
        }
    }
    return -1;
}

}  // namespace

int32_t extractGlobalPoint(const PointGrid& grid, SearchTreeCache& trees, double x, double y,
                           bool deformed, bool useTree, std::vector<float>& values) {
    values.clear();
    if (grid.rows < 1 || grid.columns < 1)
        return -1;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // A position that is not finite lies in no cell.
    if (!std::isfinite(fx) || !std::isfinite(fy))
        return -1;
    int32_t found;
    if (useTree && grid.rows >= 3 && grid.columns >= 3)
        found = treeLookup(grid, trees.forMode(deformed), fx, fy, deformed, values);
    else
        found = scanLookup(grid, fx, fy, deformed, values);
    if (found < 0)
        values.clear();
    return found;
}

}  // namespace quarn
