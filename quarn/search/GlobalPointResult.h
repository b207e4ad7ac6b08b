#pragma once
// Answer of the global-position lookup of an AOI.
#include <cstdint>
#include <vector>

namespace quarn {

struct GlobalPointResult {
    // A grid index, or -1 when the position was not found.
    int32_t index = -1;
    // One interpolated value per variable of the AOI, in record order;
    // empty when index is -1.
    std::vector<float> values;
};

}  // namespace quarn
