/*
 * Keeps a coefficient grid of (nx + degree) by (ny + degree) beside the inherited B-spline basis,
 * and evaluates the surface as the basis weights at a point times the matching coefficients. Every
 * resize zeroes the grid, so coefficients are loaded after the size is final.
 */
#include "quarn/calibration/Spline2.h"

#include <algorithm>

namespace quarn {

Spline2::Spline2(int degree) : BSpline2(degree) {}

Spline2::Spline2(int degree, const SplineRegion& region, int nx, int ny) : BSpline2(degree, region, nx, ny) {
    // With degree 3, nx = 10 and ny = 8 the grid is 13 by 11. A non-positive shape leaves the grid
    // empty, and gridMatches then makes value refuse it.
    const int rows = nx_ + degree_;
    const int cols = ny_ + degree_;
    if (rows > 0 && cols > 0) {
        grid_ = Array2<double>(rows, cols);
        grid_.fill(0.0);
    }
}

Spline2::Spline2(const Spline2& other) = default;

Spline2& Spline2::operator=(const Spline2& other) {
    if (this == &other) return *this;
    BSpline2::operator=(other);
    grid_ = other.grid_;
    return *this;
}

Spline2::~Spline2() = default;

void Spline2::setSize(int nx, int ny) {
    BSpline2::setSize(nx, ny);
    const int rows = nx_ + degree_;
    const int cols = ny_ + degree_;
    // The grid is reallocated only when its shape changes, but it is zeroed either way.
    if (rows != grid_.rows() || cols != grid_.cols()) grid_ = Array2<double>(rows, cols);
    if (!grid_.empty()) grid_.fill(0.0);
}

bool Spline2::gridMatches() const {
    // The sums are widened to 64 bits so that a count near INT32_MAX plus the degree cannot
    // overflow.
    return nx_ > 0 && ny_ > 0 && degree_ >= 0 && int64_t(grid_.rows()) == int64_t(nx_) + degree_ &&
           int64_t(grid_.cols()) == int64_t(ny_) + degree_;
}

double Spline2::value(double x, double y, int* i, int* j, bool* ok, int derivative) const {
    double weights[maxWeights];
    uint32_t indices[maxWeights];
    int ci = 0, cj = 0;
    if (!gridMatches() || !basis(x, y, weights, indices, ci, cj, derivative)) {
        if (ok) *ok = false;
        return 0.0;
    }
    // i and j are written only on success; on failure they keep whatever the caller left in them.
    if (i) *i = ci;
    if (j) *j = cj;
    const int d = degree_;
    const uint32_t cols = static_cast<uint32_t>(ny_ + d);
    const int n = (d + 1) * (d + 1);
    double sum = 0.0;
    // Each index is a flat row * cols + col: with cols = 11, index 25 is row 2, column 3. Degree 3
    // sums 16 terms.
    for (int k = 0; k < n; ++k) sum += weights[k] * grid_(int32_t(indices[k] / cols), int32_t(indices[k] % cols));
    if (ok) *ok = true;
    return sum;
}

bool Spline2::getCoefficients(std::vector<double>& values, size_t start) const {
    const size_t n = static_cast<size_t>(grid_.size());
    // start is checked first so that values.size() - start cannot wrap. With 10 values and start
    // 4, a grid of 6 fits and one of 7 fails.
    if (start > values.size() || values.size() - start < n) return false;
    if (n) std::copy(grid_.data(), grid_.data() + n, values.begin() + static_cast<std::ptrdiff_t>(start));
    return true;
}

bool Spline2::setCoefficients(const std::vector<double>& values, size_t start) {
    const size_t n = static_cast<size_t>(grid_.size());
    if (start > values.size() || values.size() - start < n) return false;
    if (n) std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(start), n, grid_.data());
    return true;
}

}  // namespace quarn
