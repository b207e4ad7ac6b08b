// Arrays of an AOI's variables for the whole-grid computations and the
// lookups: a record is used only when its array covers the grid by the
// caller's rule (exactly, or at least), and the first record found is the
// one judged: a short first match is not passed over for a later one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quarn/data/GridVariables.h"
#include "quarn/data/NefData.h"

namespace {

using quarn::GridCover;
using quarn::NefData;

TEST(GridVariables, ArraysCoverTheGridByTheCallersRule) {
    NefData aoi;
    aoi.setGridSize(2, 3);
    for (const char* name : {"exact", "long", "short", "empty"})
        aoi.addVariable(quarn::Unknown, name, name);
    aoi.variables()[1].resize(7);
    aoi.variables()[2].resize(5);
    aoi.variables()[3].resize(0);
    const struct {
        const char* name;
        bool exact, atLeast;
    } cases[] = {{"exact", true, true}, {"long", false, true}, {"short", false, false}, {"empty", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const quarn::NefDataVariable* record = aoi.findRecord(std::nullopt, c.name);
        EXPECT_EQ(quarn::gridArray(aoi, record, GridCover::Exact) != nullptr, c.exact);
        EXPECT_EQ(quarn::gridArray(aoi, record, GridCover::AtLeast) != nullptr, c.atLeast);
        EXPECT_EQ(quarn::gridVariable(aoi, -1, c.name) != nullptr, c.exact);
    }
    EXPECT_EQ(quarn::gridArray(aoi, nullptr, GridCover::AtLeast), nullptr);
    EXPECT_EQ(quarn::gridVariable(aoi, quarn::Unknown, "exact"), aoi.variableData(0));
    EXPECT_EQ(quarn::gridVariable(aoi, quarn::Correlation, "exact"), nullptr);
}

TEST(GridVariables, TheFirstMatchIsJudgedNotALaterOne) {
    NefData aoi;
    aoi.setGridSize(2, 3);
    aoi.addVariable(quarn::Correlation, "sigma", "Sigma");
    aoi.addVariable(quarn::Correlation, "sigma2", "Sigma 2");
    aoi.addVariable(quarn::Unknown, "v", "value");
    aoi.addVariable(quarn::Unknown, "w", "value");
    EXPECT_EQ(quarn::gridCorrelation(aoi), aoi.variableData(0));
    EXPECT_EQ(quarn::gridVariable(aoi, -1, "value"), aoi.variableData(2));
    aoi.variables()[0].resize(4);
    aoi.variables()[2].resize(4);
    EXPECT_EQ(quarn::gridCorrelation(aoi), nullptr);
    EXPECT_EQ(quarn::gridVariable(aoi, -1, "value"), nullptr);
}

}  // namespace
