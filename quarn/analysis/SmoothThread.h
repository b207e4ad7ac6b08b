#pragma once
// One worker of the threaded least-squares smoothing (smoothVariables): it
// fits a weighted plane over the window around every valid point of its own
// rows (a fixed set of bands, RowWorker) and writes the fitted centre value
// into separate output grids, so that workers never share anything they
// write. The fits are those of WindowPlaneFit, whose results do not depend
// on how the rows are shared.
#include <cstdint>
#include <exception>
#include <vector>

#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/WindowPlaneFit.h"
#include "quarn/geometry/Matrix.h"

namespace quarn {

// Test hook: when set, every smoothing worker calls it with its first row
// before doing any work. A test makes it throw to stand for a failure inside
// a worker (an allocation, say). Null, and so never called, outside tests.
extern void (*smoothWorkerTestHook)(int32_t firstRow);

class SmoothThread {
public:
    // The weight table has an odd number of rows and columns; its halves are
    // the window's reach down and across (smoothingWeights). It must be the
    // product of its centre column (row weights) and its centre row (column
    // weights), as smoothingWeights' tables are. It is shared by all workers
    // of one call, read only, and must outlive the worker. The worker's rows
    // are the bands firstRow, firstRow + rowStride, ... of `band` rows (with
    // bands of one row: rows firstRow, firstRow + rowStride, ...).
    SmoothThread(std::vector<float*> outputs, std::vector<const float*> inputs,
                 const float* validity, const AxisWeights& rowWeights, const AxisWeights& columnWeights, int32_t columns, int32_t rows,
                 int32_t firstRow, int32_t rowStride, int32_t band = 1);
    SmoothThread(const SmoothThread&) = delete;
    SmoothThread& operator=(const SmoothThread&) = delete;

    // Starts run() on a new thread. With a thread already present it logs an
    // error and starts nothing. Throws std::system_error when the thread
    // cannot be created.
    void start() { worker_.start(); }
    // Waits for the thread (if any) and drops it.
    void join() { worker_.join(); }
    bool hasThread() const { return worker_.hasThread(); }

    // The worker body; may also be called directly on the caller's thread.
    // It never throws: an exception stops the worker and is kept in failure().
    void run() { worker_.run(); }
    // The exception that stopped run(), or null.
    std::exception_ptr failure() const { return worker_.failure(); }

    RowWorker& worker() { return worker_; }

private:
    void smoothRows(const RowSet& set);

    std::vector<float*> outputs_;
    std::vector<const float*> inputs_;
    const float* validity_;
    const AxisWeights& rowWeights_;
    const AxisWeights& columnWeights_;
    int32_t columns_;
    int32_t rows_;
    // Last: its destructor joins a running thread before the fields above go.
    RowWorker worker_;
};

}  // namespace quarn
