/*
 * A Rotation paired with a translation array and a set flag. apply rotates through rotation_'s
 * matrix and adds the translation. Composition, inversion, 4x4 export and JSON all go through
 * Rotation's matrix and angle getters. As a Model, parameter indexes 0 to 2 go to rotation_, and 3
 * to 5 go to translation_ and translationFlags_.
 */
#include "quarn/geometry/RigidTransform.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace quarn {

RigidTransform::RigidTransform(const Rotation& rotation, const double translation[3]) : rotation_(rotation) {
    setTranslation(translation);
}

RigidTransform::RigidTransform(const Rotation& rotation, double tx, double ty, double tz) : rotation_(rotation) {
    setTranslation(tx, ty, tz);
}

RigidTransform::RigidTransform(const Rotation& rotation, const Vector3& t) : rotation_(rotation) {
    setTranslation(t.x, t.y, t.z);
}

// The Model base is copied here; the members start default-initialised and are then overwritten by
// operator=.
RigidTransform::RigidTransform(const RigidTransform& other) : Model(other) { *this = other; }

RigidTransform& RigidTransform::operator=(const RigidTransform& other) {
    if (this == &other) return *this;
    rotation_ = other.rotation_;
    std::memcpy(translation_, other.translation_, sizeof translation_);
    translationSet_ = other.translationSet_;
    std::memcpy(translationFlags_, other.translationFlags_, sizeof translationFlags_);
    return *this;
}

RigidTransform::RigidTransform(const RigidTransform& a, const RigidTransform& b) : rotation_(a.rotation_, b.rotation_) {
    // R = Ra·Rb and t = Ra·tb + ta. Example: a turns 90° about z (angles 0, 0, 90) with ta = (1,
    // 0, 0), and b has the identity rotation and tb = (1, 0, 0). Then Ra·tb = (0, 1, 0), so t =
    // (1, 1, 0).
    double t[3];
    a.rotation_.apply(t, b.translation_);
    setTranslation(t[0] + a.translation_[0], t[1] + a.translation_[1], t[2] + a.translation_[2]);
}

RigidTransform RigidTransform::operator*(const RigidTransform& b) const { return RigidTransform(*this, b); }

void RigidTransform::apply(double out[3], const double p[3]) const {
    double r[3];
    rotation_.apply(r, p);
    for (int i = 0; i < 3; ++i) out[i] = r[i] + translation_[i];
}

Vector3 RigidTransform::transformPoint(const Vector3& p) const {
    const double in[3] = {p.x, p.y, p.z};
    double out[3];
    apply(out, in);
    return {out[0], out[1], out[2]};
}

void RigidTransform::invert() {
    // The rotation is inverted first so that the translation is turned by Rᵀ. Example: R the
    // identity and t = (1, 2, 3) give t = (-1, -2, -3).
    rotation_.invert();
    double t[3];
    rotation_.apply(t, translation_);
    for (int i = 0; i < 3; ++i) translation_[i] = -t[i];
}

bool RigidTransform::isUnset() const { return rotation_.isUnset() || !translationSet_; }

void RigidTransform::toMatrix44(Matrix44& out) const {
    const auto r = rotation_.getMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out(i, j) = r[std::size_t(i * 3 + j)];
        out(i, 3) = translation_[i];
    }
    // The bottom row is written explicitly, so a reused out ends with (0, 0, 0, 1) whatever it
    // held before.
    out(3, 0) = out(3, 1) = out(3, 2) = 0.0;
    out(3, 3) = 1.0;
}

Matrix44 RigidTransform::toMatrix44() const {
    Matrix44 m;
    toMatrix44(m);
    return m;
}

void RigidTransform::getTranslation(double out[3]) const { std::memcpy(out, translation_, sizeof translation_); }

void RigidTransform::setTranslation(const double t[3]) { setTranslation(t[0], t[1], t[2]); }

void RigidTransform::setTranslation(double tx, double ty, double tz) {
    translation_[0] = tx;
    translation_[1] = ty;
    translation_[2] = tz;
    translationSet_ = true;
}

nlohmann::json RigidTransform::toJson() const {
    if (isUnset()) return nullptr;
    // The angles come from getAngles in degrees, which may derive and cache them from the
    // rotation's matrix.
    const auto a = rotation_.getAngles(Rotation::Deg);
    return nlohmann::json::array({a[0], a[1], a[2], translation_[0], translation_[1], translation_[2]});
}

std::optional<RigidTransform> RigidTransform::fromJson(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 6) return std::nullopt;
    double v[6];
    for (std::size_t i = 0; i < 6; ++i) {
        // Integer JSON numbers are refused: [0, 0, 0, 1, 2, 3] gives nullopt, while [0.0, 0.0,
        // 0.0, 1.0, 2.0, 3.0] is accepted.
        if (!value[i].is_number_float()) return std::nullopt;
        v[i] = value[i].get<double>();
    }
    return RigidTransform(Rotation(v[0], v[1], v[2], Rotation::Deg), v[3], v[4], v[5]);
}

int RigidTransform::parameterFlag(int i) const {
    // Indexes 3 to 5 map to translation slot i - 3; the rotation keeps its own flags for 0 to 2.
    return i < 3 ? rotation_.parameterFlag(i) : translationFlags_[i - 3];
}

void RigidTransform::setParameterFlag(int i, int flag) {
    if (i < 3)
        rotation_.setParameterFlag(i, flag);
    else
        translationFlags_[i - 3] = flag;
}

double RigidTransform::getParameter(int i) const {
    return i < 3 ? rotation_.getParameter(i) : translation_[i - 3];
}

// Writing a translation component leaves translationSet_ as it is. A rotation component goes
// through rotation_.setParameter, which rewrites the rotation in vector form.
void RigidTransform::setParameter(int i, double value) {
    if (i < 3)
        rotation_.setParameter(i, value);
    else
        translation_[i - 3] = value;
}

}  // namespace quarn
