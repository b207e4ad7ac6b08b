#include "quarn/analysis/TriangleGradient.h"

#include <cmath>
#include <sstream>

#include "quarn/analysis/LocalFrame.h"
#include "quarn/geometry/GaussJordan.h"
#include "quarn/util/Logger.h"

namespace quarn {

namespace {

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Plane coordinates of the three vertices in the frame of their own normal,
// centred on their centroid. False for a triangle without a normal: collapsed
// (a vertex on another, or all on one line) or with a non-finite vertex, such
// as a point a correlation engine marked with NaN.
bool planeCoordinates(double u[3], double v[3], const Vector3& a, const Vector3& b, const Vector3& c) {
    Vector3 n = cross(a - c, b - c);
    const double length = norm(n);
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    n = (1.0 / length) * n;
    const LocalFrame f = frameFromNormal(n);
    if (!finite(f.e1) || !finite(f.e2)) return false;
    const Vector3* p[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        u[k] = dot(*p[k], f.e1);
        v[k] = dot(*p[k], f.e2);
    }
    const double mu = (u[0] + u[1] + u[2]) * 0.3333333333333333;
    const double mv = (v[0] + v[1] + v[2]) * 0.3333333333333333;
    for (int k = 0; k < 3; ++k) {
        u[k] -= mu;
        v[k] -= mv;
    }
    return true;
}

// A triangle that cannot be measured: the warning names c - b, false.
bool degenerate(const Vector3& b, const Vector3& c) {
    if (logEnabled(warning)) {
        const Vector3 d = c - b;
        std::ostringstream s;
        s << "Could not invert matrix!!! " << d.x << ' ' << d.y << ' ' << d.z;
        logMessage(warning, s.str());
    }
    return false;
}

}  // namespace

bool triangleDeformationGradient(double F[4], const Vector3& a, const Vector3& b, const Vector3& c,
                                 const Vector3& a2, const Vector3& b2, const Vector3& c2) {
    double x[3], y[3], xd[3], yd[3];
    if (!planeCoordinates(x, y, a, b, c) || !planeCoordinates(xd, yd, a2, b2, c2)) return degenerate(b, c);

    double M[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double N[6] = {0, 0, 0, 0, 0, 0};  // 3 x 2, row-major
    for (int k = 0; k < 3; ++k) {
        const double r[3] = {1.0, x[k], y[k]};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) M[i * 3 + j] += r[i] * r[j];
            N[i * 2] += r[i] * xd[k];
            N[i * 2 + 1] += r[i] * yd[k];
        }
    }
    if (!invert3x3FullPivot(M)) return degenerate(b, c);
    double R[6];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            R[i * 2 + j] = M[i * 3] * N[j] + M[i * 3 + 1] * N[2 + j] + M[i * 3 + 2] * N[4 + j];
    // Coordinates beyond double range can still overflow the solve.
    for (int k : {2, 4, 3, 5})
        if (!std::isfinite(R[k])) return degenerate(b, c);
    F[0] = R[2];  // dx'/dx
    F[1] = R[4];  // dx'/dy
    F[2] = R[3];  // dy'/dx
    F[3] = R[5];  // dy'/dy
    return true;
}

bool analyze_triang(double H[4], const Vector3& v1, const Vector3& v2, const Vector3& v3,
                    const Vector3& d1, const Vector3& d2, const Vector3& d3) {
    double F[4];
    if (!triangleDeformationGradient(F, v1, v2, v3, d1, d2, d3)) return false;
    H[0] = F[0] - 1.0;
    H[1] = F[1];
    H[2] = F[2];
    H[3] = F[3] - 1.0;
    return true;
}

}  // namespace quarn
