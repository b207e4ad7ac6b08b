#pragma once
// Model of one calibrated camera: intrinsics and one of two lens models.
//
// Frames: x right, y down, z along the optical axis; image coordinates in
// pixels. A pinhole camera applies a radial/tangential/prismatic distortion
// to normalised image coordinates. A VRO camera bends the ray direction with
// the secondary distortion of its DistortionModel and shifts the ray origin
// in the z = 0 plane with the primary term, so its rays need not meet in one
// point; it is defined from image to ray and projects by searching.
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "quarn/calibration/DistortionModel.h"
#include "quarn/calibration/ImagePoint.h"
#include "quarn/geometry/Vector3.h"

namespace quarn {

struct PosedCamera;

enum CameraType : uint32_t {
    CameraPinhole = 0,
    CameraVRO = 1,  // any non-zero type behaves as VRO
};

class Camera {
public:
    uint32_t type = CameraPinhole;
    double cx;  // principal point and focal lengths in pixels, NaN while unset
    double cy;
    double fx;
    double fy;
    double skew = 0.0;
    // Pinhole distortion counts: they only decide whether the distortion is
    // applied at all; the formulas always use all eleven coefficients.
    int32_t r = 0;
    int32_t t = 0;
    int32_t p = 0;
    double radial[3] = {};      // k0, k1, k2
    double tangential[4] = {};  // t0, t1, t2, t3
    double prismatic[4] = {};   // s0, s1, s2, s3
    DistortionModel model;      // the VRO lens model

    explicit Camera(uint32_t cameraType = CameraPinhole);

    // Every field back to the defaults of a pinhole camera.
    void setDefaults();
    // True when any of cx, cy, fx, fy is NaN.
    bool isIncomplete() const;

    // The camera record itself (for code that copies the whole record).
    Camera& intrinsicsData() { return *this; }
    const Camera& intrinsicsData() const { return *this; }

    // Forwarders to the VRO distortion model.
    unsigned primaryParameterCount() const { return model.primaryParameterCount(); }
    unsigned secondaryParameterCount() const { return model.secondaryParameterCount(); }
    bool setPrimaryParameters(const std::vector<double>& values) { return model.setPrimaryParameters(values); }
    bool setSecondaryParameters(const std::vector<double>& values) { return model.setSecondaryParameters(values); }

    // Radial (k), tangential (t) and prismatic (s) distortion of normalised
    // coordinates.
    static ImagePoint distort(const ImagePoint& point, const double k[3], const double t[4], const double s[4]);
    // The point plus the 36-coefficient polynomial of total degree 2 to 5
    // (c[0..17] for x, c[18..35] for y).
    static ImagePoint polynomialCorrection(const ImagePoint& point, const double c[36]);
    // The shift of the 24-coefficient polynomial of total degree 2 to 4
    // (c[0..11] for x, c[12..23] for y).
    static ImagePoint polynomialShift24(const ImagePoint& point, const double c[24]);
    // Inverts distort in place by damped Gauss-Newton; the point receives the
    // last accepted estimate. False when a system is singular or the
    // iteration ran out without reaching the tolerance.
    static bool undistort(ImagePoint& point, const double k[3], const double t[4], const double s[4],
                          double tolerance);

    // The camera-frame ray of an image point (direction not normalised).
    void ray(const ImagePoint& image, Vector3& origin, Vector3& direction) const;

    // The image point of a camera-frame point. False, point (0, 0), when Z is
    // 0 or the VRO search finds no image point.
    bool project(const Vector3& point, ImagePoint& image) const;
    // As above, with (0, 0) standing for failure.
    ImagePoint project(const Vector3& point) const;

    // Refines the image point guess until its ray passes through the point
    // (Levenberg-Marquardt); true when the squared distance reached 1e-8.
    bool projectUW(ImagePoint& guess, const Vector3& point) const;

    // JSON form of a camera entry of a calibration (null when incomplete).
    static nlohmann::json toJson(const PosedCamera& camera);
    // Empty when the entry cannot be used.
    static std::optional<PosedCamera> fromJson(const nlohmann::json& json);
};

}  // namespace quarn
