#include "quarn/analysis/StrainTensor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quarn/analysis/RowWorker.h"
#include "quarn/analysis/TriangleGradient.h"
#include "quarn/analysis/TriangleStencil.h"
#include "quarn/geometry/Rotation.h"
#include "quarn/geometry/Svd.h"
#include "quarn/geometry/Vector3.h"
#include "quarn/search/PointValidity.h"
#include "quarn/util/Logger.h"

namespace quarn {

namespace {

// F = I + H as a 3x3 row-major matrix.
void deformationGradient3x3(double F[9], const double H[4]) {
    F[0] = 1.0 + H[0];
    F[1] = H[1];
    F[2] = 0.0;
    F[3] = H[2];
    F[4] = 1.0 + H[3];
    F[5] = 0.0;
    F[6] = 0.0;
    F[7] = 0.0;
    F[8] = 1.0;
}

void transpose3x3(double out[9], const double in[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[j * 3 + i] = in[i * 3 + j];
}

// Half the matrix logarithm of a symmetric positive definite 3x3 matrix,
// through its singular value decomposition.
bool halfLogarithm(double& exx, double& eyy, double& exy, const double C[9]) {
    double u[9], w[3], v[9];
    if (!svd3x3(u, w, v, C)) return false;
    if (!(w[2] > 0.0)) return false;  // singular deformation: no finite logarithm
    const double l[3] = {std::log(w[0]), std::log(w[1]), std::log(w[2])};
    auto g = [&](int i, int j) {
        return u[i * 3] * l[0] * v[j * 3] + u[i * 3 + 1] * l[1] * v[j * 3 + 1] +
               u[i * 3 + 2] * l[2] * v[j * 3 + 2];
    };
    exx = g(0, 0) / 2.0;
    eyy = g(1, 1) / 2.0;
    exy = g(0, 1) / 2.0;
    return true;
}

}  // namespace

bool tensor_lagrange(double& exx, double& eyy, double& exy, const double H[4]) {
    exx = H[0] + (H[0] * H[0] + H[2] * H[2]) / 2.0;
    eyy = H[3] + (H[1] * H[1] + H[3] * H[3]) / 2.0;
    exy = (H[1] + H[2] + H[0] * H[1] + H[2] * H[3]) / 2.0;
    return true;
}

namespace {

// Half the logarithm of F^T F (right) or F F^T (left).
bool logStrain(double& exx, double& eyy, double& exy, const double H[4], bool right) {
    double F[9], Ft[9], C[9];
    deformationGradient3x3(F, H);
    transpose3x3(Ft, F);
    if (right)
        Rotation::multiply3x3(C, Ft, F);
    else
        Rotation::multiply3x3(C, F, Ft);
    return halfLogarithm(exx, eyy, exy, C);
}

}  // namespace

bool tensor_hencky(double& exx, double& eyy, double& exy, const double H[4]) {
    return logStrain(exx, eyy, exy, H, true);
}

bool tensor_log_euler(double& exx, double& eyy, double& exy, const double H[4]) {
    return logStrain(exx, eyy, exy, H, false);
}

bool tensor_euler(double& exx, double& eyy, double& exy, const double H[4]) {
    const double f00 = 1.0 + H[0], f01 = H[1], f10 = H[2], f11 = 1.0 + H[3];
    const double B[4] = {f00 * f00 + f01 * f01, f00 * f10 + f01 * f11, f10 * f00 + f11 * f01,
                         f10 * f10 + f11 * f11};
    const double det = B[3] * B[0] - B[2] * B[1];
    if (!(std::fabs(det) >= 1e-12)) {
        // A (nearly) singular deformation has no finite Euler-Almansi
        // strain; the triangle is left out rather than given B's values.
        QUARN_LOG(warning, "Can't get right Cauchy tensor.");
        return false;
    }
    const double i00 = B[3] / det, i01 = -B[1] / det, i11 = B[0] / det;
    exx = (i00 - 1.0) * -0.5;
    eyy = (i11 - 1.0) * -0.5;
    exy = i01 * -0.5;
    return true;
}

bool tensor_engineering(double& exx, double& eyy, double& exy, const double H[4]) {
    double Exx, Eyy, Exy;
    tensor_lagrange(Exx, Eyy, Exy, H);
    const float fxx = static_cast<float>(Exx);
    const float fyy = static_cast<float>(Eyy);
    const float fxy = static_cast<float>(Exy);
    const float a = 1.0f + 2.0f * fxx;
    const float b = 1.0f + 2.0f * fyy;
    exx = std::sqrt(a) - 1.0f;
    eyy = std::sqrt(b) - 1.0f;
    // |2 Exy| <= sqrt(a b) holds exactly (Cauchy-Schwarz on the columns of
    // F), but single-precision rounding of a nearly collapsed triangle can
    // step past 1. A collapsed edge (a or b 0, or below through rounding)
    // has no stretch or shear angle: the measure fails.
    const float s = 2.0f * fxy / std::sqrt(a * b);
    exy = std::asin(std::clamp(s, -1.0f, 1.0f));
    return std::isfinite(s) && std::isfinite(exx) && std::isfinite(eyy);
}

bool tensor_biot(double& exx, double& eyy, double& exy, const double H[4]) {
    double F[9], u[9], w[3], v[9];
    deformationGradient3x3(F, H);
    if (!svd3x3(u, w, v, F)) return false;
    // Right stretch tensor U = V diag(w) V^T.
    auto s = [&](int i, int j) {
        return v[i * 3] * w[0] * v[j * 3] + v[i * 3 + 1] * w[1] * v[j * 3 + 1] +
               v[i * 3 + 2] * w[2] * v[j * 3 + 2];
    };
    exx = s(0, 0) - 1.0;
    eyy = s(1, 1) - 1.0;
    exy = s(0, 1);
    return true;
}

TensorKernel tensorKernel(TensorType type) {
    switch (type) {
        case TensorType::HenckyStrainTensor: return tensor_hencky;
        case TensorType::EulerStrainTensor: return tensor_euler;
        case TensorType::LogarithmicEulerTensor: return tensor_log_euler;
        case TensorType::EngineeringStrain: return tensor_engineering;
        case TensorType::BiotStrainTensor: return tensor_biot;
        default: return tensor_lagrange;
    }
}

namespace {

// The raw values of one point: the mean strain (exx, eyy, exy) and mean
// gradient (du/dx, du/dy, dv/dx, dv/dy) of its triangles.
struct RawStrain {
    float value[7];
};

class StrainStencil {
public:
    StrainStencil(float* strain, float* gradient, const stencil::GridPositions& positions, TensorKernel kernel,
                  int32_t columns, int32_t rows)
        : strain_(strain), gradient_(gradient), positions_(positions), kernel_(kernel), columns_(columns),
          n_(int64_t(rows) * columns) {}

