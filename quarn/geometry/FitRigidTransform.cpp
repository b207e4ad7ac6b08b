/*
 * Fits a rigid transform between two point sets. Both sets are first centred on their centroids. A
 * Kabsch SVD then gives a starting rotation. A damped least-squares loop refines the rotation
 * vector and shift, with buildSystem rebuilding the normal equations by forward differences at
 * every trial. The refined rotation and shift are finally combined with the centroids into one
 * transform from def coordinates to ref coordinates.
 */
#include "quarn/geometry/FitRigidTransform.h"

#include <cmath>
#include <string>

#include "quarn/geometry/Matrix.h"
#include "quarn/geometry/Svd.h"
#include "quarn/util/Logger.h"

namespace quarn {

namespace {

// Normal equations of the six parameters (rotation vector ω, shift τ) of
// f_i = R(ω)·b_i + τ against a_i.
struct RigidSystem {
    // Only the upper triangle is accumulated per point; buildSystem mirrors it at the end.
    double jtj[36];
    double g[6];
    double sum;  // Σ |a_i - f_i|²
};

void rotationOf(const double p[6], double r[9]) {
    Rotation rot;
    rot.setRotationVector(p);
    rot.getMatrix(r);
}

Vector3 model(const double r[9], const double tau[3], const Vector3& b) {
    return {r[0] * b.x + r[1] * b.y + r[2] * b.z + tau[0], r[3] * b.x + r[4] * b.y + r[5] * b.z + tau[1],
            r[6] * b.x + r[7] * b.y + r[8] * b.z + tau[2]};
}

// Forward differences per parameter; no allocation per point: the seven
// rotation matrices are formed once and every point adds to JᵀJ and g.
void buildSystem(const double p[6], const std::vector<Vector3>& a, const std::vector<Vector3>& b, int n,
                 RigidSystem& s) {
    double r0[9];
    rotationOf(p, r0);
    double rk[6][9];
    double tk[6][3];
    double h[6];
    for (int k = 0; k < 6; ++k) {
        double q[6];
        for (int i = 0; i < 6; ++i) q[i] = p[i];
        // A relative step of 1e-4 with a magnitude floor of 1e-4: p = 10 gives 1e-3, p = 0.5 gives
        // 1e-4, p = -0.2 gives -1e-4, and p = 0 gives -1e-4.
        double step = p[k] * 1e-4;
        if (std::fabs(step) < 1e-4) step = step > 0.0 ? 1e-4 : -1e-4;
        h[k] = step;
        q[k] += step;
        rotationOf(q, rk[k]);
        // For k < 3 the shift is p's own shift; for k >= 3, one shift coordinate is moved by h[k].
        for (int i = 0; i < 3; ++i) tk[k][i] = q[3 + i];
    }
    for (double& v : s.jtj) v = 0.0;
    for (double& v : s.g) v = 0.0;
    s.sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const Vector3 f = model(r0, p + 3, b[i]);
        const Vector3 r = a[i] - f;
        Vector3 col[6];
        // Column k of the Jacobian at this point is (f(p + h_k e_k) - f(p)) / h_k.
        for (int k = 0; k < 6; ++k) col[k] = (model(rk[k], tk[k], b[i]) - f) * (1.0 / h[k]);
        for (int k = 0; k < 6; ++k) {
            for (int l = k; l < 6; ++l) s.jtj[k * 6 + l] += dot(col[k], col[l]);
            // g gathers Jᵀr, so the step solves (JᵀJ with a damped diagonal)·d = Jᵀ(a - f).
            s.g[k] += dot(col[k], r);
        }
        s.sum += dot(r, r);
    }
    for (int k = 0; k < 6; ++k)
        for (int l = 0; l < k; ++l) s.jtj[k * 6 + l] = s.jtj[l * 6 + k];
}

Vector3 centroid(const std::vector<Vector3>& pts, int n) {
    Vector3 c;
    for (int i = 0; i < n; ++i) c = c + pts[i];
    return c * (1.0 / n);
}

}  // namespace

