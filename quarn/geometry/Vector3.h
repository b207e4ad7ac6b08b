/*
 * A plain value of three doubles with componentwise arithmetic, exact equality, dot and cross
 * products and the Euclidean length; everything except norm is constexpr.
 */
#pragma once
// A point or vector of three doubles.
#include <cmath>

namespace quarn {

struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr Vector3() = default;
    constexpr Vector3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    // Index 0 gives x and 1 gives y; any other value, including negatives or values past 2, gives
    // z.
    constexpr double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

constexpr Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
constexpr Vector3 operator*(double s, const Vector3& a) { return {s * a.x, s * a.y, s * a.z}; }
constexpr Vector3 operator*(const Vector3& a, double s) { return {s * a.x, s * a.y, s * a.z}; }
// Comparison is exact: 0.0 equals -0.0, and any NaN component makes the vectors unequal.
constexpr bool operator==(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

constexpr double dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vector3 cross(const Vector3& a, const Vector3& b) {
    // For example, cross((1,0,0), (0,1,0)) = (0·0 − 0·1, 0·0 − 1·0, 1·1 − 0·0) = (0, 0, 1).
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const Vector3& a) { return std::sqrt(dot(a, a)); }

}  // namespace quarn
