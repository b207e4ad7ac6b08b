#pragma once
// Puts the process-wide worker count and the workers' test hooks back to
// their defaults when it goes out of scope: a fixture member resets them
// after every test, a local after one part of a test, whatever it set and
// however it ended.
#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/Smoothing.h"
#include "quarn/util/WorkerThreads.h"

namespace quarn_test {

struct RestoreWorkerState {
    RestoreWorkerState() = default;
    RestoreWorkerState(const RestoreWorkerState&) = delete;
    RestoreWorkerState& operator=(const RestoreWorkerState&) = delete;
    ~RestoreWorkerState() {
        quarn::workerThreadCount = -1;
        quarn::rowWorkerTestHook = nullptr;
        quarn::smoothWorkerTestHook = nullptr;
    }
};

}  // namespace quarn_test
