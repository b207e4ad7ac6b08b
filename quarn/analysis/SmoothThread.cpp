#include "quarn/analysis/SmoothThread.h"

#include <algorithm>
#include <utility>

#include "quarn/analysis/SmallInverse.h"
#include "quarn/search/PointValidity.h"

namespace quarn {

void (*smoothWorkerTestHook)(int32_t firstRow) = nullptr;

SmoothThread::SmoothThread(std::vector<float*> outputs, std::vector<const float*> inputs,
                           const float* validity, const Matrix& weights, int32_t columns,
                           int32_t rows, int32_t firstRow, int32_t rowStride, PlaneSolve solve)
    : outputs_(std::move(outputs)),
      inputs_(std::move(inputs)),
      validity_(validity),
      weights_(weights),
      columns_(columns),
      rows_(rows),
      halfRows_((weights.rows() - 1) / 2),
      halfColumns_((weights.cols() - 1) / 2),
      firstRow_(firstRow),
      rowStride_(rowStride < 1 ? 1 : rowStride),
      solve_(solve),
      worker_(
          [this](int32_t, int32_t) {
              if (smoothWorkerTestHook) smoothWorkerTestHook(firstRow_);
              smoothRows();
          },
          firstRow, rowStride) {}

namespace {

// Columns per block: a block's sums stay in the first-level cache.
constexpr std::size_t kBlock = 128;

// One direction's weights w(d) for d = -half ... half, with w(d) d and
// w(d) d^2 (exact in double: a float times a small integer).
struct AxisWeights {
    std::vector<double> w, wd, wdd;

    AxisWeights(const Matrix& table, bool rows) {
        const int32_t hr = (table.rows() - 1) / 2, hc = (table.cols() - 1) / 2;
        const int32_t half = rows ? hr : hc;
        for (int32_t i = 0; i <= 2 * half; ++i) {
            const double d = i - half;
            const double v = rows ? table(i, hc) : table(hr, i);
            w.push_back(v);
            wd.push_back(v * d);
            wdd.push_back(v * d * d);
        }
    }
};

// Column sums of one window row: V0 += wy, V1 += wy dy, V2 += wy dy^2 at
// the valid points (restrict: the sums, the validity and the values never
// overlap, which lets the compiler vectorise).
void addValidity(double* __restrict v0, double* __restrict v1, double* __restrict v2,
                 const float* __restrict valid, double a, double ad, double add, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const bool ok = validPoint(valid[j]);
        v0[j] += ok ? a : 0.0;
        v1[j] += ok ? ad : 0.0;
        v2[j] += ok ? add : 0.0;
    }
}

// P += wy v, Q += wy dy v at the valid points. The value is selected, not
// multiplied by the mask: an invalid point's value may be anything, NaN
// included.
void addValues(double* __restrict P, double* __restrict Q, const float* __restrict valid,
               const float* __restrict in, double a, double ad, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const double x = in[j];
        const double v = validPoint(valid[j]) ? x : 0.0;
        P[j] += a * v;
        Q[j] += ad * v;
    }
}

// Row sums of the validity's column sums over one column offset dx of the
// window: S, Sx, Sxx from V0, Sy, Sxy from V1, Syy from V2 (column weights
// a = wx, ad = wx dx, add = wx dx^2).
void addValidityRow(double* __restrict S, double* __restrict Sx, double* __restrict Sxx,
                    double* __restrict Sy, double* __restrict Sxy, double* __restrict Syy,
                    const double* __restrict v0, const double* __restrict v1, const double* __restrict v2,
                    double a, double ad, double add, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        S[j] += a * v0[j];
        Sx[j] += ad * v0[j];
        Sxx[j] += add * v0[j];
        Sy[j] += a * v1[j];
        Sxy[j] += ad * v1[j];
        Syy[j] += a * v2[j];
    }
}

// B0 += wx P, Bx += wx dx P, By += wx Q over one column offset.
void addValuesRow(double* __restrict B0, double* __restrict Bx, double* __restrict By,
                  const double* __restrict P, const double* __restrict Q, double a, double ad, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        B0[j] += a * P[j];
        Bx[j] += ad * P[j];
        By[j] += a * Q[j];
    }
}

// The first row of the inverse of the symmetric normal matrix
// [[S, Sx, Sy], [Sx, Sxx, Sxy], [Sy, Sxy, Syy]]; false when singular.
bool centreRow(double row[3], double S, double Sx, double Sy, double Sxx, double Sxy, double Syy,
               PlaneSolve solve) {
    double A[9] = {S, Sx, Sy, Sx, Sxx, Sxy, Sy, Sxy, Syy};
    if (solve == PlaneSolve::Determinant) return inverseSymmetric3x3FirstRow(row, A);
    if (!invertSymmetric3x3InPlace(A)) return false;
    std::copy(A, A + 3, row);
    return true;
}

}  // namespace

