#pragma once
// A pair of cubic spline surfaces over one image rectangle: evaluating it at
// an image point gives the mapped point (u from the first surface, v from
// the second), which replaces the point.
#include <optional>

#include <nlohmann/json.hpp>

#include "quarn/calibration/ImagePoint.h"
#include "quarn/calibration/Spline2.h"

namespace quarn {

class ImageMap {
public:
    static constexpr int defaultDegree = 3;

    // Two unsized degree-3 splines without a region (an invalid map).
    ImageMap();
    // Copies u as the horizontal and v as the vertical spline.
    ImageMap(const Spline2& u, const Spline2& v);
    ImageMap(const ImageMap& other) = default;
    ImageMap& operator=(const ImageMap& other);
    ~ImageMap() = default;

    // The mapped point; (0, 0) or (u, 0) with ok = false when a spline cannot
    // be evaluated there.
    ImagePoint evaluate(const ImagePoint& point, bool* ok = nullptr) const;

    // Either spline invalid, or the two differ in degree, region or counts.
    bool isInvalid() const;

    const Spline2& u() const { return u_; }
    const Spline2& v() const { return v_; }
    Spline2& u() { return u_; }
    Spline2& v() { return v_; }

    // JSON object {"nx", "ny", "tlx", "tly", "brx", "bry", "u_coeff",
    // "v_coeff"}; null for an invalid map.
    nlohmann::json toJson() const;
    // Empty on any missing key, wrong type or wrong array length.
    static std::optional<ImageMap> fromJson(const nlohmann::json& json);

private:
    Spline2 u_;
    Spline2 v_;
};

}  // namespace quarn
