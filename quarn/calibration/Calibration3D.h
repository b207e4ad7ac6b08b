#pragma once
// Stereo calibration: the cameras of a measurement by id with their poses,
// per-camera magnifications and residual errors, and for the stereo pair
// (ids 0 and 1) a forward image map (applied to measured points before
// triangulation) and a reverse image map (applied to projected points).
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarn/calibration/Camera.h"
#include "quarn/calibration/ImageMap.h"
#include "quarn/calibration/ImagePoint.h"
#include "quarn/calibration/PosedCamera.h"
#include "quarn/calibration/StereoRig.h"
#include "quarn/geometry/RigidTransform.h"
#include "quarn/geometry/Vector3.h"

namespace quarn {

class Calibration3D {
public:
    // Two default pinhole cameras without poses, no further cameras,
    // magnifications or residual errors, four invalid image maps.
    Calibration3D();
    Calibration3D(const Calibration3D& other);
    Calibration3D& operator=(const Calibration3D& other);
    virtual ~Calibration3D();

    // Every pose P becomes P ∘ T⁻¹ (T⁻¹ applied first).
    virtual void applyTransform(const RigidTransform& transform);
    virtual void setCamera0(const Camera& camera, const RigidTransform& pose);
    virtual void setCamera1(const Camera& camera, const RigidTransform& pose);
    // Ids 0 and 1 set the stereo pair; other ids insert or replace a further camera.
    virtual void setCamera(int32_t id, const Camera& camera, const RigidTransform& pose);
    virtual void setMagnification(int32_t id, const std::array<double, 3>& magnification);
    void setMagnification(int32_t id, double m0, double m1, double m2) { setMagnification(id, {m0, m1, m2}); }
    // A negative id is stored under -1.
    virtual void setResidualError(int32_t id, float error);
    virtual void setImageMaps0(const ImageMap& fwd, const ImageMap& rev);
    virtual void setImageMaps1(const ImageMap& fwd, const ImageMap& rev);
    // Sets both poses from the camera-0 -> camera-1 transform; camera 0 keeps
    // its pose when keepCamera0 is true and that pose is set, otherwise both
    // cameras are placed symmetrically about the world origin.
    virtual void updateTransforms(const RigidTransform& transform, bool keepCamera0);
    // Called after every change; a subclass may drop derived data here.
    virtual void onChanged();

    // A default pinhole camera for an id not held.
    Camera getCamera(int32_t id) const;
    // An unset transform for an id not held.
    RigidTransform getTransform(int32_t id) const;
    // Ids of the further cameras (never 0 or 1).
    std::vector<int32_t> cameraIds() const;
    // (-1, -1, -1) for an id not held.
    std::array<double, 3> getMagnification(int32_t id) const;
    void getMagnification(int32_t id, double out[3]) const;
    std::vector<int32_t> magnificationIds() const;
    // A negative id is looked up as -1; -1 for an id not held.
    float getResidualError(int32_t id) const;
    std::vector<int32_t> residualErrorIds() const;
    // The same ids as residualErrorIds.
    std::vector<int32_t> residualErrors() const { return residualErrorIds(); }
    void getImageMaps0(ImageMap& fwd, ImageMap& rev) const;
    void getImageMaps1(ImageMap& fwd, ImageMap& rev) const;

    // Both cameras have complete intrinsics and set poses.
    bool isComplete() const;
    // Cameras 0 and 1 with the camera-0 -> camera-1 transform (unset unless
    // both poses are set).
    StereoRig stereoRig() const;

    // Image points of a world point in cameras 0 and 1 (reverse maps
    // applied). False when a camera cannot project the point or a valid map
    // cannot be evaluated there.
    bool project(const Vector3& world, ImagePoint& image0, ImagePoint& image1) const;
    // World point of a pair of image points (forward maps applied first).
    // The squared reprojection errors are computed when both are given.
    // False when a valid map cannot be evaluated or the rays do not meet.
    bool triangulate(Vector3& world, const ImagePoint& image0, const ImagePoint& image1, double* error0 = nullptr,
                     double* error1 = nullptr) const;

    // JSON form (the "calibration" entry of data-set metadata); null when
    // there is nothing to write.
    nlohmann::json toJson() const;
    // Empty when the value is not an object; unusable entries are skipped.
    static std::optional<Calibration3D> fromJson(const nlohmann::json& json);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quarn
