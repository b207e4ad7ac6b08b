// Least-squares plane smoothing: exactness on planar fields, singular fits,
// worker-count independence, the in-place AOI form and its refusals, NaN
// validity, windows wider than the grid, worker counts and worker failures,
// and the allocation-free 3x3 inverses against the general matrix routines.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grid3d_builder.h"
#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/Smoothing.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/geometry/Matrix.h"
#include "worker_state.h"

namespace {

// The default grid is 13 rows by 17 columns. Every field is stored row by row, so point (r, c) is
// at index r * kCols + c.
constexpr int kRows = 13, kCols = 17;

// SetUp sets the test log level to 2. Each test also gets its own RestoreWorkerState member,
// because these tests set quarn::workerThreadCount and the worker test hooks.
class Smoothing : public ::testing::Test {
protected:
    void SetUp() override { testgrid::logLevel(2); }
    quarn_test::RestoreWorkerState restore;
};

// Gives a field that is exactly a plane, 1.5 + 0.25 c - 0.5 r; for example (r, c) = (2, 4) gives
// 1.5 + 1 - 1 = 1.5. A least-squares plane fit recovers such a field exactly whatever the window
// or weights, so the exactness tests compare against the input itself.
std::vector<float> planeField(int rows, int cols) {
    std::vector<float> v(std::size_t(rows * cols));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) v[std::size_t(r * cols + c)] = 1.5f + 0.25f * c - 0.5f * r;
    return v;
}

// Values are uniform in [-1, 1) from mt19937, so a given seed always gives the same field and runs
// can be compared value for value.
std::vector<float> randomField(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) x = d(gen);
    return v;
}

// Every seventh flat index gets validity -1 and the rest get 0.02. A negative value marks an
// invalid point, and zero or more marks a valid one. With 17 columns the holes move to a different
// column on each row: index 21 is row 1, column 4.
std::vector<float> validityWithHoles(int rows, int cols) {
    std::vector<float> v(std::size_t(rows * cols), 0.02f);
    for (int k = 0; k < rows * cols; k += 7) v[std::size_t(k)] = -1.f;
    return v;
}

// A valid centre must get the plane value back, with flat or Gaussian weights. A centre with
// negative validity must keep the sentinel 99 even when its neighbours are valid, so invalid
// points are never written.
TEST_F(Smoothing, PlaneIsReproducedEverywhere) {
    const std::vector<float> in = planeField(kRows, kCols);
    const std::vector<float> valid = validityWithHoles(kRows, kCols);
    for (bool weighted : {false, true}) {
        std::vector<float> out(in.size(), 99.f);
        // Arguments are the outputs, the inputs, the validity, the width (columns), the height
        // (rows), the window and the weighting flag.
        quarn::smoothVariables({out.data()}, {in.data()}, valid.data(), kCols, kRows, 5, weighted);
        for (std::size_t k = 0; k < in.size(); ++k) {
            if (valid[k] < 0)
                EXPECT_EQ(out[k], 99.f) << "invalid point " << k << " written";
            else
                EXPECT_NEAR(out[k], in[k], 1e-5) << k << (weighted ? " weighted" : " flat");
        }
    }
}

// Two variables are smoothed in one call with window 7. Every worker count must give the same
// result, value for value, as one worker, so splitting the rows must not change any point's
// arithmetic.
TEST_F(Smoothing, WorkerCountDoesNotChangeResults) {
    const int n = kRows * kCols;
    const std::vector<float> a = randomField(n, 1), b = randomField(n, 2);
    const std::vector<float> valid = validityWithHoles(kRows, kCols);
    auto run = [&](int threads) {
        quarn::workerThreadCount = threads;
        std::vector<float> oa(std::size_t(n), -7.f), ob(std::size_t(n), -7.f);
        quarn::smoothVariables({oa.data(), ob.data()}, {a.data(), b.data()}, valid.data(), kCols, kRows, 7,
                               true);
        // Joining both outputs lets one comparison check both variables.
        oa.insert(oa.end(), ob.begin(), ob.end());
        return oa;
    };
    const std::vector<float> one = run(1);
    // 40 workers: more than rows, the surplus ones have nothing to do.
    for (int threads : {2, 3, 8, 40}) EXPECT_EQ(run(threads), one) << threads << " workers";
    // The count reported is the one set, 40, even though the grid has only 13 rows. After -1 is
    // set, only a non-negative count is required.
    EXPECT_EQ(quarn::numWorkerThreads(), 40);
    quarn::workerThreadCount = -1;
    EXPECT_GE(quarn::numWorkerThreads(), 0);
}

