/*
 * Smooths one worker's share of rows: the constructor takes the grids and weight tables and builds
 * a RowWorker whose body runs the test hook, then smoothRows on the worker's RowSet. smoothRows
 * fits a WindowPlaneFit around each point of those rows and writes the fitted centre values into
 * the outputs.
 */
#include "quarn/analysis/SmoothThread.h"

#include <algorithm>
#include <utility>

namespace quarn {

void (*smoothWorkerTestHook)(int32_t firstRow) = nullptr;

SmoothThread::SmoothThread(std::vector<float*> outputs, std::vector<const float*> inputs,
                           const float* validity, const AxisWeights& rowWeights, const AxisWeights& columnWeights, int32_t columns,
                           int32_t rows, int32_t firstRow, int32_t rowStride, int32_t band)
    : outputs_(std::move(outputs)),
      inputs_(std::move(inputs)),
      validity_(validity),
      rowWeights_(rowWeights),
      columnWeights_(columnWeights),
      columns_(columns),
      rows_(rows),
      worker_(
          [this](const RowSet& set) {
              // The hook runs before any row is written, so a throw stops this worker with all its
              // rows untouched.
              if (smoothWorkerTestHook) smoothWorkerTestHook(set.firstRow());
              smoothRows(set);
          },
          RowSet{rows, firstRow, rowStride, band}) {}

void SmoothThread::smoothRows(const RowSet& set) {
    // Surplus outputs or inputs are ignored; the fit reads only the first K inputs.
    const std::size_t K = std::min(outputs_.size(), inputs_.size());
    if (K == 0 || columns_ <= 0 || rows_ <= 0) return;
    WindowPlaneFit<float> fit(rowWeights_, columnWeights_, columns_, rows_,
                              validity_, {inputs_.begin(), inputs_.begin() + std::ptrdiff_t(K)},
                              PlaneSolve::Pivoting);
    set.forEach([&](int32_t r) {
        // Formed in 64 bits so that r * columns cannot overflow on large grids.
        const int64_t row = int64_t(r) * columns_;
        fit.fitRow(r, [&](int32_t c, const double* fitted) {
            // A null result (invalid point or singular fit) leaves that output point holding its
            // old value.
            if (!fitted) return;
            for (std::size_t k = 0; k < K; ++k) outputs_[k][row + c] = static_cast<float>(fitted[k]);
        });
    });
}

}  // namespace quarn