    // Evaluates the triangles `allowed` of point p in the order tl, tr, rb,
    // bl; returns those that count (a failed one is logged and left out)
    // and, when any does, their mean in raw.
    uint8_t evaluate(int64_t p, uint8_t allowed, RawStrain& raw) const {
        static const char* const failed[4] = {"tl failed.", "tr failed.", "rb failed.", "bl failed."};
        const stencil::PointTriangles tri(positions_, p, columns_, allowed);
        double g[4] = {0, 0, 0, 0};
        double e[3] = {0, 0, 0};
        int count = 0;
        const uint8_t counted = tri.forEach(allowed, [&](int t, const Vector3& r0, const Vector3& r1, const Vector3& r2,
                                                         const Vector3& d0, const Vector3& d1, const Vector3& d2) {
            double H[4];
            double exx, eyy, exy;
            // A measure that is not finite (a collapsed triangle's
            // engineering strain, say) counts like one that failed.
            if (!analyze_triang(H, r0, r1, r2, d0, d1, d2) || !kernel_(exx, eyy, exy, H) || !std::isfinite(exx) ||
                !std::isfinite(eyy) || !std::isfinite(exy)) {
                QUARN_LOG(warning, failed[t]);
                return false;
            }
            for (int k = 0; k < 4; ++k) g[k] += H[k];
            e[0] += exx;
            e[1] += eyy;
            e[2] += exy;
            ++count;
            return true;
        });
        if (count > 0) {
            const double f = 1.0 / count;
            for (int k = 0; k < 3; ++k) raw.value[k] = static_cast<float>(e[k] * f);
            for (int k = 0; k < 4; ++k) raw.value[3 + k] = static_cast<float>(g[k] * f);
        }
        return counted;
    }

