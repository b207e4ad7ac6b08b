#include "quarn/analysis/SmoothThread.h"

#include <algorithm>
#include <utility>

#include "quarn/analysis/SmallInverse.h"
#include "quarn/search/PointValidity.h"
#include "quarn/util/Logger.h"

namespace quarn {

void (*smoothWorkerTestHook)(int32_t firstRow) = nullptr;

SmoothThread::SmoothThread(std::vector<float*> outputs, std::vector<const float*> inputs,
                           const float* validity, const Matrix& weights, int32_t columns,
                           int32_t rows, int32_t firstRow, int32_t rowStride)
    : outputs_(std::move(outputs)),
      inputs_(std::move(inputs)),
      validity_(validity),
      weights_(weights),
      columns_(columns),
      rows_(rows),
      halfRows_((weights.rows() - 1) / 2),
      halfColumns_((weights.cols() - 1) / 2),
      firstRow_(firstRow),
      rowStride_(rowStride < 1 ? 1 : rowStride) {}

SmoothThread::~SmoothThread() { join(); }

void SmoothThread::start() {
    if (thread_.joinable()) {
        QUARN_LOG(error, "There is already a thread running.");
        return;
    }
    thread_ = std::thread(&SmoothThread::run, this);
}

void SmoothThread::join() {
    if (thread_.joinable()) thread_.join();
}

void SmoothThread::run() {
    // An exception must not leave a thread (that would terminate the
    // process): it is kept for the caller, who joins every worker first.
    try {
        if (smoothWorkerTestHook) smoothWorkerTestHook(firstRow_);
        smoothRows();
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void SmoothThread::smoothRows() {
    const std::size_t K = std::min(outputs_.size(), inputs_.size());
    if (K == 0 || columns_ <= 0 || rows_ <= 0) return;
    const int64_t W = columns_;
    const float* valid = validity_;
    // One 3 x K right-hand side per worker, reused for every point.
    std::vector<double> B(3 * K);
    std::vector<const float*> in(inputs_.begin(), inputs_.begin() + std::ptrdiff_t(K));

    for (int32_t r = firstRow_; r < rows_; r += rowStride_) {
        const int32_t dy0 = -std::min(halfRows_, r);
        const int32_t dy1 = std::min(halfRows_, rows_ - 1 - r);
        for (int32_t c = 0; c < columns_; ++c) {
            const int64_t p = r * W + c;
            if (!validPoint(valid[p])) continue;
            const int32_t dx0 = -std::min(halfColumns_, c);
            const int32_t dx1 = std::min(halfColumns_, columns_ - 1 - c);
            double a00 = 0, a01 = 0, a02 = 0, a11 = 0, a12 = 0, a22 = 0;
            std::fill(B.begin(), B.end(), 0.0);
            for (int32_t dy = dy0; dy <= dy1; ++dy) {
                const double* wrow = weights_[halfRows_ + dy] + halfColumns_;
                const int64_t rowBase = (int64_t(r) + dy) * W + c;
                const double fy = dy;
                for (int32_t dx = dx0; dx <= dx1; ++dx) {
                    const int64_t q = rowBase + dx;
                    if (!validPoint(valid[q])) continue;
                    const double w = wrow[dx];
                    const double fx = dx;
                    a00 += w;
                    a01 += w * fx;
                    a02 += w * fy;
                    a11 += w * fx * fx;
                    a12 += w * fx * fy;
                    a22 += w * fy * fy;
                    for (std::size_t k = 0; k < K; ++k) {
                        const double v = w * double(in[k][q]);
                        B[k] += v;
                        B[K + k] += v * fx;
                        B[2 * K + k] += v * fy;
                    }
                }
            }
            double A[9] = {a00, a01, a02, a01, a11, a12, a02, a12, a22};
            if (!invertSymmetric3x3InPlace(A)) continue;
            for (std::size_t k = 0; k < K; ++k)
                outputs_[k][p] = static_cast<float>(A[0] * B[k] + A[1] * B[K + k] + A[2] * B[2 * K + k]);
        }
    }
}

}  // namespace quarn