// With window 5 the half-width is 2. The single point at row 2 and the row of points at row 8 are
// six rows apart, so no window sees both. Each window therefore holds one point or points on one
// line, and no plane fits.
TEST_F(Smoothing, SingularFitsAreNotWritten) {
    // One isolated valid point, and a line of valid points: no plane.
    std::vector<float> valid(std::size_t(kRows * kCols), -1.f);
    valid[std::size_t(2 * kCols + 2)] = 0.f;
    for (int c = 6; c < 12; ++c) valid[std::size_t(8 * kCols + c)] = 0.f;
    const std::vector<float> in = planeField(kRows, kCols);
    std::vector<float> out(in.size(), 42.f);
    quarn::smoothVariables({out.data()}, {in.data()}, valid.data(), kCols, kRows, 5, true);
    // Every output, including the valid centres, must keep the sentinel 42.
    for (float v : out) EXPECT_EQ(v, 42.f);
}

// A window of 1 or less has no neighbourhood, so the call writes nothing. ASSERT stops at the
// first changed value for that window.
TEST_F(Smoothing, WindowOneAndBelowWriteNothing) {
    const std::vector<float> in = planeField(kRows, kCols);
    const std::vector<float> valid(in.size(), 0.f);
    for (int window : {1, 0, -3}) {
        std::vector<float> out(in.size(), 42.f);
        quarn::smoothVariables({out.data()}, {in.data()}, valid.data(), kCols, kRows, window, true);
        for (float v : out) ASSERT_EQ(v, 42.f) << window;
    }
}

// The two outputs must be identical value for value, so an even window is widened to the next odd
// size: 4 is used as 5.
TEST_F(Smoothing, EvenWindowActsAsNextOdd) {
    const int n = kRows * kCols;
    const std::vector<float> in = randomField(n, 3);
    const std::vector<float> valid(in.size(), 0.f);
    std::vector<float> even(in.size()), odd(in.size());
    quarn::smoothVariables({even.data()}, {in.data()}, valid.data(), kCols, kRows, 4, true);
    quarn::smoothVariables({odd.data()}, {in.data()}, valid.data(), kCols, kRows, 5, true);
    EXPECT_EQ(even, odd);
}

// The third argument gives the half-sizes, so {2, 2} gives a 5 x 5 table. Flat weights are all 1.
// A Gaussian entry is exp(-k (di^2 + dj^2)) with k = 6.283 / window^2, so the centre is exactly 1.
// For the corner of the 5 x 5 table the exponent is -6.283 * 8 / 25.
TEST_F(Smoothing, WeightTables) {
    const quarn::Matrix flat = quarn::smoothingWeights(3, false, {1, 1});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(flat(i, j), 1.0);
    const quarn::Matrix g = quarn::smoothingWeights(5, true, {2, 2});
    const double k = 6.283 / 25.0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            EXPECT_NEAR(g(i, j), std::exp(-k * ((i - 2) * (i - 2) + (j - 2) * (j - 2))), 1e-6);
    EXPECT_EQ(g(2, 2), 1.0);
}

// The first start runs the job, and the job smooths the grid inside the worker thread. The second
// start, made while that thread may still be running, must only print the refusal. After join no
// thread is left, and the centre (5, 5) holds the plane value, which shows the job ran.
TEST_F(Smoothing, SecondStartIsRefused) {
    const std::vector<float> in = planeField(kRows, kCols);
    const std::vector<float> valid(in.size(), 0.f);
    std::vector<float> out(in.size(), 0.f);
    // A worker whose job smooths the grid.
    quarn::RowWorker worker(
        [&](const quarn::RowSet&) {
            quarn::smoothVariables({out.data()}, {in.data()}, valid.data(), kCols, kRows, 3, true);
        },
        quarn::RowSet{kRows});
    worker.start();
    // Capturing only around the second start leaves just the refusal message in the log.
    testing::internal::CaptureStderr();
    worker.start();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "There is already a thread running.\n");
    worker.join();
    EXPECT_FALSE(worker.hasThread());
    EXPECT_NEAR(out[std::size_t(5 * kCols + 5)], in[std::size_t(5 * kCols + 5)], 1e-5);
}

