#pragma once
// One worker of the threaded least-squares smoothing (smoothVariables): it
// fits a weighted plane over the window around every valid point of its own
// rows (first row, first row + stride, ...) and writes the fitted centre
// value into separate output grids, so that workers never share anything
// they write.
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "quarn/geometry/Matrix.h"

namespace quarn {

// Test hook: when set, every worker calls it with its first row before doing
// any work. A test makes it throw to stand for a failure inside a worker (an
// allocation, say). Null, and so never called, outside tests.
extern void (*smoothWorkerTestHook)(int32_t firstRow);

class SmoothThread {
public:
    // The weight table has an odd number of rows and columns; its halves are
    // the window's reach down and across (smoothingWeights). It is shared by
    // all workers of one call, read only, and must outlive the worker.
    SmoothThread(std::vector<float*> outputs, std::vector<const float*> inputs,
                 const float* validity, const Matrix& weights, int32_t columns, int32_t rows,
                 int32_t firstRow, int32_t rowStride);
    SmoothThread(const SmoothThread&) = delete;
    SmoothThread& operator=(const SmoothThread&) = delete;
    // Joins a thread that is still running.
    ~SmoothThread();

    // Starts run() on a new thread. With a thread already present it logs an
    // error and starts nothing. Throws std::system_error when the thread
    // cannot be created.
    void start();
    // Waits for the thread (if any) and drops it.
    void join();
    bool hasThread() const { return thread_.joinable(); }

    // The worker body; may also be called directly on the caller's thread.
    // It never throws: an exception stops the worker and is kept in failure().
    void run();
    // The exception that stopped run(), or null.
    std::exception_ptr failure() const { return failure_; }

private:
    void smoothRows();

    std::vector<float*> outputs_;
    std::vector<const float*> inputs_;
    const float* validity_;
    const Matrix& weights_;
    int32_t columns_;
    int32_t rows_;
    int32_t halfRows_;
    int32_t halfColumns_;
    int32_t firstRow_;
    int32_t rowStride_;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace quarn
