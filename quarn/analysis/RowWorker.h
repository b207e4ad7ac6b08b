#pragma once
// Worker threads of the grid analyses. A computation over the rows of a grid
// is shared by T workers, worker k taking rows k, k + T, k + 2T, ...; each
// writes only what belongs to its own rows, so no lock is taken and the
// result is the same for any T. Threads are started per call and all joined
// before the call returns; the caller keeps whatever it holds (the
// interpreter lock) while it waits.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quarn {

// Process-wide worker count; below 1 (the initial -1) means the machine's
// hardware concurrency.
extern int workerThreadCount;
// workerThreadCount when at least 1, else std::thread::hardware_concurrency
// (which may be 0 when unknown; callers use at least one worker).
int numWorkerThreads();
// Workers for a grid of `rows` rows: numWorkerThreads() cut to 1 ... rows,
// since workers beyond the row count would have nothing to do.
int workersForRows(int32_t rows);

// Test hook: when set, every worker of forEachRowSet calls it with its first
// row before doing any work. A test makes it throw to stand for a failure
// inside a worker (an allocation, say). Null, and so never called, outside
// tests.
extern void (*rowWorkerTestHook)(int32_t firstRow);

// One worker: a job over the rows firstRow, firstRow + rowStride, ..., run
// on a thread of its own or on the caller's.
class RowWorker {
public:
    using Job = std::function<void(int32_t firstRow, int32_t rowStride)>;

    RowWorker(Job job, int32_t firstRow, int32_t rowStride);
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
    int32_t firstRow() const { return firstRow_; }

private:
    Job job_;
    int32_t firstRow_;
    int32_t rowStride_;
    std::exception_ptr failure_;
    std::thread thread_;
};

// Runs the workers: a single one on the caller's thread, several each on a
// thread of its own, all joined before returning. False, with the first
// failure in worker order logged as "<task> failed in a worker: <what>",
// when a worker's job threw. Throws std::system_error when a thread cannot
// be created (the workers already started are joined first).
bool runRowWorkers(const std::vector<RowWorker*>& workers, const char* task);

// job(firstRow, rowStride) on workersForRows(rows) workers (rowWorkerTestHook
// first), as runRowWorkers. Nothing runs for rows below 1.
bool forEachRowSet(int32_t rows, const char* task, const RowWorker::Job& job);

// `grids` float grids of rows x columns values each, one after the other, all
// 0: zeroed row by row on the workers, so that the caller does not first
// touch every page alone. False (array null) when a worker failed.
bool zeroedGrids(std::unique_ptr<float[]>& array, int32_t grids, int32_t rows, int32_t columns,
                 const char* task);

}  // namespace quarn
