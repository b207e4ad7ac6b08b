/*
 * Converts data set metadata to and from compact JSON text: optional base64 user data, per-AOI
 * settings keyed by AOI index, an optional calibration and a list of rigid transforms. Writing
 * stores only what is set, so empty AOI and variable entries never appear. Reading drops what it
 * cannot use instead of rejecting the text. Malformed JSON gives default metadata, and fields of
 * the wrong type, out-of-range numbers and unreadable calibration or transform entries are
 * skipped, some with a warning.
 */
#include "quarn/data/NefDataSetMetadata.h"

#include <cmath>
#include <limits>

#include "quarn/data/Base64.h"
#include "quarn/util/Logger.h"
#include "quarn/util/StringUtils.h"

namespace quarn {

using nlohmann::json;

// An entry is empty when neither size is set and every variable entry is itself empty. Such AOIs
// are neither written nor kept when read.
bool NefAoiMetadata::empty() const {
    if (stepSize || subsetSize)
        return false;
    for (const auto& entry : vars)
        if (!entry.second.empty())
            return false;
    return true;
}

void NefDataSetMetadata::clear() {
    userData.clear();
    aois.clear();
    calibration.reset();
    transformations.clear();
}

namespace {

// A JSON integer within the 32-bit signed range.
std::optional<int32_t> integerField(const json& value, const char* key) {
    // Signed and unsigned JSON integers are checked separately, so a large unsigned value is never
    // read through int64_t. Non-integers give nothing silently, while integers outside int32_t,
    // such as 3000000000, give nothing with a warning.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const int64_t v = value.get<int64_t>();
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(v);
    } else if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return static_cast<int32_t>(v);
    } else {
        return std::nullopt;
    }
    QUARN_LOG(warning, std::string("Metadata value of \"") + key + "\" out of range, skipped.");
    return std::nullopt;
}

// Any JSON number, a floating-point one truncated toward zero.
std::optional<int32_t> truncatedField(const json& value, const char* key) {
    if (!value.is_number_float())
        return integerField(value, key);
    // Truncation is toward zero: 7.9 gives 7 and -2.5 gives -2. The open bounds admit exactly the
    // values whose truncation fits int32_t, so -2147483648.7 is kept as -2147483648. NaN and
    // infinities are skipped with a warning.
    const double v = value.get<double>();
    if (std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0)
        return static_cast<int32_t>(v);
    QUARN_LOG(warning, std::string("Metadata value of \"") + key + "\" out of range, skipped.");
    return std::nullopt;
}

NefVariableMetadata variableFromJson(const json& value) {
    NefVariableMetadata out;
    if (!value.is_object())
        return out;
    // The tensor type is read only from a string, while the filter size is accepted from any JSON
    // number.
    auto it = value.find("strain_tensor_type");
    if (it != value.end() && it->is_string())
        out.strainTensorType = tensorTypeFromString(it->get<std::string>());
    it = value.find("strain_filter_size");
    if (it != value.end())
        out.strainFilterSize = truncatedField(*it, "strain_filter_size");
    return out;
}

NefAoiMetadata aoiFromJson(const json& value) {
    NefAoiMetadata out;
    if (!value.is_object())
        return out;
    auto it = value.find("step_size");
    if (it != value.end())
        out.stepSize = integerField(*it, "step_size");
    it = value.find("subset_size");
    if (it != value.end())
        out.subsetSize = integerField(*it, "subset_size");
    it = value.find("vars");
    if (it != value.end() && it->is_object()) {
        for (auto var = it->begin(); var != it->end(); ++var) {
            // Variables whose entries carry nothing usable are dropped, so vars holds only entries
            // that would be written back.
            NefVariableMetadata entry = variableFromJson(var.value());
            if (!entry.empty())
                out.vars[var.key()] = entry;
        }
    }
    return out;
}

