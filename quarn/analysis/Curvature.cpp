#include "quarn/analysis/Curvature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quarn/data/GridVariables.h"
#include "quarn/analysis/LocalFrame.h"
#include "quarn/analysis/OutputVariable.h"
#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/WindowHalves.h"
#include "quarn/analysis/WindowPlaneFit.h"
#include "quarn/util/LargeBuffer.h"
#include "quarn/data/NefDataSet.h"
#include "quarn/geometry/GaussJordan.h"
#include "quarn/search/GridTriangleLookup.h"
#include "quarn/search/PointValidity.h"
#include "quarn/util/Logger.h"

namespace quarn {

namespace {

struct CurvatureOutput {
    const char* name;
    const char* label;
};

constexpr std::array<CurvatureOutput, 6> kOutputs{{{"cxx", "cxx [1/mm]"},
                                                  {"cyy", "cyy [1/mm]"},
                                                  {"cxy", "cxy [1/mm]"},
                                                  {"c1", "c1 [1/mm]"},
                                                  {"c2", "c2 [1/mm]"},
                                                  {"gamma_c", "gamma_c [1]"}}};

// The mean unit normal (oriented towards +z, not renormalised) of the
// deformed triangles around point (r, c); zero without any (logged).
Vector3 meanNormal(GridTriangleLookup& lookup, int32_t r, int32_t c) {
    const GridTriangle* list = nullptr;
    const int32_t count = lookup.triangles(r, c, list);
    if (count == 0) {
        QUARN_LOG(warning, "############# not enough triangle neighbors");
        return {};
    }
    Vector3 sum;
    int used = 0;
    for (int32_t t = 0; t < count; ++t) {
        const GridTriangle& vertices = list[t];
        const Vector3 p0 = lookup.deformed(vertices[0]), p1 = lookup.deformed(vertices[1]),
                      p2 = lookup.deformed(vertices[2]);
        Vector3 nt = cross(p2 - p0, p1 - p0);
        const double l = norm(nt);
        // A degenerate triangle (coincident vertices) has no normal.
        if (!(l > 0.0) || !std::isfinite(l)) continue;
        nt = (1.0 / l) * nt;
        if (nt.z < 0) nt = -nt;
        sum = sum + nt;
        ++used;
    }
    return used > 0 ? (1.0 / used) * sum : Vector3{};
}

// What the first pass leaves for the fits: the normal field (one array per
// component) with its validity (0 where a point has a usable normal, |N|^2
// above 0.1, else -1), and the deformed positions of the points with a
// usable normal, 0 elsewhere, with a mask of 1 and 0, both padded with hc
// columns of zeros on each side: a window cut at the grid's border then
// needs no bounds of its own, as its points beyond the border weigh 0. Each
// row is written whole by the worker that owns it.
struct SurfaceGrids {
    int32_t rows, columns, hc;
    std::size_t stride;  // of a padded row
    std::unique_ptr<double[]> nx, ny, nz;
    std::unique_ptr<float[]> normalValidity;
    std::unique_ptr<double[]> qx, qy, qz, mask;

    SurfaceGrids(int32_t rows_, int32_t columns_, int32_t hc_)
        : rows(rows_), columns(columns_), hc(hc_), stride(std::size_t(columns_) + 2 * std::size_t(hc_)),
          nx(grid()), ny(grid()), nz(grid()),
          normalValidity(std::make_unique_for_overwrite<float[]>(std::size_t(rows) * std::size_t(columns))),
          qx(paddedGrid()), qy(paddedGrid()), qz(paddedGrid()), mask(paddedGrid()) {}

    std::size_t padded(int32_t r, int32_t c) const { return std::size_t(r) * stride + std::size_t(hc + c); }
    bool hasNormal(int64_t k) const { return normalValidity[std::size_t(k)] >= 0.0f; }

