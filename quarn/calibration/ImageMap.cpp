/*
 * Implements the two-spline image map: construction, evaluation, a consistency check and a JSON
 * round trip. toJson writes nothing for a map whose splines disagree. fromJson checks every key,
 * type and array length before any spline is built, then builds both splines with one shared
 * degree, region and counts.
 */
#include "quarn/calibration/ImageMap.h"

#include <limits>
#include <vector>

namespace quarn {

ImageMap::ImageMap() : u_(defaultDegree), v_(defaultDegree) {}

ImageMap::ImageMap(const Spline2& u, const Spline2& v) : u_(u), v_(v) {}

ImageMap& ImageMap::operator=(const ImageMap& other) {
    if (this == &other) return *this;
    u_ = other.u_;
    v_ = other.v_;
    return *this;
}

ImagePoint ImageMap::evaluate(const ImagePoint& point, bool* ok) const {
    ImagePoint out;
    bool good = false;
    out.x = u_.value(point.x, point.y, nullptr, nullptr, &good, 0);
    // v is evaluated only when u succeeded, so after a u failure y stays 0.
    if (good) out.y = v_.value(point.x, point.y, nullptr, nullptr, &good, 0);
    if (ok) *ok = good;
    return out;
}

bool ImageMap::isInvalid() const {
    if (u_.isInvalid() || v_.isInvalid()) return true;
    const SplineRegion& a = u_.region();
    const SplineRegion& b = v_.region();
    // toJson writes only u's region and counts, so they must equal v's.
    return u_.degree() != v_.degree() || a.isPositive() != b.isPositive() || a.tlx != b.tlx || a.tly != b.tly ||
           a.brx != b.brx || a.bry != b.bry || u_.nx() != v_.nx() || u_.ny() != v_.ny();
}

nlohmann::json ImageMap::toJson() const {
    if (isInvalid()) return nullptr;
    nlohmann::json j;
    const SplineRegion& r = u_.region();
    j["nx"] = u_.nx();
    j["ny"] = u_.ny();
    j["tlx"] = r.tlx;
    j["tly"] = r.tly;
    j["brx"] = r.brx;
    j["bry"] = r.bry;
    auto coefficients = [](const Spline2& s) {
        // One value per grid entry, taken from coefficient set 0.
        std::vector<double> values(static_cast<size_t>(s.grid().size()));
        s.getCoefficients(values, 0);
        return nlohmann::json(values);
    };
    j["u_coeff"] = coefficients(u_);
    j["v_coeff"] = coefficients(v_);
    return j;
}

std::optional<ImageMap> ImageMap::fromJson(const nlohmann::json& json) {
    static const char* const keys[] = {"nx", "ny", "tlx", "tly", "brx", "bry"};
    if (!json.is_object()) return std::nullopt;
    for (const char* key : keys) {
        auto it = json.find(key);
        if (it == json.end() || !it->is_number()) return std::nullopt;
    }
    // Counts are truncated to int32; a value outside that range cannot be
    // a real count and is refused rather than wrapped.
    auto readCount = [](const nlohmann::json& v, int& out) {
        // The bounds lie one past the int32 limits, so a float such as 2147483647.5 still
        // truncates into range, while NaN fails every comparison.
        const double d = v.get<double>();
        if (!(d > double(std::numeric_limits<int32_t>::min()) - 1.0 &&
              d < double(std::numeric_limits<int32_t>::max()) + 1.0))
            return false;
        // Integers are read exactly as int64 rather than through the double.
        out = v.is_number_float() ? static_cast<int>(d) : static_cast<int>(v.get<int64_t>());
        return true;
    };
    int nx = 0, ny = 0;
    if (!readCount(json["nx"], nx) || !readCount(json["ny"], ny)) return std::nullopt;
    const SplineRegion region(json["tlx"].get<double>(), json["tly"].get<double>(), json["brx"].get<double>(),
                              json["bry"].get<double>());

    // The coefficient arrays must match the counts before any grid is
    // allocated, so that a hostile count cannot ask for a huge grid.
    auto u = json.find("u_coeff");
    auto v = json.find("v_coeff");
    if (u == json.end() || v == json.end() || !u->is_array() || !v->is_array()) return std::nullopt;
    const BSpline2 shape(defaultDegree, region, nx, ny);
    // The expected length is (nx + degree) × (ny + degree), using the counts the shape reports.
    // For example, nx 4 and ny 2 need 7 × 5 = 35 values in each array.
    const int64_t rows = int64_t(shape.nx()) + defaultDegree;
    const int64_t cols = int64_t(shape.ny()) + defaultDegree;
    const int64_t count = rows * cols;
    if (int64_t(u->size()) != count || int64_t(v->size()) != count) return std::nullopt;
    for (int64_t k = 0; k < count; ++k) {
        // Every coefficient must be a JSON float; an integer element such as 1 is refused.
        if (!(*u)[size_t(k)].is_number_float() || !(*v)[size_t(k)].is_number_float()) return std::nullopt;
    }

    // Both splines are built from the same degree, region and counts, so these agree.
    ImageMap map(Spline2(defaultDegree, region, nx, ny), Spline2(defaultDegree, region, nx, ny));
    std::vector<double> values(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) values[size_t(k)] = (*u)[size_t(k)].get<double>();
    map.u_.setCoefficients(values, 0);
    for (int64_t k = 0; k < count; ++k) values[size_t(k)] = (*v)[size_t(k)].get<double>();
    map.v_.setCoefficients(values, 0);
    return map;
}

}  // namespace quarn
