#pragma once
// The variable a whole-grid computation writes its result into, and the
// suffix a caller may give its name and description.
#include <cstdint>
#include <string>

#include "quarn/data/NefData.h"

namespace quarn {

// With reuse, the first variable of that type whose name or description
// equals name is renamed, re-described and kept (its values stay; an array
// that does not cover the grid is resized to zeros). Otherwise a new
// variable is added (name and description made unique, values 0). Returns
// its index.
int32_t outputVariable(NefData& aoi, int32_t type, const std::string& name,
                       const std::string& description, bool reuse);

// True when every byte is an ASCII letter, an ASCII digit or "_" (also for
// the empty text).
bool isValidSuffix(const std::string& text);

// The suffix to use for the one a caller gave: `stripped` (given after the
// caller's own stripping of leading "_") when it is valid and, unless
// emptyAllowed, not empty; otherwise none, with a warning naming `given`.
std::string acceptedSuffix(const std::string& given, const std::string& stripped, bool emptyAllowed);

// "base_suffix" and "base (suffix)", the name and the description's start
// of an output variable; base alone without a suffix.
std::string suffixedName(const std::string& base, const std::string& suffix);
std::string suffixedLabel(const std::string& base, const std::string& suffix);

}  // namespace quarn