    // Row r from the mean normals of its points' triangles.
    void setRow(int32_t r, GridTriangleLookup& lookup) {
        const std::size_t row = std::size_t(r) * stride;
        for (std::size_t i : {std::size_t(0), std::size_t(hc) + std::size_t(columns)})
            for (double* a : {qx.get(), qy.get(), qz.get(), mask.get()}) std::fill_n(a + row + i, hc, 0.0);
        for (int32_t c = 0; c < columns; ++c) {
            const std::size_t k = std::size_t(r) * std::size_t(columns) + std::size_t(c), q = padded(r, c);
            const Vector3 normal = meanNormal(lookup, r, c);
            nx[k] = normal.x, ny[k] = normal.y, nz[k] = normal.z;
            const bool usable = dot(normal, normal) > 0.1;  // false for NaN
            normalValidity[k] = usable ? 0.0f : -1.0f;
            const Vector3 position = lookup.deformed({r, c});
            qx[q] = usable ? position.x : 0.0;
            qy[q] = usable ? position.y : 0.0;
            qz[q] = usable ? position.z : 0.0;
            mask[q] = usable ? 1.0 : 0.0;
        }
    }

private:
    static std::unique_ptr<double[]> array(std::size_t n) {
        auto a = std::make_unique_for_overwrite<double[]>(n);
        adviseLargeBuffer(a.get(), n * sizeof(double));
        return a;
    }
    std::unique_ptr<double[]> grid() const { return array(std::size_t(rows) * std::size_t(columns)); }
    std::unique_ptr<double[]> paddedGrid() const { return array(std::size_t(rows) * stride); }
};

// Columns per block of the quadratic fits: the block's sums stay in the
// first-level cache.
constexpr std::size_t kBlock = 64;

// The centre data of a block of points: position, frame (e1 has no y part)
// and fitted normal, each an array over the block.
enum CentreData { Px, Py, Pz, E1x, E1z, E2x, E2y, E2z, Nx, Ny, Nz, CentreCount };
// The weighted moments of a point's window: sums of w v^a u^b (a + b <= 4)
// and of w h v^a u^b (a + b <= 2), v, u, h the neighbour's offset along e1,
// e2 and the normal.
enum Moment {
    M00, M10, M01, M20, M11, M02, M30, M21, M12, M03, M40, M31, M22, M13, M04,
    H00, H10, H01, H20, H11, H02, MomentCount
};

// Adds the moments of one window offset (weight w) to those of nb points:
// q* and mask are the neighbours' positions and mask at that offset. Every
// point's sums grow in the same order as a point-by-point loop over the
// window would add them.
void addOffset(double* __restrict acc, const double* __restrict centre, const double* __restrict qx,
               const double* __restrict qy, const double* __restrict qz, const double* __restrict mask, double w,
               std::size_t nb) {
    const double* px = centre + Px * kBlock;
    const double* py = centre + Py * kBlock;
    const double* pz = centre + Pz * kBlock;
    const double* e1x = centre + E1x * kBlock;
    const double* e1z = centre + E1z * kBlock;
    const double* e2x = centre + E2x * kBlock;
    const double* e2y = centre + E2y * kBlock;
    const double* e2z = centre + E2z * kBlock;
    const double* nx = centre + Nx * kBlock;
    const double* ny = centre + Ny * kBlock;
    const double* nz = centre + Nz * kBlock;
    for (std::size_t j = 0; j < nb; ++j) {
        const double om = w * mask[j];
        const double dx = qx[j] - px[j], dy = qy[j] - py[j], dz = qz[j] - pz[j];
        const double v = e1x[j] * dx + e1z[j] * dz;
        const double u = e2x[j] * dx + e2y[j] * dy + e2z[j] * dz;
        const double h = nx[j] * dx + ny[j] * dy + nz[j] * dz;
        const double wv = om * v, wu = om * u;
        const double wvv = wv * v, wvu = wv * u, wuu = wu * u;
        const double wvvv = wvv * v, wvvu = wvv * u, wvuu = wvu * u, wuuu = wuu * u;
        acc[M00 * kBlock + j] += om;
        acc[M10 * kBlock + j] += wv;
        acc[M01 * kBlock + j] += wu;
        acc[M20 * kBlock + j] += wvv;
        acc[M11 * kBlock + j] += wvu;
        acc[M02 * kBlock + j] += wuu;
        acc[M30 * kBlock + j] += wvvv;
        acc[M21 * kBlock + j] += wvvu;
        acc[M12 * kBlock + j] += wvuu;
        acc[M03 * kBlock + j] += wuuu;
        acc[M40 * kBlock + j] += wvvv * v;
        acc[M31 * kBlock + j] += wvvv * u;
        acc[M22 * kBlock + j] += wvvu * u;
        acc[M13 * kBlock + j] += wvuu * u;
        acc[M04 * kBlock + j] += wuuu * u;
        acc[H00 * kBlock + j] += om * h;
        acc[H10 * kBlock + j] += wv * h;
        acc[H01 * kBlock + j] += wu * h;
        acc[H20 * kBlock + j] += wvv * h;
        acc[H11 * kBlock + j] += wvu * h;
        acc[H02 * kBlock + j] += wuu * h;
    }
}

// The coefficients a of h = a0 v^2 + a1 u^2 + a2 v + a3 u + a4 v u + a5
// from a point's moments (phi = (v^2, u^2, v, u, v u, 1), G = sum w phi
// phi^T, g = sum w h phi); zeros, logged, when G cannot be inverted.
void quadraticCoefficients(double coef[6], const double* acc, std::size_t j) {
    // The moment of phi_a phi_b, and of h phi_a.
    static constexpr Moment kProduct[6][6] = {{M40, M22, M30, M21, M31, M20}, {M22, M04, M12, M03, M13, M02},
                                              {M30, M12, M20, M11, M21, M10}, {M21, M03, M11, M02, M12, M01},
                                              {M31, M13, M21, M12, M22, M11}, {M20, M02, M10, M01, M11, M00}};
    static constexpr Moment kRight[6] = {H20, H02, H10, H01, H11, H00};
    double G[36];
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) G[a * 6 + b] = acc[kProduct[a][b] * kBlock + j];
    std::fill(coef, coef + 6, 0.0);
    if (!invertFullPivot<6>(G)) {
        QUARN_LOG(warning, "!!!!!!!!!!!!!!!!!!!!! could not invert symmetric matrix");
        return;
    }
    for (int a = 0; a < 6; ++a) {
        double s = 0.0;
        for (int b = 0; b < 6; ++b) s += G[a * 6 + b] * acc[kRight[b] * kBlock + j];
        coef[a] = s;
    }
}

// The second pass over the rows of one worker: at every point with a usable
// normal, the plane fit of the normal field gives the point's normal and
// frame, and the weighted quadratic fit of the deformed positions in that
// frame gives the curvatures.
class QuadraticFits {
public:
    // The window's weight at offset (di, dj) is the product of the row and
    // column factors (-hr ... hr, -hc ... hc), in single precision.
    QuadraticFits(const SurfaceGrids& grids, const std::vector<double>& rowFactors,
                  const std::vector<double>& columnFactors, float* valid, float* const* out, int outputs)
        : grids_(grids), rowFactors_(rowFactors), columnFactors_(columnFactors), valid_(valid), out_(out),
          outputs_(outputs),
          normals_(AxisWeights(rowFactors), AxisWeights(columnFactors), grids.columns, grids.rows,
                   grids.normalValidity.get(), {grids.nx.get(), grids.ny.get(), grids.nz.get()},
                   PlaneSolve::Determinant),
          state_(std::size_t(grids.columns)), centre_(CentreCount * std::size_t(grids.columns)),
          block_(CentreCount * kBlock), acc_(MomentCount * kBlock) {}

