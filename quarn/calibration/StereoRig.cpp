/*
 * Triangulates a point in camera 0's frame in two stages. The first is a closed-form least-squares
 * meeting point of the two back-projected rays. The second is a damped Gauss-Newton
 * (Levenberg-Marquardt) refinement of the reprojection error in both images, whose Jacobian comes
 * from forward differences. triangulate chains the two, and the value-returning overloads drop the
 * success flag.
 */
#include "quarn/calibration/StereoRig.h"

#include "quarn/geometry/Matrix.h"
#include "quarn/util/Logger.h"

namespace quarn {

bool StereoRig::triangulLinearLS(const ImagePoint& image0, const ImagePoint& image1, Vector3& point) const {
    // Zeroed first so that a failed call leaves (0, 0, 0).
    point = {0.0, 0.0, 0.0};
    Vector3 o0, d0, o1, d1;
    camera0.ray(image0, o0, d0);
    camera1.ray(image1, o1, d1);
    // Bring the second ray into the frame of camera 0.
    RigidTransform toCamera0 = transform;
    // transform maps camera-0 to camera-1 coordinates, so its inverse brings the second ray back.
    // The direction takes only the rotation, the origin the full transform.
    toCamera0.invert();
    d1 = toCamera0.rotation().apply(d1);
    o1 = toCamera0.transformPoint(o1);
    // Unit directions are needed because the matrix below writes I - d dᵀ with diagonal terms such
    // as d.y² + d.z², which equal 1 - d.x² only when |d| = 1.
    d0 = d0 * (1.0 / norm(d0));
    d1 = d1 * (1.0 / norm(d1));

    // Point with the least sum of squared distances to both lines:
    // (Σ (I - d dᵀ)) X = Σ (I - d dᵀ) o.
    double a[9] = {};
    Vector3 b;
    for (const auto& [o, d] : {std::pair{o0, d0}, std::pair{o1, d1}}) {
        const double m[9] = {d.y * d.y + d.z * d.z, -d.x * d.y, -d.x * d.z,
                             -d.x * d.y, d.x * d.x + d.z * d.z, -d.y * d.z,
                             -d.x * d.z, -d.y * d.z, d.x * d.x + d.y * d.y};
        for (int k = 0; k < 9; ++k) a[k] += m[k];
        b.x += m[0] * o.x + m[1] * o.y + m[2] * o.z;
        b.y += m[3] * o.x + m[4] * o.y + m[5] * o.z;
        b.z += m[6] * o.x + m[7] * o.y + m[8] * o.z;
    }
    // The sum is singular for parallel rays: d0 = d1 = (0, 0, 1) gives diag(2, 2, 0). On success a
    // holds the inverse used below.
    if (!inverseSymmetric3x3(a)) {
        QUARN_LOG(warning, "Triangulation failed! Returning a null 3-D point...");
        return false;
    }
    point = {a[0] * b.x + a[1] * b.y + a[2] * b.z, a[3] * b.x + a[4] * b.y + a[5] * b.z,
             a[6] * b.x + a[7] * b.y + a[8] * b.z};
    return true;
}

Vector3 StereoRig::triangulLinearLS(const ImagePoint& image0, const ImagePoint& image1) const {
    Vector3 point;
    triangulLinearLS(image0, image1, point);
    return point;
}

double StereoRig::reprojectionCost(const Vector3& X, double jtj[9], double g[3], const ImagePoint& image0,
                                   const ImagePoint& image1, const Camera& camera0, const Camera& camera1,
                                   const RigidTransform& transform) {
    // Forward differences with step h; the factor 1000 below is 1 / h.
    constexpr double h = 0.001;
    const Vector3 steps[3] = {{h, 0, 0}, {0, h, 0}, {0, 0, h}};
    for (int k = 0; k < 9; ++k) jtj[k] = 0.0;
    g[0] = g[1] = g[2] = 0.0;
    double cost = 0.0;
    for (int c = 0; c < 2; ++c) {
        const Camera& cam = c == 0 ? camera0 : camera1;
        const ImagePoint& q = c == 0 ? image0 : image1;
        auto predicted = [&](const Vector3& P) {
            // Only camera 1 sees the point through transform, since X is in camera 0's frame.
            return c == 0 ? cam.project(P) : cam.project(transform.transformPoint(P));
        };
        const ImagePoint p = predicted(X);
        double ju[3], jv[3];  // rows of J: d(u)/dX and d(v)/dX
        for (int k = 0; k < 3; ++k) {
            const ImagePoint pk = predicted(X + steps[k]);
            ju[k] = (pk.x - p.x) * 1000.0;
            jv[k] = (pk.y - p.y) * 1000.0;
        }
        // Residuals are measured minus predicted, so g = Jᵀr points toward lower cost and
        // polishPoint adds the solved step.
        const double ru = q.x - p.x, rv = q.y - p.y;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) jtj[i * 3 + j] += ju[i] * ju[j] + jv[i] * jv[j];
            g[i] += ju[i] * ru + jv[i] * rv;
        }
        cost += ru * ru + rv * rv;
    }
    return cost;
}

