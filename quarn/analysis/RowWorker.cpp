/*
 * Runs a per-row job on worker threads, and uses that to zero grids. forEachRowSet sizes the
 * worker count to the rows and builds one RowWorker per worker, each with its RowSet and,
 * optionally, a shared band counter. runRowWorkers then runs and joins them all and reports the
 * first exception it captured. zeroedGrids allocates uninitialised storage and lets the workers
 * clear their own rows.
 */
#include "quarn/analysis/RowWorker.h"

#include <algorithm>
#include <string>
#include <utility>

#include "quarn/util/LargeBuffer.h"
#include "quarn/util/Logger.h"

namespace quarn {

// For example, 8 threads on a 3-row grid give 3 workers, and a grid with 0 rows still gets 1.
int workersForRows(int32_t rows) { return std::clamp(numWorkerThreads(), 1, std::max(rows, 1)); }

void (*rowWorkerTestHook)(int32_t firstRow) = nullptr;

namespace {

// Worker k of T on a grid of `rows` rows, taking bands k, k + T, ...:
// bands of max(1, rows / (16 T)) rows.
RowSet rowSetOf(int32_t rows, int32_t k, int32_t T) {
    T = std::max(T, 1);
    // For example, 1000 rows on 4 workers give bands of 1000 / 64 = 15 rows, while 100 rows give
    // bands of 1.
    return RowSet{rows, k, T, int32_t(std::max<int64_t>(1, rows / (16 * int64_t(T))))};
}

}  // namespace

RowWorker::RowWorker(Job job, const RowSet& rows) : job_(std::move(job)), rows_(rows) {
    // A stride or band of 0 would keep forEach on the same band without end.
    rows_.stride = std::max(rows_.stride, 1);
    rows_.band = std::max(rows_.band, 1);
}

RowWorker::~RowWorker() { join(); }

void RowWorker::start() {
    if (thread_.joinable()) {
        QUARN_LOG(error, "There is already a thread running.");
        return;
    }
    // The thread uses this object, so it has to be joined before the worker is destroyed, which
    // the destructor does.
    thread_ = std::thread(&RowWorker::run, this);
}

void RowWorker::join() {
    if (thread_.joinable()) thread_.join();
}

void RowWorker::run() {
    try {
        job_(rows_);
    } catch (...) {
        // The exception is captured rather than rethrown, because one leaving a thread function
        // ends the process.
        failure_ = std::current_exception();
    }
}

namespace {

void logWorkerFailure(const char* task, const std::exception_ptr& failure) {
    try {
        // Rethrown only to reach what() of a standard exception.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        QUARN_LOG(error, std::string(task) + " failed in a worker: " + e.what());
    } catch (...) {
        QUARN_LOG(error, std::string(task) + " failed in a worker: unknown exception");
    }
}

// Runs the workers as forEachRowSet describes.
bool runRowWorkers(const std::vector<std::unique_ptr<RowWorker>>& workers, const char* task) {
    if (workers.size() == 1) {
        // Nothing to share: the caller's thread does the work.
        workers.front()->run();
    } else {
        try {
            for (const auto& worker : workers) worker->start();
        } catch (...) {
            // The running workers write into the caller's grids: let them
            // finish before the error leaves.
            for (const auto& worker : workers) worker->join();
            throw;
        }
        for (const auto& worker : workers) worker->join();
    }
    // Every worker has finished before this check, so no failure leaves other workers still
    // running.
    for (const auto& worker : workers) {
        if (worker->failure()) {
            logWorkerFailure(task, worker->failure());
            return false;
        }
    }
    return true;
}

}  // namespace

bool forEachRowSet(int32_t rows, const char* task, const RowWorker::Job& job, const RowSharing& sharing) {
    if (rows < 1) return true;
    const int threads = workersForRows(rows);
    std::vector<std::unique_ptr<RowWorker>> workers;
    workers.reserve(std::size_t(threads));
    // The counter lives on this frame, which outlives the workers because all of them are joined
    // before returning.
    std::atomic<int64_t> next{0};
    for (int k = 0; k < threads; ++k) {
        RowSet set = rowSetOf(rows, k, threads);
        if (!sharing.fixedBands) set.next = &next;
        workers.push_back(std::make_unique<RowWorker>(
            [&job, hook = sharing.testHook](const RowSet& mine) {
                if (hook && *hook) (*hook)(mine.firstRow());
                job(mine);
            },
            set));
    }
    return runRowWorkers(workers, task);
}

bool zeroedGrids(std::unique_ptr<float[]>& array, int32_t grids, int32_t rows, int32_t columns,
                 const char* task) {
    const std::size_t row = std::size_t(std::max(columns, 0)), grid = std::size_t(std::max(rows, 0)) * row;
    const std::size_t total = std::size_t(std::max(grids, 0)) * grid;
    // Left uninitialised: the workers write the zeros, so each page is first touched by the thread
    // that clears it.
    array = std::make_unique_for_overwrite<float[]>(total);
    adviseLargeBuffer(array.get(), total * sizeof(float));
    const bool ok = forEachRowSet(rows, task, [&](const RowSet& set) {
        set.forEach([&](int32_t r) {
            for (int32_t g = 0; g < grids; ++g)
                std::fill_n(array.get() + std::size_t(g) * grid + std::size_t(r) * row, row, 0.0f);
        });
    });
    // A partly zeroed array is not handed back.
    if (!ok) array.reset();
    return ok;
}

}  // namespace quarn