// The calibration reader passes over camera entries that are not objects;
// say which ones are lost.
void warnAboutUnusableCameras(const json& calibration) {
    if (!calibration.is_object())
        return;
    auto cameras = calibration.find("cameras");
    if (cameras == calibration.end() || !cameras->is_object())
        return;
    for (auto entry = cameras->begin(); entry != cameras->end(); ++entry)
        if (!entry.value().is_object())
            QUARN_LOG(warning, "Camera entry \"" + entry.key() + "\" of the calibration is not an object, skipped.");
}

}  // namespace

std::string metadataToText(const NefDataSetMetadata& metadata) {
    json root;  // null until something is stored
    if (!metadata.userData.empty())
        root["user_data"] = base64Encode(metadata.userData);
    for (const auto& [index, aoi] : metadata.aois) {
        if (aoi.empty())
            continue;
        json entry = json::object();
        if (aoi.stepSize)
            entry["step_size"] = *aoi.stepSize;
        if (aoi.subsetSize)
            entry["subset_size"] = *aoi.subsetSize;
        json vars = json::object();
        for (const auto& [name, var] : aoi.vars) {
            if (var.empty())
                continue;
            json v = json::object();
            if (var.strainTensorType)
                v["strain_tensor_type"] = tensorTypeToString(*var.strainTensorType);
            if (var.strainFilterSize)
                v["strain_filter_size"] = *var.strainFilterSize;
            vars[name] = std::move(v);
        }
        if (!vars.empty())
            entry["vars"] = std::move(vars);
        // AOI indices become string keys because JSON object keys are strings. metadataFromText
        // converts them back with stoi_maybe and drops keys that are not integers.
        root["aois"][std::to_string(index)] = std::move(entry);
    }
    // A calibration with nothing set still marks that the data set has one
    // (its JSON form is then null; reading that back gives no calibration).
    if (metadata.calibration)
        root["calibration"] = metadata.calibration->toJson();
    // Transforms are stored as an array in application order, and reading appends them in the same
    // order.
    if (!metadata.transformations.empty()) {
        json list = json::array();
        for (const RigidTransform& t : metadata.transformations)
            list.push_back(t.toJson());
        root["transformations"] = std::move(list);
    }
    // Names that are not valid UTF-8 are written with replacement characters
    // rather than failing the whole file.
    return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

NefDataSetMetadata metadataFromText(const std::string& text) {
    NefDataSetMetadata out;
    // The text is parsed without exceptions and without comments. A parse error or a non-object
    // root, including the "null" written for empty metadata, yields default metadata.
    const json root = json::parse(text, nullptr, false, false);
    if (root.is_discarded() || !root.is_object())
        return out;
    auto it = root.find("user_data");
    if (it != root.end() && it->is_string())
        out.userData = base64Decode(it->get<std::string>());
    it = root.find("aois");
    if (it != root.end() && it->is_object()) {
        for (auto entry = it->begin(); entry != it->end(); ++entry) {
            const std::optional<int32_t> index = stoi_maybe(entry.key());
            if (!index)
                continue;
            NefAoiMetadata aoi = aoiFromJson(entry.value());
            if (!aoi.empty())
                out.aois[*index] = std::move(aoi);
        }
    }
    it = root.find("calibration");
    if (it != root.end()) {
        // Whatever the calibration reader makes of the entry, the rest of the
        // data file is still read.
        warnAboutUnusableCameras(*it);
        // An exception from the calibration reader is caught so the transforms after it are still
        // read; out.calibration then stays unset.
        try {
            out.calibration = Calibration3D::fromJson(*it);
        } catch (const std::exception&) {
            QUARN_LOG(warning, "Calibration in the metadata could not be read, skipped.");
        }
    }
    it = root.find("transformations");
    if (it != root.end() && it->is_array()) {
        for (const json& t : *it) {
            // Each transform is guarded separately, so one unreadable entry drops only itself.
            // When fromJson returns nothing, the entry is also dropped, but without a warning.
            try {
                if (std::optional<RigidTransform> transform = RigidTransform::fromJson(t))
                    out.transformations.push_back(std::move(*transform));
            } catch (const std::exception&) {
                QUARN_LOG(warning, "Transformation in the metadata could not be read, skipped.");
            }
        }
    }
    return out;
}

}  // namespace quarn
