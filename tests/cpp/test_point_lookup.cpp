// Global-position and pixel-position lookups of an AOI against closed forms
// (affine fields are reproduced exactly by linear interpolation) and brute
// force (nearest valid grid point), on regular, perturbed and holed grids.
#include <gtest/gtest.h>
#include "kdtree_reference.h"
#include "log_capture.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quarn/data/NefData.h"
#include "quarn/search/CellInterpolation.h"
#include "quarn/util/Logger.h"

namespace {

using quarn::NefData;

// Variables, in record order: x_c, y_c (global coordinates), u_c, v_c,
// sigma (correlation), f = 2x - 3y + 5 (affine), r (random).
enum Var { Xc, Yc, Uc, Vc, Sigma, F, R };

// The logger adds an appender per set-up call: set it up once per process.
void logErrors() {
    quarn_test::useLogThreshold(2);
    quarn::setLogMaxSeverity(2);
}

float affine(float x, float y) { return 2.f * x - 3.f * y + 5.f; }

struct GridSpec {
    int rows, cols;
    float jitter;      // random displacement of grid positions, in cell widths
    float invalidRate; // share of randomly invalid points
    bool hole;         // an invalid block in the middle
};

NefData makeGrid(const GridSpec& s, unsigned seed) {
    NefData aoi;
    aoi.setGridSize(s.rows, s.cols);
    aoi.addVariable(quarn::GlobalCoordinate, "x_c", "X coordinate");
    aoi.addVariable(quarn::GlobalCoordinate, "y_c", "Y coordinate");
    aoi.addVariable(quarn::GlobalDisplacement, "u_c", "U displacement");
    aoi.addVariable(quarn::GlobalDisplacement, "v_c", "V displacement");
    aoi.addVariable(quarn::Correlation, "sigma", "Sigma");
    aoi.addVariable(quarn::Unknown, "f", "affine");
    aoi.addVariable(quarn::Unknown, "r", "random");
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f), unit(0.f, 1.f);
    const float step = 2.5f;
    for (int r = 0; r < s.rows; ++r) {
        for (int c = 0; c < s.cols; ++c) {
            const int k = r * s.cols + c;
            const float x = 10.f + c * step + s.jitter * step * u(rng);
            const float y = -4.f + r * step + s.jitter * step * u(rng);
            aoi.variableData(Xc)[k] = x;
            aoi.variableData(Yc)[k] = y;
            aoi.variableData(Uc)[k] = 0.3f + 0.01f * x;
            aoi.variableData(Vc)[k] = -0.2f + 0.02f * y;
            bool valid = unit(rng) >= s.invalidRate;
            if (s.hole && std::abs(r - s.rows / 2) <= 2 && std::abs(c - s.cols / 2) <= 3) valid = false;
            aoi.variableData(Sigma)[k] = valid ? 0.01f : -1.f;
            aoi.variableData(F)[k] = affine(x, y);
            aoi.variableData(R)[k] = u(rng);
        }
    }
    return aoi;
}

// Nearest interior valid grid point by brute force (float distances, the
// tree's arithmetic); returns its squared distance.
float bruteNearestInterior(const NefData& aoi, float x, float y) {
    float best = std::numeric_limits<float>::max();
    const int W = aoi.numColumns();
    for (int r = 1; r + 1 < aoi.numRows(); ++r)
        for (int c = 1; c + 1 < W; ++c) {
            const int k = r * W + c;
            if (aoi.variableData(Sigma)[k] < 0) continue;
            const float dx = aoi.variableData(Xc)[k] - x, dy = aoi.variableData(Yc)[k] - y;
            best = std::min(best, dx * dx + dy * dy);
        }
    return best;
}

class GlobalLookup : public ::testing::TestWithParam<GridSpec> {};

