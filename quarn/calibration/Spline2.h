#pragma once
// A scalar surface: a uniform B-spline basis with a grid of coefficients of
// (nx + degree) rows (along x) by (ny + degree) columns (along y).
#include <vector>

#include "quarn/calibration/BSpline2.h"
#include "quarn/geometry/Array2.h"

namespace quarn {

class Spline2 : public BSpline2 {
public:
    // Unsized spline without coefficients.
    explicit Spline2(int degree);
    // Sized spline (counts normalised as by BSpline2), coefficients 0.0.
    Spline2(int degree, const SplineRegion& region, int nx, int ny);
    Spline2(const Spline2& other);
    Spline2& operator=(const Spline2& other);
    ~Spline2() override;

    // Stores the counts and brings the grid to the new shape, every
    // coefficient 0.0.
    void setSize(int nx, int ny) override;

    // Surface value (derivative 0) or derivative along x (1) or y (2) at
    // (x, y). 0.0 with ok = false outside the region, for an unusable spline
    // or a grid that does not match the counts.
    double value(double x, double y, int* i = nullptr, int* j = nullptr, bool* ok = nullptr,
                 int derivative = 0) const;

    int32_t gridRows() const { return grid_.rows(); }
    int32_t gridCols() const { return grid_.cols(); }
    const Array2<double>& grid() const { return grid_; }

    // Copies the grid row by row into values[start ...]; the vector must
    // already hold start + rows * cols elements (false, nothing written,
    // when it does not).
    bool getCoefficients(std::vector<double>& values, size_t start = 0) const;
    // Fills the grid row by row from values[start ...]; false, nothing
    // changed, when the vector holds fewer than start + rows * cols values.
    bool setCoefficients(const std::vector<double>& values, size_t start = 0);

private:
    // True when the grid has exactly the shape the counts and degree call for.
    bool gridMatches() const;

    Array2<double> grid_;
};

}  // namespace quarn
