#include "quarn/analysis/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "quarn/analysis/GridVariables.h"
#include "quarn/analysis/SmoothThread.h"
#include "quarn/data/NefData.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/data/NefDataTypes.h"

namespace quarn {

int workerThreadCount = -1;

int numWorkerThreads() {
    if (workerThreadCount >= 1) return workerThreadCount;
    return static_cast<int>(std::thread::hardware_concurrency());
}

int32_t smoothingWindow(int32_t n) { return n < 1 ? 0 : (n | 1); }

Matrix smoothingWeights(int32_t w, bool weighted) {
    Matrix weights(w, w);
    const int32_t half = w / 2;
    if (!weighted) {
        weights.fill(1.0);
        return weights;
    }
    const float g = static_cast<float>(6.283 / double(w * w));
    for (int32_t i = 0; i < w; ++i) {
        const float a = static_cast<float>(i - half);
        const float ea = std::exp(a * -g * a);
        for (int32_t j = 0; j < w; ++j) {
            const float b = static_cast<float>(j - half);
            const float eb = std::exp(b * -g * b);
            weights(i, j) = double(eb) * double(ea);
        }
    }
    return weights;
}

void smoothVariables(const std::vector<float*>& outputs, const std::vector<const float*>& inputs,
                     const float* validity, int32_t columns, int32_t rows, int32_t window,
                     bool weighted) {
    const int32_t w = smoothingWindow(window);
    if (w < 1 || outputs.empty() || inputs.size() < outputs.size() || columns <= 0 || rows <= 0)
        return;
    const Matrix weights = smoothingWeights(w, weighted);
    int threads = numWorkerThreads();
    if (threads < 1) threads = 1;

    std::vector<std::unique_ptr<SmoothThread>> workers;
    workers.reserve(std::size_t(threads));
    try {
        for (int k = 0; k < threads; ++k) {
            workers.push_back(std::make_unique<SmoothThread>(outputs, inputs, validity, weights, columns,
                                                             rows, w / 2, k, threads));
            workers.back()->start();
        }
    } catch (...) {
        // The running workers write into the caller's grids: let them finish
        // before the error leaves.
        for (auto& worker : workers) worker->join();
        throw;
    }
    for (auto& worker : workers) {
        worker->join();
        worker.reset();
    }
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
    const int32_t half = n / 2;
    // Single-precision weights, [half + dy][half + dx].
    std::vector<float> weights(std::size_t(n) * std::size_t(n), 1.0f);
    if (weighted) {
        const float g = 6.283f / static_cast<float>(n * n);
        for (int32_t i = 0; i < n; ++i) {
            const float a = static_cast<float>(i - half);
            for (int32_t j = 0; j < n; ++j) {
                const float b = static_cast<float>(j - half);
                weights[std::size_t(i) * n + j] = std::exp(b * -g * b) * std::exp(a * -g * a);
            }
        }
    }

    const int64_t total = int64_t(rows) * int64_t(cols);
    std::vector<float> result(std::size_t(total < 0 ? 0 : total), 0.0f);
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t dy0 = -std::min(half, r), dy1 = std::min(half, rows - 1 - r);
        for (int32_t c = 0; c < cols; ++c) {
            if (progress) ++*progress;
            const int64_t p = int64_t(r) * cols + c;
            if (valid[p] < 0.0f) continue;
            const int32_t dx0 = -std::min(half, c), dx1 = std::min(half, cols - 1 - c);
            double S = 0, Sx = 0, Sy = 0, Sxx = 0, Sxy = 0, Syy = 0, T0 = 0, Tx = 0, Ty = 0;
            for (int32_t dy = dy0; dy <= dy1; ++dy) {
                const float* wrow = weights.data() + std::size_t(half + dy) * n + half;
                const int64_t base = (int64_t(r) + dy) * cols + c;
                const float fy = static_cast<float>(dy);
                for (int32_t dx = dx0; dx <= dx1; ++dx) {
                    const int64_t q = base + dx;
                    if (!(valid[q] >= 0.0f)) continue;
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
