// The triangle meshes of NefData::triangulation and NefDataSet::triangulation
// (declared with their classes), over the valid points of grid AOIs.
#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "quarn/data/GridVariables.h"
#include "quarn/data/NefData.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/search/GridTriangulation.h"

namespace quarn {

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
    // The indices of all AOIs share one 32-bit index space: an AOI whose
    // points end beyond it may give no triangle, else the call fails.
    const auto addressable = [](int64_t offset, const NefData& aoi) {
        return offset + aoi.matrixSize() <= int64_t(std::numeric_limits<int32_t>::max()) + 1;
    };
    // One allocation for the whole mesh, sized by the AOIs' bounds, instead
    // of growing it (and copying what is there) AOI by AOI.
    std::vector<const float*> validity(static_cast<std::size_t>(numData()));
    std::size_t bound = 0;
    int64_t offset = 0;
    for (int32_t a = 0; a < numData(); ++a) {
        const NefData& aoi = *data(a);
        validity[std::size_t(a)] = triangulationValidity(aoi);
        if (validity[std::size_t(a)] != nullptr && addressable(offset, aoi))
            bound += triangulationBound(aoi.numRows(), aoi.numColumns(), subSample);
        offset += aoi.matrixSize();
    }
    std::vector<int32_t> result;
    result.reserve(bound);
    offset = 0;
    for (int32_t a = 0; a < numData(); ++a) {
        const NefData& aoi = *data(a);
        const std::size_t first = result.size();
        if (triangulateGrid(validity[std::size_t(a)], aoi.numRows(), aoi.numColumns(), subSample, result) > 0) {
            if (!addressable(offset, aoi))
                throw std::overflow_error("triangulation: the data set has more points than "
                                          "32-bit indices can address");
            for (std::size_t k = first; k < result.size(); ++k)
                result[k] = int32_t(result[k] + offset);
        }
        offset += aoi.matrixSize();
    }
    return result;
}

}  // namespace quarn
