#pragma once
// Input and output records of the strain computation (StrainComputation).
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/data/TensorType.h"

namespace quarn {

struct StrainOptions {
    // Smoothing window (points per side); at least 3, an even size is
    // raised to the next odd one.
    int32_t windowSize = 5;
    bool computePrincipalStrain = false;  // e1, e2, gamma
    // Replace an existing Strain variable of the same name instead of adding
    // a new, uniquely named one.
    bool reuseVariables = false;
    TensorType tensorType = TensorType::LagrangeStrainTensor;
    bool computeTresca = false;
    bool computeVonMises = false;
    bool outputGradient = false;  // fxx, fxy, fyx, fyy
    // Append " (<window> filter)" to the tensor label in descriptions.
    bool addSizeToDescription = false;
    // Suffix of the output names and descriptions (UTF-8); empty for none.
    std::string suffix;
    // Empty (automatic lookup), or two (2-D) or three (3-D) names of the
    // displacement variables in the order x, y, z.
    std::vector<std::string> displacementVariables;
};

// Result slots of one AOI.
enum StrainSlot : int32_t {
    SlotExx = 0,
    SlotExy = 1,
    SlotEyy = 2,
    SlotFxx = 3,
    SlotFxy = 4,
    SlotFyx = 5,
    SlotFyy = 6,
    SlotE1 = 7,
    SlotE2 = 8,
    SlotGamma = 9,
    SlotTresca = 10,
    SlotVonMises = 11,
    StrainSlotCount = 12,
};

// Per AOI: the index of the variable written for each slot, or -1 when that
// result was not produced.
struct StrainResult {
    int32_t index[StrainSlotCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace quarn
