# Core calibration API (quarn/calibration): cameras, distortion models,
# spline image maps and the stereo calibration.
from libc.stdint cimport int32_t, int64_t, uint32_t
from libcpp cimport bool
from libcpp.vector cimport vector

from vudiza.dodid.quarn_geometry cimport RigidTransform, Vector3


cdef extern from "quarn/calibration/ImagePoint.h" namespace "quarn":
    cdef cppclass ImagePoint:
        double x
        double y
        ImagePoint()


cdef extern from "quarn/calibration/DistortionModel.h" namespace "quarn":
    cdef cppclass DistortionModel:
        uint32_t systemType
        double secondary[11]
        double primary[36]
        unsigned primaryParameterCount()
        unsigned secondaryParameterCount()
        bool setPrimaryParameters(const vector[double]& values) except +
        bool setSecondaryParameters(const vector[double]& values) except +


cdef extern from "quarn/calibration/Camera.h" namespace "quarn":
    cdef uint32_t CameraPinhole
    cdef uint32_t CameraVRO

    cdef cppclass Camera:
        uint32_t type
        double cx
        double cy
        double fx
        double fy
        double skew
        int32_t r
        int32_t t
        int32_t p
        double radial[3]
        double tangential[4]
        double prismatic[4]
        DistortionModel model
        Camera()
        void setDefaults()
        bool isIncomplete()
        void ray(const ImagePoint& image, Vector3& origin, Vector3& direction) except +


cdef extern from "quarn/calibration/SplineRegion.h" namespace "quarn":
    cdef cppclass SplineRegion:
        double tlx
        double tly
        double brx
        double bry
        SplineRegion()
        SplineRegion(double left, double top, double right, double bottom)


cdef extern from "quarn/calibration/BSpline2.h" namespace "quarn":
    cdef cppclass BSpline2:
        @staticmethod
        int64_t coefficientCountFor(int degree, int nx, int ny)


cdef extern from "quarn/calibration/Spline2.h" namespace "quarn":
    cdef cppclass Spline2:
        Spline2(int degree, const SplineRegion& region, int nx, int ny) except +
        Spline2(const Spline2& other) except +
        int nx()
        int ny()
        const SplineRegion& region()
        int32_t gridRows()
        int32_t gridCols()
        bool getCoefficients(vector[double]& values, size_t start)
        bool setCoefficients(const vector[double]& values, size_t start)


cdef extern from "quarn/calibration/ImageMap.h" namespace "quarn":
    cdef cppclass ImageMap:
        ImageMap() except +
        ImageMap(const Spline2& u, const Spline2& v) except +
        ImageMap(const ImageMap& other) except +
        ImageMap& operator=(const ImageMap& other) except +
        bool isInvalid()
        const Spline2& u()
        const Spline2& v()


cdef extern from "quarn/calibration/Calibration3D.h" namespace "quarn":
    cdef cppclass Calibration3D:
        Calibration3D() except +
        Calibration3D(const Calibration3D& other) except +
        Calibration3D& operator=(const Calibration3D& other) except +
        void setCamera(int32_t id, const Camera& camera, const RigidTransform& pose) except +
        void setMagnification(int32_t id, double m0, double m1, double m2) except +
        void setResidualError(int32_t id, float error) except +
        void setImageMaps0(const ImageMap& fwd, const ImageMap& rev) except +
        void setImageMaps1(const ImageMap& fwd, const ImageMap& rev) except +
        Camera getCamera(int32_t id)
        RigidTransform getTransform(int32_t id) except +
        vector[int32_t] cameraIds() except +
        void getMagnification(int32_t id, double* out)
        vector[int32_t] magnificationIds() except +
        float getResidualError(int32_t id)
        vector[int32_t] residualErrors() except +
        void getImageMaps0(ImageMap& fwd, ImageMap& rev) except +
        void getImageMaps1(ImageMap& fwd, ImageMap& rev) except +
        bool isComplete()
        bool project(const Vector3& world, ImagePoint& image0, ImagePoint& image1) except +
        bool triangulate(Vector3& world, const ImagePoint& image0, const ImagePoint& image1,
                         double* error0, double* error1) except +
