#include "quarn/data/GridVariables.h"

#include <optional>
#include <utility>

namespace quarn {

const float* gridArray(const NefData& aoi, const NefDataVariable* record, GridCover rule) {
    if (record == nullptr)
        return nullptr;
    const bool covers = rule == GridCover::Exact ? record->count() == aoi.matrixSize()
                                                 : record->count() >= aoi.matrixSize();
    return covers ? record->values() : nullptr;
}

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

}  // namespace quarn
