#include "quarn/data/GridVariables.h"

#include <utility>

namespace quarn {

const float* gridVariable(const NefData& aoi, int32_t type, const std::string& text) {
    for (const NefDataVariable& v : aoi.variables()) {
        if ((type < 0 || v.type == type) && (v.name == text || v.description == text))
            return v.count() == aoi.matrixSize() ? v.values() : nullptr;
    }
    return nullptr;
}

float* gridVariable(NefData& aoi, int32_t type, const std::string& text) {
    return const_cast<float*>(gridVariable(std::as_const(aoi), type, text));
}

const float* gridCorrelation(const NefData& aoi) {
    for (const NefDataVariable& v : aoi.variables()) {
        if (v.type == Correlation)
            return v.count() == aoi.matrixSize() ? v.values() : nullptr;
    }
    return nullptr;
}

float* gridCorrelation(NefData& aoi) {
    return const_cast<float*>(gridCorrelation(std::as_const(aoi)));
}

}  // namespace quarn
