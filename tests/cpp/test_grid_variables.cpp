// Arrays of an AOI's variables for the whole-grid computations and the
// lookups: a record is used only when its array covers the grid by the
// caller's rule (exactly, or at least), and the first record found is the
// one judged: a short first match is not passed over for a later one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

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

// An AOI of 2 x 3 points with the named variables, in order.
NefData gridWith(std::initializer_list<std::pair<int, const char*>> variables) {
    NefData aoi;
    aoi.setGridSize(2, 3);
    for (const auto& [type, name] : variables)
        aoi.addVariable(type, name, std::string(name) + " [mm]");
    return aoi;
}

TEST(GridVariables, CoordinateTiersInOrderWithinTheLastOneAsked) {
    using namespace quarn;
    const std::pair<int, const char*> spatial[] = {{GlobalCoordinate, "X"}, {GlobalCoordinate, "Y"},
                                                   {GlobalCoordinate, "Z"}, {GlobalDisplacement, "U"},
                                                   {GlobalDisplacement, "V"}, {GlobalDisplacement, "W"}};
    NefData all = gridWith({spatial[0], spatial[1], spatial[2], spatial[3], spatial[4], spatial[5],
                            {GlobalCoordinate, "x_c"}, {GlobalCoordinate, "y_c"}, {GlobalDisplacement, "u_c"},
                            {GlobalDisplacement, "v_c"}});
    SpatialArrays found;
    EXPECT_EQ(coordinateTier(all, kLastCoordinateTier, GridCover::Exact, found), 0);
    EXPECT_EQ(found.Z, all.variableData(2));
    EXPECT_EQ(found.W, all.variableData(5));

    // Without W: tier 1, with no height.
    all.deleteVariable(5);
    EXPECT_EQ(coordinateTier(all, kLastCalibratedTier, GridCover::Exact, found), 1);
    EXPECT_EQ(found.X, all.variableData(5));
    EXPECT_EQ(found.V, all.variableData(8));
    EXPECT_EQ(found.Z, nullptr);
    EXPECT_EQ(found.W, nullptr);

    // A longer array counts for the lookups only; a shorter one for neither.
    all.variables()[5].resize(7);
    EXPECT_EQ(coordinateTier(all, kLastCalibratedTier, GridCover::Exact, found), -1);
    EXPECT_EQ(found.X, nullptr);
    EXPECT_EQ(coordinateTier(all, kLastCalibratedTier, GridCover::AtLeast, found), 1);
    all.variables()[5].resize(5);
    EXPECT_EQ(coordinateTier(all, kLastCalibratedTier, GridCover::AtLeast, found), -1);

    // Calibrated names of the pixel types, then plain pixel names, which
    // only the last tier takes.
    NefData pixel = gridWith({{PixelCoordinate, "x"}, {PixelCoordinate, "y"}, {PixelDisplacement, "u"},
                              {PixelDisplacement, "v"}});
    EXPECT_EQ(coordinateTier(pixel, kLastCalibratedTier, GridCover::Exact, found), -1);
    EXPECT_EQ(coordinateTier(pixel, kLastCoordinateTier, GridCover::Exact, found), 3);
    pixel.addVariable(PixelCoordinate, "x_c", "");
    pixel.addVariable(PixelCoordinate, "y_c", "");
    pixel.addVariable(PixelDisplacement, "u_c", "");
    pixel.addVariable(PixelDisplacement, "v_c", "");
    EXPECT_EQ(coordinateTier(pixel, kLastCoordinateTier, GridCover::Exact, found), 2);
    EXPECT_EQ(found.X, pixel.variableData(4));
}

TEST(GridVariables, SpatialArraysEachFoundOnItsOwn) {
    using namespace quarn;
    NefData aoi = gridWith({{GlobalCoordinate, "X"}, {GlobalCoordinate, "Y"}, {GlobalCoordinate, "Z"},
                            {GlobalDisplacement, "U"}, {Unknown, "V"}, {GlobalDisplacement, "W"},
                            {Unknown, "dv"}});
    const SpatialArrays standard = spatialArrays(aoi);
    EXPECT_TRUE(standard.hasCoordinates());
    EXPECT_FALSE(standard.hasDisplacements());  // "V" is not of the displacement type
    EXPECT_EQ(standard.Z, aoi.variableData(2));
    EXPECT_EQ(standard.U, aoi.variableData(3));
    EXPECT_EQ(standard.V, nullptr);
    EXPECT_EQ(standard.W, aoi.variableData(5));

    // Displacements named by the caller are taken of any type, by name or
    // description.
    const SpatialArrays named = spatialArrays(aoi, "U", "dv [mm]", "W");
    EXPECT_TRUE(named.hasCoordinates() && named.hasDisplacements());
    EXPECT_EQ(named.V, aoi.variableData(6));

    const MutableSpatialArrays writable = mutableSpatialArrays(aoi);
    EXPECT_EQ(writable.X, aoi.variableData(0));
    EXPECT_EQ(writable.V, nullptr);

    aoi.variables()[2].resize(5);  // Z short
    EXPECT_FALSE(spatialArrays(aoi).hasCoordinates());
    EXPECT_EQ(spatialArrays(aoi).X, aoi.variableData(0));
}

TEST(GridVariables, PlaneArraysTakeGlobalCoordinatesBeforePixelOnes) {
    using namespace quarn;
    NefData aoi = gridWith({{PixelCoordinate, "x_c"}, {PixelCoordinate, "y_c"}, {PixelCoordinate, "x"},
                            {PixelCoordinate, "y"}, {Unknown, "du"}, {PixelDisplacement, "dv"}});
    // "x_c", "y_c" count only as global coordinates: here the pixel "x", "y".
    SpatialArrays plane = spatialArrays(aoi, "du", "dv [mm]");
    EXPECT_EQ(plane.X, aoi.variableData(2));
    EXPECT_EQ(plane.Y, aoi.variableData(3));
    EXPECT_EQ(plane.U, aoi.variableData(4));
    EXPECT_EQ(plane.V, aoi.variableData(5));
    EXPECT_EQ(plane.Z, nullptr);
    EXPECT_EQ(plane.W, nullptr);

    aoi.variables()[0].type = GlobalCoordinate;
    aoi.variables()[1].type = GlobalCoordinate;
    plane = spatialArrays(aoi, "du", "dv");
    EXPECT_EQ(plane.X, aoi.variableData(0));
    EXPECT_EQ(plane.Y, aoi.variableData(1));
    EXPECT_EQ(plane.V, aoi.variableData(5));

    // Global coordinates without the named displacements: no pixel ones.
    plane = spatialArrays(aoi, "du", "none");
    EXPECT_EQ(plane.X, aoi.variableData(0));
    EXPECT_EQ(plane.V, nullptr);

    // Either global coordinate missing: the pixel ones.
    aoi.variables()[1].type = PixelCoordinate;
    EXPECT_EQ(spatialArrays(aoi, "du", "dv").X, aoi.variableData(2));
}

}  // namespace