void SmoothThread::smoothRows() {
    const std::size_t K = std::min(outputs_.size(), inputs_.size());
    if (K == 0 || columns_ <= 0 || rows_ <= 0) return;
    const int32_t hr = halfRows_, hc = halfColumns_;
    const int64_t W = columns_;
    const float* valid = validity_;
    const AxisWeights wy(weights_, true), wx(weights_, false);

    // Column sums of one output row over the window's rows, per column of
    // the grid, padded with hc zeros on each side (the window is cut at the
    // border: columns outside the grid contribute nothing). Sum m of
    // M = 3 + 2K: V0 = sum wy, V1 = sum wy dy, V2 = sum wy dy^2 over valid
    // points, then per variable P = sum wy v and Q = sum wy dy v.
    const std::size_t M = 3 + 2 * K;
    const std::size_t padded = std::size_t(W) + 2 * std::size_t(hc);
    std::vector<double> columnSums(M * padded, 0.0);
    std::vector<double> acc(M * kBlock);
    // Per block of outputs: the six moments of the validity, the centre row
    // of each point's inverse, and the three moments of one variable.
    std::vector<double> moments(6 * kBlock), centre(3 * kBlock), values(3 * kBlock);
    std::vector<unsigned char> fitted(kBlock);

    for (int32_t r = firstRow_; r < rows_; r += rowStride_) {
        const float* validRow = valid + r * W;
        if (std::none_of(validRow, validRow + W, validPoint)) continue;
        const int32_t dy0 = -std::min(hr, r), dy1 = std::min(hr, rows_ - 1 - r);

        // Column sums, block by block.
        for (std::size_t c0 = 0; c0 < std::size_t(W); c0 += kBlock) {
            const std::size_t nb = std::min(kBlock, std::size_t(W) - c0);
            std::fill(acc.begin(), acc.end(), 0.0);
            for (int32_t dy = dy0; dy <= dy1; ++dy) {
                const int64_t base = (int64_t(r) + dy) * W + int64_t(c0);
                const float* m = valid + base;
                const double a = wy.w[hr + dy], ad = wy.wd[hr + dy], add = wy.wdd[hr + dy];
                double* v0 = acc.data();
                addValidity(v0, v0 + kBlock, v0 + 2 * kBlock, m, a, ad, add, nb);
                for (std::size_t k = 0; k < K; ++k) {
                    double* P = acc.data() + (3 + 2 * k) * kBlock;
                    addValues(P, P + kBlock, m, inputs_[k] + base, a, ad, nb);
                }
            }
            for (std::size_t s = 0; s < M; ++s)
                std::copy(acc.begin() + std::ptrdiff_t(s * kBlock), acc.begin() + std::ptrdiff_t(s * kBlock + nb),
                          columnSums.begin() + std::ptrdiff_t(s * padded + hc + c0));
        }

        // Row sums over the window's columns, and the fits.
        for (std::size_t c0 = 0; c0 < std::size_t(W); c0 += kBlock) {
            const std::size_t nb = std::min(kBlock, std::size_t(W) - c0);
            const float* m = validRow + c0;
            if (std::none_of(m, m + nb, validPoint)) continue;
            std::fill(moments.begin(), moments.end(), 0.0);
            double* S = moments.data();
            double* Sx = S + kBlock;
            double* Sxx = Sx + kBlock;
            double* Sy = Sxx + kBlock;
            double* Sxy = Sy + kBlock;
            double* Syy = Sxy + kBlock;
            for (int32_t dx = -hc; dx <= hc; ++dx) {
                // Entry j of these rows is column c0 + j + dx of the grid.
                const double* v0 = columnSums.data() + hc + c0 + dx;
                const double* v1 = v0 + padded;
                const double* v2 = v1 + padded;
                addValidityRow(S, Sx, Sxx, Sy, Sxy, Syy, v0, v1, v2, wx.w[hc + dx], wx.wd[hc + dx], wx.wdd[hc + dx],
                               nb);
            }
            bool any = false;
            for (std::size_t j = 0; j < nb; ++j) {
                fitted[j] = validPoint(m[j]) &&
                            centreRow(&centre[3 * j], S[j], Sx[j], Sy[j], Sxx[j], Sxy[j], Syy[j], solve_);
                any = any || fitted[j];
            }
            if (!any) continue;
            for (std::size_t k = 0; k < K; ++k) {
                std::fill(values.begin(), values.end(), 0.0);
                double* B0 = values.data();
                double* Bx = B0 + kBlock;
                double* By = Bx + kBlock;
                for (int32_t dx = -hc; dx <= hc; ++dx) {
                    const double* p = columnSums.data() + (3 + 2 * k) * padded + hc + c0 + dx;
                    const double* q = p + padded;
                    addValuesRow(B0, Bx, By, p, q, wx.w[hc + dx], wx.wd[hc + dx], nb);
                }
                float* out = outputs_[k] + r * W + int64_t(c0);
                for (std::size_t j = 0; j < nb; ++j)
                    if (fitted[j])
                        out[j] = static_cast<float>(centre[3 * j] * B0[j] + centre[3 * j + 1] * Bx[j] +
                                                    centre[3 * j + 2] * By[j]);
            }
        }
    }
}

}  // namespace quarn
