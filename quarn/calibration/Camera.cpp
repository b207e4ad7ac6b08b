/*
 * Implements the camera maths: pinhole distortion, the VRO origin-shift polynomials,
 * back-projection of image points to rays, and projection of points to images. Both undistort and
 * the VRO projection invert a forward map with one damped Gauss-Newton loop, runDamped, fed by a
 * callback that builds 2×2 normal equations at a trial point from forward-difference Jacobians.
 * VRO projection has no closed form: project seeds projectUW with the pinhole image and, if that
 * fails, retries from guesses shrunk towards the principal point, carrying the correction found
 * there back out.
 */
#include "quarn/calibration/Camera.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "quarn/geometry/Matrix.h"
#include "quarn/util/Logger.h"

namespace quarn {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Normal equations of a two-parameter least-squares problem.
struct System2 {
    double jtj[4] = {};
    double g[2] = {};
    double cost = 0.0;
};

// Residual r, Jacobian columns jx and jy: fills JᵀJ, g = Jᵀr and r·r.
System2 normalEquations(double rx, double ry, double jxx, double jxy, double jyx, double jyy) {
    // Column x of J is (jxx, jxy), column y is (jyx, jyy).
    System2 s;
    // JᵀJ is symmetric, so entry 2 copies entry 1; the row-major layout matches the 2×2 array that
    // dampedStep inverts.
    s.jtj[0] = jxx * jxx + jxy * jxy;
    s.jtj[1] = jxx * jyx + jxy * jyy;
    s.jtj[2] = s.jtj[1];
    s.jtj[3] = jyx * jyx + jyy * jyy;
    s.g[0] = jxx * rx + jxy * ry;
    s.g[1] = jyx * rx + jyy * ry;
    s.cost = rx * rx + ry * ry;
    return s;
}

// One damped step: trial = x - (JᵀJ with diagonal × (1 + λ))⁻¹ g. False when
// the damped matrix is singular.
bool dampedStep(const System2& s, double lambda, const ImagePoint& x, ImagePoint& trial) {
    // Multiplying the diagonal by 1 + λ: a small λ gives nearly the Gauss-Newton step, and a large
    // one gives a short step along the scaled gradient.
    double a[4] = {s.jtj[0] * (1.0 + lambda), s.jtj[1], s.jtj[2], s.jtj[3] * (1.0 + lambda)};
    if (!invert2x2InPlace(a)) return false;
    trial.x = x.x - (a[0] * s.g[0] + a[1] * s.g[1]);
    trial.y = x.y - (a[2] * s.g[0] + a[3] * s.g[1]);
    return true;
}

// The damped Gauss-Newton loop shared by undistort and projectUW: λ starts
// at 0.01, is divided by 11 after an accepted step and multiplied by 7 after
// a rejected one; the loop stops when an accepted cost falls below
// stopCost, when it improves by less than 0.01 %, after 101 steps, or when λ
// reaches 1e10. x receives the last accepted estimate.
struct DampedRun {
    bool singular = false;  // a damped system could not be inverted
    int steps = 0;
    double lastTrialCost = 0.0;
};

template <typename SystemAt>
DampedRun runDamped(ImagePoint& x, double stopCost, SystemAt systemAt) {
    DampedRun run;
    System2 sys = systemAt(x);
    double cost = sys.cost;
    run.lastTrialCost = cost;
    double lambda = 0.01;
    for (;;) {
        ImagePoint trial;
        // A singular damped matrix ends the run at once, and x keeps the last accepted estimate.
        if (!dampedStep(sys, lambda, x, trial)) {
            run.singular = true;
            return run;
        }
        const System2 trialSys = systemAt(trial);
        run.lastTrialCost = trialSys.cost;
        // Only a strictly lower cost is accepted; an equal cost counts as a rejection and raises
        // λ.
        if (trialSys.cost < cost) {
            x = trial;
            sys = trialSys;
            lambda /= 11.0;
            if (trialSys.cost < stopCost) break;
            // Worked stop test: with accepted cost 1.0, a trial cost of 0.99995 exceeds 0.9999, so
            // the loop ends but keeps that trial; a trial of 0.9 continues with cost 0.9. Neither
            // break increments steps.
            cost *= 0.9999;
            if (trialSys.cost > cost) break;
            cost = trialSys.cost;
        } else {
            lambda *= 7.0;
        }
        // The 101st counted iteration ends the loop with steps = 101. From λ = 0.01, fifteen
        // rejections in a row give 0.01 × 7¹⁵ ≈ 4.7e10, which reaches the 1e10 limit.
        const int before = run.steps++;
        if (before >= 100) break;
        if (lambda >= 1e10) break;
    }
    return run;
}

// Residual system of undistort: distort(p) - target, forward differences.
System2 undistortSystem(const ImagePoint& p, const ImagePoint& target, const double* k, const double* t,
                        const double* s) {
    // Multiplying the differences by 10000 divides by the 1e-4 step, so each system costs three
    // distort calls.
    const ImagePoint f = Camera::distort(p, k, t, s);
    const ImagePoint fx = Camera::distort({p.x + 1e-4, p.y}, k, t, s);
    const ImagePoint fy = Camera::distort({p.x, p.y + 1e-4}, k, t, s);
    return normalEquations(f.x - target.x, f.y - target.y, (fx.x - f.x) * 10000.0, (fx.y - f.y) * 10000.0,
                           (fy.x - f.x) * 10000.0, (fy.y - f.y) * 10000.0);
}

}  // namespace

