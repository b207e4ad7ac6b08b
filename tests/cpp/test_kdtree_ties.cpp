// The KD tree against a plain reference build and search: the same median
// selection, two-ended partition and first-met tie rule written as simply
// as possible. On point sets full of ties (duplicates, equal coordinates,
// queries equidistant from several points) the tree must hold the same
// permutation and give the same storage index for every query, whatever
// the number of threads building it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "quarn/search/KDPointStorage.h"
#include "quarn/search/KDTree.h"
#include "kdtree_reference.h"

namespace {

using Points = quarn_test::Points;
using quarn_test::ReferenceTree;

struct TieCase {
    std::string name;
    std::size_t dim;
    std::function<Points(std::mt19937&)> make;
};

// Integer lattice of `side`^dim points in scrambled order, each `copies` times.
Points lattice(std::mt19937& rng, int side, std::size_t dim, int copies) {
    Points p;
    const int total = dim == 2 ? side * side : side * side * side;
    for (int k = 0; k < total; ++k)
        for (int c = 0; c < copies; ++c) {
            std::vector<float> q{float(k % side), float((k / side) % side)};
            if (dim == 3) q.push_back(float(k / (side * side)));
            p.push_back(q);
        }
    std::shuffle(p.begin(), p.end(), rng);
    return p;
}

Points snapped(std::mt19937& rng, std::size_t n, float step, int range) {
    std::uniform_int_distribution<int> u(0, range);
    Points p(n);
    for (auto& q : p) q = {u(rng) * step, u(rng) * step};
    return p;
}

// Queries that tie: stored points, midpoints of two stored points, cell
// centres and edge midpoints of the half-integer lattice, and a few
// random positions.
std::vector<std::vector<float>> tieQueries(std::mt19937& rng, const Points& pts, std::size_t dim, int count) {
    std::vector<std::vector<float>> out;
    std::uniform_int_distribution<std::size_t> pick(0, pts.size() - 1);
    std::uniform_int_distribution<int> half(-2, 80);
    std::uniform_real_distribution<float> any(-3.f, 40.f);
    for (int k = 0; k < count; ++k) {
        std::vector<float> q(dim);
        switch (k % 4) {
        case 0: q = pts[pick(rng)]; break;
        case 1: {
            const auto& a = pts[pick(rng)];
            const auto& b = pts[pick(rng)];
            for (std::size_t i = 0; i < dim; ++i) q[i] = (a[i] + b[i]) / 2;
            break;
        }
        case 2:
            for (auto& v : q) v = half(rng) * 0.5f;
            break;
        default:
            for (auto& v : q) v = any(rng);
        }
        out.push_back(q);
    }
    return out;
}

void PrintTo(const TieCase& c, std::ostream* os) { *os << c.name; }

class KDTreeMatchesReference : public ::testing::TestWithParam<TieCase> {};

TEST_P(KDTreeMatchesReference, SamePermutationAndAnswers) {
    const TieCase& c = GetParam();
    std::mt19937 rng(2024);
    const Points pts = c.make(rng);
    const ReferenceTree ref(pts, c.dim);
    const auto queries = tieQueries(rng, pts, c.dim, 2000);

    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        quarn::KDTree<float> tree(std::make_unique<quarn::KDPointStorage<float>>(pts, c.dim), threads);
        const auto& index = tree.storage().index();
        EXPECT_EQ(std::vector<std::size_t>(index.begin(), index.end()), ref.index());
        EXPECT_EQ(tree.maxDepth(), ref.maxDepth());
        EXPECT_EQ(tree.nodeCount(), ref.nodeCount());
        for (std::size_t k = 0; k < queries.size(); ++k) {
            std::size_t found = 0;
            tree.nearest(queries[k], found);
            ASSERT_EQ(found, ref.nearest(queries[k])) << "query " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    TiedPointSets, KDTreeMatchesReference,
    ::testing::Values(
        TieCase{"lattice", 2, [](std::mt19937& r) { return lattice(r, 40, 2, 1); }},
        TieCase{"lattice_three_copies", 2, [](std::mt19937& r) { return lattice(r, 25, 2, 3); }},
        TieCase{"lattice3d_two_copies", 3, [](std::mt19937& r) { return lattice(r, 12, 3, 2); }},
        TieCase{"all_equal", 2, [](std::mt19937&) { return Points(300, std::vector<float>{4.f, 4.f}); }},
        TieCase{"few_columns", 2,
                [](std::mt19937& r) {
                    auto p = snapped(r, 3000, 0.5f, 60);
                    for (auto& q : p) q[0] = float(int(q[0]) % 3);
                    return p;
                }},
        TieCase{"snapped_half_steps", 2, [](std::mt19937& r) { return snapped(r, 5000, 0.5f, 40); }},
        TieCase{"large_snapped", 2, [](std::mt19937& r) { return snapped(r, 120000, 0.25f, 150); }},
        // Mostly distinct coordinates: most small subtrees end in single
        // points, a few in multi-point leaves.
        TieCase{"distinct_with_some_copies", 2,
                [](std::mt19937& r) {
                    std::uniform_real_distribution<float> u(-20.f, 40.f);
                    Points p(150000);
                    for (auto& q : p) q = {u(r), u(r)};
                    for (std::size_t k = 0; k < p.size(); k += 997) p[k] = p[(k * 7919) % p.size()];
                    for (std::size_t k = 3; k < p.size(); k += 1499) p[k][0] = p[k + 1][0];
                    return p;
                }},
        // Signed zeros compare equal; negative coordinates sort below them.
        TieCase{"around_zero", 2,
                [](std::mt19937& r) {
                    std::uniform_int_distribution<int> u(-3, 3);
                    std::uniform_real_distribution<float> f(-1e-3f, 1e-3f);
                    Points p(4000);
                    for (std::size_t k = 0; k < p.size(); ++k) {
                        const int c = u(r);
                        p[k] = {c == 0 ? (k % 2 ? -0.f : 0.f) : c * 1e-30f + f(r), f(r)};
                    }
                    return p;
                }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