    void row(int32_t r) {
        const int32_t cols = grids_.columns;
        const int64_t base = int64_t(r) * cols;
        // Points without a usable normal become invalid with zeros.
        for (int32_t c = 0; c < cols; ++c) {
            const int64_t k = base + c;
            state_[std::size_t(c)] = grids_.hasNormal(k) && validPoint(valid_[k]) ? kActive : kSkipped;
            if (state_[std::size_t(c)] == kSkipped) {
                valid_[k] = -1.0f;
                for (int o = 0; o < outputs_; ++o) out_[o][k] = 0.0f;
            }
        }
        normals_.fitRow(r, [&](int32_t c, const double* fitted) {
            if (state_[std::size_t(c)] != kActive) return;
            if (!fitted) {
                QUARN_LOG(warning, "!!!!!!!!!!!!!!!!!! Could not invert matrix");
                return;
            }
            Vector3 nbar(fitted[0], fitted[1], fitted[2]);
            nbar = (1.0 / norm(nbar)) * nbar;
            const LocalFrame frame = frameFromNormal(nbar);
            const std::size_t q = grids_.padded(r, c);
            const double data[CentreCount] = {grids_.qx[q], grids_.qy[q], grids_.qz[q], frame.e1.x,
                                              frame.e1.z,   frame.e2.x,   frame.e2.y,   frame.e2.z,
                                              nbar.x,       nbar.y,       nbar.z};
            for (int s = 0; s < CentreCount; ++s)
                centre_[std::size_t(s) * std::size_t(cols) + std::size_t(c)] = data[s];
            state_[std::size_t(c)] = kFitted;
        });
        for (std::size_t c0 = 0; c0 < std::size_t(cols); c0 += kBlock)
            fitBlock(r, c0, std::min(kBlock, std::size_t(cols) - c0));
    }

private:
    enum : unsigned char { kSkipped, kActive, kFitted };

