/*
 * Builds one window axis's weight tables and solves the first row of a point's inverse normal
 * matrix, the only row the plane's centre value a0 needs.
 */
#include "quarn/analysis/WindowPlaneFit.h"

#include <algorithm>

#include "quarn/geometry/Matrix.h"

namespace quarn {

AxisWeights::AxisWeights(const std::vector<double>& weights) : half(int32_t(weights.size() / 2)) {
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // Offsets are centred: for 5 weights half is 2, so index i has offset i - 2, from -2 to 2.
        const double d = double(int32_t(i) - half);
        w.push_back(weights[i]);
        wd.push_back(weights[i] * d);
        wdd.push_back(weights[i] * d * d);
    }
}

namespace planefit {

bool centreRow(double row[3], double S, double Sx, double Sy, double Sxx, double Sxy, double Syy,
               PlaneSolve solve) {
    double A[9] = {S, Sx, Sy, Sx, Sxx, Sxy, Sy, Sxy, Syy};
    if (solve == PlaneSolve::Determinant) return inverseSymmetric3x3FirstRow(row, A);
    if (!invertSymmetric3x3InPlace(A)) return false;
    std::copy(A, A + 3, row);
    return true;
}

}  // namespace planefit

}  // namespace quarn
