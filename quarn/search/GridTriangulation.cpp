/*
 * Turns a validity grid into a triangle index list: triangulationBound sizes the output for the
 * sub-sampled grid, and triangulateGrid walks its cells row by row, choosing triangles from which
 * corners are valid and appending three grid indices per triangle.
 */
#include "quarn/search/GridTriangulation.h"

#include <cstddef>

#include "quarn/search/PointValidity.h"

namespace quarn {

std::size_t triangulationBound(int32_t rows, int32_t columns, int32_t subSample) {
    if (subSample < 1 || rows < 1 || columns < 1)
        return 0;
    // Truncating division drops leftover rows; e.g. rows 10, columns 7, subSample 3 gives R 3, C
    // 2, so 2 x 1 cells and a bound of 12.
    const int32_t R = rows / subSample;
    const int32_t C = columns / subSample;
    if (R < 2 || C < 2)
        return 0;
    return std::size_t(6) * std::size_t(R - 1) * std::size_t(C - 1);
}

int64_t triangulateGrid(const float* validity, int32_t rows, int32_t columns, int32_t subSample,
                        std::vector<int32_t>& out) {
    const std::size_t bound = triangulationBound(rows, columns, subSample);
    if (validity == nullptr || bound == 0)
        return 0;
    const int32_t R = rows / subSample;
    const int32_t C = columns / subSample;
    // `out` may already hold indices, so only the growth past this size is counted.
    const std::size_t before = out.size();
    out.reserve(before + bound);
    // Indices stay within rows * columns, which fits 32 bits for an AOI.
    const int64_t W = columns;
    const int64_t s = subSample;
    auto valid = [validity](int64_t k) { return validPoint(validity[k]); };
    for (int64_t i = 0; i + 1 < R; ++i) {
        for (int64_t j = 0; j + 1 < C; ++j) {
            // Cell (i, j) has grid corner (i*s, j*s); e.g. s 2, W 5, i 1, j 1 gives TL 12, TR 14,
            // BL 22, BR 24.
            const int64_t TL = i * s * W + j * s;
            const int64_t TR = TL + s;
            const int64_t BL = TL + s * W;
            const int64_t BR = BL + s;
            const bool tl = valid(TL), tr = valid(TR), bl = valid(BL), br = valid(BR);
            auto add = [&out](int64_t a, int64_t b, int64_t c) {
                out.push_back(int32_t(a));
                out.push_back(int32_t(b));
                out.push_back(int32_t(c));
            };
            if (tl && tr) {
                if (bl && br) {
                    add(TL, TR, BL);
                    add(TR, BR, BL);
                } else if (bl || br) {
                    add(TL, TR, bl ? BL : BR);
                }
            } else if (bl && br && (tl || tr)) {
                add(BR, BL, tl ? TL : TR);
            }
        }
    }
    // Each push adds exactly three indices, so the growth divides evenly.
    return int64_t(out.size() - before) / 3;
}

}  // namespace quarn
