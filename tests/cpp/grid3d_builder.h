/*
 * Builds a NefData AOI for the analysis tests from a Grid3d description. makeAoi sizes the grid,
 * adds seven variables in the order that the Var enumerators index, then calls the Grid3d
 * callables once per point in row-major order to fill coordinates, displacements and sigma.
 * logLevel sets up the shared logger once and then only moves its threshold.
 */
#pragma once
#include "log_capture.h"
// 3-D grid AOIs for the analysis tests: X, Y, Z (GlobalCoordinate), U, V, W
// (GlobalDisplacement), sigma (Correlation) filled from callables of the
// grid position.
#include <functional>
#include <memory>
#include <string>

#include "quarn/data/NefData.h"
#include "quarn/geometry/Vector3.h"
#include "quarn/util/Logger.h"

namespace testgrid {

// These values are variable indices only because makeAoi adds the variables in this same order; X
// + i and U + i depend on it.
enum Var { X, Y, Z, U, V, W, Sigma };

struct Grid3d {
    int rows = 0, cols = 0;
    // Reference position and displacement of point (r, c).
    std::function<quarn::Vector3(int, int)> reference;
    // Defaults: zero displacement and every point valid, so a test need only set rows, cols and
    // reference.
    std::function<quarn::Vector3(int, int)> displacement = [](int, int) { return quarn::Vector3{}; };
    std::function<bool(int, int)> valid = [](int, int) { return true; };
    // When false the third displacement variable is named Wx instead of W; its values are filled
    // all the same.
    bool withW = true;
};

// reference has no default and must be set, since calling an empty std::function throws
// std::bad_function_call.
inline std::unique_ptr<quarn::NefData> makeAoi(const Grid3d& g) {
    auto aoi = std::make_unique<quarn::NefData>();
    aoi->setGridSize(g.rows, g.cols);
    aoi->addVariable(quarn::GlobalCoordinate, "X", "X [mm]");
    aoi->addVariable(quarn::GlobalCoordinate, "Y", "Y [mm]");
    aoi->addVariable(quarn::GlobalCoordinate, "Z", "Z [mm]");
    aoi->addVariable(quarn::GlobalDisplacement, "U", "U [mm]");
    aoi->addVariable(quarn::GlobalDisplacement, "V", "V [mm]");
    aoi->addVariable(quarn::GlobalDisplacement, g.withW ? "W" : "Wx", "W [mm]");
    aoi->addVariable(quarn::Correlation, "sigma", "Sigma [pixel]");
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c) {
            // Row-major offset, e.g. (2, 3) with 29 columns gives 2 * 29 + 3 = 61.
            const int k = r * g.cols + c;
            const quarn::Vector3 p = g.reference(r, c), d = g.displacement(r, c);
            for (int i = 0; i < 3; ++i) {
                aoi->variableData(X + i)[k] = float(p[i]);
                aoi->variableData(U + i)[k] = float(d[i]);
            }
            // A positive sigma marks a valid point and -1 an invalid one.
            aoi->variableData(Sigma)[k] = g.valid(r, c) ? 0.01f : -1.f;
        }
    return aoi;
}

inline void logLevel(int severity) {
    quarn_test::useLogThreshold(severity);
    quarn::setLogMaxSeverity(severity);
}

}  // namespace testgrid
