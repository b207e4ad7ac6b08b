#pragma once
// Worker threads of the grid analyses. A computation over the rows of a grid
// is shared by T workers in bands of consecutive rows (one row each on small
// grids): either worker k takes bands k, k + T, k + 2T, ..., or each worker
// takes the next band not yet taken until none is left, which keeps all
// workers busy when one of them gets less of the machine. Each worker writes
// only what belongs to its own rows, so no lock is taken, and every result
// is computed the same way whoever computes it, so it is the same for any T.
// Bands keep the neighbouring rows a worker reads in its own cache. Threads
// are started per call and all joined before the call returns; the caller
// keeps whatever it holds (the interpreter lock) while it waits.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "quarn/util/WorkerThreads.h"

namespace quarn {

// Workers for a grid of `rows` rows: numWorkerThreads() cut to 1 ... rows,
// since workers beyond the row count would have nothing to do.
int workersForRows(int32_t rows);

// The rows of one worker of T: bands of `band` consecutive rows below
// `rows`, either bands first, first + stride, ... (stride = T), or, when
// `next` is set, the next band counted off that counter shared by all
// workers of a call.
struct RowSet {
    int32_t rows = 0;
    int32_t first = 0;
    int32_t stride = 1;
    int32_t band = 1;
    std::atomic<int64_t>* next = nullptr;

    int32_t firstRow() const { return first * band; }
    // f(r) for every row of the set, in increasing order. With a shared
    // counter the rows are counted off as they are walked: walk them once.
    template <class F>
    void forEach(F&& f) const {
        for (int64_t b = next ? next->fetch_add(1) : first; b * band < rows;
             b = next ? next->fetch_add(1) : b + stride)
            for (int32_t r = int32_t(b * band), end = int32_t(std::min<int64_t>(rows, (b + 1) * band)); r < end; ++r)
                f(r);
    }
};

// A test hook: called by a worker with its first row before it does any
// work. A test makes it throw to stand for a failure inside a worker (an
// allocation, say). Null, and so never called, outside tests.
using WorkerTestHook = void (*)(int32_t firstRow);
// The hook of forEachRowSet's workers unless a caller names its own.
extern WorkerTestHook rowWorkerTestHook;

// One worker: a job over its rows, run on a thread of its own or on the
// caller's.
class RowWorker {
public:
    using Job = std::function<void(const RowSet& rows)>;

    RowWorker(Job job, const RowSet& rows);
    RowWorker(const RowWorker&) = delete;
    RowWorker& operator=(const RowWorker&) = delete;
    // Joins a thread that is still running.
    ~RowWorker();

    // Starts run() on a new thread. With a thread already present it logs an
    // error and starts nothing. Throws std::system_error when the thread
    // cannot be created.
    void start();
    // Waits for the thread (if any) and drops it.
    void join();
    bool hasThread() const { return thread_.joinable(); }

    // Runs the job here. It never throws: an exception stops the job and is
    // kept in failure(), never left to terminate the process.
    void run();
    std::exception_ptr failure() const { return failure_; }

private:
    Job job_;
    RowSet rows_;
    std::exception_ptr failure_;
    std::thread thread_;
};

// How forEachRowSet shares the rows among its workers.
struct RowSharing {
    // Worker k takes the bands k, k + T, ..., which rows a worker gets being
    // then fixed by k and T; otherwise each worker takes the next band not
    // yet taken.
    bool fixedBands = false;
    // The hook every worker calls first; read when the worker starts.
    const WorkerTestHook* testHook = &rowWorkerTestHook;
};

// job(its rows) on workersForRows(rows) = T workers, in bands of
// max(1, rows / (16 T)) rows, so that every worker has at least 16 bands
// where the grid allows it; the test hook first, with the first row worker
// k would take in turn. A single worker runs on the caller's thread, several
// each on a thread of its own, all joined before returning. False, with the
// first failure in worker order logged as "<task> failed in a worker:
// <what>", when a worker's job threw. Throws std::system_error when a
// thread cannot be created (the workers already started are joined first).
// Nothing runs for rows below 1.
bool forEachRowSet(int32_t rows, const char* task, const RowWorker::Job& job, const RowSharing& sharing = {});

// `grids` float grids of rows x columns values each, one after the other, all
// 0: zeroed row by row on the workers, so that the caller does not first
// touch every page alone. False (array null) when a worker failed.
bool zeroedGrids(std::unique_ptr<float[]>& array, int32_t grids, int32_t rows, int32_t columns,
                 const char* task);

}  // namespace quarn
