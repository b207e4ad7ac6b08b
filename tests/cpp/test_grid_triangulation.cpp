// Grid triangulation: per-cell rules, coverage and orientation checked by
// brute force (areas of the valid corners' hulls), sub-sampling, eligibility
// and the offsets of a data set's AOIs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "quarn/data/NefData.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/search/GridTriangleLookup.h"
#include "quarn/search/GridTriangulation.h"

namespace {

using quarn::NefData;

// An AOI eligible for triangulation: pixel x, y and a correlation variable
// holding the given validity (>= 0 valid).
std::unique_ptr<NefData> gridAoi(int rows, int cols, const std::vector<float>& validity,
                                 int dataType = 2) {
    // The default data type 2 makes the AOI a grid; the tests below pass 1 for an AOI that is not.
    auto aoi = std::make_unique<NefData>();
    aoi->setGridSize(rows, cols);
    aoi->setDataType(dataType);
    aoi->addVariable(quarn::PixelCoordinate, "x", "x pixel");
    aoi->addVariable(quarn::PixelCoordinate, "y", "y pixel");
    // Only sigma is filled with the validity values; x and y just need to exist as pixel
    // coordinates for the AOI to be eligible.
    const int sigma = aoi->addVariable(quarn::Correlation, "sigma", "Sigma");
    // validity must hold at least rows * cols values.
    for (int k = 0; k < rows * cols; ++k)
        aoi->variableData(sigma)[k] = validity[k];
    return aoi;
}

// Marks each point valid (0.02) with probability 1 - invalidRate and otherwise invalid (-1); the
// fixed seed makes each grid repeat.
std::vector<float> randomValidity(int rows, int cols, double invalidRate, bool hole, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<float> v(size_t(rows) * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            bool valid = u(rng) >= invalidRate;
            // The optional hole is a 5 x 7 block around row rows / 2 and column cols / 3; for 25 x
            // 31 that means rows 10 to 14 and columns 7 to 13.
            if (hole && std::abs(r - rows / 2) <= 2 && std::abs(c - cols / 3) <= 3) valid = false;
            v[size_t(r) * cols + c] = valid ? 0.02f : -1.f;
        }
    return v;
}

// Twice the signed area of a triangle in (column, row) coordinates.
long long twiceArea(int W, int a, int b, int c) {
    // Each full-grid index becomes column index % W and row index / W; for W = 2, corners 0, 1, 2
    // are (0,0), (1,0), (0,1), and the cross product gives 1.
    const long long ax = a % W, ay = a / W, bx = b % W, by = b / W, cx = c % W, cy = c / W;
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

struct Case {
    // s is the sub-sampling step: only every s-th row and column are corners.
    int rows, cols, s;
    double invalidRate;
    bool hole;
};

class GridTriangulationCoverage : public ::testing::TestWithParam<Case> {};

// Every triangle lies in one sub-sampled cell, uses valid corners only and is
// oriented alike; per cell the triangles cover exactly the hull of its valid
// corners when three or four are valid (brute force over the cells).
TEST_P(GridTriangulationCoverage, MatchesBruteForceHullsPerCell) {
    const Case c = GetParam();
    const std::vector<float> validity = randomValidity(c.rows, c.cols, c.invalidRate, c.hole, 7);
    std::vector<int32_t> tri;
    // The result is the triangle count n; tri holds 3n indices into the full grid, row * cols +
    // column.
    const int64_t n = quarn::triangulateGrid(validity.data(), c.rows, c.cols, c.s, tri);
    ASSERT_EQ(int64_t(tri.size()), 3 * n);

    // R and C count the sub-sampled rows and columns, giving (R-1) x (C-1) cells; for 25 x 31 with
    // s = 3 that is 8 x 10 rows and columns, so 7 x 9 cells. W stays the full width because the
    // indices address the full grid.
    const int R = c.rows / c.s, C = c.cols / c.s, W = c.cols;
    // Clamping at 0 keeps the cell table empty for a grid with one sub-sampled row or column.
    std::vector<long long> cellArea(size_t(std::max(R - 1, 0)) * std::max(C - 1, 0), 0);
    std::set<std::array<int, 3>> seen;
    for (int64_t t = 0; t < n; ++t) {
        const int a = tri[3 * t], b = tri[3 * t + 1], d = tri[3 * t + 2];
        // Each corner must be valid and lie on a sub-sampled row and column.
        for (int k : {a, b, d}) {
            ASSERT_GE(validity[k], 0.f);
            ASSERT_EQ((k / W) % c.s, 0);
            ASSERT_EQ((k % W) % c.s, 0);
        }
        const long long area2 = twiceArea(W, a, b, d);
        // A twice-area of exactly s * s means a right triangle with legs s, oriented like (TL, TR,
        // BL); a reversed triangle would give -s * s.
        ASSERT_EQ(area2, (long long)c.s * c.s) << "orientation or shape of triangle " << t;
        // Because the legs are s long, the smallest row and column of the corners, divided by s,
        // identify the single cell that holds the triangle.
        const int row0 = std::min({a / W, b / W, d / W}) / c.s;
        const int col0 = std::min({a % W, b % W, d % W}) / c.s;
        // The last sub-sampled row and column only border cells, so the cell index must stay below
        // R-1 and C-1.
        ASSERT_LT(row0, R - 1);
        ASSERT_LT(col0, C - 1);
        cellArea[size_t(row0) * (C - 1) + col0] += area2;
        std::array<int, 3> key{a, b, d};
        // Sorting the key catches a repeated triangle even when its vertices come in another
        // order.
        std::sort(key.begin(), key.end());
        ASSERT_TRUE(seen.insert(key).second) << "duplicate triangle";
    }
    for (int i = 0; i + 1 < R; ++i)
        for (int j = 0; j + 1 < C; ++j) {
            // The cell's corners in the full grid; for s = 2 and W = 5, cell (0,0) has corners 0,
            // 2, 10 and 12.
            const int TL = i * c.s * W + j * c.s, TR = TL + c.s, BL = TL + c.s * W, BR = BL + c.s;
            const int valid = (validity[TL] >= 0) + (validity[TR] >= 0) + (validity[BL] >= 0) +
                              (validity[BR] >= 0);
            // Four valid corners give two triangles, three valid corners give one, and fewer give
            // none, so the twice-area sums are 2s², s² or 0.
            const long long expected = valid == 4 ? 2 : valid == 3 ? 1 : 0;
            EXPECT_EQ(cellArea[size_t(i) * (C - 1) + j], expected * c.s * c.s)
                << "cell " << i << "," << j;
        }
}

// The 5 x 5 and 6 x 6 grids with s = 2 leave the last row and column outside every cell, and
// several cases add random invalid points and a hole.
INSTANTIATE_TEST_SUITE_P(Grids, GridTriangulationCoverage,
                         ::testing::Values(Case{12, 17, 1, 0.0, false}, Case{12, 17, 1, 0.2, true},
                                           Case{25, 31, 2, 0.1, true}, Case{25, 31, 3, 0.3, false},
                                           Case{40, 9, 4, 0.15, true}, Case{5, 5, 2, 0.0, false},
                                           Case{6, 6, 2, 0.0, false}));

TEST(GridTriangulation, CellRules) {
    // One cell, corners TL 0, TR 1, BL 2, BR 3.
    struct Rule {
        // valid lists the corners in the order TL, TR, BL, BR, which are indices 0 to 3 of a 2 x 2
        // grid.
        std::array<bool, 4> valid;
        std::vector<int32_t> expected;
    };
    // Each three-corner triangle keeps the orientation of (0, 1, 2): for TR missing, (3, 2, 0) has
    // twice-area +1. Two valid corners, diagonal or not, give nothing.
    const std::vector<Rule> rules = {
        {{true, true, true, true}, {0, 1, 2, 1, 3, 2}},
        {{true, true, true, false}, {0, 1, 2}},
        {{true, true, false, true}, {0, 1, 3}},
        {{true, false, true, true}, {3, 2, 0}},
        {{false, true, true, true}, {3, 2, 1}},
        {{true, false, false, true}, {}},
        {{false, true, true, false}, {}},
        {{true, true, false, false}, {}},
        {{false, false, true, true}, {}},
        {{false, false, false, false}, {}},
    };
    for (const Rule& rule : rules) {
        std::vector<float> v;
        // A value of 0 counts as valid, since the test is >= 0, and any negative value marks the
        // point invalid.
        for (bool b : rule.valid) v.push_back(b ? 0.f : -0.5f);
        std::vector<int32_t> out;
        quarn::triangulateGrid(v.data(), 2, 2, 1, out);
        EXPECT_EQ(out, rule.expected);
    }
}

TEST(GridTriangulation, SubSamplingUsesEverySthRowAndColumn) {
    std::vector<int32_t> out;
    const std::vector<float> all5(25, 0.f);
    // With s = 2 on 5 x 5 there is one cell, with corners 0, 2, 10 and 12, and it splits like the
    // four-valid rule.
    EXPECT_EQ(quarn::triangulateGrid(all5.data(), 5, 5, 2, out), 2);
    EXPECT_EQ(out, (std::vector<int32_t>{0, 2, 10, 2, 12, 10}));
    out.clear();
    const std::vector<float> all6(36, 0.f);
    // 6 x 6 with s = 2 uses rows and columns 0, 2 and 4, giving 4 cells and 8 triangles that never
    // touch row or column 5.
    EXPECT_EQ(quarn::triangulateGrid(all6.data(), 6, 6, 2, out), 8);
    for (int32_t k : out) {
        EXPECT_NE(k / 6, 5);
        EXPECT_NE(k % 6, 5);
    }
    out.clear();
    // A step of 3 on 5 rows leaves one sub-sampled row and column, so there is no cell; a step of
    // 0 or below gives nothing and leaves out untouched.
    EXPECT_EQ(quarn::triangulateGrid(all5.data(), 5, 5, 3, out), 0);  // R = C = 1
    EXPECT_EQ(quarn::triangulateGrid(all5.data(), 5, 5, 0, out), 0);
    EXPECT_EQ(quarn::triangulateGrid(all5.data(), 5, 5, -2, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(GridTriangulation, NaNValidityIsInvalid) {
    std::vector<float> v{0.f, 0.f, 0.f, std::nanf("")};
    std::vector<int32_t> out;
    // NaN fails the >= 0 test, so the missing BR leaves the single triangle (0, 1, 2).
    quarn::triangulateGrid(v.data(), 2, 2, 1, out);
    EXPECT_EQ(out, (std::vector<int32_t>{0, 1, 2}));
}

TEST(NefDataTriangulation, EligibilityAndOwnedArray) {
    const std::vector<float> valid(12, 0.f);
    int32_t count = -1;
    auto aoi = gridAoi(3, 4, valid);
    // triangulation(count, s) returns an owned index array, or null, and sets count to the number
    // of triangles; 3 x 4 has 2 x 3 cells, so 12 triangles.
    auto tri = aoi->triangulation(count, 1);
    ASSERT_TRUE(tri);
    EXPECT_EQ(count, 12);

    auto notGrid = gridAoi(3, 4, valid, 1);
    // An AOI of data type 1 gives null and sets count to 0.
    EXPECT_FALSE(notGrid->triangulation(count, 1));
    EXPECT_EQ(count, 0);

    // "x" found by description counts; without "y" of pixel type nothing.
    NefData noY;
    noY.setGridSize(3, 4);
    noY.addVariable(quarn::PixelCoordinate, "px", "x");
    noY.addVariable(quarn::GlobalCoordinate, "y", "y");
    noY.addVariable(quarn::Correlation, "sigma", "Sigma");
    // "px" is accepted as x through its description, but the only "y" is a global coordinate, so
    // the AOI is refused until variable 1 becomes a pixel "py" described as "y".
    EXPECT_FALSE(noY.triangulation(count, 1));
    noY.setVariable(1, "py", "y", quarn::PixelCoordinate);
    EXPECT_TRUE(noY.triangulation(count, 1));

    NefData noSigma;
    noSigma.setGridSize(3, 4);
    noSigma.addVariable(quarn::PixelCoordinate, "x", "x");
    noSigma.addVariable(quarn::PixelCoordinate, "y", "y");
    // Without a correlation variable there is no validity to read, so there is no triangulation.
    EXPECT_FALSE(noSigma.triangulation(count, 1));

    const std::vector<float> invalid(12, -1.f);
    EXPECT_FALSE(gridAoi(3, 4, invalid)->triangulation(count, 1));
    EXPECT_EQ(count, 0);
}

TEST(NefDataSetTriangulation, OffsetsCountIneligibleAois) {
    quarn::NefDataSet ds;
    // Each AOI's indices are offset by the point counts of every earlier AOI, eligible or not. For
    // example, AOI 3 starts at 9 + 4 + 5 = 18, and its invalid top-right point in the second cell
    // leaves (5, 4, 1), which becomes 23, 22, 19.
    EXPECT_TRUE(ds.triangulation(1).empty());
    ds.addData(gridAoi(3, 3, std::vector<float>(9, 0.f), 1));  // not a grid: 9 points skipped
    ds.addData(gridAoi(2, 2, {0.f, 0.f, 0.f, 0.f}));
    ds.addData(gridAoi(1, 5, std::vector<float>(5, 0.f)));  // one row: no cell
    ds.addData(gridAoi(2, 3, {0.f, 0.f, -1.f, 0.f, 0.f, 0.f}));
    const std::vector<int32_t> tri = ds.triangulation(1);
    const std::vector<int32_t> expected = {9, 10, 11, 10, 12, 11,                // AOI 1 at 9
                                           18, 19, 21, 19, 22, 21, 23, 22, 19};  // AOI 3 at 18
    EXPECT_EQ(tri, expected);
}

TEST(GridTriangulation, BoundIsTwoTrianglesPerSubSampledCell) {
    struct BoundCase {
        int rows, cols, s;
        std::size_t bound;
    };
    const BoundCase cases[] = {{2, 2, 1, 6},  {3, 4, 1, 36}, {5, 5, 2, 6}, {6, 6, 2, 24}, {1, 5, 1, 0},
                               {5, 1, 1, 0},  {3, 3, 2, 0},  {4, 4, 0, 0}, {0, 0, 1, 0}, {7, 9, 3, 12}};
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " s " << c.s);
        // The bound counts indices, six per sub-sampled cell: 3 x 4 with s = 1 has 6 cells, so 36,
        // and 7 x 9 with s = 3 has 1 x 2 cells, so 12.
        EXPECT_EQ(quarn::triangulationBound(c.rows, c.cols, c.s), c.bound);
        // An all-valid grid reaches the bound.
        const std::vector<float> valid(std::size_t(c.rows) * std::size_t(c.cols), 0.f);
        std::vector<int32_t> out;
        quarn::triangulateGrid(valid.data(), c.rows, c.cols, c.s, out);
        EXPECT_EQ(out.size(), c.bound);
    }
}

TEST(NefDataSetTriangulation, ManyAoisJoinInOrderIntoOneAllocation) {
    quarn::NefDataSet ds;
    std::vector<int32_t> expected;
    std::size_t bound = 0;
    int64_t offset = 0;
    for (int a = 0; a < 60; ++a) {
        const int rows = 3 + a % 5, cols = 2 + a % 7;
        // Every AOI with a % 11 == 4 is not a grid, so it adds points to the offset but nothing to
        // the bound.
        auto aoi = gridAoi(rows, cols, randomValidity(rows, cols, 0.2, false, unsigned(a)), a % 11 == 4 ? 1 : 2);
        int32_t count = 0;
        // Each AOI's own triangulation, shifted by the running offset, is what the set must
        // produce in order.
        const std::unique_ptr<int32_t[]> own = aoi->triangulation(count, 1);
        for (int32_t k = 0; k < 3 * count; ++k)
            expected.push_back(int32_t(own[k] + offset));
        if (aoi->dataType() == 2)
            bound += quarn::triangulationBound(rows, cols, 1);
        offset += aoi->matrixSize();
        ds.addData(std::move(aoi));
    }
    const std::vector<int32_t> tri = ds.triangulation(1);
    EXPECT_EQ(tri, expected);
    // Reserved once for all AOIs rather than grown AOI by AOI (which copies
    // the indices gathered so far each time).
    EXPECT_EQ(tri.capacity(), bound);
    // With a 0.2 invalid rate some cells drop triangles, so the size stays below the reserved
    // capacity.
    EXPECT_LT(tri.size(), bound);  // some cells lost triangles
}

TEST(NefDataSetTriangulation, IndicesBeyondThirtyTwoBitsFailOnlyWhenUsed) {
    // Two AOIs of 1.6e9 points each, without variables (no memory, no
    // triangles), put the next AOI's points beyond 32-bit indices.
    quarn::NefDataSet ds;
    // Each 40000 x 40000 AOI has 1.6e9 points, so the two together put the next AOI's first index
    // at 3.2e9, beyond the range of int32_t.
    for (int k = 0; k < 2; ++k) {
        auto huge = std::make_unique<NefData>();
        ASSERT_TRUE(huge->setGridSize(40000, 40000));
        ds.addData(std::move(huge));
    }
    ds.addData(gridAoi(2, 2, std::vector<float>(4, -1.f)));  // no triangle: nothing to address
    // An AOI without triangles needs no index, so nothing overflows yet.
    EXPECT_TRUE(ds.triangulation(1).empty());
    ds.addData(gridAoi(2, 2, std::vector<float>(4, 0.f)));
    // The all-valid AOI needs indices above the int32_t range, so the set throws overflow_error.
    EXPECT_THROW(ds.triangulation(1), std::overflow_error);
}

TEST(GridTriangleLookup, TrianglesAroundPointsInNeighbourOrder) {
    // 3 x 3 grid; the centre has four triangles, a corner one, an edge two.
    std::vector<float> valid(9, 0.f), X(9), Y(9), Z(9), U(9, 0.5f), V(9, -0.25f), Wd(9, 1.f);
    for (int k = 0; k < 9; ++k) {
        X[k] = float(k % 3);
        Y[k] = float(k / 3);
        Z[k] = 0.1f * k;
    }
    // The lookup reads the validity grid along with the X, Y, Z positions and the U, V, W
    // displacements of each point.
    quarn::GridTriangleLookup lookup(3, 3, valid.data(), X.data(), Y.data(), Z.data(), U.data(),
                                     V.data(), Wd.data());
    const quarn::GridTriangle* list = nullptr;
    // triangles(row, column, list) returns the number of triangles around the point and points
    // list at them, each made of three (row, column) vertices.
    ASSERT_EQ(lookup.triangles(1, 1, list), 4);
    // (point, top, right), (point, right, bottom), (point, bottom, left), (point, left, top)
    const int expected[4][3][2] = {{{1, 1}, {0, 1}, {1, 2}},
                                   {{1, 1}, {1, 2}, {2, 1}},
                                   {{1, 1}, {2, 1}, {1, 0}},
                                   {{1, 1}, {1, 0}, {0, 1}}};
    for (int t = 0; t < 4; ++t)
        for (int v = 0; v < 3; ++v) {
            EXPECT_EQ(list[t][v].row, expected[t][v][0]);
            EXPECT_EQ(list[t][v].column, expected[t][v][1]);
        }
    // A corner point keeps only (point, right, bottom), an edge point keeps two triangles, and a
    // point outside the grid has none.
    EXPECT_EQ(lookup.triangles(0, 0, list), 1);  // (point, right, bottom)
    EXPECT_EQ(list[0][1].column, 1);
    EXPECT_EQ(lookup.triangles(0, 1, list), 2);
    EXPECT_EQ(lookup.triangles(-1, 1, list), 0);
    EXPECT_EQ(lookup.triangles(3, 0, list), 0);

    std::array<quarn::Vector3, 3> ref, def;
    // For triangle 1 of (1,1), (point, right, bottom), ref[1] is point 5 at (X, Y, Z) = (2, 1,
    // 0.5). def[2] is point 7 plus its displacement, (1 + 0.5, 2 - 0.25, 0.7 + 1).
    ASSERT_TRUE(quarn::triangleVertices(lookup, 1, 1, 1, ref, def));
    EXPECT_EQ(ref[1], quarn::Vector3(2, 1, 0.1f * 5));
    EXPECT_EQ(def[2], quarn::Vector3(1 + 0.5f, 2 - 0.25f, 0.1f * 7 + 1.f));
    // Index 4 is past the four triangles, so no vertices are returned.
    EXPECT_FALSE(quarn::triangleVertices(lookup, 1, 1, 4, ref, def));

    // Invalid neighbours (and NaN) remove the triangles that use them.
    valid[1] = -1.f;
    valid[5] = std::nanf("");
    quarn::GridTriangleLookup holed(3, 3, valid.data(), X.data(), Y.data(), Z.data(), U.data(),
                                    V.data(), Wd.data());
    EXPECT_EQ(holed.triangles(1, 1, list), 1);  // only (point, bottom, left)
    EXPECT_EQ(list[0][1].row, 2);
    // An invalid centre point has no triangles at all.
    valid[4] = -1.f;
    quarn::GridTriangleLookup dead(3, 3, valid.data(), X.data(), Y.data(), Z.data(), U.data(),
                                   V.data(), Wd.data());
    EXPECT_EQ(dead.triangles(1, 1, list), 0);
}

}  // namespace