// A grid AOI with a value variable and the validity.
std::unique_ptr<quarn::NefData> valueAoi(const std::vector<float>& values, const std::vector<float>& valid,
                                         int rows = kRows, int cols = kCols) {
    // Builds a grid AOI with two variables. Variable 0 is "val", described as "value [1]", and
    // holds the values. Variable 1 is "sigma", of type Correlation, and holds the validity. Tests
    // rely on these indices: they read variableData(0) and delete variable 1. std::copy does not
    // check lengths, so both vectors need rows * cols entries.
    auto aoi = std::make_unique<quarn::NefData>();
    aoi->setGridSize(rows, cols);
    const int v = aoi->addVariable(quarn::Unknown, "val", "value [1]");
    const int s = aoi->addVariable(quarn::Correlation, "sigma", "sigma [1]");
    std::copy(values.begin(), values.end(), aoi->variableData(v));
    std::copy(valid.begin(), valid.end(), aoi->variableData(s));
    return aoi;
}

// The AOI form smooths in place and finds the variable by its description here. The 3 x 3 corner
// is made invalid except for (0, 0), so the window-5 fit at (0, 0) covers rows and columns 0 to 2
// and sees only that point. That fit is singular and the old value stays. Invalid points keep
// their input values rather than a sentinel.
TEST_F(Smoothing, AoiSmoothReproducesPlaneAndKeepsTheRest) {
    const std::vector<float> in = planeField(kRows, kCols);
    std::vector<float> valid = validityWithHoles(kRows, kCols);
    // An isolated valid point in an invalid corner region: singular fit.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) valid[std::size_t(r * kCols + c)] = -1.f;
    valid[0] = 0.f;
    for (bool weighted : {true, false}) {
        auto aoi = valueAoi(in, valid);
        ASSERT_TRUE(aoi->smooth("value [1]", 5, weighted, nullptr));  // by description
        const float* out = aoi->variableData(0);
        EXPECT_EQ(out[0], in[0]);  // singular fit
        for (std::size_t k = 1; k < in.size(); ++k) {
            if (valid[k] < 0)
                EXPECT_EQ(out[k], in[k]);
            else
                EXPECT_NEAR(out[k], in[k], 1e-4) << k;
        }
    }
}

// The threaded output starts as a copy of the input, so both forms keep the old value wherever no
// plane is fitted. They must then agree to 2e-5, not value for value. The progress counter must
// end at one count per point, 13 * 17 = 221.
TEST_F(Smoothing, AoiSmoothAgreesWithThreadedForm) {
    const std::vector<float> in = randomField(kRows * kCols, 9);
    const std::vector<float> valid = validityWithHoles(kRows, kCols);
    // Both forms keep the old value where no plane is fitted.
    std::vector<float> threaded = in;
    quarn::smoothVariables({threaded.data()}, {in.data()}, valid.data(), kCols, kRows, 7, true);
    auto aoi = valueAoi(in, valid);
    uint32_t progress = 0;
    ASSERT_TRUE(aoi->smooth("val", 7, true, &progress));
    EXPECT_EQ(progress, uint32_t(kRows * kCols));
    for (std::size_t k = 0; k < in.size(); ++k) EXPECT_NEAR(aoi->variableData(0)[k], threaded[k], 2e-5);
}

// Window 1 is not refused by the AOI form: smooth returns true and leaves every value as it was.
TEST_F(Smoothing, AoiSmoothWindowOneChangesNothing) {
    const std::vector<float> in = planeField(kRows, kCols);
    auto aoi = valueAoi(in, std::vector<float>(std::size_t(kRows * kCols), 0.f));
    ASSERT_TRUE(aoi->smooth("val", 1, true, nullptr));
    for (int k = 0; k < aoi->matrixSize(); ++k) ASSERT_EQ(aoi->variableData(0)[k], in[std::size_t(k)]);
}

