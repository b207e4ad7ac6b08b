// The process-wide worker count also holds outside the analyses: with one
// worker, the point lookup's tree build (with the point storage's checks)
// and column interleaving start no thread of their own. Threads are counted
// in /proc/self/task by a watcher running alongside; with one worker none
// may ever appear, so the check cannot fail by chance.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "quarn/data/NefData.h"
#include "quarn/util/InterleaveColumns.h"
#include "quarn/util/WorkerThreads.h"
#include "worker_state.h"

namespace {

class WorkerThreads : public ::testing::Test {
protected:
    quarn_test::RestoreWorkerState restore;
};

#if defined(__linux__)

std::size_t threadsOfThisProcess() {
    std::error_code error;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return n;
}

// The most threads seen while `work` runs (the watcher included), and the
// count with the watcher running before it starts.
std::pair<std::size_t, std::size_t> threadsDuring(const std::function<void()>& work) {
    std::atomic<bool> done = false, started = false;
    std::atomic<std::size_t> most = 0;
    std::thread watcher([&] {
        started = true;
        while (!done) most = std::max(most.load(), threadsOfThisProcess());
    });
    while (!started) std::this_thread::yield();
    const std::size_t before = threadsOfThisProcess();
    work();
    done = true;
    watcher.join();
    return {most.load(), before};
}

quarn::NefData lookupGrid(int side) {
    quarn::NefData aoi;
    aoi.setGridSize(side, side);
    const char* names[] = {"x_c", "y_c", "u_c", "v_c"};
    const int types[] = {quarn::GlobalCoordinate, quarn::GlobalCoordinate, quarn::GlobalDisplacement,
                         quarn::GlobalDisplacement};
    for (int k = 0; k < 4; ++k) aoi.addVariable(types[k], names[k], names[k]);
    aoi.addVariable(quarn::Correlation, "sigma", "Sigma");
    for (int k = 0; k < side * side; ++k) {
        aoi.variableData(0)[k] = float(k % side) + 0.25f * float((k * 7) % 3);
        aoi.variableData(1)[k] = float(k / side);
    }
    return aoi;
}

TEST_F(WorkerThreads, OneWorkerStartsNoThreadOutsideTheAnalyses) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one hardware thread: nothing to tell apart";
    quarn::workerThreadCount = 1;
    quarn::NefData aoi = lookupGrid(1500);
    const auto [lookupMost, lookupBefore] = threadsDuring([&] {
        std::vector<float> values;
        EXPECT_GE(aoi.extractGlobalPoint(700.5, 700.5, false, true, values), 0);
    });
    EXPECT_LE(lookupMost, lookupBefore) << "tree build of the point lookup";

    const std::size_t fields = 8, count = std::size_t(1) << 22;
    std::vector<std::vector<float>> columns(fields, std::vector<float>(count, 1.f));
    std::vector<const float*> pointers;
    for (const auto& c : columns) pointers.push_back(c.data());
    std::vector<float> records(fields * count);
    const auto [copyMost, copyBefore] =
        threadsDuring([&] { quarn::interleaveColumns(pointers.data(), fields, count, records.data()); });
    EXPECT_LE(copyMost, copyBefore) << "column interleaving";
}

// Without a count set, the workers are as many as the CPUs the calling
// thread may run on (a taskset or a container's CPU set), not every CPU of
// the machine.
TEST_F(WorkerThreads, DefaultCountFollowsTheAllowedCpus) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int workers = quarn::numWorkerThreads();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(workers, 1);
    EXPECT_EQ(quarn::numWorkerThreads(), CPU_COUNT(&before));
}

#endif

}  // namespace
