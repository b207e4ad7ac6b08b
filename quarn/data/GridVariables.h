#pragma once
// Value arrays of an AOI's variables for the whole-grid computations, found
// like NefData::findVariableData / findCorrelationData but only when the
// array covers the grid (null otherwise), so that a computation never reads
// past a short array.
#include <cstdint>
#include <string>
#include <string_view>

#include "quarn/data/NefData.h"
#include "quarn/data/SpatialArrays.h"

namespace quarn {

// How an array must cover the grid to be read: one value per grid point
// exactly (the analyses), or at least one (the point lookups, which read
// no further than the grid).
enum class GridCover { Exact, AtLeast };

// The array of `record` when it covers the AOI's grid by `rule`; null for no
// record or one sized by hand to other than the grid.
inline const float* gridArray(const NefData& aoi, const NefDataVariable* record,
                              GridCover rule = GridCover::Exact) {
    if (record == nullptr)
        return nullptr;
    const bool covers = rule == GridCover::Exact ? record->count() == aoi.matrixSize()
                                                 : record->count() >= aoi.matrixSize();
    return covers ? record->values() : nullptr;
}

// First variable whose name or description equals text (of that type when
// type >= 0).
float* gridVariable(NefData& aoi, int32_t type, const std::string& text);
const float* gridVariable(const NefData& aoi, int32_t type, const std::string& text);

// The first Correlation variable (the validity of the points).
float* gridCorrelation(NefData& aoi);
const float* gridCorrelation(const NefData& aoi);

// "X", "Y", "Z" (GlobalCoordinate) and "U", "V", "W" (GlobalDisplacement),
// each null when missing or not exactly covering the grid; the second form
// gives the arrays to write to.
SpatialArrays spatialArrays(const NefData& aoi);
MutableSpatialArrays mutableSpatialArrays(NefData& aoi);
// The same with displacements of the given names, of any type.
SpatialArrays spatialArrays(const NefData& aoi, std::string_view u, std::string_view v, std::string_view w);
// In the plane: "x_c", "y_c" (GlobalCoordinate), or where either is missing
// "x", "y" (PixelCoordinate), and displacements of the given names, of any
// type; Z and W null. The look-ups stop at the first missing variable.
SpatialArrays spatialArrays(const NefData& aoi, std::string_view u, std::string_view v);

// The coordinate tiers, tried in this order; each variable is found by its
// type and by name or description:
//   0: "X", "Y", "Z" (GlobalCoordinate), "U", "V", "W" (GlobalDisplacement)
//   1: "x_c", "y_c" (GlobalCoordinate), "u_c", "v_c" (GlobalDisplacement)
//   2: "x_c", "y_c" (PixelCoordinate), "u_c", "v_c" (PixelDisplacement)
//   3: "x", "y" (PixelCoordinate), "u", "v" (PixelDisplacement)
// The first of tiers 0 ... lastTier whose variables all exist and cover the
// grid by `rule` (0 to lastTier; -1 when none). Its arrays go to `arrays`
// (Z and W null beyond tier 0; all null when none is found). A tier's
// look-ups stop at its first missing variable.
int coordinateTier(const NefData& aoi, int lastTier, GridCover rule, SpatialArrays& arrays);
// The last tier of calibrated positions, and the last tier.
inline constexpr int kLastCalibratedTier = 2, kLastCoordinateTier = 3;

}  // namespace quarn
