#include "quarn/analysis/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "quarn/analysis/GridVariables.h"
#include "quarn/analysis/SmoothThread.h"
#include "quarn/data/NefData.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/data/NefDataTypes.h"
#include "quarn/util/Logger.h"

namespace quarn {

int32_t smoothingWindow(int32_t n) { return n < 1 ? 0 : (n | 1); }

namespace {

// g = 6.283 / w^2 with the square formed in 64 bits: windows above 46340
// would overflow a 32-bit product.
double gaussianSpread(int32_t w) { return 6.283 / double(int64_t(w) * int64_t(w)); }

}  // namespace

Matrix smoothingWeights(int32_t w, bool weighted, WindowHalves halves) {
    Matrix weights(2 * halves.rows + 1, 2 * halves.columns + 1);
    if (!weighted) {
        weights.fill(1.0);
        return weights;
    }
    const float g = static_cast<float>(gaussianSpread(w));
    for (int32_t i = 0; i < weights.rows(); ++i) {
        const float a = static_cast<float>(i - halves.rows);
        const float ea = std::exp(a * -g * a);
        for (int32_t j = 0; j < weights.cols(); ++j) {
            const float b = static_cast<float>(j - halves.columns);
            const float eb = std::exp(b * -g * b);
            weights(i, j) = double(eb) * double(ea);
        }
    }
    return weights;
}

namespace {

// Smooths on workersForRows(rows) SmoothThread workers over the table
// `weights`; see smoothVariables.
bool smoothOnWorkers(const std::vector<float*>& outputs, const std::vector<const float*>& inputs,
                     const float* validity, int32_t columns, int32_t rows, const Matrix& weights,
                     PlaneSolve solve) {
    const int threads = workersForRows(rows);
    std::vector<std::unique_ptr<SmoothThread>> workers;
    std::vector<RowWorker*> run;
    workers.reserve(std::size_t(threads));
    for (int k = 0; k < threads; ++k) {
        workers.push_back(
            std::make_unique<SmoothThread>(outputs, inputs, validity, weights, columns, rows, k, threads, solve));
        run.push_back(&workers.back()->worker());
    }
    return runRowWorkers(run, "Smoothing");
}

}  // namespace

bool smoothVariables(const std::vector<float*>& outputs, const std::vector<const float*>& inputs,
                     const float* validity, int32_t columns, int32_t rows, int32_t window,
                     bool weighted) {
    const int32_t w = smoothingWindow(window);
    if (w < 1 || outputs.empty() || inputs.size() < outputs.size() || columns <= 0 || rows <= 0)
        return true;
    const Matrix weights = smoothingWeights(w, weighted, windowHalves(w, rows, columns));
    return smoothOnWorkers(outputs, inputs, validity, columns, rows, weights, PlaneSolve::Pivoting);
}

bool NefData::smooth(const std::string& variable, int32_t windowSize, bool weighted,
                     uint32_t* progress) {
    if (dataType() != 2) return false;
    const float* valid = gridCorrelation(*this);
    float* values = gridVariable(*this, -1, variable);
    const int32_t n = smoothingWindow(windowSize);
    if (!valid || !values || n < 1) return false;
    clearSearchTrees();

    const int32_t rows = numRows(), cols = numColumns();
    // The fits read the old values while the new ones are written, so they
    // go to a copy first; points that get no fitted value (invalid, singular
    // fit) keep their value.
    const int64_t total = int64_t(rows) * int64_t(cols);
    std::vector<float> result(values, values + (total < 0 ? 0 : total));
    if (rows > 0 && cols > 0) {
        const Matrix weights = smoothingWeights(n, weighted, windowHalves(n, rows, cols));
        if (!smoothOnWorkers({result.data()}, {values}, valid, cols, rows, weights, PlaneSolve::Determinant))
            return false;
    }
    if (progress) *progress += uint32_t(total);
    std::copy(result.begin(), result.end(), values);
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
