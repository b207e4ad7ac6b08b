#pragma once
// Rigid transform p -> R·p + t. As a Model it has six parameters: the
// rotation vector (0, 1, 2) and the translation (3, 4, 5).
//
// A transform is unset until both its rotation and its translation have been
// given. Its JSON form is [a0, a1, a2, tx, ty, tz] with the Euler angles in
// degrees, or null when unset.
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "quarn/geometry/Matrix44.h"
#include "quarn/geometry/Model.h"
#include "quarn/geometry/Rotation.h"
#include "quarn/geometry/Vector3.h"

namespace quarn {

class RigidTransform : public Model {
public:
    RigidTransform() = default;
    RigidTransform(const Rotation& rotation, const double translation[3]);
    RigidTransform(const Rotation& rotation, double tx, double ty, double tz);
    RigidTransform(const Rotation& rotation, const Vector3& translation);
    RigidTransform(const RigidTransform& other);
    RigidTransform& operator=(const RigidTransform& other);
    ~RigidTransform() override = default;

    // Composition a · b: x -> a(b(x)). Always set; an unset rotation counts
    // as the identity and an unset translation as its stored values.
    RigidTransform(const RigidTransform& a, const RigidTransform& b);
    RigidTransform operator*(const RigidTransform& b) const;

    void apply(double out[3], const double p[3]) const;
    Vector3 transformPoint(const Vector3& p) const;

    // In place: R := Rᵀ (matrix form), t := -Rᵀ·t; set-ness unchanged.
    void invert();

    bool isUnset() const;

    void toMatrix44(Matrix44& out) const;
    Matrix44 toMatrix44() const;

    const Rotation& rotation() const { return rotation_; }
    Rotation& rotation() { return rotation_; }
    void setRotation(const Rotation& rotation) { rotation_ = rotation; }

    Vector3 translation() const { return {translation_[0], translation_[1], translation_[2]}; }
    void getTranslation(double out[3]) const;
    void setTranslation(const double t[3]);
    void setTranslation(double tx, double ty, double tz);
    bool translationSet() const { return translationSet_; }

    nlohmann::json toJson() const;
    // Engaged only for an array of exactly six floating-point numbers
    // (integers such as 1 are refused).
    static std::optional<RigidTransform> fromJson(const nlohmann::json& value);

    int numParameters() const override { return 6; }
    int parameterFlag(int i) const override;
    void setParameterFlag(int i, int flag) override;
    double getParameter(int i) const override;
    // Translation components keep the set flag as it is.
    void setParameter(int i, double value) override;

private:
    Rotation rotation_;
    double translation_[3] = {0, 0, 0};
    bool translationSet_ = false;
    int32_t translationFlags_[3] = {0, 0, 0};
};

}  // namespace quarn
