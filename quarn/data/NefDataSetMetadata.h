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

#include "quarn/data/TensorType.h"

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
    // The calibration and the applied transforms are kept in their JSON forms
    // (a calibration object; one rigid-transform value per transform, oldest
    // first). Only values that pass the checks of metadataFromText are held.
    std::optional<nlohmann::json> calibration;
    std::vector<nlohmann::json> transformations;

    void clear();
    bool operator==(const NefDataSetMetadata&) const = default;
};

// Compact JSON text, members sorted by name; "null" when nothing is stored.
std::string metadataToText(const NefDataSetMetadata& metadata);
// Never throws: text that does not parse, or is not an object, gives empty
// metadata; entries of the wrong kind or out of range are skipped (numbers
// out of range with a warning).
NefDataSetMetadata metadataFromText(const std::string& text);

// Accepts a calibration / rigid-transform JSON value as the metadata holds
// it; nothing when the value is not of that form.
std::optional<nlohmann::json> calibrationJsonFromValue(const nlohmann::json& value);
std::optional<nlohmann::json> transformJsonFromValue(const nlohmann::json& value);

}  // namespace quarn
