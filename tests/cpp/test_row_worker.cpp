// The row workers of the grid analyses: which rows each worker takes, where
// it runs, how a failing worker fails the call, and zeroed scratch grids.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "quarn/analysis/RowWorker.h"

namespace {

class RowWorkers : public ::testing::Test {
protected:
    void SetUp() override { quarn_test::useLogThreshold(2); }
    void TearDown() override {
        quarn::workerThreadCount = -1;
        quarn::rowWorkerTestHook = nullptr;
    }
};

TEST_F(RowWorkers, EveryRowOnceInterleavedNeverMoreWorkersThanRows) {
    const int rows = 13;
    const struct {
        int asked, used;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {7, 7}, {8, 8}, {40, rows}};
    for (const auto& c : cases) {
        quarn::workerThreadCount = c.asked;
        EXPECT_EQ(quarn::workersForRows(rows), c.used) << c.asked;
        std::vector<int> owner(rows, -1), visits(rows, 0);
        std::vector<std::thread::id> threads(rows);
        std::mutex lock;
        ASSERT_TRUE(quarn::forEachRowSet(rows, "Test", [&](int32_t first, int32_t stride) {
            EXPECT_EQ(stride, c.used);
            for (int32_t r = first; r < rows; r += stride) {
                std::lock_guard<std::mutex> guard(lock);
                owner[r] = first;
                ++visits[r];
                threads[r] = std::this_thread::get_id();
            }
        }));
        for (int r = 0; r < rows; ++r) {
            EXPECT_EQ(visits[r], 1) << c.asked << " workers, row " << r;
            EXPECT_EQ(owner[r], r % c.used) << c.asked << " workers, row " << r;
            // One worker runs on the caller's thread, several on their own.
            EXPECT_EQ(threads[r] == std::this_thread::get_id(), c.used == 1) << c.asked;
        }
    }
    EXPECT_TRUE(quarn::forEachRowSet(0, "Test", [](int32_t, int32_t) { FAIL() << "no rows, no work"; }));
}

std::atomic<int> finishedRows{0};

TEST_F(RowWorkers, AFailingWorkerFailsTheCallAfterTheOthersFinished) {
    const int rows = 12;
    for (int workers : {3, 1}) {
        quarn::workerThreadCount = workers;
        finishedRows = 0;
        quarn::rowWorkerTestHook = [](int32_t first) {
            if (first == (quarn::workerThreadCount == 1 ? 0 : 1)) throw std::bad_alloc();
        };
        testing::internal::CaptureStderr();
        const bool ok = quarn::forEachRowSet(rows, "Task", [](int32_t first, int32_t stride) {
            for (int32_t r = first; r < rows; r += stride) ++finishedRows;
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Task failed in a worker: std::bad_alloc\n");
        EXPECT_FALSE(ok) << workers;
        // The other workers ran all their rows before the call returned.
        EXPECT_EQ(finishedRows, workers == 3 ? rows - rows / 3 : 0) << workers;
    }
}

TEST_F(RowWorkers, ZeroedGrids) {
    quarn::workerThreadCount = 3;
    std::unique_ptr<float[]> grids;
    ASSERT_TRUE(quarn::zeroedGrids(grids, 2, 5, 7, "Test"));
    for (int k = 0; k < 2 * 5 * 7; ++k) ASSERT_EQ(grids[k], 0.0f) << k;
    quarn::rowWorkerTestHook = [](int32_t) { throw std::bad_alloc(); };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quarn::zeroedGrids(grids, 2, 5, 7, "Test"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(grids, nullptr);
}

}  // namespace