    void write(int64_t p, const RawStrain& raw) const {
        for (int k = 0; k < 3; ++k) strain_[k * n_ + p] = raw.value[k];
        if (gradient_)
            for (int k = 0; k < 4; ++k) gradient_[k * n_ + p] = raw.value[3 + k];
    }

private:
    float* strain_;
    float* gradient_;
    stencil::GridPositions positions_;
    TensorKernel kernel_;
    int64_t columns_;
    int64_t n_;
};

// A point's raw values kept aside until step 2 has shown whether it stays
// (its row is known from the list it is in).
struct PendingStrain {
    int32_t column;
    RawStrain raw;
};

}  // namespace

bool compute_strain(float* strain, float* gradient, const float* X, const float* Y, const float* Z,
                    const float* U, const float* V, const float* W, float* validity,
                    TensorKernel kernel, int32_t columns, int32_t rows) {
    using namespace stencil;
    if (columns <= 0 || rows <= 0) return true;
    const StrainStencil points(strain, gradient, GridPositions{{X, Y, Z, U, V, W}}, kernel, columns, rows);
    const int64_t n = int64_t(rows) * int64_t(columns);
    std::vector<uint8_t> state(std::size_t(n), 0);
    // A point that kept rb never drops out (rb uses neither the left nor the
    // top neighbour): it keeps a value, though maybe from fewer triangles,
    // which step 3 then computes again. Such a point is written at once, and
    // so is one whose triangles use only neighbours known to keep rb: the
    // left one, and the top one when this worker evaluated the row above.
    // The others wait, row by row, for step 2 (kOwnFlag marks them).
    constexpr uint8_t kWaiting = kOwnFlag;
    std::vector<std::vector<PendingStrain>> pending(static_cast<std::size_t>(rows));

    return run(
        "Strain", state.data(), validity, columns, rows,
        [&](const RowSet& set) {
            int32_t previous = -2;  // the row this worker evaluated last
            set.forEach([&](int32_t r) {
                const bool topKnown = previous == r - 1;
                previous = r;
                auto keepsRb = [&](int64_t q) { return (state[std::size_t(q)] & kRightBottom) != 0; };
                for (int32_t c = 0; c < columns; ++c) {
                    const int64_t p = int64_t(r) * columns + c;
                    if (!validPoint(validity[p])) continue;
                    RawStrain raw{};
                    const uint8_t counted = points.evaluate(p, usableTriangles(validity, columns, rows, r, c), raw);
                    const bool settled = (counted & kRightBottom) ||
                                         ((!(counted & kUsesLeft) || keepsRb(p - 1)) &&
                                          (!(counted & kUsesTop) || (topKnown && keepsRb(p - columns))));
                    const bool waits = counted && !settled;
                    state[std::size_t(p)] =
                        uint8_t(kStart | counted | (counted ? kHasValue : 0) | (waits ? kWaiting : 0));
                    if (waits)
                        pending[std::size_t(r)].push_back({c, raw});
                    else if (counted)
                        points.write(p, raw);
                }
            });
        },
        // With strain, a point keeps a value as long as one triangle remains.
        [](int64_t, uint8_t) { return true; },
        [&](int32_t r) {
            const std::vector<PendingStrain>& waiting = pending[std::size_t(r)];
            std::size_t next = 0;
            for (int32_t c = 0; c < columns; ++c) {
                const int64_t p = int64_t(r) * columns + c;
                const uint8_t s = state[std::size_t(p)];
                if (!(s & kHasValue)) continue;
                if (s & kChanged) {
                    RawStrain raw{};
                    points.evaluate(p, s & kTriangles, raw);
                    points.write(p, raw);
                } else if (s & kWaiting) {
                    while (waiting[next].column < c) ++next;
                    points.write(p, waiting[next].raw);
                }
            }
        });
}

namespace {

inline void tensorPrincipal(float& e1, float& e2, float& angle, float exx, float eyy, float exy) {
    const float m = (exx + eyy) / 2.0f;
    const float d = (exx - eyy) / 2.0f;
    const float r = std::sqrt(d * d + exy * exy);
    e1 = m + r;
    e2 = m - r;
    angle = std::atan2(exy, d) / 2.0f;
}

inline void engineeringPrincipal(float& e1, float& e2, float& angle, float exx, float eyy, float exy) {
    const float m = (exx + eyy) / 2.0f;
    const float d = (exx - eyy) / 2.0f;
    const float d2 = d * d;
    const double r = std::sqrt(double(d2) + 0.25 * double(exy) * double(exy));
    e1 = static_cast<float>(r + m);
    e2 = static_cast<float>(m - r);
    angle = std::atan2(exy / 2.0f, d) / 2.0f;
}

inline float vonMises(float e1, float e2) {
    const float s = std::sqrt(e1 * e1 - e1 * e2 + e2 * e2);
    return static_cast<float>(double(s) * 0.6666666666666666);
}

// Applies fn(outputs, exx, eyy, exy) at every valid point and writes 0 to
// every output at the others.
template <int N, typename Fn>
void pointwise(float* const (&out)[N], const float* exx, const float* eyy, const float* exy,
               const float* validity, int64_t n, Fn fn) {
    for (int64_t i = 0; i < n; ++i) {
        float r[N] = {};
        if (validPoint(validity[i])) fn(r, exx[i], eyy[i], exy[i]);
        for (int k = 0; k < N; ++k) out[k][i] = r[k];
    }
}

}  // namespace

void principalStrains(float* e1, float* e2, float* angle, const float* exx, const float* eyy,
                      const float* exy, const float* validity, int64_t n, bool engineering) {
    float* const out[3] = {e1, e2, angle};
    // The form is chosen once, outside the loop over points.
    if (engineering)
        pointwise(out, exx, eyy, exy, validity, n, [](float* r, float xx, float yy, float xy) {
            engineeringPrincipal(r[0], r[1], r[2], xx, yy, xy);
        });
    else
        pointwise(out, exx, eyy, exy, validity, n,
                  [](float* r, float xx, float yy, float xy) { tensorPrincipal(r[0], r[1], r[2], xx, yy, xy); });
}

void trescaStrain(float* tresca, const float* exx, const float* eyy, const float* exy,
                  const float* validity, int64_t n) {
    float* const out[1] = {tresca};
    pointwise(out, exx, eyy, exy, validity, n, [](float* r, float xx, float yy, float xy) {
        float e1, e2, angle;
        tensorPrincipal(e1, e2, angle, xx, yy, xy);
        if (e1 > 0.0f)
            r[0] = e2 < 0.0f ? (e1 - e2) * 0.5f : e1 * 0.5f;
        else
            r[0] = e2 * -0.5f;
    });
}

void vonMisesStrain(float* vm, const float* exx, const float* eyy, const float* exy,
                    const float* validity, int64_t n, bool engineering) {
    float* const out[1] = {vm};
    if (engineering)
        pointwise(out, exx, eyy, exy, validity, n, [](float* r, float xx, float yy, float xy) {
            float e1, e2, angle;
            engineeringPrincipal(e1, e2, angle, xx, yy, xy);
            r[0] = vonMises(e1, e2);
        });
    else
        pointwise(out, exx, eyy, exy, validity, n, [](float* r, float xx, float yy, float xy) {
            float e1, e2, angle;
            tensorPrincipal(e1, e2, angle, xx, yy, xy);
            r[0] = vonMises(e1, e2);
        });
}

}  // namespace quarn