// Only the four intrinsics start as NaN; the rest take their member defaults, so a new camera is
// incomplete until cx, cy, fx and fy are set.
Camera::Camera(uint32_t cameraType) : type(cameraType), cx(kNaN), cy(kNaN), fx(kNaN), fy(kNaN) {}

// Replaces the whole record, including the type and the VRO model.
void Camera::setDefaults() { *this = Camera(CameraPinhole); }

bool Camera::isIncomplete() const { return std::isnan(cx) || std::isnan(cy) || std::isnan(fx) || std::isnan(fy); }

ImagePoint Camera::distort(const ImagePoint& point, const double k[3], const double t[4], const double s[4]) {
    const double x = point.x, y = point.y;
    const double r2 = x * x + y * y;
    const double r4 = r2 * r2;
    // K is k0 r² + k1 r⁴ + k2 r⁶. For example, k = (0.1, 0, 0) with no other terms maps (1, 0) to
    // (1.1, 0).
    const double K = k[0] * r2 + k[1] * r4 + k[2] * r2 * r4;
    // P1 feeds the (2y² + r²) factor of y and P2 that of x, each growing with r² through t2 and
    // t3; s0..s3 add the prismatic r² and r⁴ shifts.
    const double P1 = t[0] + t[2] * r2;
    const double P2 = t[1] + t[3] * r2;
    return {x + K * x + (2.0 * x * x + r2) * P2 + 2.0 * P1 * x * y + s[0] * r2 + s[2] * r4,
            y + K * y + (2.0 * y * y + r2) * P1 + 2.0 * P2 * x * y + s[1] * r2 + s[3] * r4};
}

namespace {

// Monomials of total degree 2 to maxDegree, within a degree descending
// powers of x: x², xy, y², x³, ...; returns their number.
int monomials(double x, double y, int maxDegree, double* m) {
    // Powers are kept only up to exponent 5, so maxDegree must not exceed 5. Degree 5 yields 3 + 4
    // + 5 + 6 = 18 monomials, and degree 4 yields 12.
    double xp[6] = {1.0, x, x * x, 0, 0, 0};
    double yp[6] = {1.0, y, y * y, 0, 0, 0};
    for (int e = 3; e <= maxDegree; ++e) {
        xp[e] = xp[e - 1] * x;
        yp[e] = yp[e - 1] * y;
    }
    int n = 0;
    for (int d = 2; d <= maxDegree; ++d) {
        for (int py = 0; py <= d; ++py) m[n++] = xp[d - py] * yp[py];
    }
    return n;
}

}  // namespace

ImagePoint Camera::polynomialCorrection(const ImagePoint& point, const double c[36]) {
    double m[18];
    monomials(point.x, point.y, 5, m);
    double X = point.x, Y = point.y;
    for (int k = 0; k < 18; ++k) {
        X += c[k] * m[k];
        Y += c[18 + k] * m[k];
    }
    return {X, Y};
}

