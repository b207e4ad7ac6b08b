#pragma once
// Weighted least-squares planes v = a0 + a1 dx + a2 dy over the valid points
// of a square window around each point of a grid (cut at the grid border,
// not shifted), one row of centre points at a time.
//
// A fit needs, per point, the weighted moments of the window's valid points:
// sums of w, w dx, w dy, w dx^2, w dx dy, w dy^2 and, per variable, of w v,
// w v dx, w v dy. The weights factor into a row and a column weight
// (w = wy(dy) wx(dx)), so every moment is a column sum over the window's
// rows followed by a row sum over its columns: O(window) per point instead
// of O(window^2). Each point's sums are formed in the same order whichever
// row is fitted first, so the results do not depend on how rows are shared
// among workers.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarn/geometry/GaussJordan.h"
#include "quarn/search/PointValidity.h"

namespace quarn {

// How the 3 x 3 normal equations of a point are solved, and so which points
// count as singular.
enum class PlaneSolve {
    Pivoting,     // Gauss-Jordan with diagonal pivoting; singular when no pivot is left
    Determinant,  // closed-form inverse; singular when |det| < 1e-12
};

// The weights of one axis of the window, w(d) for d = -half ... half, with
// w(d) d and w(d) d^2 (exact in double for a float weight and the offsets a
// grid can have).
struct AxisWeights {
    int32_t half = 0;
    std::vector<double> w, wd, wdd;

    explicit AxisWeights(const std::vector<double>& weights);
};

namespace planefit {

// Column sums of one window row: V0 += wy, V1 += wy dy, V2 += wy dy^2 at
// the valid points (restrict: sums, validity and values never overlap,
// which lets the compiler vectorise).
inline void addValidity(double* __restrict v0, double* __restrict v1, double* __restrict v2,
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
template <class T>
void addValues(double* __restrict P, double* __restrict Q, const float* __restrict valid,
               const T* __restrict in, double a, double ad, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const double x = in[j];
        const double v = validPoint(valid[j]) ? x : 0.0;
        P[j] += a * v;
        Q[j] += ad * v;
    }
}

// Row sums of the validity's column sums over one column offset of the
// window: S, Sx, Sxx from V0, Sy, Sxy from V1, Syy from V2 (column weights
// a = wx, ad = wx dx, add = wx dx^2).
inline void addValidityRow(double* __restrict S, double* __restrict Sx, double* __restrict Sxx,
                           double* __restrict Sy, double* __restrict Sxy, double* __restrict Syy,
                           const double* __restrict v0, const double* __restrict v1,
                           const double* __restrict v2, double a, double ad, double add, std::size_t n) {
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
inline void addValuesRow(double* __restrict B0, double* __restrict Bx, double* __restrict By,
                         const double* __restrict P, const double* __restrict Q, double a, double ad,
                         std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        B0[j] += a * P[j];
        Bx[j] += ad * P[j];
        By[j] += a * Q[j];
    }
}

// The first row of the inverse of the symmetric normal matrix
// [[S, Sx, Sy], [Sx, Sxx, Sxy], [Sy, Sxy, Syy]]; false when singular.
bool centreRow(double row[3], double S, double Sx, double Sy, double Sxx, double Sxy, double Syy,
               PlaneSolve solve);

}  // namespace planefit

// The fits of one grid, for K value grids of type T (float or double) on one
// validity grid (validPoint). Holds the scratch of one worker: one object
// per worker.
template <class T>
class WindowPlaneFit {
public:
    WindowPlaneFit(AxisWeights rowWeights, AxisWeights columnWeights, int32_t columns, int32_t rows,
                   const float* validity, std::vector<const T*> inputs, PlaneSolve solve)
        : wy_(std::move(rowWeights)), wx_(std::move(columnWeights)), columns_(columns), rows_(rows),
          validity_(validity), inputs_(std::move(inputs)), solve_(solve),
          padded_(std::size_t(columns) + 2 * std::size_t(wx_.half)),
          columnSums_((3 + 2 * inputs_.size()) * padded_, 0.0),
          acc_((3 + 2 * inputs_.size()) * kBlock), moments_(6 * kBlock), centre_(3 * kBlock),
          values_(3 * inputs_.size() * kBlock), fitted_(kBlock), result_(inputs_.size()) {}

    // Fits the planes around every valid point c of row r and calls
    // done(c, fitted): fitted[k] is the centre value of input k, or fitted is
    // null when the point's normal equations are singular. Invalid points
    // are skipped.
    template <class Done>
    void fitRow(int32_t r, Done&& done) {
        const std::size_t W = std::size_t(columns_);
        const float* validRow = validity_ + int64_t(r) * columns_;
        if (inputs_.empty() || std::none_of(validRow, validRow + W, validPoint)) return;
        columnSumsOfRow(r);
        for (std::size_t c0 = 0; c0 < W; c0 += kBlock) {
            const std::size_t nb = std::min(kBlock, W - c0);
            const float* m = validRow + c0;
            if (std::none_of(m, m + nb, validPoint)) continue;
            if (rowSumsOfBlock(c0, nb, m)) valuesOfBlock(c0, nb);
            const std::size_t K = inputs_.size();
            for (std::size_t j = 0; j < nb; ++j) {
                if (!validPoint(m[j])) continue;
                if (!fitted_[j]) {
                    done(int32_t(c0 + j), static_cast<const double*>(nullptr));
                    continue;
                }
                const double* i = &centre_[3 * j];
                for (std::size_t k = 0; k < K; ++k) {
                    const double* B = &values_[3 * k * kBlock];
                    result_[k] = i[0] * B[j] + i[1] * B[kBlock + j] + i[2] * B[2 * kBlock + j];
                }
                done(int32_t(c0 + j), static_cast<const double*>(result_.data()));
            }
        }
    }

private:
    // Columns per block: a block's sums stay in the first-level cache.
    static constexpr std::size_t kBlock = 128;

