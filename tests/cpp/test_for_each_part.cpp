// Splitting a loop into parts: the part count, and numbered parts that are
// consecutive, cover [0, n) once and match forEachPart's split, including
// counts that do not divide evenly, a minimum part larger than n and no
// thread count at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "quarn/util/ForEachPart.h"

namespace {

struct Split {
    std::size_t n;
    unsigned threads;
    std::size_t minPart, parts;
};

class ForEachPart : public ::testing::TestWithParam<Split> {};

TEST_P(ForEachPart, NumberedPartsAreForEachPartsSplit) {
    const Split c = GetParam();
    EXPECT_EQ(quarn::partCount(c.n, c.threads, c.minPart), c.parts);
    using Range = std::pair<std::size_t, std::size_t>;
    std::vector<Range> numbered(c.parts, Range{1, 0});
    std::vector<int> calls(c.parts, 0);
    quarn::forEachNumberedPart(c.n, c.threads, c.minPart, [&](std::size_t k, std::size_t begin, std::size_t end) {
        ASSERT_LT(k, c.parts);
        numbered[k] = {begin, end};  // each part writes only its own slot
        ++calls[k];
    });
    std::mutex lock;
    std::vector<Range> plain;
    quarn::forEachPart(c.n, c.threads, c.minPart, [&](std::size_t begin, std::size_t end) {
        std::lock_guard<std::mutex> guard(lock);
        plain.emplace_back(begin, end);
    });
    std::sort(plain.begin(), plain.end());
    EXPECT_EQ(plain, numbered);
    for (std::size_t k = 0; k < c.parts; ++k) {
        EXPECT_EQ(calls[k], 1) << k;
        EXPECT_EQ(numbered[k], Range(c.n * k / c.parts, c.n * (k + 1) / c.parts)) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Splits, ForEachPart,
                         ::testing::Values(Split{100, 4, 10, 4}, Split{103, 4, 10, 4}, Split{35, 8, 10, 3},
                                           Split{5, 8, 10, 1}, Split{0, 8, 1, 1}, Split{7, 0, 1, 1},
                                           Split{7, 8, 0, 7}, Split{1000, 3, 1, 3}));

}  // namespace
