#pragma once
// Metadata carried by a data file as JSON text: user data, per-AOI step and
// subset sizes with per-variable strain settings, the calibration and the
// list of applied rigid transforms.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarn/calibration/Calibration3D.h"
#include "quarn/data/TensorType.h"
#include "quarn/geometry/RigidTransform.h"

namespace quarn {

struct NefVariableMetadata {
    std::optional<TensorType> strainTensorType;
    std::optional<int32_t> strainFilterSize;

    bool empty() const { return !strainTensorType && !strainFilterSize; }
    bool operator==(const NefVariableMetadata&) const = default;
};

struct NefAoiMetadata {
    std::optional<int32_t> stepSize;
    std::optional<int32_t> subsetSize;
    std::map<std::string, NefVariableMetadata> vars;

    // True when nothing would be written for this AOI.
    bool empty() const;
    bool operator==(const NefAoiMetadata&) const = default;
};

struct NefDataSetMetadata {
    std::string userData;                  // raw bytes
    std::map<int32_t, NefAoiMetadata> aois;  // keyed by AOI index
    std::optional<Calibration3D> calibration;
    std::vector<RigidTransform> transformations;  // oldest first

    void clear();
};

// Compact JSON text, members sorted by name; "null" when nothing is stored.
// Throws what the calibration's or a transform's JSON writer throws.
std::string metadataToText(const NefDataSetMetadata& metadata);
// Never throws: text that does not parse, or is not an object, gives empty
// metadata; entries of the wrong kind or out of range are skipped (numbers
// out of range, and a calibration or transform whose reader fails, with a
// warning).
NefDataSetMetadata metadataFromText(const std::string& text);

}  // namespace quarn
