/*
 * Maps each VRO system type to its primary and secondary coefficient counts, sets a count to zero
 * when its off flag is set, and copies a parameter vector only when its length equals that count.
 */
#include "quarn/calibration/DistortionModel.h"

#include <algorithm>

namespace quarn {

unsigned DistortionModel::primaryCountOfType(uint32_t type) {
    switch (type) {
    case 0: return 36;
    case 1: return 11;
    case 2: return 22;
    case 3: return 36;
    case 4: return 9;
    case 5: return 22;
    default: return 0;
    }
}

unsigned DistortionModel::secondaryCountOfType(uint32_t type) {
    switch (type) {
    case 0:
    case 1:
    case 2: return 11;
    case 3:
    case 4:
    case 5: return 9;
    default: return 0;
    }
}

unsigned DistortionModel::primaryParameterCount() const { return primaryOff ? 0u : primaryCountOfType(systemType); }

unsigned DistortionModel::secondaryParameterCount() const {
    return secondaryOff ? 0u : secondaryCountOfType(systemType);
}

bool DistortionModel::setPrimaryParameters(const std::vector<double>& values) {
    // The count comes from the type table, so it never exceeds the 36 or 11 array slots; a zero
    // count accepts only an empty vector.
    if (values.size() != primaryParameterCount()) return false;
    std::copy(values.begin(), values.end(), primary);
    return true;
}

bool DistortionModel::setSecondaryParameters(const std::vector<double>& values) {
    if (values.size() != secondaryParameterCount()) return false;
    std::copy(values.begin(), values.end(), secondary);
    return true;
}

}  // namespace quarn
