/*
 * Finds the grid cell holding a pixel position by scanning the first column's Y for the row and
 * the first row's X for the column, then turns the position's fractions within that cell into
 * corner weights. Corners are judged valid by their correlation value. With all four valid the
 * weights are bilinear; with one invalid they are barycentric over the triangle of the other
 * three; with two or more invalid the lookup fails. Each variable's value is the weighted sum over
 * its valid corners.
 */
#include "quarn/search/PixelLookup.h"

#include <cmath>

#include "quarn/search/PointValidity.h"

namespace quarn {

namespace {

struct CornerWeights {
    float w00 = 0, w01 = 0, w10 = 0, w11 = 0;
};

// Weights of the corners s00 (i), s01 (i+1), s10 (i+W), s11 (i+W+1) for the
// fractions fx, fy; with one invalid corner the position must lie in the
// triangle of the other three.
bool cornerWeights(float fx, float fy, const bool valid[4], CornerWeights& w) {
    const bool v00 = valid[0], v01 = valid[1], v10 = valid[2], v11 = valid[3];
    if (v00 && v01 && v10 && v11) {
        w.w00 = static_cast<float>((1.0 - double(fy)) * (1.0 - double(fx)));
        w.w01 = (1.0f - fy) * fx;
        w.w10 = static_cast<float>(double(fy) * (1.0 - double(fx)));
        w.w11 = fy * fx;
        return true;
    }
    if (v00 && v01 && v10) {
        if (!(fx + fy <= 1.0f))
            return false;
        // E.g. with s11 invalid, fx 0.3 and fy 0.5 sum to 0.8, which passes, and the weights are
        // 0.2, 0.3, 0.5, 0; fx 0.7 would give 1.2 and fail.
        w = {1.0f - fx - fy, fx, fy, 0.0f};
        return true;
    }
    if (v00 && v10 && v11) {
        if (!((1.0f - fy) + fx <= 1.0f))
            return false;
        w = {1.0f - fy, 0.0f, fy - fx, fx};
        return true;
    }
    if (v01 && v10 && v11) {
        if (!((1.0f - fx) + (1.0f - fy) <= 1.0f))
            return false;
        w = {0.0f, 1.0f - fy, 1.0f - fx, fx + fy - 1.0f};
        return true;
    }
    if (v00 && v01 && v11) {
        if (!((1.0f - fx) + fy <= 1.0f))
            return false;
        w = {1.0f - fx, fx - fy, 0.0f, fy};
        return true;
    }
    return false;
}

}  // namespace

bool lookupVariables(int32_t rows, int32_t columns, const float* X, const float* Y,
                     const float* correlation, float x, float y,
                     std::span<const float* const> variables, std::vector<float>& values) {
    if (X == nullptr || Y == nullptr || correlation == nullptr)
        return false;
    const int32_t W = columns;

    // Fewer than two rows leave no cell.
    if (rows - 1 < 1)
        return false;
    int32_t r = 0;
    // A y equal to a shared row boundary matches the lower-index row first; a NaN y matches no
    // row, so the scan runs to rows - 1.
    while (r < rows - 1 && !(Y[r * W] <= y && y <= Y[(r + 1) * W]))
        ++r;
    if (r == rows - 1)
        return false;
    if (W - 1 < 1)
        return false;
    int32_t c = 0;
    while (c < W - 1 && !(X[c] <= x && x <= X[c + 1]))
        ++c;
    if (c == W - 1)
        return false;

    const int32_t i = r * W + c;
    const float width = X[i + 1] - X[i];
    const float height = Y[i + W] - Y[i];
    // A cell of zero width or height has no interior to interpolate in.
    if (width == 0.0f || height == 0.0f)
        return false;
    const float fx = (x - X[i]) / width;
    const float fy = (y - Y[i]) / height;
    if (!std::isfinite(fx) || !std::isfinite(fy))
        return false;
    const int32_t s[4] = {i, i + 1, i + W, i + W + 1};
    bool valid[4];
    for (int k = 0; k < 4; ++k)
        valid[k] = validPoint(correlation[s[k]]);
    CornerWeights w;
    if (!cornerWeights(fx, fy, valid, w))
        return false;
    const float weight[4] = {w.w00, w.w01, w.w10, w.w11};

    values.resize(variables.size());
    for (std::size_t n = 0; n < variables.size(); ++n) {
        const float* v = variables[n];
        if (v == nullptr)
            return false;
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k)
            if (valid[k])
                sum += weight[k] * v[s[k]];
        values[n] = sum;
    }
    return true;
}

}  // namespace quarn
