/*
 * Creates or reuses the result variable of a grid computation, and checks and formats the suffix
 * of its name and description.
 */
#include "quarn/analysis/OutputVariable.h"

#include <algorithm>

#include "quarn/util/Logger.h"

namespace quarn {

int32_t outputVariable(NefData& aoi, int32_t type, const std::string& name,
                       const std::string& description, bool reuse) {
    if (reuse) {
        const int32_t index = aoi.findVariable(type, name);
        if (index >= 0) {
            // Reuse keeps the existing index, so callers that write by index overwrite the old
            // values.
            aoi.setVariable(index, name, description, type);
            aoi.variables()[std::size_t(index)].resize(aoi.matrixSize());
            return index;
        }
    }
    return aoi.addVariable(type, name, description);
}

bool isValidSuffix(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        // The byte is cast first so that values above 127 compare as large numbers, not negatives,
        // and are rejected.
        const unsigned char c = static_cast<unsigned char>(ch);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::string acceptedSuffix(const std::string& given, const std::string& stripped, bool emptyAllowed) {
    // An empty suffix passes isValidSuffix, so only emptyAllowed decides it. For example, "__"
    // stripped to "" is accepted without a warning when empty is allowed.
    if ((stripped.empty() && !emptyAllowed) || !isValidSuffix(stripped)) {
        QUARN_LOG(warning, "Invalid suffix '" + given +
                               "': only alphanumeric characters and underscore are allowed. Ignoring.");
        return {};
    }
    return stripped;
}

std::string suffixedName(const std::string& base, const std::string& suffix) {
    // For example, base "phi" with suffix "x" gives "phi_x", and the label form gives "phi (x)".
    return suffix.empty() ? base : base + "_" + suffix;
}

std::string suffixedLabel(const std::string& base, const std::string& suffix) {
    return suffix.empty() ? base : base + " (" + suffix + ")";
}

}  // namespace quarn
