#pragma once
// Two cameras and the rigid transform between their frames, for
// triangulating a 3-D point from one image point in each camera. Results are
// in the frame of camera 0.
#include "quarn/calibration/Camera.h"
#include "quarn/calibration/ImagePoint.h"
#include "quarn/geometry/RigidTransform.h"
#include "quarn/geometry/Vector3.h"

namespace quarn {

struct StereoRig {
    // Default largest number of polishPoint steps.
    static constexpr int maxPolishSteps = 1000;

    Camera camera0;
    Camera camera1;
    RigidTransform transform;  // camera-0 -> camera-1 coordinates

    // Least-squares intersection of the two rays. False (point (0, 0, 0))
    // when the rays are parallel.
    bool triangulLinearLS(const ImagePoint& image0, const ImagePoint& image1, Vector3& point) const;
    Vector3 triangulLinearLS(const ImagePoint& image0, const ImagePoint& image1) const;

    // Minimises the reprojection error in both images (Levenberg-Marquardt).
    // False when a system is singular or maxSteps steps did not settle it;
    // the point then holds the last accepted estimate.
    bool polishPoint(Vector3& point, const ImagePoint& image0, const ImagePoint& image1,
                     int maxSteps = maxPolishSteps) const;

    // Squared reprojection error of a point and its normal equations
    // (jtj 3x3 row-major, g = Jᵀr with r measured minus predicted).
    static double reprojectionCost(const Vector3& point, double jtj[9], double g[3], const ImagePoint& image0,
                                   const ImagePoint& image1, const Camera& camera0, const Camera& camera1,
                                   const RigidTransform& transform);

    // triangulLinearLS, then polishPoint from its result. False only when
    // the rays do not meet; a polish that stops early keeps its last point.
    bool triangulate(const ImagePoint& image0, const ImagePoint& image1, Vector3& point) const;
    Vector3 triangulate(const ImagePoint& image0, const ImagePoint& image1) const;

};

}  // namespace quarn
