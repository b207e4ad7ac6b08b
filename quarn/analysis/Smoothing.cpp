#include "quarn/analysis/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "quarn/data/GridVariables.h"
#include "quarn/analysis/SmoothThread.h"
#include "quarn/data/NefData.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/data/NefDataTypes.h"
#include "quarn/util/Logger.h"

namespace quarn {

int workerThreadCount = -1;

int numWorkerThreads() {
    if (workerThreadCount >= 1) return workerThreadCount;
    return static_cast<int>(std::thread::hardware_concurrency());
}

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

// Logs why a worker stopped.
void logWorkerFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        QUARN_LOG(error, std::string("Smoothing failed in a worker: ") + e.what());
    } catch (...) {
        QUARN_LOG(error, "Smoothing failed in a worker: unknown exception");
    }
}

}  // namespace

bool smoothVariables(const std::vector<float*>& outputs, const std::vector<const float*>& inputs,
                     const float* validity, int32_t columns, int32_t rows, int32_t window,
                     bool weighted) {
    const int32_t w = smoothingWindow(window);
    if (w < 1 || outputs.empty() || inputs.size() < outputs.size() || columns <= 0 || rows <= 0)
        return true;
    const Matrix weights = smoothingWeights(w, weighted, windowHalves(w, rows, columns));
    // Worker k takes rows k, k + T, ...: workers beyond the row count would
    // have nothing to do.
    const int threads = std::clamp(numWorkerThreads(), 1, rows);

    std::vector<std::unique_ptr<SmoothThread>> workers;
    workers.reserve(std::size_t(threads));
    if (threads == 1) {
        // Nothing to share: the caller's thread does the work.
        workers.push_back(std::make_unique<SmoothThread>(outputs, inputs, validity, weights, columns, rows, 0, 1));
        workers.back()->run();
    } else {
        try {
            for (int k = 0; k < threads; ++k) {
                workers.push_back(std::make_unique<SmoothThread>(outputs, inputs, validity, weights, columns,
                                                                 rows, k, threads));
                workers.back()->start();
            }
        } catch (...) {
            // The running workers write into the caller's grids: let them finish
            // before the error leaves.
            for (auto& worker : workers) worker->join();
            throw;
        }
        for (auto& worker : workers) worker->join();
    }
    bool ok = true;
    for (auto& worker : workers) {
        if (ok && worker->failure()) {
            logWorkerFailure(worker->failure());
            ok = false;
        }
        worker.reset();
    }
    return ok;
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
    // Single-precision weights, [hr + dy][hc + dx], over the offsets the grid
    // can hold (a window wider than the grid reaches no further).
    const WindowHalves h = windowHalves(n, rows, cols);
    const int32_t side = 2 * h.columns + 1;
    std::vector<float> weights(std::size_t(2 * h.rows + 1) * std::size_t(side), 1.0f);
    if (weighted) {
        const float g = 6.283f / static_cast<float>(int64_t(n) * int64_t(n));
        for (int32_t i = 0; i < 2 * h.rows + 1; ++i) {
            const float a = static_cast<float>(i - h.rows);
            for (int32_t j = 0; j < side; ++j) {
                const float b = static_cast<float>(j - h.columns);
                weights[std::size_t(i) * side + j] = std::exp(b * -g * b) * std::exp(a * -g * a);
            }
        }
    }

    // Points that get no fitted value (invalid, singular fit) keep their value.
    const int64_t total = int64_t(rows) * int64_t(cols);
    std::vector<float> result(values, values + (total < 0 ? 0 : total));
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t dy0 = -std::min(h.rows, r), dy1 = std::min(h.rows, rows - 1 - r);
        for (int32_t c = 0; c < cols; ++c) {
            if (progress) ++*progress;
            const int64_t p = int64_t(r) * cols + c;
            if (!validPoint(valid[p])) continue;
            const int32_t dx0 = -std::min(h.columns, c), dx1 = std::min(h.columns, cols - 1 - c);
            double S = 0, Sx = 0, Sy = 0, Sxx = 0, Sxy = 0, Syy = 0, T0 = 0, Tx = 0, Ty = 0;
            for (int32_t dy = dy0; dy <= dy1; ++dy) {
                const float* wrow = weights.data() + std::size_t(h.rows + dy) * side + h.columns;
                const int64_t base = (int64_t(r) + dy) * cols + c;
                const float fy = static_cast<float>(dy);
                for (int32_t dx = dx0; dx <= dx1; ++dx) {
                    const int64_t q = base + dx;
                    if (!validPoint(valid[q])) continue;
                    const float w = wrow[dx];
                    const float v = values[q];
                    const float fx = static_cast<float>(dx);
                    S += w;
                    Sx += w * fx;
                    Sy += w * fy;
                    Sxx += fx * fx * w;
                    Sxy += fx * w * fy;
                    Syy += w * fy * fy;
                    T0 += w * v;
                    Tx += w * v * fx;
                    Ty += w * v * fy;
                }
            }
            double m[9] = {S, Sx, Sy, Sx, Sxx, Sxy, Sy, Sxy, Syy};
            if (inverseSymmetric3x3(m))
                result[std::size_t(p)] = static_cast<float>(m[0] * T0 + m[1] * Tx + m[2] * Ty);
        }
    }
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
