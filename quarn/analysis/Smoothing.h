#pragma once
// Least-squares smoothing of grid variables: the value at each valid point
// is replaced by the centre value of a weighted plane v = a0 + a1 dx + a2 dy
// fitted over a square window of valid neighbours (cut at the grid border,
// not shifted). Validity is the AOI's correlation value not below 0.
//
// Windows: n points per side, half = n / 2, offsets -half ... +half. An even
// n is used as n + 1 (the table must cover both ends of the offsets); a
// window below 1 smooths nothing. A window wider than the grid reaches no
// further than the grid: its tables only cover the offsets the grid can
// hold, while its Gaussian weights keep the spread of the requested n, so
// the result is the one the full window would give.
#include <cstdint>
#include <vector>

#include "quarn/analysis/WindowHalves.h"
#include "quarn/geometry/Matrix.h"

namespace quarn {

// Weight table of odd window w over the halves it reaches (windowHalves), as
// (2 halves.rows + 1) x (2 halves.columns + 1) doubles indexed
// [halves.rows + dy][halves.columns + dx]: all 1.0 when flat, else
// exp(-g dy^2) exp(-g dx^2) with g = 6.283 / w^2 (each factor in single
// precision, the product in double).
Matrix smoothingWeights(int32_t w, bool weighted, WindowHalves halves);

// Test hook: when set, every worker of smoothVariables calls it with its
// first row before doing any work. A test makes it throw to stand for a
// failure inside a worker (an allocation, say). Null, and so never called,
// outside tests.
extern void (*smoothWorkerTestHook)(int32_t firstRow);

// Smooths input k into output k for every output (worker j takes the row
// bands j, j + T, j + 2T, ... of forEachRowSet, one row each on small grids;
// never more workers than rows, and a single worker's share runs on the
// caller's thread; all workers are joined before returning). Each grid
// holds columns x rows floats, row-major; the outputs must not alias the
// inputs or the validity. Points that get no fitted value
// (invalid, singular fit) keep what the outputs held. False, with an error
// logged, when a worker failed (its exception is caught, never left to
// terminate the process); the outputs are then partly written. Throws
// std::system_error when a worker thread cannot be created (workers already
// started are joined first).
bool smoothVariables(const std::vector<float*>& outputs, const std::vector<const float*>& inputs,
                     const float* validity, int32_t columns, int32_t rows, int32_t window,
                     bool weighted);

}  // namespace quarn