    void fitBlock(int32_t r, std::size_t c0, std::size_t nb) {
        const unsigned char* state = &state_[c0];
        if (std::none_of(state, state + nb, [](unsigned char s) { return s == kFitted; })) return;
        const std::size_t cols = std::size_t(grids_.columns);
        for (int s = 0; s < CentreCount; ++s)
            std::copy_n(&centre_[std::size_t(s) * cols + c0], nb, &block_[std::size_t(s) * kBlock]);
        std::fill(acc_.begin(), acc_.end(), 0.0);
        const int32_t hr = int32_t(rowFactors_.size() / 2), hc = grids_.hc;
        const int32_t i0 = std::max(-hr, -r), i1 = std::min(hr, grids_.rows - 1 - r);
        for (int32_t di = i0; di <= i1; ++di) {
            for (int32_t dj = -hc; dj <= hc; ++dj) {
                // Entry j: the neighbour (r + di, c0 + j + dj), padded.
                const std::size_t q = grids_.padded(r + di, int32_t(c0) + dj);
                addOffset(acc_.data(), block_.data(), &grids_.qx[q], &grids_.qy[q], &grids_.qz[q], &grids_.mask[q],
                          float(rowFactors_[std::size_t(hr + di)] * columnFactors_[std::size_t(hc + dj)]), nb);
            }
        }
        for (std::size_t j = 0; j < nb; ++j) {
            if (state[j] != kFitted) continue;
            double coef[6];
            quadraticCoefficients(coef, acc_.data(), j);
            const int64_t k = int64_t(r) * grids_.columns + int64_t(c0 + j);
            out_[0][k] = float(coef[0]);
            out_[1][k] = float(coef[1]);
            out_[2][k] = float(coef[4]);
            if (outputs_ > 3) {
                // Eigenvalues and first eigenvector angle of the form
                // [[cxx, cxy/2], [cxy/2, cyy]]: cxy multiplies v·u, so half
                // of it is the off-diagonal entry. With the whole cxy the
                // values would change with the in-plane orientation of e1.
                const double m = (coef[0] + coef[1]) / 2, hd = (coef[0] - coef[1]) / 2;
                const double off = double(float(coef[4])) / 2;
                const double rr = std::sqrt(off * off + hd * hd);
                out_[3][k] = float(rr + m);
                out_[4][k] = float(m - rr);
                out_[5][k] = float(std::atan2(off, hd) / 2);
            }
        }
    }

