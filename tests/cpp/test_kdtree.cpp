// KD tree against brute force: random, clustered and duplicate-heavy point
// sets, the storage's shape checks and the search's failure cases.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn/search/KDPointStorage.h"
#include "quarn/search/KDTree.h"

namespace {

using quarn::KDPointStorage;
using quarn::KDTree;
using Points = std::vector<std::vector<float>>;

// Smallest squared distance by brute force, in the same float arithmetic.
float bruteBest(const Points& pts, const std::vector<float>& q) {
    // Accumulating in float in the same order as the check at 115 lets the comparison at 116
    // demand exact equality instead of a tolerance.
    float best = std::numeric_limits<float>::max();
    for (const auto& p : pts) {
        float d = 0;
        for (std::size_t i = 0; i < q.size(); ++i) d += (p[i] - q[i]) * (p[i] - q[i]);
        best = std::min(best, d);
    }
    return best;
}

// The tree takes ownership of the storage. The storage constructor runs the checks in
// KDPointStorageErrors, so a bad point set throws here, before any tree is built.
std::unique_ptr<KDTree<float>> makeTree(const Points& pts, std::size_t dim) {
    return std::make_unique<KDTree<float>>(std::make_unique<KDPointStorage<float>>(pts, dim));
}

// Each coordinate is drawn independently from [lo, hi) with the caller's generator, so the order
// of calls on one seeded generator fixes the points.
Points randomPoints(std::mt19937& rng, std::size_t n, std::size_t dim, float lo, float hi) {
    std::uniform_real_distribution<float> u(lo, hi);
    Points pts(n, std::vector<float>(dim));
    for (auto& p : pts)
        for (auto& c : p) c = u(rng);
    return pts;
}

// make receives the test's seeded generator, so each named point set is the same on every run.
struct Case {
    std::string name;
    std::size_t dim;
    std::function<Points(std::mt19937&)> make;
};

class KDTreeAgainstBruteForce : public ::testing::TestWithParam<Case> {};

TEST_P(KDTreeAgainstBruteForce, NearestDistanceMatches) {
    const Case& c = GetParam();
    // The fixed seed makes both the point set and the 400 queries reproducible.
    std::mt19937 rng(12345);
    const Points pts = c.make(rng);
    auto tree = makeTree(pts, c.dim);
    // The queries span [-120, 120] while the random sets lie in [-100, 100], so some queries fall
    // outside the points' bounding box.
    std::uniform_real_distribution<float> u(-120.f, 120.f);
    for (int k = 0; k < 400; ++k) {
        std::vector<float> q(c.dim);
        for (auto& v : q) v = u(rng);
        // Every fourth query sits exactly on a stored point.
        if (k % 4 == 0) q = pts[static_cast<std::size_t>(k) % pts.size()];
        // The index starts at an impossible value, so a search that never writes it fails the
        // check at 112.
        std::size_t idx = 12345678;
        auto found = tree->nearest(q, idx);
        ASSERT_LT(idx, pts.size());
        // The returned coordinates must be those of the stored point at idx, not merely of some
        // point at the right distance.
        ASSERT_EQ(std::vector<float>(found.begin(), found.end()), pts[idx]);
        float d = 0;
        for (std::size_t i = 0; i < c.dim; ++i) d += (pts[idx][i] - q[i]) * (pts[idx][i] - q[i]);
        // Only distances are compared, because duplicates and grids can give several equally near
        // points, any of whose indices is correct.
        EXPECT_EQ(d, bruteBest(pts, q)) << c.name << " query " << k;
        if (k % 4 == 0) {
            EXPECT_EQ(d, 0.f);
        }
    }
    EXPECT_GE(tree->maxDepth(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    PointSets, KDTreeAgainstBruteForce,
    ::testing::Values(
        Case{"uniform2d", 2, [](std::mt19937& r) { return randomPoints(r, 3000, 2, -100, 100); }},
        Case{"uniform3d", 3, [](std::mt19937& r) { return randomPoints(r, 2000, 3, -100, 100); }},
        Case{"single", 2, [](std::mt19937& r) { return randomPoints(r, 1, 2, -100, 100); }},
        Case{"two", 2, [](std::mt19937& r) { return randomPoints(r, 2, 2, -100, 100); }},
        Case{"grid_with_equal_rows_and_columns", 2,
             [](std::mt19937&) {
                 // There are 35 columns at step 3 and 40 rows at step 2, so many points share an x
                 // or a y and median splits land on runs of equal values.
                 Points p;
                 for (int r = 0; r < 40; ++r)
                     for (int c = 0; c < 35; ++c) p.push_back({c * 3.f - 50.f, r * 2.f - 40.f});
                 return p;
             }},
        Case{"one_column", 2,  // every x equal: the root is one leaf of all points
             [](std::mt19937& r) {
                 auto p = randomPoints(r, 500, 2, -100, 100);
                 for (auto& q : p) q[0] = 7.f;
                 return p;
             }},
        Case{"heavy_duplicates", 2,
             [](std::mt19937& r) {
                 // With five values per axis, 2000 points fall on just 25 positions, about 80
                 // copies each.
                 std::uniform_int_distribution<int> u(0, 4);
                 Points p(2000, std::vector<float>(2));
                 for (auto& q : p) q = {u(r) * 10.f, u(r) * 10.f};
                 return p;
             }},
        Case{"clustered", 2,
             [](std::mt19937& r) {
                 // Since i % 3 and i % 5 take all 15 combinations, this yields 15 tight clusters
                 // (spread 0.01) on a 50 by 20 spacing.
                 std::normal_distribution<float> n(0.f, 0.01f);
                 Points p(1500, std::vector<float>(2));
                 for (std::size_t i = 0; i < p.size(); ++i)
                     p[i] = {(i % 3) * 50.f + n(r), (i % 5) * 20.f + n(r)};
                 return p;
             }}),
    [](const auto& info) { return info.param.name; });

TEST(KDTree, OneColumnIsASingleLeaf) {
    Points pts;
    // Ten points share x = 1 and have y from 0 to 9. The query (0, 6.2) is at squared distance
    // 1.04 from (1, 6) and 1.64 from (1, 7), so index 6 is expected.
    for (int i = 0; i < 10; ++i) pts.push_back({1.f, float(i)});
    auto tree = makeTree(pts, 2);
    EXPECT_EQ(tree->nodeCount(), 1u);
    EXPECT_EQ(tree->maxDepth(), 1u);
    std::size_t idx = 0;
    tree->nearest(std::vector<float>{0.f, 6.2f}, idx);
    EXPECT_EQ(idx, 6u);
}

TEST(KDTree, EqualPointsFirstMetWins) {
    // Two stored copies of one position: either index is a correct answer,
    // and the answer is stable from call to call.
    Points pts = {{0.f, 0.f}, {5.f, 5.f}, {5.f, 5.f}, {9.f, 1.f}};
    auto tree = makeTree(pts, 2);
    std::size_t a = 0, b = 0;
    // The query is 0.1 from both copies, which ties them at squared distance 0.01.
    tree->nearest(std::vector<float>{5.f, 5.1f}, a);
    tree->nearest(std::vector<float>{5.f, 5.1f}, b);
    EXPECT_TRUE(a == 1 || a == 2);
    EXPECT_EQ(a, b);
}

// points and dim go to the storage constructor, and message is the exact what() text expected.
struct StorageError {
    std::string name;
    Points points;
    std::size_t dim;
    std::string message;
};

class KDPointStorageErrors : public ::testing::TestWithParam<StorageError> {};

TEST_P(KDPointStorageErrors, ThrowsDomainError) {
    const auto& c = GetParam();
    try {
        KDPointStorage<float> s(c.points, c.dim);
        // Any other exception type escapes the catch and fails the test as uncaught.
        FAIL() << "no exception";
    } catch (const std::domain_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Shapes, KDPointStorageErrors,
    ::testing::Values(
        StorageError{"dimension0", {{1.f, 2.f}}, 0, "points dimension should be > 0"},
        StorageError{"empty", {}, 2, "point storage must have at least one point"},
        StorageError{"ragged", {{1.f, 2.f}, {1.f}}, 2, "point storage has different dimesion than some points"},
        StorageError{"nan", {{1.f, 2.f}, {nan, 1.f}}, 2, "point storage holds a coordinate that is not finite"},
        StorageError{"inf", {{inf, 2.f}}, 2, "point storage holds a coordinate that is not finite"},
        // Large enough to be checked in parts on several threads.
        StorageError{"nan_in_the_last_part",
                     [] {
                         Points p(600000, std::vector<float>{1.f, 2.f});
                         // Only one coordinate near the end is bad, so a check that skipped the
                         // trailing part would miss it.
                         p[599990][1] = nan;
                         return p;
                     }(),
                     2, "point storage holds a coordinate that is not finite"}),
    [](const auto& info) { return info.param.name; });

TEST(KDTree, SearchFailures) {
    // From near the origin, the squared distance to (1e36, 1e36) is about 2e72, above the float
    // maximum of about 3.4e38, so it overflows.
    auto tree = makeTree({{0.f, 0.f}, {1e36f, 1e36f}}, 2);
    std::size_t idx = 99;
    // A query of the wrong length throws length_error, and non-finite coordinates throw
    // domain_error.
    EXPECT_THROW(tree->nearest(std::vector<float>{1.f}, idx), std::length_error);
    EXPECT_THROW(tree->nearest(std::vector<float>{nan, 0.f}, idx), std::domain_error);
    EXPECT_THROW(tree->nearest(std::vector<float>{0.f, inf}, idx), std::domain_error);
    // None of the three failing calls may touch idx.
    EXPECT_EQ(idx, 99u);
    // Far but finite (every float distance overflows): still answered.
    tree->nearest(std::vector<float>{3e38f, 3e38f}, idx);
    // Both squared distances are infinite here, yet index 1, the point on the query's side, is
    // expected.
    EXPECT_EQ(idx, 1u);

    // Building with null storage does not throw; the error only appears when the tree is searched.
    KDTree<float> empty(nullptr);
    EXPECT_THROW(empty.nearest(std::vector<float>{0.f, 0.f}, idx), std::domain_error);
    try {
        empty.nearest(std::vector<float>{0.f, 0.f}, idx);
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "tree or points storage is invalid");
    }
}

TEST(KDTree, SquaredDistance) {
    // (1-4)² + (2-6)² + 0 = 9 + 16 = 25.
    EXPECT_FLOAT_EQ(quarn::squaredDistance(std::vector<float>{1, 2, 3}, std::vector<float>{4, 6, 3}), 25.f);
    try {
        quarn::squaredDistance(std::vector<float>{1, 2}, std::vector<float>{1});
        FAIL();
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "size of points are not the same");
    }
}

TEST(KDTree, BalancedDepthOnRandomPoints) {
    std::mt19937 rng(7);
    auto pts = randomPoints(rng, 1 << 14, 2, 0, 1);
    auto tree = makeTree(pts, 2);
    // Median splits: depth log2(n) + 1, plus the leaf level.
    EXPECT_LE(tree->maxDepth(), 16u);
}

}  // namespace