    // Column sums of output row r over the window's rows, per grid column,
    // padded with wx_.half zeros on each side (the window is cut at the
    // border: columns outside the grid contribute nothing). Sums, in this
    // order: V0 = sum wy, V1 = sum wy dy, V2 = sum wy dy^2 over the valid
    // points, then per input P = sum wy v and Q = sum wy dy v.
    void columnSumsOfRow(int32_t r) {
        const int32_t hr = wy_.half;
        const int32_t dy0 = -std::min(hr, r), dy1 = std::min(hr, rows_ - 1 - r);
        const std::size_t W = std::size_t(columns_), M = 3 + 2 * inputs_.size();
        for (std::size_t c0 = 0; c0 < W; c0 += kBlock) {
            const std::size_t nb = std::min(kBlock, W - c0);
            std::fill(acc_.begin(), acc_.end(), 0.0);
            for (int32_t dy = dy0; dy <= dy1; ++dy) {
                const int64_t base = (int64_t(r) + dy) * columns_ + int64_t(c0);
                const float* m = validity_ + base;
                const std::size_t i = std::size_t(hr + dy);
                planefit::addValidity(&acc_[0], &acc_[kBlock], &acc_[2 * kBlock], m, wy_.w[i], wy_.wd[i],
                                      wy_.wdd[i], nb);
                for (std::size_t k = 0; k < inputs_.size(); ++k)
                    planefit::addValues(&acc_[(3 + 2 * k) * kBlock], &acc_[(4 + 2 * k) * kBlock], m,
                                        inputs_[k] + base, wy_.w[i], wy_.wd[i], nb);
            }
            for (std::size_t s = 0; s < M; ++s)
                std::copy_n(&acc_[s * kBlock], nb, &columnSums_[s * padded_ + std::size_t(wx_.half) + c0]);
        }
    }

    // The validity's six moments of the block's points and, at each valid
    // one, the first row of the inverse normal matrix (fitted_ false when
    // singular). False when no point of the block has a regular fit.
    bool rowSumsOfBlock(std::size_t c0, std::size_t nb, const float* m) {
        std::fill(moments_.begin(), moments_.end(), 0.0);
        double* S = &moments_[0];
        double* Sx = S + kBlock;
        double* Sxx = Sx + kBlock;
        double* Sy = Sxx + kBlock;
        double* Sxy = Sy + kBlock;
        double* Syy = Sxy + kBlock;
        const int32_t hc = wx_.half;
        for (int32_t dx = -hc; dx <= hc; ++dx) {
            // Entry j of these sums is grid column c0 + j + dx.
            const double* v0 = &columnSums_[std::size_t(hc + dx) + c0];
            const std::size_t i = std::size_t(hc + dx);
            planefit::addValidityRow(S, Sx, Sxx, Sy, Sxy, Syy, v0, v0 + padded_, v0 + 2 * padded_, wx_.w[i],
                                     wx_.wd[i], wx_.wdd[i], nb);
        }
        bool any = false;
        for (std::size_t j = 0; j < nb; ++j) {
            fitted_[j] = validPoint(m[j]) &&
                         planefit::centreRow(&centre_[3 * j], S[j], Sx[j], Sy[j], Sxx[j], Sxy[j], Syy[j], solve_);
            any = any || fitted_[j];
        }
        return any;
    }

    // B0, Bx, By of every input at the block's points.
    void valuesOfBlock(std::size_t c0, std::size_t nb) {
        std::fill(values_.begin(), values_.end(), 0.0);
        const int32_t hc = wx_.half;
        for (std::size_t k = 0; k < inputs_.size(); ++k) {
            double* B = &values_[3 * k * kBlock];
            for (int32_t dx = -hc; dx <= hc; ++dx) {
                const double* P = &columnSums_[(3 + 2 * k) * padded_ + std::size_t(hc + dx) + c0];
                const std::size_t i = std::size_t(hc + dx);
                planefit::addValuesRow(B, B + kBlock, B + 2 * kBlock, P, P + padded_, wx_.w[i], wx_.wd[i], nb);
            }
        }
    }

    AxisWeights wy_, wx_;
    int32_t columns_, rows_;
    const float* validity_;
    std::vector<const T*> inputs_;
    PlaneSolve solve_;
    std::size_t padded_;
    std::vector<double> columnSums_, acc_, moments_, centre_, values_;
    std::vector<unsigned char> fitted_;
    std::vector<double> result_;
};

}  // namespace quarn
