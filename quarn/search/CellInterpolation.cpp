/*
 * Blends a grid cell's variables at a position with barycentric weights. interpolateInCell gathers
 * the corner positions and rejects points outside the bounding box of the valid corners. It then
 * tries the cell's triangles in turn, testing each with pointInTriangle.
 */
#include "quarn/search/CellInterpolation.h"

#include <algorithm>

#include "quarn/search/PointValidity.h"

namespace quarn {

bool pointInTriangle(Point2f p, Point2f a, Point2f b, Point2f c, float& l1, float& l2, float& l3) {
    // det is zero for collinear corners. For a = (0,0), b = (1,0), c = (0,1) it is 1, and p =
    // (0.25, 0.25) gets l1 = 0.5, l2 = 0.25 and l3 = 0.25.
    const float det = (a.y - c.y) * (c.x - b.x) + (a.x - c.x) * (b.y - c.y);
    if (det == 0.0f)
        return false;
    l1 = ((p.y - c.y) * (c.x - b.x) + (p.x - c.x) * (b.y - c.y)) / det;
    l2 = ((c.y - a.y) * (p.x - c.x) + (p.y - c.y) * (a.x - c.x)) / det;
    l3 = 1.0f - l1 - l2;
    auto inside = [](float l) {
        const double v = l;
        return v >= -1e-08 && v <= 1.00000001;
    };
    return inside(l1) && inside(l2) && inside(l3);
}

bool interpolateInCell(std::vector<float>& values, float x, float y, bool deformed, int32_t TL,
                       int32_t TR, int32_t BL, int32_t BR, const CellInputs& in) {
    const int32_t corners[4] = {TL, TR, BL, BR};
    bool valid[4];
    Point2f pos[4];
    int validCount = 0;
    // The ±1e32 sentinels give way to the first valid corner's position.
    float minX = 1e32f, minY = 1e32f, maxX = -1e32f, maxY = -1e32f;
    for (int k = 0; k < 4; ++k) {
        const int32_t i = corners[k];
        valid[k] = validPoint(in.correlation[i]);
        pos[k] = deformed ? Point2f{in.X[i] + in.U[i], in.Y[i] + in.V[i]} : Point2f{in.X[i], in.Y[i]};
        if (!valid[k])
            continue;
        ++validCount;
        minX = std::min(minX, pos[k].x);
        minY = std::min(minY, pos[k].y);
        maxX = std::max(maxX, pos[k].x);
        maxY = std::max(maxY, pos[k].y);
    }
    // No triangle can hold a point outside the box, so the triangle tests are skipped.
    if (validCount < 3 || minX > x || minY > y || x > maxX || y > maxY)
        return false;

    // Corner positions in the cell: TL 0, TR 1, BL 2, BR 3.
    static constexpr int triangles[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 3, 2}, {1, 3, 2}};
    const Point2f p{x, y};
    // With four valid corners the triangles cover the cell along both diagonals and overlap, so
    // the first one holding the point decides the weights.
    for (const auto& t : triangles) {
        if (!valid[t[0]] || !valid[t[1]] || !valid[t[2]])
            continue;
        float l1, l2, l3;
        if (!pointInTriangle(p, pos[t[0]], pos[t[1]], pos[t[2]], l1, l2, l3))
            continue;
        const int32_t A = corners[t[0]], B = corners[t[1]], C = corners[t[2]];
        // values is resized only on success; when the function returns false it keeps whatever it
        // held.
        values.resize(in.variables.size());
        for (std::size_t k = 0; k < in.variables.size(); ++k) {
            const float* v = in.variables[k];
            values[k] = l1 * v[A] + l2 * v[B] + l3 * v[C];
        }
        return true;
    }
    return false;
}

}  // namespace quarn