ImagePoint Camera::polynomialShift24(const ImagePoint& point, const double c[24]) {
    double q[12];
    monomials(point.x, point.y, 4, q);
    // Unlike polynomialCorrection, only the shift is returned, without the point added.
    double dX = 0.0, dY = 0.0;
    for (int k = 0; k < 12; ++k) {
        dX += c[k] * q[k];
        dY += c[12 + k] * q[k];
    }
    return {dX, dY};
}

bool Camera::undistort(ImagePoint& point, const double k[3], const double t[4], const double s[4],
                       double tolerance) {
    // The distorted input becomes the target and also the first estimate.
    const ImagePoint target = point;
    const double tol2 = tolerance * tolerance;
    const DampedRun run =
        runDamped(point, tol2, [&](const ImagePoint& q) { return undistortSystem(q, target, k, t, s); });
    if (run.singular) return false;
    // Fewer than 100 steps means the loop stopped on cost or on λ, and that counts as success.
    // Otherwise the last trial cost, accepted or not, must be within tol².
    if (run.steps < 100) return true;
    return run.lastTrialCost <= tol2;
}

void Camera::ray(const ImagePoint& image, Vector3& origin, Vector3& direction) const {
    // yn comes first because removing skew from x needs it. For example, with cx = 320, fx = 500
    // and no skew, image x 820 gives xn = 1.
    const double yn = (image.y - cy) / fy;
    const double xn = ((image.x - cx) - skew * yn) / fx;
    if (type == CameraPinhole) {
        ImagePoint n{xn, yn};
        // Any non-zero count turns on the inverse distortion, which uses all eleven coefficients.
        // If undistort fails, the still-distorted n is used.
        if (r != 0 || t != 0 || p != 0) {
            ImagePoint u = n;
            if (undistort(u, radial, tangential, prismatic, 1e-9)) n = u;
        }
        origin = {0.0, 0.0, 0.0};
        direction = {n.x, n.y, 1.0};
        return;
    }
    // The secondary array holds k at 0..2, t at 3..6 and s at 7..10. Bending the normalised point
    // gives the direction, always with z = 1.
    const ImagePoint bent = distort({xn, yn}, model.secondary, model.secondary + 3, model.secondary + 7);
    ImagePoint shift{0.0, 0.0};
    // Each primary term gives an origin offset relative to the normalised point; an unknown system
    // type leaves the origin at the centre.
    switch (model.systemType) {
    case VroPolynomial36:
    case VroPolynomial36Short: {
        const ImagePoint c = polynomialCorrection({xn, yn}, model.primary);
        shift = {c.x - xn, c.y - yn};
        break;
    }
    case VroPolynomial24:
    case VroPolynomial24Short:
        shift = polynomialShift24({xn, yn}, model.primary);
        break;
    case VroDistortion:
    case VroDistortionShort: {
        const ImagePoint d = distort({xn, yn}, model.primary, model.primary + 3, model.primary + 7);
        shift = {d.x - xn, d.y - yn};
        break;
    }
    default:
        break;
    }
    origin = {shift.x, shift.y, 0.0};
    direction = {bent.x, bent.y, 1.0};
}

namespace {

// Offset of a point from the ray of image point q, in the plane
// perpendicular to the ray.
void rayOffset(const Camera& cam, const ImagePoint& q, const Vector3& P, double& r0, double& r1) {
    Vector3 o, d;
    cam.ray(q, o, d);
    // ray always returns z = 1, so l ≥ 1. e1 is horizontal and perpendicular to d, and e2 = e1 × d
    // completes the basis, so (r0, r1) is P's offset from the ray line and is zero when the ray
    // passes through P.
    const double l = std::sqrt(d.x * d.x + d.z * d.z);
    const Vector3 e1{-d.z / l, 0.0, d.x / l};
    Vector3 e2 = cross(e1, d);
    e2 = e2 * (1.0 / norm(e2));
    const Vector3 w = P - o;
    r0 = dot(e1, w);
    r1 = dot(e2, w);
}

System2 projectSystem(const Camera& cam, const ImagePoint& q, const Vector3& P) {
    constexpr double h = 1e-5;
    constexpr double inv = 1.0 / h;
    double r0, r1, a0, a1, b0, b1;
    rayOffset(cam, q, P, r0, r1);
    rayOffset(cam, {q.x + h, q.y}, P, a0, a1);
    rayOffset(cam, {q.x, q.y + h}, P, b0, b1);
    // The residual is the two-dimensional miss distance, and its Jacobian with respect to the
    // image point uses forward differences with step 1e-5.
    return normalEquations(r0, r1, (a0 - r0) * inv, (a1 - r1) * inv, (b0 - r0) * inv, (b1 - r1) * inv);
}

}  // namespace