// Each case changes a fresh AOI, copies it, and expects smooth to return false. Values are
// compared with the copy only when variable 0 still has one entry per point, which the short-array
// case no longer has.
TEST_F(Smoothing, AoiSmoothRefusals) {
    const std::vector<float> in = planeField(kRows, kCols);
    const std::vector<float> valid(in.size(), 0.f);
    struct Case {
        const char* what;
        std::function<void(quarn::NefData&)> change;
        const char* variable;
        int window;
    } cases[] = {
        {"not a grid", [](quarn::NefData& a) { a.setDataType(1); }, "val", 5},
        {"no correlation", [](quarn::NefData& a) { a.deleteVariable(1); }, "val", 5},
        {"no variable", [](quarn::NefData&) {}, "nope", 5},
        {"window 0", [](quarn::NefData&) {}, "val", 0},
        {"short array", [](quarn::NefData& a) { a.variables()[0].resize(3); }, "val", 5},
    };
    for (const Case& c : cases) {
        auto aoi = valueAoi(in, valid);
        c.change(*aoi);
        const quarn::NefData before(*aoi);
        EXPECT_FALSE(aoi->smooth(c.variable, c.window, true, nullptr)) << c.what;
        if (aoi->variables()[0].count() == aoi->matrixSize())
            for (int k = 0; k < aoi->matrixSize(); ++k)
                ASSERT_EQ(aoi->variableData(0)[k], before.variableData(0)[k]) << c.what;
    }
}

// An empty data set succeeds. The AOI of data type 1 is skipped and keeps the input values
// exactly, while the grid AOI is changed. An unknown variable name makes the whole call fail.
TEST_F(Smoothing, DataSetSmoothSkipsNonGridAois) {
    quarn::NefDataSet empty;
    EXPECT_TRUE(empty.smooth("val", 5, true, nullptr));

    quarn::NefDataSet ds;
    const std::vector<float> in = randomField(kRows * kCols, 4);
    const std::vector<float> valid(in.size(), 0.f);
    auto other = valueAoi(in, valid);
    other->setDataType(1);
    ds.addData(std::move(other));
    ds.addData(valueAoi(in, valid));
    ASSERT_TRUE(ds.smooth("val", 5, true, nullptr));
    EXPECT_EQ(std::vector<float>(ds.data(0)->variableData(0), ds.data(0)->variableData(0) + in.size()), in);
    EXPECT_NE(std::vector<float>(ds.data(1)->variableData(0), ds.data(1)->variableData(0) + in.size()), in);
    EXPECT_FALSE(ds.smooth("nope", 5, true, nullptr));
}

// The NaN and -1 runs must match in every output value, and the NaN centre must keep the sentinel
// 42. The AOI form must likewise leave that centre at its input value and match the -1 run at
// every point.
TEST_F(Smoothing, NanValidityAtACentreIsInvalid) {
    // A NaN correlation value marks a failed point: it neither receives a
    // value nor contributes, exactly like -1.
    const std::vector<float> in = randomField(kRows * kCols, 6);
    const std::size_t centre = std::size_t(6 * kCols + 8);
    std::vector<float> nan(in.size(), 0.f), invalid(in.size(), 0.f);
    nan[centre] = NAN;
    invalid[centre] = -1.f;
    std::vector<float> withNan(in.size(), 42.f), withInvalid(in.size(), 42.f);
    quarn::smoothVariables({withNan.data()}, {in.data()}, nan.data(), kCols, kRows, 5, true);
    quarn::smoothVariables({withInvalid.data()}, {in.data()}, invalid.data(), kCols, kRows, 5, true);
    EXPECT_EQ(withNan[centre], 42.f);
    EXPECT_EQ(withNan, withInvalid);

    auto a = valueAoi(in, nan), b = valueAoi(in, invalid);
    ASSERT_TRUE(a->smooth("val", 5, true, nullptr));
    ASSERT_TRUE(b->smooth("val", 5, true, nullptr));
    EXPECT_EQ(a->variableData(0)[centre], in[centre]);
    for (int k = 0; k < a->matrixSize(); ++k) ASSERT_EQ(a->variableData(0)[k], b->variableData(0)[k]) << k;
}

