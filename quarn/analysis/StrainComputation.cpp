#include "quarn/analysis/StrainComputation.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "quarn/analysis/CoordinateTiers.h"
#include "quarn/data/GridVariables.h"
#include "quarn/analysis/OutputVariable.h"
#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/Smoothing.h"
#include "quarn/analysis/StrainTensor.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/data/NefDataTypes.h"
#include "quarn/util/Logger.h"

namespace quarn {

namespace {

const char* tensorLabel(TensorType type) {
    switch (type) {
        case TensorType::HenckyStrainTensor: return "Hencky";
        case TensorType::EulerStrainTensor: return "Euler";
        case TensorType::LogarithmicEulerTensor: return "Log. Euler";
        case TensorType::EngineeringStrain: return "engr.";
        case TensorType::BiotStrainTensor: return "Biot";
        default: return "Lagrange";
    }
}

// The tensor type actually computed: codes outside 0 to 5 use Lagrange.
TensorType effectiveTensorType(TensorType type) {
    const int32_t code = static_cast<int32_t>(type);
    return code >= 0 && code <= 5 ? type : TensorType::LagrangeStrainTensor;
}

// Names and descriptions of the output variables.
struct Naming {
    std::string suffix;  // empty for none
    std::string label;   // tensor label, possibly with the window size

