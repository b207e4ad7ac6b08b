#pragma once
// A camera model with its pose in the world frame.
#include "quarn/calibration/Camera.h"
#include "quarn/geometry/RigidTransform.h"

namespace quarn {

struct PosedCamera {
    Camera camera;
    RigidTransform pose;         // world -> camera frame; unset until known
    RigidTransform inversePose;  // camera frame -> world, kept in step with pose

    PosedCamera() = default;
    // Copies both and computes the inverse pose.
    PosedCamera(const Camera& cam, const RigidTransform& worldToCamera)
        : camera(cam), pose(worldToCamera), inversePose(worldToCamera) {
        inversePose.invert();
    }
    void setPose(const RigidTransform& worldToCamera) {
        pose = worldToCamera;
        inversePose = worldToCamera;
        inversePose.invert();
    }
};

}  // namespace quarn
