/*
 * Keeps a stereo calibration behind a privately owned Impl. Cameras 0 and 1 are held in fixed
 * fields, other ids in a hash map, and alongside them sit per-id magnifications and residual
 * errors and the forward and reverse image maps of the pair. Most setters end by calling the
 * onChanged hook. project and triangulate rebuild a StereoRig from the two poses on every call.
 * They work in camera 0's frame and reach camera 1 through the rig transform. Reverse maps are
 * applied after projection, and forward maps before triangulation.
 */
#include "quarn/calibration/Calibration3D.h"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace quarn {

// Cameras 0 and 1 are held outside the map, so setCamera never stores those ids in cameras.
struct Calibration3D::Impl {
    PosedCamera camera0;
    PosedCamera camera1;
    std::unordered_map<int32_t, PosedCamera> cameras;
    std::unordered_map<int32_t, std::array<double, 3>> magnifications;
    std::unordered_map<int32_t, float> residualErrors;
    ImageMap fwd0;
    ImageMap rev0;
    ImageMap fwd1;
    ImageMap rev1;
};

Calibration3D::Calibration3D() : impl_(std::make_unique<Impl>()) {}

// Each copy gets its own Impl and then copies the values into it, so impl_ is never null and
// copies share no state.
Calibration3D::Calibration3D(const Calibration3D& other) : impl_(std::make_unique<Impl>()) { *this = other; }

Calibration3D& Calibration3D::operator=(const Calibration3D& other) {
    // Assignment copies into the existing Impl, so impl_ keeps pointing at the same object.
    if (this != &other) *impl_ = *other.impl_;
    return *this;
}

// The destructor is defined where Impl is complete, which std::unique_ptr needs.
Calibration3D::~Calibration3D() = default;

void Calibration3D::applyTransform(const RigidTransform& transform) {
    RigidTransform inverse = transform;
    inverse.invert();
    auto apply = [&](PosedCamera& pc) { pc.setPose(pc.pose * inverse); };
    apply(impl_->camera0);
    apply(impl_->camera1);
    // Every camera pose is changed, but magnifications and image maps are left as they are.
    for (auto& [id, pc] : impl_->cameras) apply(pc);
    onChanged();
}

void Calibration3D::setCamera0(const Camera& camera, const RigidTransform& pose) {
    impl_->camera0 = PosedCamera(camera, pose);
    onChanged();
}

void Calibration3D::setCamera1(const Camera& camera, const RigidTransform& pose) {
    impl_->camera1 = PosedCamera(camera, pose);
    onChanged();
}

void Calibration3D::setCamera(int32_t id, const Camera& camera, const RigidTransform& pose) {
    if (id == 0)
        impl_->camera0 = PosedCamera(camera, pose);
    else if (id == 1)
        impl_->camera1 = PosedCamera(camera, pose);
    else
        impl_->cameras.insert_or_assign(id, PosedCamera(camera, pose));
    onChanged();
}

void Calibration3D::setMagnification(int32_t id, const std::array<double, 3>& magnification) {
    impl_->magnifications.insert_or_assign(id, magnification);
    onChanged();
}

void Calibration3D::setResidualError(int32_t id, float error) {
    // Negative ids share one entry, so setResidualError(-5, e) overwrites the entry for -1. Unlike
    // the other setters, this one does not call onChanged.
    impl_->residualErrors.insert_or_assign(id < 0 ? -1 : id, error);
}

void Calibration3D::setImageMaps0(const ImageMap& fwd, const ImageMap& rev) {
    impl_->fwd0 = fwd;  // ImageMap assignment skips self-assignment
    impl_->rev0 = rev;
    onChanged();
}

void Calibration3D::setImageMaps1(const ImageMap& fwd, const ImageMap& rev) {
    impl_->fwd1 = fwd;
    impl_->rev1 = rev;
    onChanged();
}

void Calibration3D::updateTransforms(const RigidTransform& transform, bool keepCamera0) {
    // The hook runs before the poses are rewritten.
    onChanged();
    RigidTransform pose0;
    if (keepCamera0 && !impl_->camera0.pose.isUnset()) {
        pose0 = impl_->camera0.pose;
    } else {
        // Place the pair symmetrically: half the relative rotation and half
        // the baseline on either side of the origin, looking along -z of the
        // world turned by a half turn about x.
        auto half = transform.rotation().getRotationVector();
        // Halving the rotation vector halves the angle about the same axis, so 20° about y becomes
        // 10°.
        for (double& v : half) v *= 0.5;
        Rotation h;
        h.setRotationVector(half.data());
        double m[9];
        Rotation::multiply3x3(m, Rotation(180.0, 0.0, 0.0, Rotation::Deg).getMatrix().data(), h.getMatrix().data());
        const Vector3 t = transform.translation();
        // Half the baseline goes with the half rotation; the inverse of this transform becomes
        // camera 0's pose.
        RigidTransform a(Rotation(m), 0.5 * t.x, 0.5 * t.y, 0.5 * t.z);
        a.invert();
        pose0 = a;
    }
    impl_->camera0.setPose(pose0);
    // Camera 1's pose applies pose0 first and then transform.
    impl_->camera1.setPose(transform * pose0);
}

void Calibration3D::onChanged() {}

Camera Calibration3D::getCamera(int32_t id) const {
    if (id == 0) return impl_->camera0.camera;
    if (id == 1) return impl_->camera1.camera;
    auto it = impl_->cameras.find(id);
    return it == impl_->cameras.end() ? Camera() : it->second.camera;
}

RigidTransform Calibration3D::getTransform(int32_t id) const {
    if (id == 0) return impl_->camera0.pose;
    if (id == 1) return impl_->camera1.pose;
    auto it = impl_->cameras.find(id);
    return it == impl_->cameras.end() ? RigidTransform() : it->second.pose;
}