// Each half is about half the window, rounded up to an odd window, then cut to one less than that
// grid dimension. Window 15 on 13 x 17 gives 7 and 7. Window 46341 on 1 x 100 gives 0 rows and 99
// columns. INT_MAX on 3 x 4 gives 2 and 3 without overflowing. A window of 1 or less, or an empty
// grid, gives 0 and 0.
TEST(WindowHalves, CutToTheGrid) {
    const struct {
        int32_t w, rows, cols, halfRows, halfCols;
    } cases[] = {
        {15, 13, 17, 7, 7},   {46341, 5, 5, 4, 4},       {46341, 1, 100, 0, 99}, {9, 5, 5, 4, 4},
        {1, 5, 5, 0, 0},      {0, 5, 5, 0, 0},           {-7, 5, 5, 0, 0},       {2147483647, 3, 4, 2, 3},
        {7, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const quarn::WindowHalves h = quarn::windowHalves(c.w, c.rows, c.cols);
        EXPECT_EQ(h.rows, c.halfRows) << c.w << " on " << c.rows << " x " << c.cols;
        EXPECT_EQ(h.columns, c.halfCols) << c.w << " on " << c.rows << " x " << c.cols;
    }
}

// With halves of 4 and 5 the table is (2 * 4 + 1) x (2 * 5 + 1) = 9 x 11. The Gaussian constant
// still comes from the requested window, rounded through float: g = float(6.283 / 46341^2). The
// corner entry is offset by (-4, -5), which gives 16 + 25.
TEST_F(Smoothing, WindowWiderThanTheGridReachesNoFurther) {
    // 46341 squared overflows 32 bits, and a table of that side would take
    // gigabytes; on a 5 x 6 grid every offset fits in a 9 x 11 window.
    const int rows = 5, cols = 6, huge = 46341;
    const std::vector<float> in = randomField(rows * cols, 8);
    std::vector<float> valid(in.size(), 0.f);
    valid[7] = -1.f;
    const quarn::Matrix table = quarn::smoothingWeights(huge, true, quarn::windowHalves(huge, rows, cols));
    ASSERT_EQ(table.rows(), 9);
    ASSERT_EQ(table.cols(), 11);
    const double g = double(float(6.283 / (double(huge) * huge)));
    EXPECT_NEAR(table(0, 0), std::exp(-g * (16 + 25)), 1e-7);

    // Flat weights: exactly the largest window that fits.
    std::vector<float> wide(in.size(), 0.f), fits(in.size(), 0.f);
    // Window 11 on 5 rows and 6 columns cuts to the same halves, 4 and 5, as the huge window. With
    // flat weights the two calls must match value for value, in the threaded form and the AOI form
    // alike.
    quarn::smoothVariables({wide.data()}, {in.data()}, valid.data(), cols, rows, huge, false);
    quarn::smoothVariables({fits.data()}, {in.data()}, valid.data(), cols, rows, 11, false);
    EXPECT_EQ(wide, fits);
    auto a = valueAoi(in, valid, rows, cols), b = valueAoi(in, valid, rows, cols);
    ASSERT_TRUE(a->smooth("val", huge, false, nullptr));
    ASSERT_TRUE(b->smooth("val", 11, false, nullptr));
    for (int k = 0; k < a->matrixSize(); ++k) ASSERT_EQ(a->variableData(0)[k], b->variableData(0)[k]) << k;

    // Gaussian weights of a window that was already wider than the grid
    // are those of the whole table: the cut changes no value.
    const quarn::Matrix whole = quarn::smoothingWeights(31, true, {15, 15});
    const quarn::Matrix cut = quarn::smoothingWeights(31, true, quarn::windowHalves(31, rows, cols));
    for (int i = 0; i < cut.rows(); ++i)
        for (int j = 0; j < cut.cols(); ++j) ASSERT_EQ(cut(i, j), whole(15 - 4 + i, 15 - 5 + j));
}

// Worker hooks record which rows started a worker, and on which thread.
std::atomic<int> hookCalls{0};
// Holds the first row for which countingHook throws; -1 never matches a row, so the hook never
// throws.
std::atomic<int> hookFailingRow{-1};
// Only the worker that starts at row 0 writes this, and it is read after smoothVariables returns.
std::thread::id hookThread;

// Called with the first row of each worker. It counts the worker, records the thread of the worker
// that starts at row 0, and throws std::bad_alloc for the chosen row.
void countingHook(int32_t firstRow) {
    if (firstRow == 0) hookThread = std::this_thread::get_id();
    ++hookCalls;
    if (firstRow == hookFailingRow) throw std::bad_alloc();
}

// Each case lists the worker count, the number of rows, how many workers must start, and whether
// row 0 must run on the calling thread. The worker count is cut to the number of rows: 8 workers
// on 3 rows start 3. A single row, or a single worker, runs on the caller's thread, while 40
// workers on 13 rows start 13 workers on other threads.
TEST_F(Smoothing, NeverMoreWorkersThanRows) {
    quarn::smoothWorkerTestHook = countingHook;
    const struct {
        int workers, rows, started;
        bool callerThread;
    } cases[] = {{8, 3, 3, false}, {40, kRows, kRows, false}, {8, 1, 1, true}, {1, kRows, 1, true}};
    for (const auto& c : cases) {
        quarn::workerThreadCount = c.workers;
        hookCalls = 0;
        // A default thread id matches no thread, so a run that never reaches row 0 cannot match
        // the caller.
        hookThread = {};
        const std::vector<float> in = randomField(c.rows * kCols, 2), valid(in.size(), 0.f);
        std::vector<float> out(in.size(), 0.f);
        ASSERT_TRUE(quarn::smoothVariables({out.data()}, {in.data()}, valid.data(), kCols, c.rows, 5, true));
        EXPECT_EQ(hookCalls, c.started) << c.workers << " workers, " << c.rows << " rows";
        EXPECT_EQ(hookThread == std::this_thread::get_id(), c.callerThread) << c.workers << " workers";
    }
}

// The reference is computed before the hook is installed. The check below shows that worker w,
// which starts at row w, handles rows r with r % workers == w. With 3 workers and row 1 failing,
// rows 1, 4, 7 and 10 keep -7 and the other rows match the reference. With 1 worker and row 0
// failing, every row keeps -7. The call returns false and logs the failure once.
TEST_F(Smoothing, WorkerExceptionFailsTheCallAfterEveryWorkerFinished) {
    const std::vector<float> in = randomField(kRows * kCols, 5), valid(in.size(), 0.f);
    std::vector<float> reference(in.size(), -7.f);
    ASSERT_TRUE(quarn::smoothVariables({reference.data()}, {in.data()}, valid.data(), kCols, kRows, 5, true));
    quarn::smoothWorkerTestHook = countingHook;
    // Threaded (the second of three workers fails) and on the caller's thread.
    for (int workers : {3, 1}) {
        quarn::workerThreadCount = workers;
        hookFailingRow = workers == 3 ? 1 : 0;
        std::vector<float> out(in.size(), -7.f);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(quarn::smoothVariables({out.data()}, {in.data()}, valid.data(), kCols, kRows, 5, true));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Smoothing failed in a worker: std::bad_alloc\n");
        // The other workers ran to the end of their rows before the call
        // returned; the failed one wrote nothing.
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                const std::size_t k = std::size_t(r * kCols + c);
                ASSERT_EQ(out[k], r % workers == hookFailingRow ? -7.f : reference[k]) << workers << " " << r;
            }
    }
    // Stops countingHook from throwing in later uses.
    hookFailingRow = -1;
}

// With three workers, the worker starting at row 1 throws from the row-worker hook. Unlike
// smoothVariables, the AOI form must leave every value equal to its input, so rows from the
// workers that succeeded are not kept either.
TEST_F(Smoothing, AoiSmoothWorkerFailureChangesNothing) {
    const std::vector<float> in = randomField(kRows * kCols, 7), valid(in.size(), 0.f);
    quarn::rowWorkerTestHook = [](int32_t first) {
        if (first == 1) throw std::bad_alloc();
    };
    quarn::workerThreadCount = 3;
    auto aoi = valueAoi(in, valid);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(aoi->smooth("val", 5, true, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Smoothing failed in a worker: std::bad_alloc\n");
    for (int k = 0; k < aoi->matrixSize(); ++k) ASSERT_EQ(aoi->variableData(0)[k], in[std::size_t(k)]) << k;
}

}  // namespace
