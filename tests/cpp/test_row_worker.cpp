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
#include "worker_state.h"

namespace {

class RowWorkers : public ::testing::Test {
protected:
    void SetUp() override { quarn_test::useLogThreshold(2); }
    quarn_test::RestoreWorkerState restore;
};

TEST_F(RowWorkers, EveryRowOnceInBandsNeverMoreWorkersThanRows) {
    // Bands of one row on small grids, of rows / (16 T) rows on large ones,
    // each to one worker.
    const struct {
        int rows, asked, used, band;
    } cases[] = {{13, 1, 1, 1}, {13, 2, 2, 1}, {13, 3, 3, 1}, {13, 7, 7, 1},
                 {13, 8, 8, 1}, {13, 40, 13, 1}, {1000, 8, 8, 7}, {1000, 3, 3, 20}};
    for (const auto& c : cases) {
        quarn::workerThreadCount = c.asked;
        EXPECT_EQ(quarn::workersForRows(c.rows), c.used) << c.asked;
        std::vector<int> owner(c.rows, -1), visits(c.rows, 0);
        std::vector<std::thread::id> threads(c.rows);
        std::mutex lock;
        ASSERT_TRUE(quarn::forEachRowSet(c.rows, "Test", [&](const quarn::RowSet& set) {
            EXPECT_EQ(set.stride, c.used);
            EXPECT_EQ(set.band, c.band);
            set.forEach([&](int32_t r) {
                std::lock_guard<std::mutex> guard(lock);
                owner[r] = set.first;
                ++visits[r];
                threads[r] = std::this_thread::get_id();
            });
        }));
        for (int r = 0; r < c.rows; ++r) {
            EXPECT_EQ(visits[r], 1) << c.asked << " workers, row " << r;
            EXPECT_EQ(owner[r], owner[r / c.band * c.band]) << c.asked << " workers, row " << r;
            // One worker runs on the caller's thread, several on their own.
            EXPECT_EQ(threads[r] == std::this_thread::get_id(), c.used == 1) << c.asked;
        }
    }
    EXPECT_TRUE(quarn::forEachRowSet(0, "Test", [](const quarn::RowSet&) { FAIL() << "no rows, no work"; }));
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
        const bool ok = quarn::forEachRowSet(rows, "Task", [](const quarn::RowSet& set) {
            set.forEach([](int32_t) { ++finishedRows; });
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Task failed in a worker: std::bad_alloc\n");
        EXPECT_FALSE(ok) << workers;
        // The others took every row the failed one did not.
        EXPECT_EQ(finishedRows, workers == 3 ? rows : 0) << workers;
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