// The order of ids follows the hash map and is unspecified. The same is true of magnificationIds
// and residualErrorIds.
std::vector<int32_t> Calibration3D::cameraIds() const {
    std::vector<int32_t> ids;
    ids.reserve(impl_->cameras.size());
    for (const auto& entry : impl_->cameras) ids.push_back(entry.first);
    return ids;
}

std::array<double, 3> Calibration3D::getMagnification(int32_t id) const {
    auto it = impl_->magnifications.find(id);
    return it == impl_->magnifications.end() ? std::array<double, 3>{-1.0, -1.0, -1.0} : it->second;
}

// out must have room for three doubles; an id not held fills it with -1.
void Calibration3D::getMagnification(int32_t id, double out[3]) const {
    const auto m = getMagnification(id);
    out[0] = m[0];
    out[1] = m[1];
    out[2] = m[2];
}

std::vector<int32_t> Calibration3D::magnificationIds() const {
    std::vector<int32_t> ids;
    ids.reserve(impl_->magnifications.size());
    for (const auto& entry : impl_->magnifications) ids.push_back(entry.first);
    return ids;
}

float Calibration3D::getResidualError(int32_t id) const {
    // Lookups fold negative ids the same way, so getResidualError(-7) returns what
    // setResidualError(-3, e) stored.
    auto it = impl_->residualErrors.find(id < 0 ? -1 : id);
    return it == impl_->residualErrors.end() ? -1.0f : it->second;
}

std::vector<int32_t> Calibration3D::residualErrorIds() const {
    std::vector<int32_t> ids;
    ids.reserve(impl_->residualErrors.size());
    for (const auto& entry : impl_->residualErrors) ids.push_back(entry.first);
    return ids;
}

void Calibration3D::getImageMaps0(ImageMap& fwd, ImageMap& rev) const {
    fwd = impl_->fwd0;
    rev = impl_->rev0;
}

void Calibration3D::getImageMaps1(ImageMap& fwd, ImageMap& rev) const {
    fwd = impl_->fwd1;
    rev = impl_->rev1;
}

bool Calibration3D::isComplete() const {
    return !impl_->camera0.camera.isIncomplete() && !impl_->camera1.camera.isIncomplete() &&
           !impl_->camera0.pose.isUnset() && !impl_->camera1.pose.isUnset();
}

StereoRig Calibration3D::stereoRig() const {
    StereoRig rig;
    rig.camera0 = impl_->camera0.camera;
    rig.camera1 = impl_->camera1.camera;
    // When either pose is unset, rig.transform stays default-constructed.
    if (!impl_->camera0.pose.isUnset() && !impl_->camera1.pose.isUnset())
        rig.transform = impl_->camera1.pose * impl_->camera0.inversePose;
    return rig;
}

namespace {

// Applies a map when it is valid; false when a valid map cannot be
// evaluated at the point.
bool mapPoint(const ImageMap& map, ImagePoint& point) {
    // An invalid map acts as the identity and leaves the point unchanged.
    if (map.isInvalid()) return true;
    bool ok = false;
    const ImagePoint mapped = map.evaluate(point, &ok);
    if (!ok) return false;
    // The point is overwritten only after a successful evaluation, so a failure leaves it as it
    // was.
    point = mapped;
    return true;
}

double squaredDistance(const ImagePoint& a, const ImagePoint& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

}  // namespace

bool Calibration3D::project(const Vector3& world, ImagePoint& image0, ImagePoint& image1) const {
    const StereoRig rig = stereoRig();
    // The world point is brought into camera 0's frame once; camera 1 reaches it from there
    // through the rig transform.
    const Vector3 xc = impl_->camera0.pose.transformPoint(world);
    ImagePoint p0;
    if (!rig.camera0.project(xc, p0) || !mapPoint(impl_->rev0, p0)) return false;
    // image0 is written before camera 1 is tried, so a later failure returns false with image0
    // updated and image1 untouched.
    image0 = p0;
    ImagePoint p1;
    if (!rig.camera1.project(rig.transform.transformPoint(xc), p1) || !mapPoint(impl_->rev1, p1)) return false;
    image1 = p1;
    return true;
}

bool Calibration3D::triangulate(Vector3& world, const ImagePoint& image0, const ImagePoint& image1, double* error0,
                                double* error1) const {
    // The inputs are copied so that the error step below can still compare against the raw
    // measured points.
    ImagePoint m0 = image0, m1 = image1;
    if (!mapPoint(impl_->fwd0, m0) || !mapPoint(impl_->fwd1, m1)) return false;
    const StereoRig rig = stereoRig();
    Vector3 xc;
    if (!rig.triangulate(m0, m1, xc)) return false;
    // Both pointers are needed; passing only one computes no errors.
    if (error0 && error1) {
        // A point that cannot be projected back has no reprojection error
        // (NaN); a reverse map that cannot be evaluated leaves 0.
        *error0 = 0.0;
        *error1 = 0.0;
        ImagePoint p0, p1;
        if (!rig.camera0.project(xc, p0))
            *error0 = std::numeric_limits<double>::quiet_NaN();
        else if (mapPoint(impl_->rev0, p0))
            *error0 = squaredDistance(p0, image0);
        if (!rig.camera1.project(rig.transform.transformPoint(xc), p1))
            *error1 = std::numeric_limits<double>::quiet_NaN();
        else if (mapPoint(impl_->rev1, p1))
            *error1 = squaredDistance(p1, image1);
    }
    // world is written only on success, by bringing the camera-0-frame point back through camera
    // 0's inverse pose.
    world = impl_->camera0.inversePose.transformPoint(xc);
    return true;
}

}  // namespace quarn
