#pragma once
// Strain tensor measures and their names in the metadata JSON.
#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

enum class TensorType : int32_t {
    LagrangeStrainTensor = 0,
    HenckyStrainTensor = 1,
    EulerStrainTensor = 2,
    LogarithmicEulerTensor = 3,
    EngineeringStrain = 4,
    BiotStrainTensor = 5,
};

// "lagrange", "hencky", "euler", "log_equler", "engineering", "biot"; an
// empty text for a value outside 0 to 5.
std::string tensorTypeToString(TensorType type);
// Exactly one of the six names (same case); nothing otherwise.
std::optional<TensorType> tensorTypeFromString(const std::string& text);

}  // namespace quarn
