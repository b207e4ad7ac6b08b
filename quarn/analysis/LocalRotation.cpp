#include "quarn/analysis/LocalRotation.h"

#include <cctype>
#include <algorithm>
#include <cmath>

#include "quarn/analysis/CoordinateTiers.h"
#include "quarn/data/GridVariables.h"
#include "quarn/analysis/OutputVariable.h"
#include "quarn/analysis/Smoothing.h"
#include "quarn/analysis/TriangleGradient.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/data/NefDataTypes.h"
#include "quarn/geometry/Matrix.h"
#include "quarn/geometry/Vector3.h"
#include "quarn/util/Logger.h"

namespace quarn {

bool findVariables(NefData& aoi, const float*& X, const float*& Y, const float*& Z, const float*& U,
                   const float*& V, const float*& W, std::vector<float>& zero) {
    static const char* const messages[4] = {
        "Using 3d coordinates for local rotation.",
        "Using calibrated global 2d coordinates for local rotation.",
        "Using calibrated pixel 2d coordinates for local rotation.",
        "Using plain pixel coordinates for local rotation.",
    };
    const int tier = findCoordinateTier(aoi, X, Y, Z, U, V, W, zero);
    if (tier < 0) return false;
    QUARN_LOG(info, messages[tier]);
    return true;
}

void computeLocalRotationForData(float* angles, const float* X, const float* Y, const float* Z,
                                 const float* U, const float* V, const float* W, float* validity,
                                 int32_t columns, int32_t rows) {
    if (columns <= 0 || rows <= 0) return;
    auto ref = [&](int64_t i) { return Vector3(X[i], Y[i], Z[i]); };
    auto def = [&](int64_t i) {
        return Vector3(double(X[i]) + double(U[i]), double(Y[i]) + double(V[i]), double(Z[i]) + double(W[i]));
    };
    auto usable = [&](int64_t i) { return validPoint(validity[i]); };
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            const int64_t i = int64_t(r) * columns + c;
            if (!validPoint(validity[i])) continue;
            const Vector3 P = ref(i), Q = def(i);
            const int64_t up = i - columns, left = i - 1, right = i + 1, down = i + columns;
            const bool hasUp = r > 0 && usable(up);
            const bool hasLeft = c > 0 && usable(left);
            const bool hasRight = c < columns - 1 && usable(right);
            const bool hasDown = r < rows - 1 && usable(down);
            const struct {
                bool ok;
                int64_t a, b;
            } tri[4] = {{hasLeft && hasUp, left, up},
                        {hasUp && hasRight, up, right},
                        {hasRight && hasDown, right, down},
                        {hasDown && hasLeft, down, left}};
            double M[4] = {0, 0, 0, 0};
            int count = 0;
            for (const auto& t : tri) {
                double F[4];
                if (!t.ok || !triangleDeformationGradient(F, ref(t.a), ref(t.b), P, def(t.a), def(t.b), Q))
                    continue;
                for (int k = 0; k < 4; ++k) M[k] += F[k];
                ++count;
            }
            if (count == 0) {
                validity[i] = -1.0f;
                continue;
            }
            for (double& m : M) m /= count;
            // Polar decomposition by the averaging iteration M <- (M + M^-T) / 2,
            // which converges to the rotation factor.
            for (int it = 0; it < 100; ++it) {
                double inv[4];
                inverse2x2(inv, M);
                const double next[4] = {(M[0] + inv[0]) / 2.0, (M[1] + inv[2]) / 2.0,
                                        (M[2] + inv[1]) / 2.0, (M[3] + inv[3]) / 2.0};
                double change = 0.0;
                for (int k = 0; k < 4; ++k) {
                    change += std::fabs(next[k] - M[k]);
                    M[k] = next[k];
                }
                if (change <= 1e-8) break;
            }
            const double angle = -std::atan2((M[1] - M[2]) / 2.0, (M[0] + M[3]) / 2.0);
            // A mean gradient so close to singular that the iteration
            // overflowed has no rotation to give: the point counts as one
            // without usable triangles rather than spreading NaN in the filter.
            if (!std::isfinite(angle)) {
                validity[i] = -1.0f;
                continue;
            }
            angles[i] = static_cast<float>(angle);
        }
    }
}

namespace {

std::string rotationSuffix(const std::string& given) {
    std::size_t first = 0;
    while (first < given.size() && given[first] == '_') ++first;
    std::string s = given.substr(first);
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!(c < 128 && (std::isalnum(c) || c == '_'))) {
            QUARN_LOG(warning, "Invalid suffix '" + given +
                                   "': only alphanumeric characters and underscore are allowed. Ignoring.");
            return {};
        }
    }
    return s;
}

}  // namespace

bool computeLocalRotation(NefData& aoi, const LocalRotationOptions& options, int32_t& index) {
    if (aoi.dataType() != 2) return false;
    float* validity = gridCorrelation(aoi);
    if (!validity) return false;
    const float *X = nullptr, *Y = nullptr, *Z = nullptr, *U = nullptr, *V = nullptr, *W = nullptr;
    std::vector<float> zero;
    if (!findVariables(aoi, X, Y, Z, U, V, W, zero)) {
        QUARN_LOG(error, "Could not find coordinates for local rotation computation.");
        return false;
    }
    // The filter is a plane fit, and a window of one point cannot fix a
    // plane: below 2 (which is used as 3) no point would ever get a value.
    // Refuse before anything changes.
    if (options.filterSize < 2) {
        QUARN_LOG(error, "Smoothing window too small in computeLocalRotation()");
        return false;
    }
    const std::string suffix = rotationSuffix(options.suffix);
    const std::string size = std::to_string(options.filterSize);
    const std::string name = suffix.empty() ? "phi" : "phi_" + suffix;
    const std::string description =
        suffix.empty() ? "phi [rad] - " + size + " filter" : "phi (" + suffix + ") [rad] - " + size + " filter";
    index = outputVariable(aoi, Angle, name, description, options.reuseVariables);

    const int32_t rows = aoi.numRows(), cols = aoi.numColumns();
    std::vector<float> raw(std::size_t(std::max(aoi.matrixSize(), 0)), 0.0f);
    computeLocalRotationForData(raw.data(), X, Y, Z, U, V, W, validity, cols, rows);
    return smoothVariables({aoi.variableData(index)}, {raw.data()}, validity, cols, rows, options.filterSize,
                           options.weightedFilter);
}

bool NefDataSet::computeLocalRotation(const LocalRotationOptions& options, std::vector<int32_t>& indices) {
    indices.clear();
    for (int32_t i = 0; i < numData(); ++i) {
        indices.push_back(-1);
        NefData* aoi = data(i);
        if (aoi->dataType() != 2) continue;
        if (!quarn::computeLocalRotation(*aoi, options, indices.back())) return false;
    }
    return true;
}

}  // namespace quarn
