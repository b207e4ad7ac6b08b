# Core geometry API (quarn/geometry): points, rotations, rigid transforms.
from libcpp cimport bool


cdef extern from "quarn/geometry/Vector3.h" namespace "quarn":
    cdef cppclass Vector3:
        double x
        double y
        double z
        Vector3()
        Vector3(double x, double y, double z)


# The unit of Euler angles, nested in quarn::Rotation with a fixed int32_t
# underlying type. Declared as a plain (not typedef'd) enum at module level
# so that Cython's conversion from a Python value spells the type
# "enum quarn::Rotation::AngleType": a value beyond 32 bits raises
# OverflowError "value too large to convert to enum quarn::Rotation::AngleType".
# Every value converts; only 1 means degrees.
cdef extern from "quarn/geometry/Rotation.h":
    cdef enum AngleType "quarn::Rotation::AngleType":
        AngleType_Rad "quarn::Rotation::Rad"
        AngleType_Deg "quarn::Rotation::Deg"


cdef extern from "quarn/geometry/Matrix44.h" namespace "quarn":
    cdef cppclass Matrix44:
        double m[16]
        Matrix44()


cdef extern from "quarn/geometry/Rotation.h" namespace "quarn":
    cdef cppclass Rotation:
        Rotation() except +
        Rotation(const Rotation& other) except +
        Rotation(double a0, double a1, double a2, AngleType type) except +
        Rotation& operator=(const Rotation& other)
        void setMatrix(const double* matrix)
        void setAngles(double a0, double a1, double a2, AngleType type)
        void setIdentity()
        void getMatrix(double* out)
        void getAngles(double* out, AngleType type)
        void getRotationVector(double* out)
        void invert()
        void apply(double* out, const double* p)
        bool isUnset()


cdef extern from "quarn/geometry/RigidTransform.h" namespace "quarn":
    cdef cppclass RigidTransform:
        RigidTransform() except +
        RigidTransform(const RigidTransform& other) except +
        RigidTransform(const Rotation& rotation, double tx, double ty, double tz) except +
        RigidTransform& operator=(const RigidTransform& other)
        RigidTransform operator*(const RigidTransform& other) except +
        void apply(double* out, const double* p)
        void invert()
        bool isUnset()
        void toMatrix44(Matrix44& out)
        Rotation& rotation()
        void setRotation(const Rotation& rotation)
        void getTranslation(double* out)
        void setTranslation(double tx, double ty, double tz)
