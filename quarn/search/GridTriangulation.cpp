#include "quarn/search/GridTriangulation.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "quarn/analysis/GridVariables.h"
#include "quarn/data/NefData.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/search/PointValidity.h"

namespace quarn {

int64_t triangulateGrid(const float* validity, int32_t rows, int32_t columns, int32_t subSample,
                        std::vector<int32_t>& out) {
    if (validity == nullptr || subSample < 1 || rows < 1 || columns < 1)
        return 0;
    const int32_t R = rows / subSample;
    const int32_t C = columns / subSample;
    if (R < 2 || C < 2)
        return 0;
    const size_t before = out.size();
    out.reserve(before + size_t(6) * size_t(R - 1) * size_t(C - 1));
    // Indices stay within rows * columns, which fits 32 bits for an AOI.
    const int64_t W = columns;
    const int64_t s = subSample;
    auto valid = [validity](int64_t k) { return validPoint(validity[k]); };
    for (int64_t i = 0; i + 1 < R; ++i) {
        for (int64_t j = 0; j + 1 < C; ++j) {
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
    return int64_t(out.size() - before) / 3;
}

namespace {

// The validity array of an AOI that can be triangulated: a grid (data type
// 2) with pixel coordinates "x" and "y" and a correlation variable whose
// array covers the grid.
const float* triangulationValidity(const NefData& aoi) {
    if (aoi.dataType() != 2)
        return nullptr;
    if (aoi.findVariable(PixelCoordinate, "x") < 0 || aoi.findVariable(PixelCoordinate, "y") < 0)
        return nullptr;
    return gridCorrelation(aoi);
}

}  // namespace

std::unique_ptr<int32_t[]> NefData::triangulation(int32_t& count, int32_t subSample) const {
    count = 0;
    const float* validity = triangulationValidity(*this);
    if (validity == nullptr)
        return nullptr;
    std::vector<int32_t> indices;
    const int64_t n = triangulateGrid(validity, numRows(), numColumns(), subSample, indices);
    if (n == 0)
        return nullptr;
    std::unique_ptr<int32_t[]> result(new int32_t[indices.size()]);
    std::copy(indices.begin(), indices.end(), result.get());
    count = int32_t(n);
    return result;
}

std::vector<int32_t> NefDataSet::triangulation(int32_t subSample) const {
    std::vector<int32_t> result;
    int64_t offset = 0;
    std::vector<int32_t> aoiIndices;
    for (int32_t a = 0; a < numData(); ++a) {
        const NefData& aoi = *data(a);
        const float* validity = triangulationValidity(aoi);
        aoiIndices.clear();
        if (validity != nullptr &&
            triangulateGrid(validity, aoi.numRows(), aoi.numColumns(), subSample, aoiIndices) > 0) {
            // The indices of all AOIs share one 32-bit index space.
            if (offset + aoi.matrixSize() > int64_t(std::numeric_limits<int32_t>::max()) + 1)
                throw std::overflow_error("triangulation: the data set has more points than "
                                          "32-bit indices can address");
            result.reserve(result.size() + aoiIndices.size());
            for (int32_t k : aoiIndices)
                result.push_back(int32_t(k + offset));
        }
        offset += aoi.matrixSize();
    }
    return result;
}

}  // namespace quarn
