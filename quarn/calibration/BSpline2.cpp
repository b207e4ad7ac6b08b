/*
 * Evaluates a uniform tensor-product B-spline over a rectangle split into nx by ny equal cells.
 * The constructors and setters store the degree, the counts and the region, and each change of
 * counts or region recomputes the cell width and height through updateCellSize. basis finds the
 * cell holding a point and the offset t in [0, 1] inside it along each axis. It evaluates the
 * one-dimensional basis, or its derivative, on each axis and multiplies the two into (degree +
 * 1)^2 weights, each paired with a flat index into an (nx + degree) by (ny + degree) coefficient
 * grid.
 */
#include "quarn/calibration/BSpline2.h"

#include <cmath>

namespace quarn {

BSpline2::BSpline2(int degree) : degree_(degree) {}

BSpline2::BSpline2(int degree, const SplineRegion& region, int nx, int ny)
    : degree_(degree), nx_(nx), ny_(ny), region_(region) {
    // Only this constructor normalises the counts; setSize stores them raw. For example, nx = 4
    // and ny = 0 become 4 by 4.
    normaliseCounts(nx_, ny_);
    updateCellSize();
}

void BSpline2::normaliseCounts(int& nx, int& ny) {
    // Both counts missing, for example (-1, -1), collapse to (0, 0) rather than to -1.
    if (nx <= 0 && ny <= 0) {
        nx = 0;
        ny = 0;
    } else if (nx <= 0) {
        nx = ny;
    } else if (ny <= 0) {
        ny = nx;
    }
}

int64_t BSpline2::coefficientCountFor(int degree, int nx, int ny) {
    normaliseCounts(nx, ny);
    // The count is widened before degree is added, so a count near the int limit cannot overflow.
    const int64_t rows = int64_t(nx) + degree;
    const int64_t cols = int64_t(ny) + degree;
    // A count that normalises to 0 still gives coefficients: nx = ny = 0 with degree 3 gives 3 * 3
    // = 9. Only a negative degree can push a factor below 1.
    if (rows < 1 || cols < 1) return 0;
    return rows * cols;
}

void BSpline2::setSize(int nx, int ny) {
    // Negative or zero counts are kept as given. updateCellSize then falls back to size 1, and
    // isInvalid reports negative counts.
    nx_ = nx;
    ny_ = ny;
    updateCellSize();
}

void BSpline2::setRegion(const SplineRegion& region) {
    // region() returns region_ itself, so setRegion(region()) skips the copy but still recomputes
    // the cell sizes.
    if (&region != &region_) region_ = region;
    updateCellSize();
}

// Zero counts do not count as invalid here, but basis still refuses to evaluate them.
bool BSpline2::isInvalid() const { return degree_ < 0 || nx_ < 0 || ny_ < 0 || !region_.isSet(); }

void BSpline2::updateCellSize() {
    if (degree_ >= 0 && nx_ > 0 && ny_ > 0 && region_.isSet()) {
        // For example, a region from tlx = 0 to brx = 100 with nx = 4 gives cells 25 wide.
        cellWidth_ = (region_.brx - region_.tlx) / nx_;
        cellHeight_ = (region_.bry - region_.tly) / ny_;
    } else {
        // An unsized or incomplete spline reports cells of size 1 instead of dividing by a zero or
        // negative count.
        cellWidth_ = 1.0;
        cellHeight_ = 1.0;
    }
}

// Writes degree + 1 values into b and leaves it untouched for an unsupported degree. The values
// for one t sum to 1: degree 1 at t = 0.25 gives 0.75 and 0.25, and degree 3 at t = 0 gives 1/6,
// 2/3, 1/6, 0.
bool BSpline2::basisValues(int degree, double t, double* b) {
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t;
    switch (degree) {
    case 0:
        b[0] = 1.0;
        return true;
    case 1:
        b[0] = 1.0 - t;
        b[1] = t;
        return true;
    case 2:
        b[0] = (1.0 - t) * (1.0 - t) / 2.0;
        b[1] = 0.5 + t - t2;
        b[2] = t2 / 2.0;
        return true;
    case 3:
        b[0] = 1.0 / 6.0 - t / 2.0 + t2 / 2.0 - t3 / 6.0;
        b[1] = 2.0 / 3.0 - t2 + t3 / 2.0;
        b[2] = 1.0 / 6.0 + t / 2.0 + t2 / 2.0 - t3 / 2.0;
        b[3] = t3 / 6.0;
        return true;
    case 4:
        b[0] = (1.0 - 4.0 * t + 6.0 * t2 - 4.0 * t3 + t4) / 24.0;
        b[1] = (11.0 - 12.0 * t - 6.0 * t2 + 12.0 * t3 - 4.0 * t4) / 24.0;
        b[2] = (11.0 + 12.0 * t - 6.0 * t2 - 12.0 * t3 + 6.0 * t4) / 24.0;
        b[3] = (1.0 + 4.0 * t + 6.0 * t2 + 4.0 * t3 - 4.0 * t4) / 24.0;
        b[4] = t4 / 24.0;
        return true;
    case 5:
        b[0] = (1.0 - 5.0 * t + 10.0 * t2 - 10.0 * t3 + 5.0 * t4 - t5) / 120.0;
        b[1] = (26.0 - 50.0 * t + 20.0 * t2 + 20.0 * t3 - 20.0 * t4 + 5.0 * t5) / 120.0;
        b[2] = (66.0 - 60.0 * t2 + 30.0 * t4 - 10.0 * t5) / 120.0;
        b[3] = (26.0 + 50.0 * t + 20.0 * t2 - 20.0 * t3 - 20.0 * t4 + 10.0 * t5) / 120.0;
        b[4] = (1.0 + 5.0 * t + 10.0 * t2 + 10.0 * t3 + 5.0 * t4 - 5.0 * t5) / 120.0;
        b[5] = t5 / 120.0;
        return true;
    default:
        return false;
    }
}

// The derivatives are with respect to the in-cell offset t, not x or y, and for one t they sum to
// 0. For example, degree 1 gives -1 and +1 for every t.
bool BSpline2::basisDerivatives(int degree, double t, double* b) {
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    switch (degree) {
    case 0:
        b[0] = 0.0;
        return true;
    case 1:
        b[0] = -1.0;
        b[1] = 1.0;
        return true;
    case 2:
        b[0] = t - 1.0;
        b[1] = 1.0 - 2.0 * t;
        b[2] = t;
        return true;
    case 3:
        b[0] = -(1.0 - t) * (1.0 - t) / 2.0;
        b[1] = 1.5 * t2 - 2.0 * t;
        b[2] = 0.5 + t - 1.5 * t2;
        b[3] = t2 / 2.0;
        return true;
    case 4:
        b[0] = (-1.0 + 3.0 * t - 3.0 * t2 + t3) / 6.0;
        b[1] = (-3.0 - 3.0 * t + 9.0 * t2 - 4.0 * t3) / 6.0;
        b[2] = (1.0 - t - 3.0 * t2 + 2.0 * t3) / 2.0;
        b[3] = (1.0 + 3.0 * t + 3.0 * t2 - 4.0 * t3) / 6.0;
        b[4] = t3 / 6.0;
        return true;
    case 5:
        b[0] = (-1.0 + 4.0 * t - 6.0 * t2 + 4.0 * t3 - t4) / 24.0;
        b[1] = (-10.0 + 8.0 * t + 12.0 * t2 - 16.0 * t3 + 5.0 * t4) / 24.0;
        b[2] = (-12.0 * t + 12.0 * t3 - 5.0 * t4) / 12.0;
        b[3] = (5.0 + 4.0 * t - 6.0 * t2 - 8.0 * t3 + 5.0 * t4) / 12.0;
        b[4] = (1.0 + 4.0 * t + 6.0 * t2 + 4.0 * t3 - 5.0 * t4) / 24.0;
        b[5] = t4 / 24.0;
        return true;
    default:
        return false;
    }
}

bool BSpline2::basis(double x, double y, double* weights, uint32_t* indices, int& i, int& j,
                     int derivative) const {
    if (!region_.isSet()) return false;
    // The negated test also rejects NaN coordinates, because every comparison with NaN is false.
    // Points exactly on the far edges count as inside.
    if (!(x >= region_.tlx && x <= region_.brx && y >= region_.tly && y <= region_.bry)) return false;
    // A region with zero width or height gives a zero cell size.
    if (cellWidth_ == 0.0 || cellHeight_ == 0.0) return false;
    // Without cells there is no grid to index (the far-edge rule would pick
    // cell -1), so such a spline is never evaluated.
    if (nx_ <= 0 || ny_ <= 0) return false;

    // tx is measured in cells. With cells 25 wide, x = 60 gives tx = 2.4, so the cell is i = 2 and
    // the offset is 0.4.
    double tx = (x - region_.tlx) * (1.0 / cellWidth_);
    double ty = (y - region_.tly) * (1.0 / cellHeight_);
    const double fi = std::floor(tx);
    const double fj = std::floor(ty);
    // fi can equal nx only at the far edge, such as x = brx. This check also catches NaN from the
    // arithmetic.
    if (!(fi >= 0.0 && fi <= nx_ && fj >= 0.0 && fj <= ny_)) return false;
    i = static_cast<int>(fi);
    j = static_cast<int>(fj);
    tx -= fi;
    ty -= fj;
    // The far edge belongs to the last cell at t = 1, so the indices stay inside the grid. For
    // example, nx = 4 and x = 100 give tx = 4, which is folded to i = 3 with tx = 1.
    if (i == nx_) {
        i = nx_ - 1;
        tx = 1.0;
    }
    if (j == ny_) {
        j = ny_ - 1;
        ty = 1.0;
    }
    // i and j already hold the cell when this check fails.
    if (degree_ < 0 || degree_ > maxDegree) return false;

    // The buffers are sized for maxDegree. The degree was range-checked above, so the ignored
    // return values of basisValues and basisDerivatives are always true here.
    double bx[maxDegree + 1];
    double by[maxDegree + 1];
    if (derivative == 1) {
        basisDerivatives(degree_, tx, bx);
        // The derivative is converted from t to x by the chain rule, since dt/dx = 1 / cellWidth.
        for (int a = 0; a <= degree_; ++a) bx[a] *= 1.0 / cellWidth_;
    } else {
        basisValues(degree_, tx, bx);
    }
    // Any derivative value other than 1 or 2 gives plain values on both axes.
    if (derivative == 2) {
        basisDerivatives(degree_, ty, by);
        for (int b = 0; b <= degree_; ++b) by[b] *= 1.0 / cellHeight_;
    } else {
        basisValues(degree_, ty, by);
    }
    const int d = degree_;
    // Index (i + a) * cols + (j + b) runs up to (nx + d)(ny + d) - 1, which matches
    // coefficientCountFor. For example, ny = 4 and d = 3 give cols = 7, and i = 2, a = 1, j = 0, b
    // = 2 give index 23.
    const uint32_t cols = static_cast<uint32_t>(ny_ + d);
    for (int a = 0; a <= d; ++a) {
        for (int b = 0; b <= d; ++b) {
            // k reaches (d + 1)^2 - 1, so weights and indices need at least that many slots;
            // maxWeights is enough for any degree.
            const int k = a * (d + 1) + b;
            weights[k] = bx[a] * by[b];
            indices[k] = static_cast<uint32_t>(i + a) * cols + static_cast<uint32_t>(j + b);
        }
    }
    return true;
}

}  // namespace quarn
