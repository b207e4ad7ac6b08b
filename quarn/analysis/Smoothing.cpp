#include "quarn/analysis/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/data/GridVariables.h"
#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/WindowPlaneFit.h"
#include "quarn/util/LargeBuffer.h"
#include "quarn/data/NefData.h"
#include "quarn/data/NefDataSet.h"

namespace quarn {

void (*smoothWorkerTestHook)(int32_t firstRow) = nullptr;

namespace {

// The odd window actually used for a requested size (n | 1), 0 for n < 1.
int32_t smoothingWindow(int32_t n) { return n < 1 ? 0 : (n | 1); }

// g = 6.283 / w^2 with the square formed in 64 bits: windows above 46340
// would overflow a 32-bit product.
double gaussianSpread(int32_t w) { return 6.283 / double(int64_t(w) * int64_t(w)); }

// The weights of one axis of window w, offsets -half ... half: all 1.0 when
// flat, else exp(-g d^2) in single precision. The window's weight at
// (dy, dx) is the product of the two axes' factors.
std::vector<double> smoothingFactors(int32_t w, bool weighted, int32_t half) {
    std::vector<double> factors(std::size_t(2 * half + 1), 1.0);
    if (!weighted) return factors;
    const float g = static_cast<float>(gaussianSpread(w));
    for (int32_t d = -half; d <= half; ++d) {
        const float a = static_cast<float>(d);
        factors[std::size_t(d + half)] = double(std::exp(a * -g * a));
    }
    return factors;
}

// The row (dy) and column (dx) weights of window w on a grid of rows x
// columns.
std::pair<AxisWeights, AxisWeights> smoothingAxes(int32_t w, bool weighted, int32_t rows, int32_t columns) {
    const WindowHalves halves = windowHalves(w, rows, columns);
    return {AxisWeights(smoothingFactors(w, weighted, halves.rows)),
            AxisWeights(smoothingFactors(w, weighted, halves.columns))};
}

}  // namespace

Matrix smoothingWeights(int32_t w, bool weighted, WindowHalves halves) {
    const std::vector<double> rows = smoothingFactors(w, weighted, halves.rows);
    const std::vector<double> columns = smoothingFactors(w, weighted, halves.columns);
    Matrix weights(int32_t(rows.size()), int32_t(columns.size()));
    for (int32_t i = 0; i < weights.rows(); ++i)
        for (int32_t j = 0; j < weights.cols(); ++j) weights(i, j) = columns[std::size_t(j)] * rows[std::size_t(i)];
    return weights;
}

namespace {

// Fits input k into output k, row by row on the workers (rows split as
// `sharing` says), each fit solved by `solve`; with `copyInputs` a row first
// takes the inputs' values, which its unfitted points then keep, else they
// keep what the outputs held. w is at least 1 and the grid not empty.
bool smoothRows(const std::vector<float*>& outputs, const std::vector<const float*>& inputs,
                const float* validity, int32_t columns, int32_t rows, int32_t w, bool weighted, PlaneSolve solve,
                bool copyInputs, const RowSharing& sharing = {}) {
    const auto [rowWeights, columnWeights] = smoothingAxes(w, weighted, rows, columns);
    const std::size_t K = outputs.size();
    return forEachRowSet(
        rows, "Smoothing",
        [&](const RowSet& set) {
            WindowPlaneFit<float> fit(rowWeights, columnWeights, columns, rows, validity,
                                      {inputs.begin(), inputs.begin() + std::ptrdiff_t(K)}, solve);
            set.forEach([&](int32_t r) {
                const int64_t row = int64_t(r) * columns;
                if (copyInputs)
                    for (std::size_t k = 0; k < K; ++k) std::copy_n(inputs[k] + row, columns, outputs[k] + row);
                fit.fitRow(r, [&](int32_t c, const double* fitted) {
                    if (!fitted) return;
                    for (std::size_t k = 0; k < K; ++k) outputs[k][row + c] = static_cast<float>(fitted[k]);
                });
            });
        },
        sharing);
}

}  // namespace

bool smoothVariables(const std::vector<float*>& outputs, const std::vector<const float*>& inputs,
                     const float* validity, int32_t columns, int32_t rows, int32_t window,
                     bool weighted) {
    const int32_t w = smoothingWindow(window);
    if (w < 1 || outputs.empty() || inputs.size() < outputs.size() || columns <= 0 || rows <= 0)
        return true;
    // Fixed bands: the rows a worker smooths depend only on its number, so
    // that a failed worker leaves its own rows, and only those, unwritten.
    RowSharing sharing;
    sharing.fixedBands = true;
    sharing.testHook = &smoothWorkerTestHook;
    return smoothRows(outputs, inputs, validity, columns, rows, w, weighted, PlaneSolve::Pivoting, false, sharing);
}

bool NefData::smooth(const std::string& variable, int32_t windowSize, bool weighted,
                     uint32_t* progress) {
    if (dataType() != 2) return false;
    const float* valid = gridCorrelation(*this);
    NefDataVariable* record = findRecord(std::nullopt, variable);
    const float* values = gridArray(*this, record);
    const int32_t n = smoothingWindow(windowSize);
    if (!valid || !values || n < 1) return false;
    clearSearchTrees();

    const int32_t rows = numRows(), cols = numColumns();
    if (rows > 0 && cols > 0) {
        // The fits read the old values while the new ones are made, so they
        // go to a new array, which then takes the old one's place; points
        // that get no fitted value (invalid, singular fit) keep their value.
        const std::size_t total = std::size_t(rows) * std::size_t(cols);
        auto result = std::make_unique_for_overwrite<float[]>(total);
        adviseLargeBuffer(result.get(), total * sizeof(float));
        if (!smoothRows({result.get()}, {values}, valid, cols, rows, n, weighted, PlaneSolve::Determinant, true))
            return false;
        record->exchange(std::move(result));
        if (progress) *progress += uint32_t(total);
    }
    return true;
}

bool NefDataSet::smooth(const std::string& variable, int32_t windowSize, bool weighted,
                        uint32_t* progress) {
    for (int32_t i = 0; i < numData(); ++i) {
        NefData* aoi = data(i);
        if (aoi->dataType() != 2) continue;
        if (!aoi->smooth(variable, windowSize, weighted, progress)) return false;
    }
    return true;
}

}  // namespace quarn
