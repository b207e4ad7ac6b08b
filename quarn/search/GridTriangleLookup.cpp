/*
 * Keeps pointers to the per-point arrays of a rows x columns grid and lists the triangles around
 * one grid point. triangles pairs consecutive usable neighbours from neighbourOffsets and caches
 * the list for the last point asked. triangleVertices reads one listed triangle's reference and
 * deformed corners through positions.
 */
#include "quarn/search/GridTriangleLookup.h"

#include "quarn/search/PointValidity.h"

namespace quarn {

GridTriangleLookup::GridTriangleLookup(int32_t rows, int32_t columns, const float* validity,
                                       const float* X, const float* Y, const float* Z,
                                       const float* U, const float* V, const float* W)
    : rows_(rows), columns_(columns), validity_(validity), X_(X), Y_(Y), Z_(Z), U_(U), V_(V),
      W_(W) {}

int64_t GridTriangleLookup::index(const GridPosition& p) const {
    // Positions outside the grid map to -1. The product is taken in 64 bits, so a grid with more
    // than the int32 range of points cannot overflow it.
    if (p.row < 0 || p.row >= rows_ || p.column < 0 || p.column >= columns_)
        return -1;
    return int64_t(p.row) * columns_ + p.column;
}

bool GridTriangleLookup::usable(int32_t row, int32_t column) const {
    const int64_t k = index({row, column});
    return k >= 0 && validPoint(validity_[k]);
}

int32_t GridTriangleLookup::triangles(int32_t row, int32_t column, const GridTriangle*& list) {
    list = triangles_.data();
    // A repeat of the last point returns the cached count; list is set first, so the pointer is
    // valid on this path too.
    if (row == cached_.row && column == cached_.column)
        return count_;
    // The point is cached before the usability test, so an unusable point's count of 0 is cached
    // as well.
    cached_ = {row, column};
    count_ = 0;
    if (!usable(row, column))
        return 0;
    bool neighbour[4];
    for (int k = 0; k < 4; ++k)
        neighbour[k] = usable(row + neighbourOffsets[k].row, column + neighbourOffsets[k].column);
    const GridPosition self{row, column};
    for (int k = 0; k < 4; ++k) {
        // Wrapping with % 4 pairs the last neighbour with the first, so at most four triangles
        // come out, each made of the point and two consecutive usable neighbours.
        const int next = (k + 1) % 4;
        if (!neighbour[k] || !neighbour[next])
            continue;
        triangles_[count_++] = {self,
                                GridPosition{row + neighbourOffsets[k].row,
                                             column + neighbourOffsets[k].column},
                                GridPosition{row + neighbourOffsets[next].row,
                                             column + neighbourOffsets[next].column}};
    }
    return count_;
}

void GridTriangleLookup::positions(const GridPosition& p, Vector3& reference,
                                   Vector3& deformed) const {
    const int64_t k = index(p);
    // Outside the grid, both positions read as zero vectors.
    if (k < 0) {
        reference = Vector3{};
        deformed = Vector3{};
        return;
    }
    reference = Vector3{X_[k], Y_[k], Z_[k]};
    deformed = deformedAt(k);
}

Vector3 GridTriangleLookup::deformed(const GridPosition& p) const {
    const int64_t k = index(p);
    return k < 0 ? Vector3{} : deformedAt(k);
}

Vector3 GridTriangleLookup::deformedAt(int64_t k) const {
    // There is no bounds check here; both callers pass an index already checked by index().
    return Vector3{X_[k] + U_[k], Y_[k] + V_[k], Z_[k] + W_[k]};
}

bool triangleVertices(GridTriangleLookup& lookup, int32_t row, int32_t column, int32_t t,
                      std::array<Vector3, 3>& reference, std::array<Vector3, 3>& deformed) {
    const GridTriangle* list = nullptr;
    const int32_t count = lookup.triangles(row, column, list);
    // A t outside the current list leaves reference and deformed untouched.
    if (t < 0 || t >= count)
        return false;
    for (int v = 0; v < 3; ++v)
        lookup.positions(list[t][v], reference[v], deformed[v]);
    return true;
}

}  // namespace quarn
