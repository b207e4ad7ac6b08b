#pragma once
// Linear interpolation of a grid's variables inside one grid cell, over a
// triangle of valid corners.
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

struct Point2f {
    float x;
    float y;
};

// Barycentric test of p against triangle (a, b, c) in float arithmetic. The
// weights go to l1, l2, l3 (untouched for a degenerate triangle, which is
// never hit); true when each, widened to double, lies in [-1e-8, 1 + 1e-8].
bool pointInTriangle(Point2f p, Point2f a, Point2f b, Point2f c, float& l1, float& l2, float& l3);

// The arrays a lookup reads, each with one value per grid point: validity
// (correlation), the coordinate and displacement variables, and every
// variable that is interpolated, in the order of the answer.
struct CellInputs {
    const float* correlation = nullptr;
    const float* X = nullptr;
    const float* Y = nullptr;
    const float* U = nullptr;
    const float* V = nullptr;
    std::span<const float* const> variables;
};

// Interpolates every variable of `in` at (x, y) inside the cell with the
// corners TL, TR, BL, BR (grid indexes). Corners with a negative
// correlation do not count; positions are reference ones, or displaced ones
// when `deformed`. False when fewer than three corners are valid, (x, y)
// lies outside their bounding box or in none of the cell's triangles
// (TL,TR,BL), (TL,TR,BR), (TL,BR,BL), (TR,BR,BL), tried in this order.
// On success `values` holds one value per variable, in order.
bool interpolateInCell(std::vector<float>& values, float x, float y, bool deformed, int32_t TL,
                       int32_t TR, int32_t BL, int32_t BR, const CellInputs& in);

}  // namespace quarn
