#include "quarn/data/GridVariables.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

namespace quarn {

namespace {

// The variables of a set of positions, in the order X, Y, Z, U, V, W: the
// coordinates of one type, the displacements of another (of any type when
// none is given); a set without height (no Z name) has no Z and W.
struct PositionNames {
    std::array<std::string_view, 6> names;
    std::optional<int32_t> coordinateType;
    std::optional<int32_t> displacementType;
    bool height() const { return !names[2].empty(); }
};

const PositionNames kTiers[] = {
    {{"X", "Y", "Z", "U", "V", "W"}, GlobalCoordinate, GlobalDisplacement},
    {{"x_c", "y_c", "", "u_c", "v_c", ""}, GlobalCoordinate, GlobalDisplacement},
    {{"x_c", "y_c", "", "u_c", "v_c", ""}, PixelCoordinate, PixelDisplacement},
    {{"x", "y", "", "u", "v", ""}, PixelCoordinate, PixelDisplacement},
};

// Looks the arrays of a set up into `arrays` (the others null); true when
// all were found. With `stopAtMissing` the look-ups end at the first one
// missing.
bool lookUpPositions(const NefData& aoi, const PositionNames& set, GridCover rule, bool stopAtMissing,
                     SpatialArrays& arrays) {
    static constexpr const float* SpatialArrays::*slots[6] = {&SpatialArrays::X, &SpatialArrays::Y,
                                                              &SpatialArrays::Z, &SpatialArrays::U,
                                                              &SpatialArrays::V, &SpatialArrays::W};
    arrays = {};
    bool all = true;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!set.height() && (i == 2 || i == 5))
            continue;
        const std::optional<int32_t> type = i < 3 ? set.coordinateType : set.displacementType;
        const float* array = gridArray(aoi, aoi.findRecord(type, set.names[i]), rule);
        arrays.*slots[i] = array;
        if (array == nullptr) {
            all = false;
            if (stopAtMissing)
                break;
        }
    }
    return all;
}

}  // namespace

const float* gridVariable(const NefData& aoi, int32_t type, const std::string& text) {
    return gridArray(aoi, aoi.findRecord(type < 0 ? std::nullopt : std::optional<int32_t>(type), text));
}

float* gridVariable(NefData& aoi, int32_t type, const std::string& text) {
    return const_cast<float*>(gridVariable(std::as_const(aoi), type, text));
}

const float* gridCorrelation(const NefData& aoi) { return gridArray(aoi, aoi.correlationRecord()); }

float* gridCorrelation(NefData& aoi) {
    return const_cast<float*>(gridCorrelation(std::as_const(aoi)));
}

SpatialArrays spatialArrays(const NefData& aoi) {
    SpatialArrays arrays;
    lookUpPositions(aoi, kTiers[0], GridCover::Exact, false, arrays);
    return arrays;
}

MutableSpatialArrays mutableSpatialArrays(NefData& aoi) {
    const SpatialArrays found = spatialArrays(std::as_const(aoi));
    const auto writable = [](const float* array) { return const_cast<float*>(array); };
    return {writable(found.X), writable(found.Y), writable(found.Z),
            writable(found.U), writable(found.V), writable(found.W)};
}

SpatialArrays spatialArrays(const NefData& aoi, std::string_view u, std::string_view v, std::string_view w) {
    SpatialArrays arrays;
    lookUpPositions(aoi, {{"X", "Y", "Z", u, v, w}, GlobalCoordinate, std::nullopt}, GridCover::Exact, false,
                    arrays);
    return arrays;
}

SpatialArrays spatialArrays(const NefData& aoi, std::string_view u, std::string_view v) {
    // Pixel coordinates stand in for missing global ones, not for a missing
    // displacement.
    SpatialArrays arrays;
    if (!lookUpPositions(aoi, {{"x_c", "y_c", "", u, v, ""}, GlobalCoordinate, std::nullopt}, GridCover::Exact,
                         true, arrays) &&
        !(arrays.X && arrays.Y))
        lookUpPositions(aoi, {{"x", "y", "", u, v, ""}, PixelCoordinate, std::nullopt}, GridCover::Exact, true,
                        arrays);
    return arrays;
}

int coordinateTier(const NefData& aoi, int lastTier, GridCover rule, SpatialArrays& arrays) {
    for (int t = 0; t <= lastTier && t < int(std::size(kTiers)); ++t)
        if (lookUpPositions(aoi, kTiers[t], rule, true, arrays))
            return t;
    arrays = {};
    return -1;
}

}  // namespace quarn
