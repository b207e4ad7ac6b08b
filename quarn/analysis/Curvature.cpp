#include "quarn/analysis/Curvature.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "quarn/data/GridVariables.h"
#include "quarn/analysis/LocalFrame.h"
#include "quarn/analysis/WindowHalves.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/geometry/Array2.h"
#include "quarn/geometry/Matrix.h"
#include "quarn/search/GridTriangleLookup.h"
#include "quarn/util/Logger.h"

namespace quarn {

namespace {

struct OutputVariable {
    const char* name;
    const char* label;
};

constexpr std::array<OutputVariable, 6> kOutputs{{{"cxx", "cxx [1/mm]"},
                                                  {"cyy", "cyy [1/mm]"},
                                                  {"cxy", "cxy [1/mm]"},
                                                  {"c1", "c1 [1/mm]"},
                                                  {"c2", "c2 [1/mm]"},
                                                  {"gamma_c", "gamma_c [1]"}}};

}  // namespace

bool computeCurvature(NefData& aoi, int32_t w, bool principal, bool reuse, bool weighted,
                      uint32_t* progress) {
    if (aoi.dataType() != 2)
        return false;
    float* valid = gridCorrelation(aoi);
    const float* Z = gridVariable(aoi, GlobalCoordinate, "Z");
    const float* X = gridVariable(aoi, GlobalCoordinate, "X");
    const float* Y = gridVariable(aoi, GlobalCoordinate, "Y");
    const float* U = gridVariable(aoi, GlobalDisplacement, "U");
    const float* V = gridVariable(aoi, GlobalDisplacement, "V");
    const float* W = gridVariable(aoi, GlobalDisplacement, "W");
    if (!valid || !X || !Y || !Z || !U || !V || !W)
        return false;
    // The normal field is fitted with a plane over the window, and a window
    // of one point cannot fix a plane: no point would ever get a value.
    if (w < 2) {
        QUARN_LOG(error, "Curvature window size must be at least 2, got " + std::to_string(w));
        return false;
    }

    // Output variables: added, or with reuse the existing ones renamed in
    // place. Their arrays are fetched after all additions.
    const std::string tail = " - " + std::to_string(w) + " filter";
    const int outputs = principal ? 6 : 3;
    int32_t index[6];
    for (int o = 0; o < outputs; ++o) {
        const std::string description = std::string(kOutputs[o].label) + tail;
        const int32_t found = reuse ? aoi.findVariable(Curvature, kOutputs[o].name) : -1;
        if (found >= 0) {
            aoi.setVariable(found, kOutputs[o].name, description, Curvature);
            index[o] = found;
        } else {
            index[o] = aoi.addVariable(Curvature, kOutputs[o].name, description);
        }
    }
    float* out[6] = {};
    for (int o = 0; o < outputs; ++o) {
        out[o] = aoi.variableData(index[o]);
        if (out[o] == nullptr)
            return false;
    }

    const int32_t half = w / 2;
    if (logEnabled(info)) {
        char text[64];
        std::snprintf(text, sizeof text, "Using curvature window half size %d", int(half));
        logMessage(info, text);
    }

    const int32_t rows = aoi.numRows(), cols = aoi.numColumns();
    GridTriangleLookup lookup(rows, cols, valid, X, Y, Z, U, V, W);
    Array2<Vector3> normals(rows, cols), positions(rows, cols);

    // First pass: mean unit normal of the triangles around each point
    // (oriented towards +z) and the deformed position of every point.
    int64_t k = 0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c, ++k) {
            if (progress && (k & 15) == 0) ++*progress;
            const GridTriangle* list = nullptr;
            const int32_t count = lookup.triangles(r, c, list);
            if (count == 0) {
                QUARN_LOG(warning, "############# not enough triangle neighbors");
            } else {
                Vector3 sum;
                int used = 0;
                std::array<Vector3, 3> ref, def;
                for (int32_t t = 0; t < count; ++t) {
                    triangleVertices(lookup, r, c, t, ref, def);
                    Vector3 nt = cross(def[2] - def[0], def[1] - def[0]);
                    const double l = norm(nt);
                    // A degenerate triangle (coincident vertices) has no normal.
                    if (!(l > 0.0) || !std::isfinite(l))
                        continue;
                    nt = (1.0 / l) * nt;
                    if (nt.z < 0) nt = -nt;
                    sum = sum + nt;
                    ++used;
                }
                if (used > 0)
                    normals(r, c) = (1.0 / used) * sum;
            }
            positions(r, c) = Vector3{X[k] + U[k], Y[k] + V[k], Z[k] + W[k]};
        }
    }

    // Weight table over the offsets -half .. +half that the grid can hold
    // (hr down, hc across): a window wider than the grid reaches no further,
    // while its weights keep the spread of the requested size.
    const WindowHalves reach = windowHalves(2 * half + 1, rows, cols);
    const int32_t hr = reach.rows, hc = reach.columns;
    Array2<float> weights(2 * hr + 1, 2 * hc + 1);
    const double f = -(1.0 / w);
    for (int32_t i = 0; i < weights.rows(); ++i)
        for (int32_t j = 0; j < weights.cols(); ++j) {
            const double di = i - hr, dj = j - hc;
            weights(i, j) = weighted ? float(std::exp(di * di * f) * std::exp(dj * dj * f)) : 1.0f;
        }

    auto hasNormal = [&normals](int32_t r, int32_t c) {
        const Vector3& v = normals(r, c);
        return dot(v, v) > 0.1;  // false for NaN
    };

    Matrix G(6, 6), Ginv(6, 6);
    k = 0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c, ++k) {
            if (progress && (k & 15) != 0) ++*progress;
            if (!hasNormal(r, c) || !validPoint(valid[k])) {
                valid[k] = -1.0f;
                for (int o = 0; o < outputs; ++o) out[o][k] = 0.0f;
                continue;
            }
            const int32_t i0 = std::max(-hr, -r), i1 = std::min(hr, rows - 1 - r);
            const int32_t j0 = std::max(-hc, -c), j1 = std::min(hc, cols - 1 - c);

            // Weighted plane fit of the normal field: its value at the point.
            double A[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
            Vector3 R0, R1, R2;
            for (int32_t di = i0; di <= i1; ++di)
                for (int32_t dj = j0; dj <= j1; ++dj) {
                    if (!hasNormal(r + di, c + dj)) continue;
                    const double om = weights(hr + di, hc + dj);
                    const Vector3& nq = normals(r + di, c + dj);
                    A[0] += om;
                    A[1] += om * dj;
                    A[2] += om * di;
                    A[4] += om * dj * dj;
                    A[5] += om * dj * di;
                    A[8] += om * di * di;
                    R0 = R0 + om * nq;
                    R1 = R1 + (om * dj) * nq;
                    R2 = R2 + (om * di) * nq;
                }
            A[3] = A[1];
            A[6] = A[2];
            A[7] = A[5];
            if (!inverseSymmetric3x3(A)) {
                QUARN_LOG(warning, "!!!!!!!!!!!!!!!!!! Could not invert matrix");
                continue;
            }
            Vector3 nbar = A[0] * R0 + A[1] * R1 + A[2] * R2;
            nbar = (1.0 / norm(nbar)) * nbar;
            const LocalFrame frame = frameFromNormal(nbar);
            const Vector3& e1 = frame.e1;
            const Vector3& e2 = frame.e2;

            // Weighted quadratic fit of the heights above the tangent plane.
            double Gs[21] = {};  // upper triangle, row by row
            double g[6] = {0, 0, 0, 0, 0, 0};
            const Vector3& Qp = positions(r, c);
            for (int32_t di = i0; di <= i1; ++di)
                for (int32_t dj = j0; dj <= j1; ++dj) {
                    if (!hasNormal(r + di, c + dj)) continue;
                    const double om = weights(hr + di, hc + dj);
                    const Vector3 d = positions(r + di, c + dj) - Qp;
                    const double v = dot(e1, d), u = dot(e2, d), h = dot(nbar, d);
                    const double phi[6] = {v * v, u * u, v, u, v * u, 1.0};
                    int e = 0;
                    for (int a = 0; a < 6; ++a) {
                        const double wa = om * phi[a];
                        g[a] += wa * h;
                        for (int b = a; b < 6; ++b) Gs[e++] += wa * phi[b];
                    }
                }
            int e = 0;
            for (int a = 0; a < 6; ++a)
                for (int b = a; b < 6; ++b, ++e) G(a, b) = G(b, a) = Gs[e];
            double coef[6] = {0, 0, 0, 0, 0, 0};
            if (!Matrix::inverse(Ginv, G)) {
                QUARN_LOG(warning, "!!!!!!!!!!!!!!!!!!!!! could not invert symmetric matrix");
            } else {
                for (int a = 0; a < 6; ++a) {
                    double s = 0.0;
                    for (int b = 0; b < 6; ++b) s += Ginv(a, b) * g[b];
                    coef[a] = s;
                }
            }
            out[0][k] = float(coef[0]);
            out[1][k] = float(coef[1]);
            out[2][k] = float(coef[4]);
            if (principal) {
                // Eigenvalues and first eigenvector angle of the form
                // [[cxx, cxy/2], [cxy/2, cyy]]: cxy multiplies v·u, so half
                // of it is the off-diagonal entry. With the whole cxy the
                // values would change with the in-plane orientation of e1.
                const double m = (coef[0] + coef[1]) / 2, hd = (coef[0] - coef[1]) / 2;
                const double off = double(float(coef[4])) / 2;
                const double rr = std::sqrt(off * off + hd * hd);
                out[3][k] = float(rr + m);
                out[4][k] = float(m - rr);
                out[5][k] = float(std::atan2(off, hd) / 2);
            }
        }
    }
    return true;
}

bool NefDataSet::computeCurvature(int32_t windowSize, bool computePrincipalCurvature,
                                  bool reuseVariables, bool weightedFilter, uint32_t* progress) {
    for (int32_t a = 0; a < numData(); ++a) {
        NefData& aoi = *data(a);
        if (aoi.dataType() != 2)
            continue;
        if (!quarn::computeCurvature(aoi, windowSize, computePrincipalCurvature, reuseVariables,
                                     weightedFilter, progress))
            return false;
    }
    return true;
}

}  // namespace quarn