    std::string name(const std::string& base) const { return suffixedName(base, suffix); }
    std::string tagged(const std::string& base) const { return suffixedLabel(base, suffix); }
    std::string strainDescription(const std::string& base) const { return tagged(base) + " [1] - " + label; }
    std::string gradientDescription(const std::string& base) const { return tagged(base) + " [1]"; }
};

// One leading "_" is dropped; a suffix that leaves nothing is invalid.
std::string strainSuffix(const std::string& given) {
    if (given.empty()) return {};
    return acceptedSuffix(given, given.substr(given[0] == '_' ? 1 : 0), false);
}

void setSlot(StrainResult* result, StrainSlot slot, int32_t index) {
    if (result) result->index[slot] = index;
}

// Coordinate and displacement arrays for strain. With three names or two,
// the named displacements with the coordinates spatialArrays finds for them
// (GridVariables.h), Z and W of two then the zero array. Empty list, or named
// lookup failed: the automatic tiers (findCoordinateTier). Only arrays
// covering the whole grid count. `zero` is sized to the grid and filled
// with 0.
bool findStrainInputs(NefData& aoi, SpatialArrays& arrays, std::vector<float>& zero,
                      const std::vector<std::string>& displacementNames) {
    const std::vector<std::string>& d = displacementNames;
    if (d.size() == 3) {
        const SpatialArrays p = spatialArrays(aoi, d[0], d[1], d[2]);
        if (p.hasCoordinates() && p.hasDisplacements()) {
            arrays = p;
            return true;
        }
    } else if (d.size() == 2) {
        const SpatialArrays p = spatialArrays(aoi, d[0], d[1]);
        if (p.X && p.Y && p.U && p.V) {
            arrays = p;
            useZeroHeight(aoi, arrays, zero);
            return true;
        }
    }
    return findCoordinateTier(aoi, arrays, zero) >= 0;
}

}  // namespace

bool computeAoiStrain(NefData& aoi, const StrainOptions& options, StrainResult* result) {
    // 1. Window.
    if (options.windowSize < 3) {
        QUARN_LOG(error, "Smoothing window too small in computeStrain()");
        return false;
    }
    if (options.windowSize % 2 == 0)
        QUARN_LOG(error, "Even smoothing window in computeStrain(). Proceeding with next valid size.");
    const int32_t window = options.windowSize | 1;

    // 2., 3. A grid with a validity variable.
    if (aoi.dataType() != 2) return false;
    float* validity = gridCorrelation(aoi);
    if (!validity) return false;

    // 4. Inputs, read in place.
    SpatialArrays in;
    std::vector<float> zero;
    if (!findStrainInputs(aoi, in, zero, options.displacementVariables)) {
        QUARN_LOG(error, "Could not find coordinates for strain computation.");
        return false;
    }

    // 5., 6. Naming.
    Naming naming;
    naming.suffix = strainSuffix(options.suffix);
    naming.label = tensorLabel(options.tensorType);
    if (options.addSizeToDescription) naming.label += " (" + std::to_string(window) + " filter)";

    // 7. Raw values point by point.
    const int32_t rows = aoi.numRows(), cols = aoi.numColumns();
    const int64_t n = aoi.matrixSize();
    const std::size_t un = std::size_t(std::max<int64_t>(n, 0));
    std::unique_ptr<float[]> raw;
    if (!zeroedGrids(raw, options.outputGradient ? 7 : 3, rows, cols, "Strain")) return false;
    float* const rawStrain = raw.get();
    float* const rawGradient = options.outputGradient ? rawStrain + 3 * un : nullptr;
    if (!compute_strain(rawStrain, rawGradient, in.X, in.Y, in.Z, in.U, in.V, in.W, validity,
                        tensorKernel(options.tensorType), cols, rows))
        return false;

    // The output variables, in this order: each created (or reused),
    // recorded in its slot, its array returned. An array stays where it is
    // while later variables are added.
    auto create = [&](StrainSlot slot, const std::string& base, const std::string& description) {
        const int32_t index = outputVariable(aoi, Strain, naming.name(base), description, options.reuseVariables);
        setSlot(result, slot, index);
        return aoi.variableData(index);
    };

    // 8. Strain variables.
    float* sxx = create(SlotExx, "exx", naming.strainDescription("exx"));
    float* syy = create(SlotEyy, "eyy", naming.strainDescription("eyy"));
    float* sxy = create(SlotExy, "exy", naming.strainDescription("exy"));

    // 9. Gradient.
    if (options.outputGradient) {
        const char* names[4] = {"fxx", "fxy", "fyx", "fyy"};
        std::vector<float*> outputs;
        std::vector<const float*> inputs;
        for (int k = 0; k < 4; ++k) {
            outputs.push_back(create(static_cast<StrainSlot>(SlotFxx + k), names[k],
                                     naming.gradientDescription(names[k])));
            inputs.push_back(rawGradient + std::size_t(k) * un);
        }
        if (!smoothVariables(outputs, inputs, validity, cols, rows, window, true)) return false;
    }

    // 10. Smoothed strain components.
    if (!smoothVariables({sxx, syy, sxy}, {rawStrain, rawStrain + un, rawStrain + 2 * un},
                         validity, cols, rows, window, true))
        return false;
    // The raw values are done with: their memory goes before the remaining
    // variables are added.
    raw.reset();

    const bool engineering = effectiveTensorType(options.tensorType) == TensorType::EngineeringStrain;
    // 11. - 13. Principal strains, Tresca (always from the tensor form) and
    // von Mises: the variables in this order, then their values point by
    // point, row by row on workers.
    float *e1 = nullptr, *e2 = nullptr, *gamma = nullptr, *tresca = nullptr, *vonMises = nullptr;
    if (options.computePrincipalStrain) {
        e1 = create(SlotE1, "e1", naming.strainDescription("e1"));
        e2 = create(SlotE2, "e2", naming.strainDescription("e2"));
        gamma = create(SlotGamma, "gamma", naming.strainDescription("gamma"));
    }
    if (options.computeTresca) tresca = create(SlotTresca, "e_tresca", naming.strainDescription("Tresca Strain"));
    if (options.computeVonMises)
        vonMises = create(SlotVonMises, "e_vonmises", naming.strainDescription("Von Mises Strain"));
    if (!e1 && !tresca && !vonMises) return true;
    return forEachRowSet(rows, "Strain", [&](const RowSet& set) {
        set.forEach([&](int32_t r) {
            const int64_t o = int64_t(r) * cols;
            if (e1)
                principalStrains(e1 + o, e2 + o, gamma + o, sxx + o, syy + o, sxy + o, validity + o, cols, engineering);
            if (tresca) trescaStrain(tresca + o, sxx + o, syy + o, sxy + o, validity + o, cols);
            if (vonMises) vonMisesStrain(vonMises + o, sxx + o, syy + o, sxy + o, validity + o, cols, engineering);
        });
    });
}

namespace {

// For every produced variable of every AOI, records the requested window
// size and the tensor type used in the data set's metadata.
void recordStrainMetadata(NefDataSet& dataSet, const std::vector<StrainResult>& results,
                          const StrainOptions& options) {
    const TensorType used = effectiveTensorType(options.tensorType);
    for (int32_t i = 0; i < int32_t(results.size()) && i < dataSet.numData(); ++i) {
        const NefData* aoi = dataSet.data(i);
        for (int32_t slot = 0; slot < StrainSlotCount; ++slot) {
            const int32_t index = results[std::size_t(i)].index[slot];
            if (index < 0) continue;
            const std::string name = aoi->variableName(index);
            if (name.empty()) continue;
            NefVariableMetadata& entry = dataSet.metadata().aois[i].vars[name];
            entry.strainFilterSize = options.windowSize;
            entry.strainTensorType = used;
        }
    }
}

}  // namespace

bool NefDataSet::computeStrain(const StrainOptions& options, std::vector<StrainResult>* results) {
    std::vector<StrainResult> own;
    std::vector<StrainResult>& list = results ? *results : own;
    list.clear();
    for (int32_t i = 0; i < numData(); ++i) {
        list.emplace_back();
        NefData* aoi = data(i);
        if (aoi->dataType() != 2) continue;
        if (!computeAoiStrain(*aoi, options, &list.back())) return false;
    }
    recordStrainMetadata(*this, list, options);
    return true;
}

}  // namespace quarn
