#pragma once
// Uniform two-dimensional B-spline basis: degree, number of cells along x and
// y, the rectangle covered, and the weights of a point.
#include <cstdint>

#include "quarn/calibration/SplineRegion.h"

namespace quarn {

class BSpline2 {
public:
    static constexpr int maxDegree = 5;
    // Largest number of weights of one point: (maxDegree + 1)^2.
    static constexpr int maxWeights = (maxDegree + 1) * (maxDegree + 1);

    // Unsized spline: nx = ny = -1, region unset, cell sizes 1.
    explicit BSpline2(int degree);
    // Sized spline, with the counts normalised by normaliseCounts.
    BSpline2(int degree, const SplineRegion& region, int nx, int ny);
    BSpline2(const BSpline2&) = default;
    BSpline2& operator=(const BSpline2&) = default;
    virtual ~BSpline2() = default;

    // Stores the counts as given and recomputes the cell sizes.
    virtual void setSize(int nx, int ny);
    void setRegion(const SplineRegion& region);

    // Negative degree or counts, or an unset region.
    bool isInvalid() const;

    // Weights and flat grid indices ((degree + 1)^2 of each) of the point
    // (x, y); i and j receive its cell. derivative: 0 value, 1 d/dx, 2 d/dy.
    // False outside the region, for an unset region, an unusable cell size or
    // count, or a degree outside 0..maxDegree.
    bool basis(double x, double y, double* weights, uint32_t* indices, int& i, int& j,
               int derivative = 0) const;

    int degree() const { return degree_; }
    int nx() const { return nx_; }
    int ny() const { return ny_; }
    const SplineRegion& region() const { return region_; }
    double cellWidth() const { return cellWidth_; }
    double cellHeight() const { return cellHeight_; }

    // The counts a sized spline keeps: a count below 1 takes the other count;
    // both below 1 give 0.
    static void normaliseCounts(int& nx, int& ny);
    // Number of coefficients (basis functions) of a sized spline of these
    // arguments: (nx + degree) * (ny + degree) of the normalised counts, in
    // 64 bits; 0 when either factor is below 1. Readers check the values
    // they hold against it before a spline is made.
    static int64_t coefficientCountFor(int degree, int nx, int ny);

    // Uniform B-spline basis of the degree at t in [0, 1] (degree + 1 values),
    // or its derivative with respect to t. False for an unsupported degree.
    static bool basisValues(int degree, double t, double* out);
    static bool basisDerivatives(int degree, double t, double* out);

protected:
    void updateCellSize();

    int degree_;
    int nx_ = -1;
    int ny_ = -1;
    SplineRegion region_;
    double cellWidth_ = 1.0;
    double cellHeight_ = 1.0;
};

}  // namespace quarn