bool StereoRig::polishPoint(Vector3& X, const ImagePoint& image0, const ImagePoint& image1, int maxSteps) const {
    double lambda = 0.001;
    double jtj[9], g[3];
    double cost0 = reprojectionCost(X, jtj, g, image0, image1, camera0, camera1, transform);
    // The damping alone ends the loop in practice; the step cap makes sure it
    // ends whatever the cameras do.
    for (int step = 0; step < maxSteps; ++step) {
        double a[9];
        for (int k = 0; k < 9; ++k) a[k] = jtj[k];
        // Scaling the diagonal by 1 + lambda moves between a Gauss-Newton step (small lambda) and
        // a short gradient-like step (large lambda).
        a[0] *= 1.0 + lambda;
        a[4] *= 1.0 + lambda;
        a[8] *= 1.0 + lambda;
        if (!inverseSymmetric3x3(a)) {
            QUARN_LOG(warning, "Could not invert matrix in polishPoint()");
            return false;
        }
        const Vector3 trial{X.x + a[0] * g[0] + a[1] * g[1] + a[2] * g[2],
                            X.y + a[3] * g[0] + a[4] * g[1] + a[5] * g[2],
                            X.z + a[6] * g[0] + a[7] * g[1] + a[8] * g[2]};
        double tjtj[9], tg[3];
        const double cost = reprojectionCost(trial, tjtj, tg, image0, image1, camera0, camera1, transform);
        // An accepted step lowers the damping and keeps the new Jacobian. A rejected one raises
        // the damping by 11 and retries from the same X.
        if (cost < cost0) {
            lambda /= 7.0;
            X = trial;
            for (int k = 0; k < 9; ++k) jtj[k] = tjtj[k];
            for (int k = 0; k < 3; ++k) g[k] = tg[k];
            // A gain under one part in a million counts as converged. cost0 = 1.0 becomes
            // 0.999999, so a new cost of 0.9999995 returns here with the new point kept.
            cost0 *= 0.999999;
            if (cost > cost0) return true;
            cost0 = cost;
        } else {
            lambda *= 11.0;
        }
        // The negated test also stops when lambda is NaN.
        if (!(lambda < 1e8)) return true;
    }
    QUARN_LOG(warning, "polishPoint() reached its step limit");
    return false;
}

bool StereoRig::triangulate(const ImagePoint& image0, const ImagePoint& image1, Vector3& point) const {
    if (!triangulLinearLS(image0, image1, point)) return false;
    // The polish result is ignored, so the point is the linear estimate or the last update
    // polishPoint accepted.
    polishPoint(point, image0, image1);
    return true;
}

Vector3 StereoRig::triangulate(const ImagePoint& image0, const ImagePoint& image1) const {
    Vector3 point;
    triangulate(image0, image1, point);
    return point;
}

}  // namespace quarn
