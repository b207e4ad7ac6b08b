// The grid analyses on worker threads: the same bits for any number of
// workers on a grid with invalid points, a hole, a NaN validity and points
// that drop out one after the other; the strain stencil equal to a row-major
// visit that marks its drop-outs at once; and a failing worker in any step
// failing the method.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "grid3d_builder.h"
#include "quarn/analysis/Curvature.h"
#include "quarn/analysis/LocalRotation.h"
#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/Smoothing.h"
#include "quarn/analysis/StrainComputation.h"
#include "quarn/analysis/StrainTensor.h"
#include "quarn/analysis/TriangleGradient.h"
#include "quarn/search/PointValidity.h"
#include "worker_state.h"

namespace {

using quarn::Vector3;

constexpr int kRows = 24, kCols = 29;

// Points that drop out one after the other in a row-major visit: (5, 5)
// keeps only its right neighbour and has no triangle; (5, 6) then loses its
// only triangle (bottom, left), and (6, 6) its only one (top, right); (6, 7)
// loses one of its two.
bool cascadeInvalid(int r, int c) {
    static const int spots[][2] = {{4, 5}, {6, 5}, {5, 4}, {4, 6}, {5, 7}, {7, 6}};
    for (const auto& s : spots)
        if (r == s[0] && c == s[1]) return true;
    return false;
}

// A curved surface under a smooth deformation with a little deterministic
// noise; about 6 % invalid points, a round hole, the drop-out cascade and a
// NaN validity at (20, 3).
std::unique_ptr<quarn::NefData> workersGrid() {
    testgrid::Grid3d g{kRows, kCols, [](int r, int c) {
                           const double x = 0.5 * c, y = 0.5 * r;
                           return Vector3{x, y, 0.02 * (x - 7) * (x - 7) + 0.01 * x * y};
                       }};
    g.displacement = [](int r, int c) {
        const double x = 0.5 * c, y = 0.5 * r, noise = 1e-3 * std::sin(12.9898 * r + 78.233 * c);
        return Vector3{0.01 * x + 0.004 * y + noise, -0.006 * x + 0.003 * x * y / 10 - noise, 0.002 * x + noise};
    };
    g.valid = [](int r, int c) {
        if (r >= 3 && r <= 8 && c >= 3 && c <= 9) return !cascadeInvalid(r, c);
        const bool hole = std::hypot(r - 16, c - 20) < 3.2;
        return !hole && (r * 7 + c * 13) % 17 != 0;
    };
    auto aoi = testgrid::makeAoi(g);
    aoi->variableData(testgrid::Sigma)[20 * kCols + 3] = NAN;
    return aoi;
}

std::vector<float> allValues(const quarn::NefData& aoi) {
    std::vector<float> out;
    for (int v = 0; v < aoi.numVariables(); ++v)
        out.insert(out.end(), aoi.variableData(v), aoi.variableData(v) + aoi.matrixSize());
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

quarn::StrainOptions strainOptions(quarn::TensorType type) {
    quarn::StrainOptions o;
    o.windowSize = 7;
    o.tensorType = type;
    o.computePrincipalStrain = o.computeTresca = o.computeVonMises = o.outputGradient = true;
    return o;
}

struct Method {
    const char* name;
    std::function<bool(quarn::NefData&)> run;
    const char* task;  // the name in the failure message
};

const Method kMethods[] = {
    {"lagrange strain",
     [](quarn::NefData& a) {
         return quarn::computeAoiStrain(a, strainOptions(quarn::TensorType::LagrangeStrainTensor), nullptr);
     },
     "Strain"},
    {"engineering strain",
     [](quarn::NefData& a) {
         return quarn::computeAoiStrain(a, strainOptions(quarn::TensorType::EngineeringStrain), nullptr);
     },
     "Strain"},
    {"local rotation",
     [](quarn::NefData& a) {
         quarn::LocalRotationOptions o;
         o.filterSize = 5;
         int32_t index;
         return quarn::computeLocalRotation(a, o, index);
     },
     "Local rotation"},
    {"smooth", [](quarn::NefData& a) { return a.smooth("U", 7, true, nullptr); }, "Smoothing"},
    {"curvature", [](quarn::NefData& a) { return quarn::computeCurvature(a, 7, true, true, true, nullptr); },
     "Curvature"},
};

class AnalysisWorkers : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override { testgrid::logLevel(2); }
    quarn_test::RestoreWorkerState restore;
};

TEST_P(AnalysisWorkers, SameBitsForAnyWorkerCount) {
    const Method& m = GetParam();
    std::vector<float> one;
    for (int workers : {1, 2, 3, 7, 8}) {
        quarn::workerThreadCount = workers;
        auto aoi = workersGrid();
        ASSERT_TRUE(m.run(*aoi)) << workers;
        const std::vector<float> values = allValues(*aoi);
        if (workers == 1)
            one = values;
        else
            EXPECT_TRUE(sameBits(values, one)) << m.name << ", " << workers << " workers";
    }
}

// Counts the workers started with first row 1 and throws in the one whose
// call is failAt, so that each step of a method fails in turn.
std::atomic<int> workerCalls{0};
std::atomic<int> failAt{0};

void failInCall(int32_t first) {
    if (first == 1 && ++workerCalls == failAt) throw std::bad_alloc();
}

TEST_P(AnalysisWorkers, AFailingWorkerInAnyStepFailsTheMethod) {
    const Method& m = GetParam();
    quarn::workerThreadCount = 3;
    // The number of steps on workers: one worker with first row 1 each.
    workerCalls = 0;
    failAt = 0;
    quarn::rowWorkerTestHook = failInCall;
    quarn::smoothWorkerTestHook = failInCall;
    {
        auto aoi = workersGrid();
        ASSERT_TRUE(m.run(*aoi));
    }
    const int steps = workerCalls;
    ASSERT_GE(steps, 1);
    for (int step = 1; step <= steps; ++step) {
        workerCalls = 0;
        failAt = step;
        auto aoi = workersGrid();
        testing::internal::CaptureStderr();
        const bool ok = m.run(*aoi);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << m.name << ", step " << step;
        // Smoothing steps report as smoothing.
        EXPECT_TRUE(log == std::string(m.task) + " failed in a worker: std::bad_alloc\n" ||
                    log == "Smoothing failed in a worker: std::bad_alloc\n")
            << m.name << ", step " << step << ": " << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, AnalysisWorkers, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// The stencil as a single row-major visit that marks a point without a
// triangle invalid at once, so that the points after it no longer use it.
void rowMajorStrain(std::vector<float>& strain, std::vector<float>& gradient, const quarn::NefData& aoi,
                    std::vector<float>& valid) {
    const int64_t n = aoi.matrixSize();
    auto ref = [&](int64_t i) {
        return Vector3(aoi.variableData(testgrid::X)[i], aoi.variableData(testgrid::Y)[i],
                       aoi.variableData(testgrid::Z)[i]);
    };
    auto def = [&](int64_t i) {
        Vector3 v = ref(i);
        for (int k = 0; k < 3; ++k) v[k] += double(aoi.variableData(testgrid::U + k)[i]);
        return v;
    };
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const int64_t p = int64_t(r) * kCols + c;
            if (!quarn::validPoint(valid[p])) continue;
            const int64_t T = p - kCols, L = p - 1, R = p + 1, B = p + kCols;
            const bool t = r > 0 && quarn::validPoint(valid[T]), l = c > 0 && quarn::validPoint(valid[L]);
            const bool rt = c < kCols - 1 && quarn::validPoint(valid[R]);
            const bool b = r < kRows - 1 && quarn::validPoint(valid[B]);
            const struct {
                bool ok;
                int64_t a, b;
            } tri[4] = {{l && t, L, T}, {t && rt, T, R}, {rt && b, R, B}, {b && l, B, L}};
            double g[4] = {0, 0, 0, 0}, e[3] = {0, 0, 0};
            int count = 0;
            for (const auto& x : tri) {
                double H[4], exx, eyy, exy;
                if (!x.ok || !quarn::analyze_triang(H, ref(x.a), ref(x.b), ref(p), def(x.a), def(x.b), def(p)))
                    continue;
                quarn::tensor_lagrange(exx, eyy, exy, H);
                for (int k = 0; k < 4; ++k) g[k] += H[k];
                e[0] += exx, e[1] += eyy, e[2] += exy;
                ++count;
            }
            if (count == 0) {
                valid[p] = -1.0f;
                continue;
            }
            const double f = 1.0 / count;
            for (int k = 0; k < 3; ++k) strain[k * n + p] = float(e[k] * f);
            for (int k = 0; k < 4; ++k) gradient[k * n + p] = float(g[k] * f);
        }
}

TEST(StrainStencilOnWorkers, EqualsARowMajorVisit) {
    testgrid::logLevel(2);
    const auto aoi = workersGrid();
    const int64_t n = aoi->matrixSize();
    const float* sigma = aoi->variableData(testgrid::Sigma);
    std::vector<float> strain(3 * n, 7.f), gradient(4 * n, 7.f), valid(sigma, sigma + n);
    rowMajorStrain(strain, gradient, *aoi, valid);
    // The cascade: each of these drops out only because the one before did.
    for (int k : {5 * kCols + 5, 5 * kCols + 6, 6 * kCols + 6}) ASSERT_EQ(valid[k], -1.f) << k;
    ASSERT_GE(valid[6 * kCols + 7], 0.f);

    {
        // Scoped: the local rotation below runs on the default worker count,
        // and a failed assertion leaves no count set for later tests.
        const quarn_test::RestoreWorkerState restore;
        for (int workers : {1, 3, 8}) {
            quarn::workerThreadCount = workers;
            std::vector<float> s(3 * n, 7.f), g(4 * n, 7.f), v(sigma, sigma + n);
            auto* d = aoi.get();
            ASSERT_TRUE(quarn::compute_strain(s.data(), g.data(), d->variableData(testgrid::X),
                                              d->variableData(testgrid::Y), d->variableData(testgrid::Z),
                                              d->variableData(testgrid::U), d->variableData(testgrid::V),
                                              d->variableData(testgrid::W), v.data(), quarn::tensor_lagrange, kCols,
                                              kRows));
            EXPECT_TRUE(sameBits(v, valid)) << workers;
            EXPECT_TRUE(sameBits(s, strain)) << workers;  // 7 where nothing is written
            EXPECT_TRUE(sameBits(g, gradient)) << workers;
        }
    }

    // Local rotation drops the same points (its triangles are all regular).
    auto rotated = workersGrid();
    int32_t index;
    ASSERT_TRUE(quarn::computeLocalRotation(*rotated, quarn::LocalRotationOptions{}, index));
    EXPECT_TRUE(sameBits(std::vector<float>(rotated->variableData(testgrid::Sigma),
                                            rotated->variableData(testgrid::Sigma) + n),
                         valid));
}

}  // namespace
