// JSON form of a camera entry of a calibration.
#include <string>

#include "quarn/calibration/Camera.h"
#include "quarn/calibration/PosedCamera.h"

namespace quarn {

using nlohmann::json;

json Camera::toJson(const PosedCamera& posed) {
    const Camera& c = posed.camera;
    // An incomplete camera is written as JSON null, not as an object.
    if (c.isIncomplete()) return nullptr;
    json j;
    // Any non-zero type is written as VRO.
    j["type"] = c.type == CameraPinhole ? "pinhole" : "VRO";
    j["intrinsics"] = json::array({c.cx, c.cy, c.fx, c.fy, c.skew});
    json d = json::object();
    json values = json::array();
    if (c.type == CameraPinhole) {
        d["r"] = c.r;
        d["t"] = c.t;
        d["p"] = c.p;
        // Pinhole values are all eleven coefficients in radial, tangential, prismatic order,
        // whatever the counts r, t and p say.
        for (double v : c.radial) values.push_back(v);
        for (double v : c.tangential) values.push_back(v);
        for (double v : c.prismatic) values.push_back(v);
    } else {
        d["ky_type"] = c.model.systemType;
        const unsigned ns = c.model.secondaryParameterCount();
        const unsigned np = c.model.primaryParameterCount();
        // VRO values are secondary first, then primary, each as long as its count; a count is 0
        // when its off flag is set.
        for (unsigned k = 0; k < ns; ++k) values.push_back(c.model.secondary[k]);
        for (unsigned k = 0; k < np; ++k) values.push_back(c.model.primary[k]);
    }
    d["values"] = std::move(values);
    j["distortion"] = std::move(d);
    // An unset pose is left out.
    if (!posed.pose.isUnset()) j["orientation"] = posed.pose.toJson();
    return j;
}

namespace {

// Takes consecutive float elements of values from position *next into out,
// at most count of them, stopping at the end of the array. False when an
// element taken is not a JSON float.
bool takeFloats(const json& values, size_t& next, double* out, unsigned count) {
    // An array shorter than the counts is accepted: reading stops at its end, and the remaining
    // coefficients keep their zero defaults. An integer element such as 0 instead of 0.0 is
    // refused.
    for (unsigned k = 0; k < count && next < values.size(); ++k, ++next) {
        const json& v = values[next];
        if (!v.is_number_float()) return false;
        out[k] = v.get<double>();
    }
    return true;
}

// An integer JSON value within [lo, hi].
bool readInt(const json& v, int64_t lo, int64_t hi, int64_t& out) {
    if (!v.is_number_integer()) return false;
    // A float such as 3.0 fails the check above. Non-negative integers may be held as unsigned,
    // and comparing with hi before the cast keeps a value above the int64 range from wrapping into
    // range.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > uint64_t(hi)) return false;
        out = int64_t(u);
    } else {
        out = v.get<int64_t>();
    }
    return out >= lo && out <= hi;
}

}  // namespace

std::optional<PosedCamera> Camera::fromJson(const json& j) {
    if (!j.is_object()) return std::nullopt;
    std::string typeName;
    // A missing type leaves typeName empty, which matches neither name and is refused.
    if (auto it = j.find("type"); it != j.end()) {
        if (!it->is_string()) return std::nullopt;
        typeName = it->get<std::string>();
    }
    Camera cam;
    if (typeName == "pinhole")
        cam.type = CameraPinhole;
    else if (typeName == "VRO")
        cam.type = CameraVRO;
    else
        return std::nullopt;

    auto intr = j.find("intrinsics");
    if (intr == j.end() || !intr->is_array() || intr->size() != 5) return std::nullopt;
    double in[5];
    for (size_t k = 0; k < 5; ++k) {
        // Unlike the distortion values, intrinsics may be integers or floats.
        if (!(*intr)[k].is_number()) return std::nullopt;
        in[k] = (*intr)[k].get<double>();
    }
    cam.cx = in[0];
    cam.cy = in[1];
    cam.fx = in[2];
    cam.fy = in[3];
    cam.skew = in[4];

    auto dist = j.find("distortion");
    if (dist == j.end() || !dist->is_object()) return std::nullopt;
    auto values = dist->find("values");
    if (values == dist->end() || !values->is_array()) return std::nullopt;
    size_t next = 0;
    if (cam.type == CameraPinhole) {
        auto r = dist->find("r"), t = dist->find("t"), p = dist->find("p");
        if (r == dist->end() || t == dist->end() || p == dist->end()) return std::nullopt;
        // Counts beyond the coefficient arrays cannot be real and would make
        // readers of the counts index past the arrays.
        int64_t nr, nt, np;
        if (!readInt(*r, 0, 3, nr) || !readInt(*t, 0, 4, nt) || !readInt(*p, 0, 4, np)) return std::nullopt;
        cam.r = int32_t(nr);
        cam.t = int32_t(nt);
        cam.p = int32_t(np);
        // The three reads share next, so they consume the values array in the order toJson writes
        // it.
        if (!takeFloats(*values, next, cam.radial, 3) || !takeFloats(*values, next, cam.tangential, 4) ||
            !takeFloats(*values, next, cam.prismatic, 4))
            return std::nullopt;
    } else {
        auto ky = dist->find("ky_type");
        int64_t systemType;
        // The type must be in 0..5. The off flags are not read, so both counts come from the type,
        // read secondary first as toJson writes them.
        if (ky == dist->end() || !readInt(*ky, 0, 5, systemType)) return std::nullopt;
        cam.model.systemType = uint32_t(systemType);
        if (!takeFloats(*values, next, cam.model.secondary, DistortionModel::secondaryCountOfType(uint32_t(systemType))) ||
            !takeFloats(*values, next, cam.model.primary, DistortionModel::primaryCountOfType(uint32_t(systemType))))
            return std::nullopt;
    }

    RigidTransform pose;
    if (auto o = j.find("orientation"); o != j.end()) {
        // An orientation that is present but unreadable rejects the whole entry; an absent one
        // keeps the default pose.
        auto read = RigidTransform::fromJson(*o);
        if (!read) return std::nullopt;
        pose = *read;
    }
    return PosedCamera(cam, pose);
}

}  // namespace quarn
