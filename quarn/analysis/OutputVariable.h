#pragma once
// The variable a whole-grid computation writes its result into.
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

}  // namespace quarn
