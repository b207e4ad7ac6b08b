/*
 * Unit tests for NefData, a grid of rows by columns points that carries typed, named float
 * variables. Each test builds its AOI through gridWith and then checks one behaviour: neutral
 * results for out-of-range indices, numbering of repeated names and descriptions, deletion,
 * coordinate and record lookup, extremes over points whose correlation value is not negative, deep
 * cloning, and the grid-size limit.
 */
#include <gtest/gtest.h>

#include <optional>

#include "quarn/data/NefData.h"

namespace {

using quarn::NefData;

// The grid size is set before any variable is added, so each variable gets rows*cols values; the
// default 2 by 3 gives 6, which the first test checks.
NefData gridWith(std::initializer_list<std::tuple<int, const char*, const char*>> vars, int rows = 2, int cols = 3) {
    NefData aoi;
    aoi.setGridSize(rows, cols);
    for (const auto& [type, name, desc] : vars)
        aoi.addVariable(type, name, desc);
    return aoi;
}

TEST(NefData, OutOfRangeAccessorsGiveNeutralValues) {
    NefData aoi = gridWith({{0, "x", "X pixel"}});
    // With a single variable, both -1 and 1 lie outside the valid index range.
    for (int i : {-1, 1}) {
        EXPECT_EQ(aoi.variableName(i), "");
        EXPECT_EQ(aoi.variableDescription(i), "");
        EXPECT_EQ(aoi.variableType(i), quarn::Unknown);
        EXPECT_EQ(aoi.variableData(i), nullptr);
    }
    EXPECT_EQ(aoi.variables()[0].count(), 6);
}

TEST(NefData, UniqueNamesAndDescriptionsCountIndependently) {
    NefData aoi = gridWith({{2, "u", "Displacement U"}});
    // addVariable returns the new index. A repeated name gains _1, _2 and a repeated description
    // gains (1), (2).
    EXPECT_EQ(aoi.addVariable(2, "u", "Displacement U"), 1);
    EXPECT_EQ(aoi.variableName(1), "u_1");
    EXPECT_EQ(aoi.variableDescription(1), "Displacement U (1)");
    aoi.addVariable(2, "u", "Displacement U");
    EXPECT_EQ(aoi.variableName(2), "u_2");
    EXPECT_EQ(aoi.variableDescription(2), "Displacement U (2)");
    // Names and descriptions are numbered apart: the new name w stays as it is, while its
    // description is the third repeat and gets (3).
    aoi.addVariable(2, "w", "Displacement U");
    EXPECT_EQ(aoi.variableName(3), "w");
    EXPECT_EQ(aoi.variableDescription(3), "Displacement U (3)");
}

// Without setGridSize the matrix size is 0, so the variable gets no array.
TEST(NefData, EmptyGridVariableHasNoArray) {
    NefData aoi;
    aoi.addVariable(0, "x", "");
    EXPECT_EQ(aoi.variables()[0].count(), 0);
    EXPECT_EQ(aoi.variableData(0), nullptr);
}

TEST(NefData, DeleteShiftsLaterVariables) {
    NefData aoi = gridWith({{0, "a", ""}, {0, "b", "1"}, {0, "c", "2"}});
    aoi.deleteVariable(0);
    // Index 7 is out of range and deletes nothing; the first deletion already moved b and c down
    // by one.
    aoi.deleteVariable(7);
    EXPECT_EQ(aoi.variableName(0), "b");
    EXPECT_EQ(aoi.variableName(1), "c");
}

TEST(NefData, CoordinateTiers) {
    int X, Y, Z, U, V, W;
    NefData partial3d = gridWith({{1, "X", "a"}, {1, "Y", "b"}, {1, "Z", "c"}, {3, "U", "d"}, {3, "V", "e"},
                                  {1, "x_c", "f"}, {1, "y_c", "g"}, {3, "u_c", "h"}, {3, "v_c", "i"}});
    ASSERT_TRUE(partial3d.findCoordinateVariables(X, Y, Z, U, V, W));
    // X, Y, Z, U and V exist but W does not, so the lookup passes over that set and takes x_c,
    // y_c, u_c and v_c at indices 5 to 8; Z and W report -1.
    EXPECT_EQ(std::vector<int>({X, Y, Z, U, V, W}), std::vector<int>({5, 6, -1, 7, 8, -1}));
    EXPECT_EQ(partial3d.currentDataType(), quarn::Type2d);

    partial3d.addVariable(3, "W", "j");
    // W at index 9 completes the six-variable set.
    EXPECT_EQ(partial3d.currentDataType(), quarn::Type3d);

    // Matches by description within the type; never across types.
    NefData byDescription = gridWith({{0, "X", "q"}, {1, "p", "X"}});
    // Index 0 is named X but has type 0; index 1, of type 1, matches through its description X.
    EXPECT_EQ(byDescription.findVariable(1, "X"), 1);
    NefData none = gridWith({{0, "x", ""}});
    EXPECT_FALSE(none.findCoordinateVariables(X, Y, Z, U, V, W));
    EXPECT_EQ(X, -1);
}

TEST(NefData, RecordsByNameOrDescriptionAndTheValidityRecord) {
    NefData aoi = gridWith({{0, "a", "A"}, {5, "s1", "Sigma"}, {1, "b", "a"}, {-1, "n", "N"}, {5, "s2", "S2"},
                            {1, "N", "c"}});
    const auto record = [&aoi](int i) { return &aoi.variables()[std::size_t(i)]; };
    // The first in index order, by name or by description; of any type
    // unless one is given.
    EXPECT_EQ(aoi.findRecord(std::nullopt, "a"), record(0));
    // Index 2 is named b and matches through its description a; index 0 also matches a but has
    // another type.
    EXPECT_EQ(aoi.findRecord(1, "a"), record(2));
    EXPECT_EQ(aoi.findRecord(1, "N"), record(5));
    EXPECT_EQ(aoi.findRecord(1, "A"), nullptr);
    EXPECT_EQ(aoi.findRecord(std::nullopt, "missing"), nullptr);
    EXPECT_EQ(aoi.findVariable(1, "N"), 5);
    // A negative type code is matched like any other, never read as "any".
    EXPECT_EQ(aoi.findRecord(-1, "N"), record(3));
    EXPECT_EQ(aoi.findVariable(-1, "a"), -1);
    const float* data = nullptr;
    // With no type given, the description N at index 3 is reached before the name N at index 5.
    EXPECT_TRUE(aoi.findVariableData("N", data));
    EXPECT_EQ(data, aoi.variableData(3));
    EXPECT_TRUE(aoi.findVariableData(1, "N", data));
    EXPECT_EQ(data, aoi.variableData(5));
    EXPECT_FALSE(aoi.findVariableData(0, "N", data));

    // Of the two type-5 records, the one at index 1 is returned.
    EXPECT_EQ(aoi.correlationRecord(), record(1));
    EXPECT_TRUE(aoi.findCorrelationData(data));
    EXPECT_EQ(data, aoi.variableData(1));
    NefData none = gridWith({{0, "x", ""}});
    EXPECT_EQ(none.correlationRecord(), nullptr);
    EXPECT_FALSE(none.findCorrelationData(data));
}

TEST(NefData, ExtremesSkipInvalidPoints) {
    NefData aoi = gridWith({{5, "sigma", ""}, {4, "e", "1"}}, 1, 4);
    float* sigma = aoi.variableData(0);
    float* e = aoi.variableData(1);
    // Point 1 has a negative correlation value and is skipped, so its 9 never counts. Among 2, 2
    // and -3, the maximum 2 is found first at point 0 and the minimum -3 at point 3.
    const float s[] = {0.0f, -1.0f, 0.5f, 0.1f};
    const float v[] = {2.0f, 9.0f, 2.0f, -3.0f};
    std::copy(s, s + 4, sigma);
    std::copy(v, v + 4, e);
    float value = 0;
    EXPECT_EQ(aoi.findMaximum(1, value), 0);  // ties keep the first point
    EXPECT_EQ(value, 2.0f);
    EXPECT_EQ(aoi.findMinimum(1, value), 3);
    EXPECT_EQ(value, -3.0f);
    // With every point invalid, -1 is returned and value is set to -1e32f.
    std::fill(sigma, sigma + 4, -1.0f);
    EXPECT_EQ(aoi.findMaximum(1, value), -1);
    EXPECT_EQ(value, -1e32f);
    value = 7;
    // Variable index 2 is out of range, so -1 is returned and value keeps its 7.
    EXPECT_EQ(aoi.findMaximum(2, value), -1);
    EXPECT_EQ(value, 7);
    NefData noCorrelation = gridWith({{4, "e", ""}});
    EXPECT_EQ(noCorrelation.findMinimum(0, value), -1);
}

TEST(NefData, CopyIsDeep) {
    NefData aoi = gridWith({{0, "x", ""}});
    aoi.setName("left");
    aoi.setDataType(1);
    auto copy = aoi.clone();
    copy->variableData(0)[0] = 5.0f;
    EXPECT_EQ(aoi.variableData(0)[0], 0.0f);
    EXPECT_EQ(copy->name(), "left");
    EXPECT_EQ(copy->dataType(), 1);
    EXPECT_EQ(copy->matrixSize(), 6);
}

TEST(NefData, GridSizeBeyondThirtyTwoBitsIsRefused) {
    NefData aoi;
    // 65536 * 65536 is 2^32, which is past the 32-bit range. Negative rows are refused too, and
    // the matrix size stays 0.
    EXPECT_FALSE(aoi.setGridSize(65536, 65536));
    EXPECT_FALSE(aoi.setGridSize(-1, 2));
    EXPECT_EQ(aoi.matrixSize(), 0);
}

}  // namespace
