#pragma once
// How far a square window reaches on a grid. A window is cut at the grid's
// border, so no offset beyond the grid is ever read: tables and scratch
// sized by these halves are bounded by the grid, not by the window asked
// for (a window of 46341 on a 5 x 5 grid needs no more than one of 9).
#include <cstdint>

namespace quarn {

struct WindowHalves {
    int32_t rows = 0;     // largest row offset read
    int32_t columns = 0;  // largest column offset read
};

// Halves of a window of w points per side (w / 2; 0 for w < 1) on a grid of
// rows x columns, cut to rows - 1 and columns - 1.
WindowHalves windowHalves(int32_t w, int32_t rows, int32_t columns);

}  // namespace quarn