bool Camera::projectUW(ImagePoint& guess, const Vector3& point) const {
    const DampedRun run =
        runDamped(guess, 1e-24, [&](const ImagePoint& q) { return projectSystem(*this, q, point); });
    if (run.singular) {
        QUARN_LOG(warning, "Could not invert matrix in project()");
        return false;
    }
    return run.lastTrialCost <= 1e-8;
}

bool Camera::project(const Vector3& P, ImagePoint& image) const {
    image = {0.0, 0.0};
    // A point in the z = 0 plane has no image, which also avoids dividing by zero below.
    if (P.z == 0.0) return false;
    if (type == CameraPinhole) {
        const ImagePoint n{P.x / P.z, P.y / P.z};
        if (r == 0 && t == 0 && p == 0) {
            // Skew adds the distorted y into the pixel x.
            image = {fx * n.x + cx + skew * n.y, fy * n.y + cy};
        } else {
            const ImagePoint d = distort(n, radial, tangential, prismatic);
            image = {fx * d.x + cx + skew * d.y, fy * d.y + cy};
        }
        return true;
    }

    // VRO: search along rays, starting from the pinhole guess.
    const double u0 = fx * P.x / P.z, v0 = fy * P.y / P.z;
    ImagePoint g{u0 + cx, v0 + cy};
    if (projectUW(g, P)) {
        image = g;
        return true;
    }
    if (logEnabled(warning)) {
        std::ostringstream os;
        os << "First projection attempt failed for point: " << P.x << " " << P.y << " " << P.z;
        logMessage(warning, os.str());
    }
    // Shrink the guess towards the principal point until the search succeeds,
    // then walk back out carrying the correction found so far.
    double ratio = 0.95;
    bool found = false;
    ImagePoint motion;
    // Guesses at 0.95, 0.85, ... of the pinhole offset from the principal point are tried while
    // the ratio stays above 0.05. motion keeps the correction the search added at the first ratio
    // that works.
    while (ratio > 0.05) {
        const ImagePoint tried{ratio * u0 + cx, ratio * v0 + cy};
        ImagePoint refined = tried;
        if (projectUW(refined, P)) {
            motion = {refined.x - tried.x, refined.y - tried.y};
            found = true;
            break;
        }
        ratio += -0.1;
    }
    if (found) {
        if (logEnabled(info)) {
            std::ostringstream os;
            os << "Success at ratio " << ratio << " motion " << std::hypot(motion.x, motion.y);
            logMessage(info, os.str());
        }
        // Each round first tries the full pinhole guess plus the latest motion. Otherwise it
        // re-solves at the current ratio, which in the first round is the one that just succeeded,
        // and raises the ratio by 0.1; a failure there ends the projection.
        while (ratio < 1.0) {
            ImagePoint full{u0 + cx + motion.x, v0 + cy + motion.y};
            if (projectUW(full, P)) {
                QUARN_LOG(warning, "Found final value");
                image = full;
                return true;
            }
            const ImagePoint tried{ratio * u0 + cx, ratio * v0 + cy};
            ImagePoint refined = tried;
            if (!projectUW(refined, P)) {
                if (logEnabled(warning)) {
                    std::ostringstream os;
                    os << "!!!!!!!!!!!!!!!!!!!!!!! Stuck at ratio " << ratio;
                    logMessage(warning, os.str());
                }
                return false;
            }
            motion = {refined.x - tried.x, refined.y - tried.y};
            ratio += 0.1;
        }
    }
    QUARN_LOG(warning, "!!!!!!!!!!!!!!!!!!!!!!!!!!! no solution to projection problem.");
    return false;
}

ImagePoint Camera::project(const Vector3& point) const {
    ImagePoint image;
    // Returns (0, 0) on failure, because the other overload zeroes image first and writes it only
    // on success.
    project(point, image);
    return image;
}

}  // namespace quarn