bool fitRigidTransform(RigidTransform& transform, double& rms, const std::vector<Vector3>& ref,
                       const std::vector<Vector3>& def, int32_t numPts) {
    // For example, numPts = 0 with 10 ref points uses all 10, so def must then hold at least 10 as
    // well.
    if (numPts < 1) numPts = static_cast<int32_t>(ref.size());
    if (numPts < 3) {
        QUARN_LOG(error, "Not enough points for fit: " + std::to_string(numPts));
        return false;
    }
    if (size_t(numPts) > ref.size() || size_t(numPts) > def.size()) {
        QUARN_LOG(error, "Number of elements in ref or def arrays is less than numPts: " + std::to_string(numPts));
        return false;
    }
    const int n = numPts;
    const Vector3 cr = centroid(ref, n);
    const Vector3 cd = centroid(def, n);
    std::vector<Vector3> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        a[i] = ref[i] - cr;
        b[i] = def[i] - cd;
    }

    // Kabsch start: H = Σ b aᵀ = U w Vᵀ, R0 = V Uᵀ.
    double hm[9] = {};
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) hm[r * 3 + c] += b[i][r] * a[i][c];
    double u[9], w[3], v[9];
    if (!svd3x3(u, w, v, hm)) return false;
    auto vut = [&](double out[9]) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                out[r * 3 + c] = v[r * 3 + 0] * u[c * 3 + 0] + v[r * 3 + 1] * u[c * 3 + 1] + v[r * 3 + 2] * u[c * 3 + 2];
    };
    double r0[9];
    vut(r0);
    const double det = r0[0] * (r0[4] * r0[8] - r0[5] * r0[7]) - r0[1] * (r0[3] * r0[8] - r0[5] * r0[6]) +
                       r0[2] * (r0[3] * r0[7] - r0[4] * r0[6]);
    // A negative determinant marks a reflection; negating the third column of V and rebuilding
    // turns it into a rotation.
    if (det < 0.0) {
        v[2] = -v[2];
        v[5] = -v[5];
        v[8] = -v[8];
        vut(r0);
    }
    double p[6] = {0, 0, 0, 0, 0, 0};
    // The shift starts at zero: for centred sets, the best shift for the start rotation is zero.
    Rotation::matrixToVector(p, r0);

    RigidSystem sys;
    buildSystem(p, a, b, n, sys);
    double lambda = 0.001;
    double s0 = sys.sum;
    double lastSum = sys.sum;
    Matrix am(6, 6);
    // The damping ends the loop; the cap only guards against endless tiny
    // improvements.
    for (int step = 0; step < 10000; ++step) {
        for (int k = 0; k < 6; ++k)
            for (int l = 0; l < 6; ++l) am(k, l) = sys.jtj[k * 6 + l] * (k == l ? 1.0 + lambda : 1.0);
        // A singular damped matrix ends the fit with false, leaving both outputs untouched.
        if (!Matrix::invertInPlace(am)) return false;
        double trial[6];
        for (int k = 0; k < 6; ++k) {
            double d = 0.0;
            for (int l = 0; l < 6; ++l) d += am(k, l) * sys.g[l];
            trial[k] = p[k] + d;
        }
        RigidSystem tsys;
        buildSystem(trial, a, b, n, tsys);
        lastSum = tsys.sum;
        if (!(tsys.sum < s0)) {
            // A rejected step multiplies the damping by 13 and retries from the same p; reaching
            // 1e10 stops the loop.
            lambda *= 13.0;
            if (lambda >= 1e10) break;
            continue;
        }
        for (int k = 0; k < 6; ++k) p[k] = trial[k];
        sys = tsys;
        // An accepted step divides the damping by 11 until it falls to 1e-8 or below.
        if (lambda > 1e-8) lambda /= 11.0;
        // The loop stops when the relative gain drops under 1e-7; for example, s0 = 1.0 and a new
        // sum of 0.99999995 ends it.
        if (tsys.sum > s0 * 0.9999999) break;
        s0 = tsys.sum;
        if (lambda >= 1e10) break;
    }

    Rotation rotation;
    rotation.setRotationVector(p);
    const Vector3 rcd = rotation.apply(cd);
    // The fit maps a centred def point b to R·b + τ; substituting b = d - cd gives T(d) = R·d +
    // (cr + τ - R·cd).
    transform = RigidTransform(rotation, Vector3{cr.x + p[3] - rcd.x, cr.y + p[4] - rcd.y, cr.z + p[5] - rcd.z});
    // The residual is averaged over 3n coordinates; for example, 4 points with a sum of 12 give
    // sqrt(12 / 12) = 1.
    rms = std::sqrt(lastSum / (double(n) * 3.0));
    return true;
}

}  // namespace quarn