    const SurfaceGrids& grids_;
    const std::vector<double>& rowFactors_;
    const std::vector<double>& columnFactors_;
    float* valid_;
    float* const* out_;
    int outputs_;
    WindowPlaneFit<double> normals_;
    std::vector<unsigned char> state_;
    std::vector<double> centre_, block_, acc_;
};

}  // namespace

bool computeCurvature(NefData& aoi, int32_t w, bool principal, bool reuse, bool weighted,
                      uint32_t* progress) {
    if (aoi.dataType() != 2)
        return false;
    float* valid = gridCorrelation(aoi);
    const SpatialArrays positions = spatialArrays(aoi);
    const float *X = positions.X, *Y = positions.Y, *Z = positions.Z;
    const float *U = positions.U, *V = positions.V, *W = positions.W;
    if (!valid || !positions.hasCoordinates() || !positions.hasDisplacements())
        return false;
    // The normal field is fitted with a plane over the window, and a window
    // of one point cannot fix a plane: no point would ever get a value.
    if (w < 2) {
        QUARN_LOG(error, "Curvature window size must be at least 2, got " + std::to_string(w));
        return false;
    }

    // Output variables: added, or with reuse the existing ones renamed in
    // place and resized to the grid when their arrays are shorter, since the
    // fits write every point. Their arrays are fetched after all additions.
    const std::string tail = " - " + std::to_string(w) + " filter";
    const int outputs = principal ? 6 : 3;
    int32_t index[6];
    for (int o = 0; o < outputs; ++o)
        index[o] = outputVariable(aoi, Curvature, kOutputs[o].name, std::string(kOutputs[o].label) + tail, reuse);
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
    if (rows <= 0 || cols <= 0) return true;
    const int64_t n = int64_t(rows) * cols;

    // Weights over the offsets -half .. +half that the grid can hold (hr
    // down, hc across), as factors of a row and a column offset: a window
    // wider than the grid reaches no further, while its weights keep the
    // spread of the requested size.
    const WindowHalves reach = windowHalves(2 * half + 1, rows, cols);
    const int32_t hr = reach.rows, hc = reach.columns;
    const double f = -(1.0 / w);
    auto factor = [&](int32_t d) { return weighted ? std::exp(double(d) * double(d) * f) : 1.0; };
    std::vector<double> rowFactors, columnFactors;
    for (int32_t d = -hr; d <= hr; ++d) rowFactors.push_back(factor(d));
    for (int32_t d = -hc; d <= hc; ++d) columnFactors.push_back(factor(d));

    SurfaceGrids grids(rows, cols, hc);
    const bool firstPass = forEachRowSet(rows, "Curvature", [&](const RowSet& set) {
        GridTriangleLookup lookup(rows, cols, valid, X, Y, Z, U, V, W);
        set.forEach([&](int32_t r) { grids.setRow(r, lookup); });
    });
    if (!firstPass) return false;
    if (progress) *progress += uint32_t((n + 15) / 16);

    // Second pass (QuadraticFits): at every point with a usable normal, the
    // plane fit of the normal field over the window gives its normal and
    // frame, and the quadratic fit of the deformed positions in that frame
    // gives the curvatures; both fits weigh with the same row and column
    // factors.
    const bool secondPass = forEachRowSet(rows, "Curvature", [&](const RowSet& set) {
        QuadraticFits fits(grids, rowFactors, columnFactors, valid, out, outputs);
        set.forEach([&](int32_t r) { fits.row(r); });
    });
    if (!secondPass) return false;
    if (progress) *progress += uint32_t(n - (n + 15) / 16);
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
