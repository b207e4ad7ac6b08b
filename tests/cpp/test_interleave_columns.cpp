// Interleaving float columns into records, against the plain double loop:
// no field, one field (a block copy), tile edges, and copies large enough to
// be split over threads, with odd counts that do not split evenly.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "quarn/util/InterleaveColumns.h"

namespace {

struct Shape {
    std::size_t fields, count;
};

class InterleaveColumns : public ::testing::TestWithParam<Shape> {};

TEST_P(InterleaveColumns, MatchesThePlainLoop) {
    const auto [fields, count] = GetParam();
    std::vector<std::vector<float>> columns(fields, std::vector<float>(count));
    std::vector<const float*> pointers;
    for (std::size_t f = 0; f < fields; ++f) {
        for (std::size_t i = 0; i < count; ++i) columns[f][i] = float(f) * 1e6f + float(i);
        pointers.push_back(columns[f].data());
    }
    // One guard value past the end: nothing may be written beyond the records.
    std::vector<float> records(fields * count + 1, -1.f);
    quarn::interleaveColumns(pointers.data(), fields, count, records.data());
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t f = 0; f < fields; ++f)
            ASSERT_EQ(records[i * fields + f], columns[f][i]) << "record " << i << " field " << f;
    EXPECT_EQ(records.back(), -1.f);
}

INSTANTIATE_TEST_SUITE_P(Shapes, InterleaveColumns,
                         ::testing::Values(Shape{0, 10}, Shape{3, 0}, Shape{1, 1000}, Shape{2, 1}, Shape{15, 511},
                                           Shape{15, 512}, Shape{15, 513}, Shape{15, 300001}, Shape{2, 1500007}),
                         [](const auto& info) {
                             return std::to_string(info.param.fields) + "x" + std::to_string(info.param.count);
                         });

}  // namespace
