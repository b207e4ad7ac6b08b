#pragma once
// Three-dimensional rotation held in whichever form it was last given
// (matrix, Euler angles, rotation vector or quaternion) and converted lazily;
// every converted form is cached until the next setter.
//
// Euler angles a0, a1, a2 turn about the fixed x, y and z axes in that order:
// R = Rz(a2) · Ry(a1) · Rx(a0). Angles are stored in radians. Rotation
// vectors are axis times angle in radians. As a Model it has three
// parameters, the components of the rotation vector.
//
// The getters are const but fill caches: a Rotation belongs to one thread at
// a time.
#include <array>
#include <cstdint>

#include "quarn/geometry/Model.h"
#include "quarn/geometry/Vector3.h"

namespace quarn {

class Rotation : public Model {
public:
    // Unit of Euler angles at the boundaries. Only Deg (1) means degrees;
    // any other value is taken as radians.
    enum AngleType : int32_t { Rad = 0, Deg = 1 };

    // Which form was set last.
    enum Representation : int32_t { Unset = 0, MatrixForm = 1, AnglesForm = 2, VectorForm = 3, QuaternionForm = 4 };

    // Unset; reads as the identity.
    Rotation();
    Rotation(const Rotation& other);
    Rotation& operator=(const Rotation& other);
    ~Rotation() override = default;

    // From a row-major 3x3 matrix (stored as given).
    explicit Rotation(const double matrix[9]);
    Rotation(const double angles[3], AngleType type);
    Rotation(double a0, double a1, double a2, AngleType type);
    // matrix(a) · matrix(b), in matrix form.
    Rotation(const Rotation& a, const Rotation& b);

    void setMatrix(const double matrix[9]);
    void setAngles(const double angles[3], AngleType type);
    void setAngles(double a0, double a1, double a2, AngleType type);
    void setRotationVector(const double r[3]);
    // Unit quaternion (w, x, y, z).
    void setQuaternion(const double q[4]);
    void setIdentity();

    std::array<double, 9> getMatrix() const;
    void getMatrix(double out[9]) const;
    std::array<double, 3> getAngles(AngleType type) const;
    void getAngles(double out[3], AngleType type) const;
    std::array<double, 3> getRotationVector() const;
    void getRotationVector(double out[3]) const;

    Representation representation() const { return representation_; }
    bool isUnset() const { return representation_ == Unset; }

    // Transpose, in matrix form.
    void invert();

    // R · p.
    Vector3 apply(const Vector3& p) const;
    void apply(double out[3], const double p[3]) const;
    static Vector3 rotatePoint(const Rotation& rotation, const Vector3& p);

    // out = A · B for row-major 3x3 arrays; out may be A or B.
    static void multiply3x3(double out[9], const double a[9], const double b[9]);

    // Conversions between the forms, exposed for their own sake.
    static void anglesToMatrix(double out[9], const double angles[3]);
    static void matrixToAngles(double out[3], const double m[9]);
    static void vectorToMatrix(double out[9], const double r[3]);
    static void matrixToVector(double out[3], const double m[9]);
    static void quaternionToMatrix(double out[9], const double q[4]);

    int numParameters() const override { return 3; }
    int parameterFlag(int i) const override { return flags_[i]; }
    void setParameterFlag(int i, int flag) override { flags_[i] = flag; }
    double getParameter(int i) const override;
    void setParameter(int i, double value) override;

private:
    void invalidate();
    // Matrix of the form set last, computed without filling the matrix
    // cache; false when unset.
    bool formMatrix(double out[9]) const;

    mutable bool matrixValid_ = false;
    mutable double matrix_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    mutable bool anglesValid_ = false;
    mutable double angles_[3] = {0, 0, 0};
    mutable bool vectorValid_ = false;
    mutable double vector_[3] = {0, 0, 0};
    int32_t flags_[3] = {0, 0, 0};
    mutable bool quaternionValid_ = false;
    double quaternion_[4] = {0, 0, 0, 0};
    Representation representation_ = Unset;
};

}  // namespace quarn
