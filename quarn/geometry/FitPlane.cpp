/*
 * Fits the plane by principal directions: it takes the centroid and the scatter matrix of offsets
 * from it, and the SVD's last V column becomes the normal. The two in-plane axes derived from that
 * normal form the rotation's other rows.
 */
#include "quarn/geometry/FitPlane.h"

#include <cmath>

#include "quarn/geometry/Svd.h"

namespace quarn {

std::optional<RigidTransform> fitPlane(const std::vector<Vector3>& points) {
    if (points.size() < 3) return std::nullopt;
    Vector3 m;
    for (const Vector3& p : points) m = m + p;
    m = m * (1.0 / double(points.size()));
    double w[9] = {};
    for (const Vector3& p : points) {
        const Vector3 d = p - m;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) w[r * 3 + c] += d[r] * d[c];
    }
    double u[9], s[3], v[9];
    if (!svd3x3(u, s, v, w)) return std::nullopt;
    // Direction of least spread: the last column of V.
    Vector3 n{v[2], v[5], v[8]};
    const double len = norm(n);
    if (!(len > 0.0)) return std::nullopt;
    n = n * (1.0 / len);
    // Forcing nz >= 0 makes the frame independent of the sign svd3x3 gives the vector.
    if (n.z < 0.0) n = -n;

    Vector3 e1;
    const double l = std::sqrt(n.x * n.x + n.z * n.z);
    if (l > 1e-12) {
        // e1 = (nz, 0, -nx) / l is perpendicular to n and has no y part; for example, n = (0, 0,
        // 1) gives e1 = (1, 0, 0).
        e1 = {n.z / l, 0.0, -n.x / l};
    } else {
        // Normal along the y axis: the x axis lies in the plane.
        e1 = {1.0, 0.0, 0.0};
    }
    Vector3 e2 = cross(n, e1);
    e2 = e2 * (1.0 / norm(e2));
    const double rot[9] = {e1.x, e1.y, e1.z, e2.x, e2.y, e2.z, n.x, n.y, n.z};
    const Rotation rotation(rot);
    const Vector3 rm = rotation.apply(m);
    // The shift -R·m sends the centroid to R·m - R·m = 0.
    return RigidTransform(rotation, -rm);
}

}  // namespace quarn
