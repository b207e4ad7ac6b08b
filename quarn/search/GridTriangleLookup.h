#pragma once
// The triangles a grid point forms with its four edge neighbours, and the
// positions of their vertices.
#include <array>
#include <cstdint>

#include "quarn/geometry/Vector3.h"

namespace quarn {

struct GridPosition {
    int32_t row = -1;
    int32_t column = -1;
};

// Offsets of the edge neighbours in the order top, right, bottom, left.
inline constexpr std::array<GridPosition, 4> neighbourOffsets{
    GridPosition{-1, 0}, GridPosition{0, 1}, GridPosition{1, 0}, GridPosition{0, -1}};

// One triangle around a point: the point itself first, then two neighbours.
using GridTriangle = std::array<GridPosition, 3>;

// Answers, for one point at a time, the up to four triangles (point, top,
// right), (point, right, bottom), (point, bottom, left), (point, left, top)
// whose two neighbours lie inside the grid and are valid (validity >= 0).
// The arrays are borrowed (rows * columns values each) and must outlive the
// lookup. The list of the last queried point is cached.
class GridTriangleLookup {
public:
    GridTriangleLookup(int32_t rows, int32_t columns, const float* validity, const float* X,
                       const float* Y, const float* Z, const float* U, const float* V,
                       const float* W);

    // The triangles of point (row, column): count, and the triangles in
    // list order. Empty for a point outside the grid or an invalid (negative
    // or NaN validity) point. The pointer stays valid until another point
    // is queried.
    int32_t triangles(int32_t row, int32_t column, const GridTriangle*& list);

    int32_t rows() const { return rows_; }
    int32_t columns() const { return columns_; }

    // Reference position (X, Y, Z) and deformed position (X + U, Y + V,
    // Z + W; float sums) of a grid position; zeros outside the grid.
    void positions(const GridPosition& p, Vector3& reference, Vector3& deformed) const;
    // The deformed position alone, as positions gives it.
    Vector3 deformed(const GridPosition& p) const;

private:
    // Offset of p in the arrays; -1 outside the grid.
    int64_t index(const GridPosition& p) const;
    bool usable(int32_t row, int32_t column) const;
    Vector3 deformedAt(int64_t k) const;

    int32_t rows_;
    int32_t columns_;
    const float* validity_;
    const float* X_;
    const float* Y_;
    const float* Z_;
    const float* U_;
    const float* V_;
    const float* W_;
    GridPosition cached_{};
    int32_t count_ = 0;
    std::array<GridTriangle, 4> triangles_{};
};

// Reference and deformed positions of the three vertices of triangle t of
// point (row, column), the point first; false (outputs untouched) when the
// point has no triangle t.
bool triangleVertices(GridTriangleLookup& lookup, int32_t row, int32_t column, int32_t t,
                      std::array<Vector3, 3>& reference, std::array<Vector3, 3>& deformed);

}  // namespace quarn
