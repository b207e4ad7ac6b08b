/*
 * A Rotation keeps one primary form, recorded in representation_: a matrix, Euler angles, a
 * rotation vector or a quaternion. It also caches the matrix, angles and vector, each with a
 * validity flag. Every setter clears all flags through invalidate, stores its own form and marks
 * it primary. Getters fill a stale cache on demand: formMatrix turns the primary form into a
 * matrix, and the angles and vector are derived from that matrix. The const getters write these
 * caches, and the Model parameters are the rotation vector's components.
 */
#include "quarn/geometry/Rotation.h"

#include <cmath>
#include <cstring>

namespace quarn {
namespace {

constexpr double kPi = 3.141592653589793;
// pi² / 2: scales (R_ii + 1) at a half turn to the squared vector component.
constexpr double kHalfPiSquared = 4.934802200544679;

void copy9(double out[9], const double in[9]) { std::memcpy(out, in, 9 * sizeof(double)); }
void copy3(double out[3], const double in[3]) { std::memcpy(out, in, 3 * sizeof(double)); }

}  // namespace

Rotation::Rotation() = default;

Rotation::Rotation(const Rotation& other) : Model(other) { *this = other; }

Rotation& Rotation::operator=(const Rotation& other) {
    if (this == &other) return *this;
    representation_ = other.representation_;
    matrixValid_ = other.matrixValid_;
    copy9(matrix_, other.matrix_);
    anglesValid_ = other.anglesValid_;
    copy3(angles_, other.angles_);
    vectorValid_ = other.vectorValid_;
    copy3(vector_, other.vector_);
    quaternionValid_ = other.quaternionValid_;
    std::memcpy(quaternion_, other.quaternion_, sizeof quaternion_);
    std::memcpy(flags_, other.flags_, sizeof flags_);
    return *this;
}

Rotation::Rotation(const double matrix[9]) { setMatrix(matrix); }

Rotation::Rotation(const double angles[3], AngleType type) { setAngles(angles, type); }

Rotation::Rotation(double a0, double a1, double a2, AngleType type) { setAngles(a0, a1, a2, type); }

Rotation::Rotation(const Rotation& a, const Rotation& b) {
    double m[9];
    // The result is a·b, so applying it equals applying b and then a; it is stored in matrix form.
    multiply3x3(m, a.getMatrix().data(), b.getMatrix().data());
    setMatrix(m);
}

void Rotation::invalidate() {
    matrixValid_ = anglesValid_ = vectorValid_ = quaternionValid_ = false;
}

void Rotation::setMatrix(const double matrix[9]) {
    invalidate();
    copy9(matrix_, matrix);
    matrixValid_ = true;
    representation_ = MatrixForm;
}

void Rotation::setAngles(const double angles[3], AngleType type) {
    setAngles(angles[0], angles[1], angles[2], type);
}

void Rotation::setAngles(double a0, double a1, double a2, AngleType type) {
    invalidate();
    // angles_ always holds radians; for example, 180° becomes π.
    if (type == Deg) {
        a0 = (a0 * kPi) / 180.0;
        a1 = (a1 * kPi) / 180.0;
        a2 = (a2 * kPi) / 180.0;
    }
    angles_[0] = a0;
    angles_[1] = a1;
    angles_[2] = a2;
    anglesValid_ = true;
    representation_ = AnglesForm;
}

void Rotation::setRotationVector(const double r[3]) {
    invalidate();
    copy3(vector_, r);
    vectorValid_ = true;
    representation_ = VectorForm;
}

void Rotation::setQuaternion(const double q[4]) {
    invalidate();
    std::memcpy(quaternion_, q, sizeof quaternion_);
    quaternionValid_ = true;
    representation_ = QuaternionForm;
}

void Rotation::setIdentity() {
    static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    setMatrix(identity);
}

// False when no form was ever set (the default case). Callers then mark their cache valid with the
// values already stored, so a default rotation keeps returning them.
bool Rotation::formMatrix(double out[9]) const {
    switch (representation_) {
        case MatrixForm: copy9(out, matrix_); return true;
        case AnglesForm: anglesToMatrix(out, angles_); return true;
        case VectorForm: vectorToMatrix(out, vector_); return true;
        case QuaternionForm: quaternionToMatrix(out, quaternion_); return true;
        default: return false;
    }
}

void Rotation::getMatrix(double out[9]) const {
    if (!matrixValid_) {
        // Unset: the stored values (the identity for a default rotation).
        double m[9];
        if (formMatrix(m)) copy9(matrix_, m);
        matrixValid_ = true;
    }
    copy9(out, matrix_);
}

std::array<double, 9> Rotation::getMatrix() const {
    std::array<double, 9> m;
    getMatrix(m.data());
    return m;
}

void Rotation::getAngles(double out[3], AngleType type) const {
    if (!anglesValid_) {
        double m[9];
        // Angles given by setAngles are returned as given. Otherwise they come from
        // matrixToAngles, so a1 lands in [-90°, 90°].
        if (formMatrix(m)) matrixToAngles(angles_, m);
        anglesValid_ = true;
    }
    for (int i = 0; i < 3; ++i) out[i] = type == Deg ? (angles_[i] * 180.0) / kPi : angles_[i];
}

std::array<double, 3> Rotation::getAngles(AngleType type) const {
    std::array<double, 3> a;
    getAngles(a.data(), type);
    return a;
}

void Rotation::getRotationVector(double out[3]) const {
    if (!vectorValid_) {
        double m[9];
        if (formMatrix(m)) matrixToVector(vector_, m);
        vectorValid_ = true;
    }
    copy3(out, vector_);
}

std::array<double, 3> Rotation::getRotationVector() const {
    std::array<double, 3> r;
    getRotationVector(r.data());
    return r;
}

void Rotation::invert() {
    double m[9];
    getMatrix(m);
    // A rotation matrix is orthogonal, so its transpose is its inverse; the result becomes the
    // primary matrix form.
    const double t[9] = {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
    setMatrix(t);
}

void Rotation::apply(double out[3], const double p[3]) const {
    double m[9];
    getMatrix(m);
    const double x = p[0], y = p[1], z = p[2];
    out[0] = m[0] * x + m[1] * y + m[2] * z;
    out[1] = m[3] * x + m[4] * y + m[5] * z;
    out[2] = m[6] * x + m[7] * y + m[8] * z;
}

Vector3 Rotation::apply(const Vector3& p) const {
    const double in[3] = {p.x, p.y, p.z};
    double out[3];
    apply(out, in);
    return {out[0], out[1], out[2]};
}

Vector3 Rotation::rotatePoint(const Rotation& rotation, const Vector3& p) { return rotation.apply(p); }

void Rotation::multiply3x3(double out[9], const double a[9], const double b[9]) {
    double r[9];
    // Computed into r first so that out may alias a or b.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    copy9(out, r);
}

void Rotation::anglesToMatrix(double out[9], const double a[3]) {
    const double c0 = std::cos(a[0]), s0 = std::sin(a[0]);
    const double c1 = std::cos(a[1]), s1 = std::sin(a[1]);
    const double c2 = std::cos(a[2]), s2 = std::sin(a[2]);
    // R = Rz(a2)·Ry(a1)·Rx(a0): a point is turned about x by a0, then about y by a1, then about z
    // by a2.
    out[0] = c2 * c1;
    out[1] = c2 * s1 * s0 - s2 * c0;
    out[2] = c2 * s1 * c0 + s2 * s0;
    out[3] = s2 * c1;
    out[4] = s2 * s1 * s0 + c2 * c0;
    out[5] = s2 * s1 * c0 - c2 * s0;
    out[6] = -s1;
    out[7] = c1 * s0;
    out[8] = c1 * c0;
}

void Rotation::matrixToAngles(double out[3], const double m[9]) {
    // h = |cos a1| because m[0] = cos a2 cos a1 and m[3] = sin a2 cos a1. atan2 against a
    // non-negative h keeps a1 in [-π/2, π/2]. Example: the identity gives h = 1 and all three
    // angles 0.
    const double h = std::sqrt(m[0] * m[0] + m[3] * m[3]);
    out[1] = std::atan2(-m[6], h);
    if (h <= 1e-12) {
        // Gimbal lock: only a0 - a2 (a1 = +90°) or a0 + a2 (a1 = -90°) is
        // determined; a2 = 0 carries it all. R01 and R02 read it correctly
        // only at +90°; R12 and R11 read it at both, so they serve -90°.
        out[2] = 0.0;
        out[0] = m[6] <= 0.0 ? std::atan2(m[1], m[2]) : std::atan2(-m[5], m[4]);
    } else {
        out[2] = std::atan2(m[3], m[0]);
        out[0] = std::atan2(m[7], m[8]);
    }
}

void Rotation::vectorToMatrix(double out[9], const double r[3]) {
    const double x = r[0], y = r[1], z = r[2];
    const double q = x * x + y * y + z * z;
    // At a magnitude below 1e-6 (squared, 1e-12) the result is the identity, which avoids the 0/0
    // in a and b.
    if (q <= 1e-12) {
        static const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        copy9(out, identity);
        return;
    }
    const double theta = std::sqrt(q);
    const double c = std::cos(theta);
    // This is Rodrigues' formula R = c I + (1 - c) n nᵀ + sin θ [n]×, with n = r/θ; a and b fold
    // the division by θ into the coefficients. Example: r = (0, 0, π/2) gives c = 0 and b = 2/π,
    // so out[1] = -1, out[3] = 1 and out[8] = 1, a quarter turn about z.
    const double a = (1.0 - c) / q;
    const double b = std::sin(theta) / theta;
    out[0] = a * x * x + c;
    out[1] = a * x * y - b * z;
    out[2] = a * x * z + b * y;
    out[3] = a * x * y + b * z;
    out[4] = a * y * y + c;
    out[5] = a * y * z - b * x;
    out[6] = a * x * z - b * y;
    out[7] = a * y * z + b * x;
    out[8] = a * z * z + c;
}

void Rotation::matrixToVector(double out[3], const double m[9]) {
    const double u = m[0] + m[4] + m[8] - 1.0;  // 2 cos(theta)
    // u² = 4 means θ is 0 or π, where sqrt(4 - u²) below would be zero.
    if (std::fabs(u * u - 4.0) <= 1e-12) {
        if (std::fabs(u + 2.0) <= 1e-12) {
            // Half turn: R = 2nnᵀ - I gives the magnitudes; the signs come
            // from the off-diagonal products relative to the x component.
            auto root = [](double v) { return std::sqrt(v > 0.0 ? v * kHalfPiSquared : 0.0); };
            // root gives π|n_i|, since R_ii = 2 n_i² - 1. Either sign of π n is the same half
            // turn, so x is taken non-positive, and y and z take their signs from R01 = 2 nx ny
            // and R02 = 2 nx nz. Example: diag(1, -1, -1) gives (-π, 0, 0).
            double x = -root(m[0] + 1.0);
            double y = root(m[4] + 1.0);
            double z = root(m[8] + 1.0);
            if (std::fabs(m[1]) <= 1e-12 && std::fabs(m[2]) <= 1e-12) {
                // Axis in the y-z plane: x carries no sign, R12 = 2 ny nz does.
                if (m[5] < 0.0) z = -z;
            } else {
                if (m[1] > 0.0) y = -y;
                if (m[2] > 0.0) z = -z;
            }
            out[0] = x;
            out[1] = y;
            out[2] = z;
        } else {
            // u is near 2, so there is no rotation and the vector is zero.
            out[0] = out[1] = out[2] = 0.0;
        }
        return;
    }
    const double theta = std::acos(u / 2.0);
    // sqrt(4 - u²) = 2 sin θ, and the antisymmetric part of R is 2 sin θ n, so f scales it to θ n.
    // Example: the quarter turn about z has u = 0, θ = π/2 and f = π/4, so out[2] = (1 - (-1)) π/4
    // = π/2.
    const double f = theta / std::sqrt(4.0 - u * u);
    out[0] = (m[7] - m[5]) * f;
    out[1] = (m[2] - m[6]) * f;
    out[2] = (m[3] - m[1]) * f;
}

void Rotation::quaternionToMatrix(double out[9], const double q[4]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    // The order is (w, x, y, z) with w the scalar. The formula holds for unit quaternions, and q
    // is not normalised here. Example: (1, 0, 0, 0) gives the identity.
    out[0] = 1.0 - 2.0 * (y * y + z * z);
    out[1] = 2.0 * (x * y - w * z);
    out[2] = 2.0 * (x * z + w * y);
    out[3] = 2.0 * (x * y + w * z);
    out[4] = 1.0 - 2.0 * (x * x + z * z);
    out[5] = 2.0 * (y * z - w * x);
    out[6] = 2.0 * (x * z - w * y);
    out[7] = 2.0 * (y * z + w * x);
    out[8] = 1.0 - 2.0 * (x * x + y * y);
}

double Rotation::getParameter(int i) const {
    double r[3];
    // Parameter i is component i of the rotation vector, derived through the matrix when it is not
    // cached.
    getRotationVector(r);
    return r[i];
}

void Rotation::setParameter(int i, double value) {
    double r[3];
    // Reads the vector, changes one component and writes it back. The rotation becomes vector form
    // with fresh caches, and the other two components keep their values as derived.
    getRotationVector(r);
    r[i] = value;
    setRotationVector(r);
}

}  // namespace quarn
