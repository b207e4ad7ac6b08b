/*
 * Computes a window's half-widths cut to the grid: w = 7 on a 3 x 10 grid gives rows 2, columns 3.
 */
#include "quarn/analysis/WindowHalves.h"

#include <algorithm>

namespace quarn {

WindowHalves windowHalves(int32_t w, int32_t rows, int32_t columns) {
    const int32_t half = w < 1 ? 0 : w / 2;
    return {std::clamp(rows - 1, 0, half), std::clamp(columns - 1, 0, half)};
}

}  // namespace quarn
