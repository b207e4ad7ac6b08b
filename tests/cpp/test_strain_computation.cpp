// Strain variables of whole AOIs and data sets: closed-form values on
// analytic displacement fields, the variable naming and reuse rules, the
// input lookup tiers, window and suffix rules, invalid points and the
// metadata record.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "grid3d_builder.h"
#include "quarn/analysis/OutputVariable.h"
#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/Smoothing.h"
#include "quarn/analysis/StrainComputation.h"
#include "quarn/data/NefDataSet.h"
#include "worker_state.h"

namespace {

using quarn::StrainOptions;
using quarn::StrainResult;
using quarn::TensorType;
using quarn::Vector3;
using testgrid::Grid3d;

// Builds a 9 x 11 grid with spacing 0.5 in the z = 0 plane. The displacement (lambda - 1) x along
// x stretches x by lambda and leaves y unchanged.
Grid3d stretchGrid(double lambda) {
    Grid3d g{9, 11, [](int r, int c) { return Vector3{0.5 * c, 0.5 * r, 0}; }};
    g.displacement = [lambda](int, int c) { return Vector3{(lambda - 1) * 0.5 * c, 0, 0}; };
    return g;
}

// Sets window 5, turns on principal, Tresca and von Mises strains and the gradient outputs, turns
// on variable reuse, and adds the window size to the descriptions.
StrainOptions allOptions() {
    StrainOptions o;
    o.windowSize = 5;
    o.computePrincipalStrain = o.computeTresca = o.computeVonMises = o.outputGradient = true;
    o.reuseVariables = true;
    o.addSizeToDescription = true;
    return o;
}

// Returns null when the AOI has no variable of that name.
const float* var(const quarn::NefData& aoi, const char* name) {
    const int i = aoi.variableIndex(name);
    return i < 0 ? nullptr : aoi.variableData(i);
}

class StrainComputation : public ::testing::Test {
protected:
    void SetUp() override { testgrid::logLevel(2); }
};

// With lambda = 1.04 the expected exx is (1.0816 - 1) / 2 = 0.0408 for Lagrange, ln 1.04 for
// Hencky and log Euler, and (1 - 1 / 1.0816) / 2 for Euler. Engineering and Biot give 0.04. Since
// eyy and exy are 0, e1 equals exx and Tresca is exx / 2. The gradient fxx is lambda - 1 whatever
// the measure. All slots are filled and every point stays valid.
TEST_F(StrainComputation, UniformStretchEveryMeasure) {
    const double lambda = 1.04;
    const struct {
        TensorType type;
        double exx;
    } cases[] = {
        {TensorType::LagrangeStrainTensor, (lambda * lambda - 1) / 2},
        {TensorType::HenckyStrainTensor, std::log(lambda)},
        {TensorType::EulerStrainTensor, (1 - 1 / (lambda * lambda)) / 2},
        {TensorType::LogarithmicEulerTensor, std::log(lambda)},
        {TensorType::EngineeringStrain, lambda - 1},
        {TensorType::BiotStrainTensor, lambda - 1},
    };
    for (const auto& c : cases) {
        auto aoi = testgrid::makeAoi(stretchGrid(lambda));
        StrainOptions o = allOptions();
        o.tensorType = c.type;
        StrainResult r;
        ASSERT_TRUE(quarn::computeAoiStrain(*aoi, o, &r));
        for (int s = 0; s < quarn::StrainSlotCount; ++s) EXPECT_GE(r.index[s], 0);
        const float *exx = var(*aoi, "exx"), *eyy = var(*aoi, "eyy"), *exy = var(*aoi, "exy");
        const float *e1 = var(*aoi, "e1"), *tr = var(*aoi, "e_tresca"), *fxx = var(*aoi, "fxx");
        for (int k = 0; k < aoi->matrixSize(); ++k) {
            ASSERT_GE(aoi->variableData(testgrid::Sigma)[k], 0.f);
            EXPECT_NEAR(exx[k], c.exx, 1e-5) << int(c.type) << " point " << k;
            EXPECT_NEAR(eyy[k], 0, 1e-5);
            EXPECT_NEAR(exy[k], 0, 1e-5);
            EXPECT_NEAR(e1[k], c.exx, 1e-5);
            EXPECT_NEAR(tr[k], c.exx / 2, 1e-5);
            EXPECT_NEAR(fxx[k], lambda - 1, 1e-5);
        }
    }
}

TEST_F(StrainComputation, RigidMotionOfTiltedSurfaceGivesNoStrain) {
    // The surface is curved and tilted, z = 0.02 x^2 - 0.3 y, so the strain must be measured in
    // each point's own local frame.
    Grid3d g{10, 12, [](int r, int c) {
                 const double x = 0.5 * c, y = 0.5 * r;
                 return Vector3{x, y, 0.02 * x * x - 0.3 * y};
             }};
    const double t = 0.3;
    // This is a rotation by t = 0.3 in the x-z plane plus a shift of (1, -2, 0), a rigid motion,
    // so every checked strain must be 0 to 2e-5.
    g.displacement = [&g, t](int r, int c) {
        const Vector3 p = g.reference(r, c);
        const Vector3 q{std::cos(t) * p.x - std::sin(t) * p.z + 1, p.y - 2, std::sin(t) * p.x + std::cos(t) * p.z};
        return q - p;
    };
    for (TensorType type : {TensorType::LagrangeStrainTensor, TensorType::HenckyStrainTensor,
                            TensorType::EulerStrainTensor, TensorType::BiotStrainTensor}) {
        auto aoi = testgrid::makeAoi(g);
        StrainOptions o = allOptions();
        o.tensorType = type;
        ASSERT_TRUE(quarn::computeAoiStrain(*aoi, o, nullptr));
        for (const char* name : {"exx", "eyy", "exy", "e_vonmises"})
            for (int k = 0; k < aoi->matrixSize(); ++k) EXPECT_NEAR(var(*aoi, name)[k], 0, 2e-5) << name;
    }
}

// The surface lies in the plane y = 2 and is stretched along x by 1.05. The default tensor type
// must still report the Lagrange value (1.1025 - 1) / 2 as exx and 0 as eyy.
TEST_F(StrainComputation, SurfaceFacingYIsMeasured) {
    // Points in the X-Z plane: every triangle normal lies along y.
    const double lambda = 1.05;
    Grid3d g{7, 8, [](int r, int c) { return Vector3{0.5 * c, 2.0, 0.5 * r}; }};
    g.displacement = [lambda](int, int c) { return Vector3{(lambda - 1) * 0.5 * c, 0, 0}; };
    auto aoi = testgrid::makeAoi(g);
    ASSERT_TRUE(quarn::computeAoiStrain(*aoi, allOptions(), nullptr));
    for (int k = 0; k < aoi->matrixSize(); ++k) {
        ASSERT_GE(aoi->variableData(testgrid::Sigma)[k], 0.f) << k;
        EXPECT_NEAR(var(*aoi, "exx")[k], (lambda * lambda - 1) / 2, 1e-5);
        EXPECT_NEAR(var(*aoi, "eyy")[k], 0, 1e-5);
    }
}

// Window 14 is used as 15 and logs the notice at level 3. The twelve slots come in the order
// listed. A suffix appears in names as "_b" and in descriptions as "(b)". Strain slots carry the
// measure and "(15 filter)", but gradient slots do not.
TEST_F(StrainComputation, NamesDescriptionsAndSlots) {
    auto aoi = testgrid::makeAoi(stretchGrid(1.01));
    StrainOptions o = allOptions();
    o.windowSize = 14;  // even: used as 15
    o.suffix = "_b";
    testgrid::logLevel(3);
    testing::internal::CaptureStderr();
    StrainResult r;
    ASSERT_TRUE(quarn::computeAoiStrain(*aoi, o, &r));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Even smoothing window in computeStrain(). Proceeding with next valid size.\n");
    const char* names[12] = {"exx_b", "exy_b", "eyy_b", "fxx_b", "fxy_b", "fyx_b", "fyy_b",
                             "e1_b",  "e2_b",  "gamma_b", "e_tresca_b", "e_vonmises_b"};
    for (int s = 0; s < 12; ++s) {
        EXPECT_EQ(aoi->variableName(r.index[s]), names[s]);
        EXPECT_EQ(aoi->variableType(r.index[s]), quarn::Strain);
    }
    EXPECT_EQ(aoi->variableDescription(r.index[0]), "exx (b) [1] - Lagrange (15 filter)");
    EXPECT_EQ(aoi->variableDescription(r.index[3]), "fxx (b) [1]");
    EXPECT_EQ(aoi->variableDescription(r.index[10]), "Tresca Strain (b) [1] - Lagrange (15 filter)");
    EXPECT_EQ(aoi->variableDescription(r.index[11]), "Von Mises Strain (b) [1] - Lagrange (15 filter)");

    // Labels of the other measures, without the size.
    const struct {
        TensorType type;
        const char* description;
    } labels[] = {{TensorType::HenckyStrainTensor, "exx [1] - Hencky"},
                  {TensorType::EulerStrainTensor, "exx [1] - Euler"},
                  {TensorType::LogarithmicEulerTensor, "exx [1] - Log. Euler"},
                  {TensorType::EngineeringStrain, "exx [1] - engr."},
                  {TensorType::BiotStrainTensor, "exx [1] - Biot"},
                  {static_cast<TensorType>(7), "exx [1] - Lagrange"}};
    // Default options fill only slots 0 to 2, so slots 3 to 11 stay -1. No window size is added,
    // and a tensor code outside the known measures is labelled Lagrange.
    for (const auto& l : labels) {
        auto a = testgrid::makeAoi(stretchGrid(1.01));
        StrainOptions p;
        p.tensorType = l.type;
        StrainResult plain;
        ASSERT_TRUE(quarn::computeAoiStrain(*a, p, &plain));
        EXPECT_EQ(a->variableDescription(plain.index[0]), l.description);
        for (int s = 3; s < 12; ++s) EXPECT_EQ(plain.index[s], -1);
    }
}

// A suffix may start with one underscore, which serves as the separator, so "test" and "_test"
// both give exx_test, while "__a" keeps its second underscore. A lone "_", a hyphen or non-ASCII
// bytes are rejected with the warning, and no suffix is used.
TEST_F(StrainComputation, SuffixRule) {
    const struct {
        const char* given;
        const char* name;
        bool warns;
    } cases[] = {{"", "exx", false},      {"test", "exx_test", false}, {"_test", "exx_test", false},
                 {"_", "exx", true},      {"a-b", "exx", true},        {"caf\xc3\xa9", "exx", true},
                 {"__a", "exx__a", false}};
    testgrid::logLevel(3);
    for (const auto& c : cases) {
        auto aoi = testgrid::makeAoi(stretchGrid(1.01));
        StrainOptions o;
        o.suffix = c.given;
        StrainResult r;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(quarn::computeAoiStrain(*aoi, o, &r));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(aoi->variableName(r.index[0]), c.name) << c.given;
        EXPECT_EQ(log, c.warns ? std::string("Invalid suffix '") + c.given +
                                     "': only alphanumeric characters and underscore are allowed. Ignoring.\n"
                               : std::string())
            << c.given;
    }
    EXPECT_TRUE(quarn::isValidSuffix(""));
    EXPECT_FALSE(quarn::isValidSuffix("\xe9"));
}

// Reuse never takes a same-named variable of another type, so the first run names its variable
// exx_1. Without reuse the second run takes exx_2 and adds " (1)" to a description already in use.
// With reuse on a fresh AOI, a second run adds no variables and returns the same indices.
TEST_F(StrainComputation, ReuseAndUniqueNaming) {
    auto aoi = testgrid::makeAoi(stretchGrid(1.01));
    // A variable named exx of another type is never reused.
    aoi->addVariable(quarn::Unknown, "exx", "something");
    StrainOptions o;
    o.reuseVariables = true;
    o.addSizeToDescription = true;
    o.windowSize = 15;
    StrainResult first, second, third;
    ASSERT_TRUE(quarn::computeAoiStrain(*aoi, o, &first));
    EXPECT_EQ(aoi->variableName(first.index[0]), "exx_1");
    // Without reuse the taken names and descriptions are made unique.
    o.reuseVariables = false;
    ASSERT_TRUE(quarn::computeAoiStrain(*aoi, o, &second));
    EXPECT_EQ(aoi->variableName(second.index[0]), "exx_2");
    EXPECT_EQ(aoi->variableDescription(second.index[0]), "exx [1] - Lagrange (15 filter) (1)");

    auto plain = testgrid::makeAoi(stretchGrid(1.01));
    o.reuseVariables = true;
    ASSERT_TRUE(quarn::computeAoiStrain(*plain, o, &first));
    const int count = plain->numVariables();
    ASSERT_TRUE(quarn::computeAoiStrain(*plain, o, &third));
    EXPECT_EQ(plain->numVariables(), count);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(third.index[s], first.index[s]);
}

// Every failure returns false, adds no variables and logs exactly the text given. A grid that is
// not of the right type, or a missing correlation variable, fails without any log.
TEST_F(StrainComputation, FailuresLeaveTheAoiUnchanged) {
    struct Case {
        const char* what;
        std::function<void(quarn::NefData&, StrainOptions&)> change;
        const char* log;
    } cases[] = {
        {"window 2", [](quarn::NefData&, StrainOptions& o) { o.windowSize = 2; },
         "Smoothing window too small in computeStrain()\n"},
        {"not a grid", [](quarn::NefData& a, StrainOptions&) { a.setDataType(0); }, ""},
        {"no correlation", [](quarn::NefData& a, StrainOptions&) { a.deleteVariable(testgrid::Sigma); }, ""},
        {"no displacement", [](quarn::NefData& a, StrainOptions&) { a.deleteVariable(testgrid::V); },
         "Could not find coordinates for strain computation.\n"},
        {"short array", [](quarn::NefData& a, StrainOptions&) { a.variables()[testgrid::U].resize(4); },
         "Could not find coordinates for strain computation.\n"},
    };
    for (const Case& c : cases) {
        auto aoi = testgrid::makeAoi(stretchGrid(1.01));
        StrainOptions o;
        c.change(*aoi, o);
        const int count = aoi->numVariables();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(quarn::computeAoiStrain(*aoi, o, nullptr)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.what;
        EXPECT_EQ(aoi->numVariables(), count) << c.what;
    }
}

TEST_F(StrainComputation, WorkerFailureFailsTheComputation) {
    // Either smoothing (gradient first, then strain) may fail.
    for (int failing : {1, 2}) {
        // Built anew on each pass, so each pass starts from the same worker state.
        const quarn_test::RestoreWorkerState restore;
        // Static so that the captureless hook lambda can reach the counters.
        static int calls;
        static int failAt;
        calls = 0;
        failAt = failing;
        // With one worker, each smoothing call runs the hook once. failing = 1 therefore fails the
        // first smoothing and 2 fails the second.
        quarn::workerThreadCount = 1;  // one worker per smoothing call
        quarn::smoothWorkerTestHook = [](int32_t) {
            if (++calls == failAt) throw std::bad_alloc();
        };
        auto aoi = testgrid::makeAoi(stretchGrid(1.01));
        testing::internal::CaptureStderr();
        const bool ok = quarn::computeAoiStrain(*aoi, allOptions(), nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << failing;
        EXPECT_EQ(log, "Smoothing failed in a worker: std::bad_alloc\n") << failing;
    }
}

// A 2-D AOI in pixel coordinates x, y (type 0) with u, v (type 2).
std::unique_ptr<quarn::NefData> pixelAoi(double lambda, const char* u = "u", const char* v = "v") {
    // A 6 x 7 grid with pixel coordinates x = 10 c and y = 10 r. Only the v values, at index 3,
    // are set, to (lambda - 1) * 10 r, which stretches along y. The u and sigma values stay 0, and
    // sigma 0 counts as valid.
    auto aoi = std::make_unique<quarn::NefData>();
    aoi->setGridSize(6, 7);
    aoi->addVariable(quarn::PixelCoordinate, "x", "x [pixel]");
    aoi->addVariable(quarn::PixelCoordinate, "y", "y [pixel]");
    aoi->addVariable(quarn::PixelDisplacement, u, "u [pixel]");
    aoi->addVariable(quarn::PixelDisplacement, v, "v [pixel]");
    aoi->addVariable(quarn::Correlation, "sigma", "sigma");
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) {
            const int k = r * 7 + c;
            aoi->variableData(0)[k] = float(10 * c);
            aoi->variableData(1)[k] = float(10 * r);
            aoi->variableData(3)[k] = float((lambda - 1) * 10 * r);
        }
    return aoi;
}

// Index 20 is row 2, column 6, and the expected eyy is (1.0404 - 1) / 2 = 0.0202. Displacements
// named explicitly are found whatever their type. Naming u and v on an AOI that has dx and dy
// fails. Index 30 in the 9 x 11 grid is row 2, column 8, where the expected exx is (1.21 - 1) / 2.
TEST_F(StrainComputation, InputTiersAndNamedDisplacements) {
    // Tier 4: pixel coordinates only; stretch along y.
    auto aoi = pixelAoi(1.02);
    StrainOptions o;
    ASSERT_TRUE(quarn::computeAoiStrain(*aoi, o, nullptr));
    EXPECT_NEAR(var(*aoi, "eyy")[20], (1.02 * 1.02 - 1) / 2, 1e-5);

    // Named displacements (any type), falling back to the tiers when missing.
    auto named = pixelAoi(1.02, "dx", "dy");
    o.displacementVariables = {"dx", "dy"};
    ASSERT_TRUE(quarn::computeAoiStrain(*named, o, nullptr));
    EXPECT_NEAR(var(*named, "eyy")[20], (1.02 * 1.02 - 1) / 2, 1e-5);
    o.displacementVariables = {"u", "v"};
    auto missing = pixelAoi(1.02, "dx", "dy");
    EXPECT_FALSE(quarn::computeAoiStrain(*missing, o, nullptr));
    o.displacementVariables = {"U", "V", "W"};
    auto fallback = testgrid::makeAoi(stretchGrid(1.1));
    aoi->setDataType(2);
    ASSERT_TRUE(quarn::computeAoiStrain(*fallback, o, nullptr));
    EXPECT_NEAR(var(*fallback, "exx")[30], (1.21 - 1) / 2, 1e-5);
}

// The centre (4, 5), at index 4 * 11 + 5 = 49, keeps its own validity, but its four direct
// neighbours are invalid. After the computation it must be marked -1, and its strain and derived
// values must be exactly 0.
TEST_F(StrainComputation, IsolatedPointBecomesInvalidWithZeroDerivedValues) {
    Grid3d g = stretchGrid(1.03);
    // (4, 5) keeps its validity but loses all four neighbours.
    g.valid = [](int r, int c) {
        return !((r == 3 && c == 5) || (r == 5 && c == 5) || (r == 4 && c == 4) || (r == 4 && c == 6));
    };
    auto aoi = testgrid::makeAoi(g);
    ASSERT_TRUE(quarn::computeAoiStrain(*aoi, allOptions(), nullptr));
    const int k = 4 * 11 + 5;
    EXPECT_EQ(aoi->variableData(testgrid::Sigma)[k], -1.f);
    for (const char* name : {"exx", "e1", "e2", "gamma", "e_tresca", "e_vonmises"})
        EXPECT_EQ(var(*aoi, name)[k], 0.f) << name;
}

// An empty set succeeds and clears the result list. Each AOI gets one result. The non-grid AOI
// gets all -1 and no metadata entry. The grid AOI, with Hencky and Tresca but no principal
// strains, gets a Tresca slot but none for e1.
TEST_F(StrainComputation, DataSetLoopAndMetadata) {
    quarn::NefDataSet empty;
    std::vector<StrainResult> results(3);
    EXPECT_TRUE(empty.computeStrain(allOptions(), &results));
    EXPECT_TRUE(results.empty());

    quarn::NefDataSet ds;
    auto first = testgrid::makeAoi(stretchGrid(1.01));
    first->setDataType(1);
    ds.addData(std::move(first));
    ds.addData(testgrid::makeAoi(stretchGrid(1.01)));
    StrainOptions o;
    o.windowSize = 14;
    o.tensorType = TensorType::HenckyStrainTensor;
    o.computeTresca = true;
    ASSERT_TRUE(ds.computeStrain(o, &results));
    ASSERT_EQ(results.size(), 2u);
    for (int s = 0; s < 12; ++s) EXPECT_EQ(results[0].index[s], -1);
    EXPECT_EQ(results[1].index[quarn::SlotE1], -1);
    EXPECT_GE(results[1].index[quarn::SlotTresca], 0);
    const auto& aois = ds.metadata().aois;
    EXPECT_EQ(aois.count(0), 0u);
    ASSERT_EQ(aois.count(1), 1u);
    const auto& vars = aois.at(1).vars;
    // The metadata records the window as given, 14, not the 15 actually used, together with the
    // tensor type of each strain variable written.
    EXPECT_EQ(vars.size(), 4u);
    for (const char* name : {"exx", "eyy", "exy", "e_tresca"}) {
        ASSERT_EQ(vars.count(name), 1u) << name;
        EXPECT_EQ(vars.at(name).strainFilterSize, 14);
        EXPECT_EQ(vars.at(name).strainTensorType, TensorType::HenckyStrainTensor);
    }
    // A code outside the six measures is computed, and recorded, as Lagrange.
    o.tensorType = static_cast<TensorType>(7);
    o.reuseVariables = true;
    ASSERT_TRUE(ds.computeStrain(o, &results));
    EXPECT_EQ(ds.metadata().aois.at(1).vars.at("exx").strainTensorType, TensorType::LagrangeStrainTensor);

    // Without a result list, and a failing AOI stops the loop without metadata.
    ds.metadata().aois.clear();
    ds.addData(pixelAoi(1.0, "a", "b"));
    // The added AOI has its displacements named a and b, so the run fails, and no metadata is
    // recorded even for the AOI that worked.
    EXPECT_FALSE(ds.computeStrain(o, nullptr));
    EXPECT_TRUE(ds.metadata().aois.empty());
}

}  // namespace
