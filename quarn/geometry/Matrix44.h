#pragma once
// 4x4 homogeneous matrix, 16 doubles in row-major order.

namespace quarn {

struct Matrix44 {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    double& operator()(int r, int c) { return m[r * 4 + c]; }
    double operator()(int r, int c) const { return m[r * 4 + c]; }
    double* data() { return m; }
    const double* data() const { return m; }
};

}  // namespace quarn