TEST_P(GlobalLookup, AgainstBruteForceAndEachOther) {
    const GridSpec s = GetParam();
    NefData aoi = makeGrid(s, 99);
    NefData scanOnly(aoi);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> ux(5.f, 10.f + s.cols * 2.5f + 5.f), uy(-9.f, -4.f + s.rows * 2.5f + 5.f);
    int treeFound = 0, scanFound = 0;
    std::vector<float> tv, sv;
    for (int q = 0; q < 1500; ++q) {
        const float x = ux(rng), y = uy(rng);
        const int g = aoi.extractGlobalPoint(x, y, false, true, tv);
        const int k = scanOnly.extractGlobalPoint(x, y, false, false, sv);
        if (k >= 0) {
            ++scanFound;
            ASSERT_EQ(sv.size(), 7u);
            EXPECT_NEAR(sv[F], affine(x, y), 2e-3f * (1 + std::abs(affine(x, y))));
            EXPECT_NEAR(sv[Xc], x, 1e-3f);
            EXPECT_NEAR(sv[Yc], y, 1e-3f);
            EXPECT_GE(aoi.variableData(Sigma)[k], 0.f) << "the scan returns a valid corner";
        } else {
            EXPECT_TRUE(sv.empty());
        }
        if (g >= 0) {
            ++treeFound;
            ASSERT_EQ(tv.size(), 7u);
            // The tree's point is the nearest interior valid one.
            const int W = s.cols;
            EXPECT_TRUE(g / W >= 1 && g / W <= s.rows - 2 && g % W >= 1 && g % W <= W - 2);
            EXPECT_GE(aoi.variableData(Sigma)[g], 0.f);
            const float dx = aoi.variableData(Xc)[g] - x, dy = aoi.variableData(Yc)[g] - y;
            EXPECT_EQ(dx * dx + dy * dy, bruteNearestInterior(aoi, x, y));
            EXPECT_NEAR(tv[F], affine(x, y), 2e-3f * (1 + std::abs(affine(x, y))));
            // Whatever the tree finds, the full scan finds too, with the
            // same interpolated values on the affine field.
            ASSERT_GE(k, 0);
            for (int v : {Xc, Yc, Uc, Vc, F}) EXPECT_NEAR(tv[v], sv[v], 2e-3f * (1 + std::abs(sv[v])));
            if (s.jitter == 0.f && s.invalidRate == 0.f && !s.hole) {
                // A regular grid: both use the same cell and triangle.
                for (std::size_t v = 0; v < tv.size(); ++v) EXPECT_EQ(tv[v], sv[v]);
            }
        } else {
            EXPECT_TRUE(tv.empty());
        }
    }
    EXPECT_GT(scanFound, 300);
    EXPECT_GT(treeFound, 150);
    if (s.jitter == 0.f && s.invalidRate == 0.f && !s.hole) {
        EXPECT_EQ(treeFound, scanFound);
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, GlobalLookup,
                         ::testing::Values(GridSpec{12, 15, 0.f, 0.f, false},
                                           GridSpec{20, 17, 0.2f, 0.f, false},
                                           GridSpec{20, 25, 0.15f, 0.1f, true},
                                           GridSpec{3, 40, 0.1f, 0.05f, false}));

TEST(GlobalLookup, ValuesAtGridPointsAreThePointsValues) {
    NefData aoi = makeGrid({10, 10, 0.2f, 0.f, false}, 3);
    std::vector<float> v;
    for (int k : {11, 23, 45, 78, 88}) {
        const float x = aoi.variableData(Xc)[k], y = aoi.variableData(Yc)[k];
        for (bool tree : {true, false}) {
            const int g = aoi.extractGlobalPoint(x, y, false, tree, v);
            ASSERT_GE(g, 0);
            if (tree) {
                EXPECT_EQ(g, k);
            }
            for (int var = 0; var < 7; ++var)
                EXPECT_NEAR(v[var], aoi.variableData(var)[k], 1e-4f * (1 + std::abs(aoi.variableData(var)[k])));
        }
    }
}

TEST(GlobalLookup, DeformedPositions) {
    NefData aoi = makeGrid({10, 12, 0.1f, 0.f, false}, 4);
    std::vector<float> v;
    const int k = 5 * 12 + 6;
    const float x = aoi.variableData(Xc)[k] + aoi.variableData(Uc)[k];
    const float y = aoi.variableData(Yc)[k] + aoi.variableData(Vc)[k];
    for (bool tree : {true, false}) {
        ASSERT_GE(aoi.extractGlobalPoint(x, y, true, tree, v), 0);
        EXPECT_NEAR(v[R], aoi.variableData(R)[k], 1e-4f);
    }
}

TEST(GlobalLookup, NotFoundCases) {
    logErrors();
    std::vector<float> v;
    NefData aoi = makeGrid({6, 6, 0.f, 0.f, false}, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (bool tree : {true, false}) {
        EXPECT_EQ(aoi.extractGlobalPoint(nan, 2.f, false, tree, v), -1);
        EXPECT_EQ(aoi.extractGlobalPoint(15.f, inf, false, tree, v), -1);
        EXPECT_EQ(aoi.extractGlobalPoint(-inf, -inf, false, tree, v), -1);
        EXPECT_EQ(aoi.extractGlobalPoint(1e6, 1e6, false, tree, v), -1);
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(aoi.extractGlobalPoint({1e300, 0.0}, false, tree).index, -1);
    }
    // No correlation variable / no coordinates: silently not found.
    NefData noCorr = makeGrid({6, 6, 0.f, 0.f, false}, 1);
    noCorr.deleteVariable(Sigma);
    EXPECT_EQ(noCorr.extractGlobalPoint(15.0, 2.0, false, false, v), -1);
    NefData pixelOnly = makeGrid({6, 6, 0.f, 0.f, false}, 1);
    pixelOnly.setVariable(Xc, "x", "x", quarn::PixelCoordinate);
    EXPECT_EQ(pixelOnly.extractGlobalPoint(15.0, 2.0, false, false, v), -1);
    NefData empty;
    EXPECT_EQ(empty.extractGlobalPoint(0.0, 0.0, false, true, v), -1);
}

// The coordinates the lookup reads: "X", "Y" with "U", "V" when all six of
// X ... W exist, else "x_c" ... "v_c" of the global types, else the same
// names of the pixel types; never plain pixel "x", "y". Each set is shifted
// by its own amount, so where a grid point is found tells which was read.
TEST(GlobalLookup, CoordinateTiers) {
    const struct {
        const char* name;
        bool spatial, height, globalCalibrated, pixelCalibrated;
        float shift;  // of the set expected to be read
        bool found;
    } cases[] = {
        {"3-D", true, true, true, true, 100.f, true},
        {"3-D without W", true, false, true, true, 0.f, true},
        {"pixel-typed calibrated", true, false, false, true, 50.f, true},
        {"plain pixel only", false, false, false, false, 25.f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NefData aoi = makeGrid({8, 9, 0.f, 0.f, false}, 5);
        if (!c.globalCalibrated)
            for (int v : {Xc, Yc, Uc, Vc}) aoi.variables()[std::size_t(v)].type = quarn::Unknown;
        const auto addShifted = [&](int type, const char* name, int from, float shift) {
            const int i = aoi.addVariable(type, name, name);
            for (int k = 0; k < aoi.matrixSize(); ++k) aoi.variableData(i)[k] = aoi.variableData(from)[k] + shift;
        };
        // Positions x, y shifted, displacements u, v as they are.
        const auto addSet = [&](int coordinateType, int displacementType, const char* const (&names)[4], float shift) {
            addShifted(coordinateType, names[0], Xc, shift);
            addShifted(coordinateType, names[1], Yc, shift);
            addShifted(displacementType, names[2], Uc, 0.f);
            addShifted(displacementType, names[3], Vc, 0.f);
        };
        if (c.spatial) {
            addSet(quarn::GlobalCoordinate, quarn::GlobalDisplacement, {"X", "Y", "U", "V"}, 100.f);
            addShifted(quarn::GlobalCoordinate, "Z", Xc, 0.f);
            if (c.height) addShifted(quarn::GlobalDisplacement, "W", Uc, 0.f);
        }
        if (c.pixelCalibrated)
            addSet(quarn::PixelCoordinate, quarn::PixelDisplacement, {"x_c", "y_c", "u_c", "v_c"}, 50.f);
        addSet(quarn::PixelCoordinate, quarn::PixelDisplacement, {"x", "y", "u", "v"}, 25.f);
        const int k = 4 * 9 + 4;
        const float x = aoi.variableData(Xc)[k] + c.shift, y = aoi.variableData(Yc)[k] + c.shift;
        std::vector<float> v;
        for (bool tree : {true, false}) {
            const int found = aoi.extractGlobalPoint(x, y, false, tree, v);
            if (!c.found) {
                EXPECT_EQ(found, -1);
                continue;
            }
            EXPECT_EQ(found, k);
            ASSERT_EQ(v.size(), std::size_t(aoi.numVariables()));
            EXPECT_FLOAT_EQ(v[R], aoi.variableData(R)[k]);
        }
    }
}

// The arrays of every variable are gathered afresh on each call: variables
// added, removed or cut short in between are seen by the next lookup.
TEST(GlobalLookup, EachCallSeesTheVariablesAsTheyAreThen) {
    NefData aoi = makeGrid({8, 8, 0.f, 0.f, false}, 6);
    const int k = 3 * 8 + 4;
    const float x = aoi.variableData(Xc)[k], y = aoi.variableData(Yc)[k];
    std::vector<float> v;
    for (bool tree : {true, false}) {
        SCOPED_TRACE(tree ? "tree" : "scan");
        NefData copy(aoi);
        ASSERT_EQ(copy.extractGlobalPoint(x, y, false, tree, v), k);
        ASSERT_EQ(v.size(), 7u);
        const int added = copy.addVariable(quarn::Unknown, "seven", "seven");
        for (int p = 0; p < copy.matrixSize(); ++p) copy.variableData(added)[p] = 7.f;
        ASSERT_EQ(copy.extractGlobalPoint(x, y, false, tree, v), k);
        ASSERT_EQ(v.size(), 8u);
        EXPECT_FLOAT_EQ(v[7], 7.f);
        copy.deleteVariable(F);
        ASSERT_EQ(copy.extractGlobalPoint(x, y, false, tree, v), k);
        ASSERT_EQ(v.size(), 7u);
        EXPECT_FLOAT_EQ(v[F], copy.variableData(F)[k]);  // "r" moved into F's place
        EXPECT_FLOAT_EQ(v[6], 7.f);
        copy.variables()[std::size_t(copy.numVariables() - 1)].resize(5);
        EXPECT_EQ(copy.extractGlobalPoint(x, y, false, tree, v), -1);
        EXPECT_TRUE(v.empty());
    }
}

TEST(GlobalLookup, NoValidInteriorPointLogsAndFails) {
    logErrors();
    NefData aoi = makeGrid({4, 4, 0.f, 0.f, false}, 1);
    for (int k : {5, 6, 9, 10}) aoi.variableData(Sigma)[k] = -1.f;
    std::vector<float> v;
    testing::internal::CaptureStderr();
    EXPECT_EQ(aoi.extractGlobalPoint(12.0, -2.0, false, true, v), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "Caught an exception while building tree: point storage must have at least one point\n"
              "There should be a tree at this point\n");
    // The deformed tree logs its own message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(aoi.extractGlobalPoint(12.0, -2.0, true, true, v), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Caught an exception while building deformed tree: "),
              std::string::npos);
}

TEST(GlobalLookup, TreesStayUntilClearedAndClearDropsThem) {
    NefData aoi = makeGrid({8, 8, 0.f, 0.f, false}, 2);
    std::vector<float> v;
    const float x = 10.f + 3 * 2.5f, y = -4.f + 3 * 2.5f;  // grid point (3, 3)
    ASSERT_EQ(aoi.extractGlobalPoint(x, y, false, true, v), 3 * 8 + 3);
    // Move every point far away: the kept tree still answers with the old
    // nearest point, whose neighbourhood no longer holds the position.
    for (int k = 0; k < 64; ++k) aoi.variableData(Xc)[k] += 1000.f;
    EXPECT_EQ(aoi.extractGlobalPoint(x + 1000.f, y, false, true, v), -1);
    aoi.clearSearchTrees();
    EXPECT_EQ(aoi.extractGlobalPoint(x + 1000.f, y, false, true, v), 3 * 8 + 3);
    // A copy starts without trees and builds its own.
    NefData copy(aoi);
    EXPECT_EQ(copy.extractGlobalPoint(x + 1000.f, y, false, true, v), 3 * 8 + 3);
    // clear() empties the AOI and its trees; a refilled AOI is searched anew.
    aoi.clear();
    EXPECT_EQ(aoi.extractGlobalPoint(x + 1000.f, y, false, true, v), -1);
    aoi = makeGrid({8, 8, 0.f, 0.f, false}, 2);
    EXPECT_EQ(aoi.extractGlobalPoint(x, y, false, true, v), 3 * 8 + 3);
}

TEST(GlobalLookup, TreeAnswersOnTiesMatchTheReferenceTree) {
    // A regular grid with invalid points: queries at cell centres and edge
    // midpoints are equally near to two or four grid points, and the one
    // returned is the one the reference tree over the interior valid points,
    // gathered row by row, meets first.
    for (bool deformed : {false, true}) {
        NefData aoi = makeGrid({30, 34, 0.f, 0.08f, false}, 11);
        if (deformed)  // a uniform shift keeps every tie
            for (int k = 0; k < aoi.matrixSize(); ++k) aoi.variableData(Uc)[k] = aoi.variableData(Vc)[k] = 0.5f;
        quarn_test::Points interior;
        std::vector<int> gridOf;
        const int W = aoi.numColumns();
        const float shift = deformed ? 0.5f : 0.f;
        for (int r = 1; r + 1 < aoi.numRows(); ++r)
            for (int c = 1; c + 1 < W; ++c) {
                const int k = r * W + c;
                if (aoi.variableData(Sigma)[k] < 0) continue;
                interior.push_back({aoi.variableData(Xc)[k] + shift, aoi.variableData(Yc)[k] + shift});
                gridOf.push_back(k);
            }
        const quarn_test::ReferenceTree ref(interior, 2);
        std::vector<float> v;
        int found = 0;
        for (int r = 0; r < 2 * aoi.numRows(); ++r)
            for (int c = 0; c < 2 * W; ++c) {
                const float x = 10.f + c * 1.25f + shift, y = -4.f + r * 1.25f + shift;
                const int g = aoi.extractGlobalPoint(x, y, deformed, true, v);
                if (g < 0) continue;
                ++found;
                ASSERT_EQ(g, gridOf[ref.nearest({x, y})]) << "at " << x << ", " << y;
            }
        EXPECT_GT(found, 2000);
    }
}

TEST(GlobalLookup, SmallGridsUseTheScanEvenWithTree) {
    NefData aoi = makeGrid({2, 5, 0.f, 0.f, false}, 2);  // no interior point at all
    std::vector<float> v;
    testing::internal::CaptureStderr();
    EXPECT_GE(aoi.extractGlobalPoint(11.0, -3.0, false, true, v), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PointInTriangle, BarycentricWeightsAndEdges) {
    using quarn::Point2f;
    float l1, l2, l3;
    const Point2f a{0, 0}, b{4, 0}, c{0, 2};
    ASSERT_TRUE(quarn::pointInTriangle({1, 0.5f}, a, b, c, l1, l2, l3));
    // p = l1 a + l2 b + l3 c.
    EXPECT_NEAR(l1 * a.x + l2 * b.x + l3 * c.x, 1.f, 1e-6f);
    EXPECT_NEAR(l1 * a.y + l2 * b.y + l3 * c.y, 0.5f, 1e-6f);
    EXPECT_NEAR(l1 + l2 + l3, 1.f, 1e-6f);
    EXPECT_TRUE(quarn::pointInTriangle({2, 0}, a, b, c, l1, l2, l3));  // on an edge
    EXPECT_TRUE(quarn::pointInTriangle({4, 0}, a, b, c, l1, l2, l3));  // a corner
    EXPECT_FALSE(quarn::pointInTriangle({3, 1.5f}, a, b, c, l1, l2, l3));
    EXPECT_FALSE(quarn::pointInTriangle({1, 1}, a, a, c, l1, l2, l3));  // degenerate
}

// ---- pixel lookup ---------------------------------------------------------

NefData makePixelGrid(int rows, int cols) {
    NefData aoi;
    aoi.setGridSize(rows, cols);
    aoi.addVariable(quarn::PixelCoordinate, "x", "x");
    aoi.addVariable(quarn::PixelCoordinate, "y", "y");
    aoi.addVariable(quarn::Correlation, "sigma", "Sigma");
    aoi.addVariable(quarn::Unknown, "f", "affine");
    aoi.addVariable(quarn::Unknown, "b", "bilinear");
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int k = r * cols + c;
            const float x = 100.f + 7.f * c, y = 50.f + 7.f * r;
            aoi.variableData(0)[k] = x;
            aoi.variableData(1)[k] = y;
            aoi.variableData(2)[k] = 0.02f;
            aoi.variableData(3)[k] = affine(x, y);
            aoi.variableData(4)[k] = x * y;
        }
    return aoi;
}

TEST(PixelLookup, BilinearAndTriangleCases) {
    NefData aoi = makePixelGrid(6, 7);
    std::vector<float> v;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> ux(100.f, 142.f), uy(50.f, 85.f);
    for (int q = 0; q < 300; ++q) {
        const float x = ux(rng), y = uy(rng);
        ASSERT_TRUE(aoi.lookupVariables(x, y, {"f", "b", "x"}, v));
        ASSERT_EQ(v.size(), 3u);
        EXPECT_NEAR(v[0], affine(x, y), 2e-3f * std::abs(affine(x, y)));
        // All corners valid: bilinear, exact for x*y.
        EXPECT_NEAR(v[1], x * y, 1e-5f * x * y);
        EXPECT_NEAR(v[2], x, 1e-4f);
    }
    // One invalid corner: positions in the triangle of the other three are
    // still exact for affine fields; the far half of the cell is refused.
    aoi.variableData(2)[1 * 7 + 2] = -1.f;  // s11 of cell (0, 1)
    ASSERT_TRUE(aoi.lookupVariables(108.f, 51.f, {"f"}, v));
    EXPECT_NEAR(v[0], affine(108.f, 51.f), 1e-3f);
    EXPECT_FALSE(aoi.lookupVariables(113.5f, 56.5f, {"f"}, v));
}

TEST(PixelLookup, Refusals) {
    std::vector<float> v;
    NefData aoi = makePixelGrid(4, 4);
    EXPECT_FALSE(aoi.lookupVariables(99.f, 60.f, {"f"}, v));   // left of the grid
    EXPECT_FALSE(aoi.lookupVariables(110.f, 72.f, {"f"}, v));  // below it
    EXPECT_FALSE(aoi.lookupVariables(110.f, 60.f, {"f", "nope"}, v));
    EXPECT_FALSE(aoi.lookupVariables(std::nanf(""), 60.f, {"f"}, v));
    NefData notGrid = makePixelGrid(4, 4);
    notGrid.setDataType(1);
    EXPECT_FALSE(notGrid.lookupVariables(110.f, 60.f, {"f"}, v));
    NefData oneRow = makePixelGrid(1, 4);
    EXPECT_FALSE(oneRow.lookupVariables(110.f, 50.f, {"f"}, v));
    // Zero-width cell: refused instead of reporting NaN values as found.
    NefData flat = makePixelGrid(4, 4);
    for (int r = 0; r < 4; ++r) flat.variableData(0)[r * 4 + 1] = flat.variableData(0)[r * 4];
    EXPECT_FALSE(flat.lookupVariables(100.f, 60.f, {"f"}, v));
    NefData flatRows = makePixelGrid(4, 4);
    for (int c = 0; c < 4; ++c) flatRows.variableData(1)[4 + c] = flatRows.variableData(1)[c];
    EXPECT_FALSE(flatRows.lookupVariables(110.f, 50.f, {"f"}, v));
    // Two invalid corners.
    NefData two = makePixelGrid(4, 4);
    two.variableData(2)[0] = -1.f;
    two.variableData(2)[1] = -1.f;
    EXPECT_FALSE(two.lookupVariables(103.f, 53.f, {"f"}, v));
}

}  // namespace
