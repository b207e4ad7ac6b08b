// JSON form of a stereo calibration.
#include <string>

#include "quarn/calibration/Calibration3D.h"
#include "quarn/util/StringUtils.h"

namespace quarn {

using nlohmann::json;

json Calibration3D::toJson() const {
    json j;  // null until a section gets its first entry
    // A camera whose JSON form is null is left out. If nothing at all is written, j stays null.
    auto addCamera = [&](int32_t id) {
        json entry = Camera::toJson(PosedCamera(getCamera(id), getTransform(id)));
        // nlohmann turns a null value into an object on the first operator[] call, so sections
        // appear only when they get entries. Ids become decimal keys.
        if (!entry.is_null()) j["cameras"][std::to_string(id)] = std::move(entry);
    };
    // Ids 0 and 1 are always offered, even when they hold default cameras; Camera::toJson decides
    // whether anything is written.
    addCamera(0);
    addCamera(1);
    for (int32_t id : cameraIds()) addCamera(id);
    for (int32_t id : magnificationIds()) {
        const auto m = getMagnification(id);
        j["magnifications"][std::to_string(id)] = json::array({m[0], m[1], m[2]});
    }
    // Each stored float is widened to double for the JSON number.
    for (int32_t id : residualErrorIds()) j["residualerrors"][std::to_string(id)] = double(getResidualError(id));
    auto addMaps = [&](const char* id, const ImageMap& fwd, const ImageMap& rev) {
        json f = fwd.toJson(), r = rev.toJson();
        if (!f.is_null()) j["imaps"][id]["fwd"] = std::move(f);
        if (!r.is_null()) j["imaps"][id]["rev"] = std::move(r);
    };
    // The same pair is reused, because each getImageMaps call overwrites both maps.
    ImageMap fwd, rev;
    getImageMaps0(fwd, rev);
    addMaps("0", fwd, rev);
    getImageMaps1(fwd, rev);
    addMaps("1", fwd, rev);
    return j;
}

std::optional<Calibration3D> Calibration3D::fromJson(const json& j) {
    // Any object is accepted, so one with no usable sections yields a default calibration.
    if (!j.is_object()) return std::nullopt;
    Calibration3D cal;
    auto section = [&](const char* key) -> const json* {
        auto it = j.find(key);
        return it != j.end() && it->is_object() ? &*it : nullptr;
    };

    if (const json* cams = section("cameras")) {
        for (const auto& [key, entry] : cams->items()) {
            const auto id = stoi_maybe(key);
            // Keys that do not parse as integers and entries that are not objects are skipped
            // without failing the whole read.
            if (!id || !entry.is_object()) continue;
            if (auto pc = Camera::fromJson(entry)) {
                cal.setCamera(*id, pc->camera, pc->pose);
                cal.onChanged();
            }
        }
    }
    if (const json* mags = section("magnifications")) {
        for (const auto& [key, entry] : mags->items()) {
            const auto id = stoi_maybe(key);
            if (!id || !entry.is_array() || entry.size() != 3) continue;
            if (!entry[0].is_number() || !entry[1].is_number() || !entry[2].is_number()) continue;
            // is_number also accepts integer entries, and get<double> converts them.
            cal.setMagnification(*id, {entry[0].get<double>(), entry[1].get<double>(), entry[2].get<double>()});
        }
    }
    if (const json* errs = section("residualerrors")) {
        for (const auto& [key, entry] : errs->items()) {
            const auto id = stoi_maybe(key);
            if (!id || !entry.is_number()) continue;
            cal.setResidualError(*id, static_cast<float>(entry.get<double>()));
        }
    }
    if (const json* maps = section("imaps")) {
        for (const auto& [key, entry] : maps->items()) {
            const auto id = stoi_maybe(key);
            // Image maps exist only for the stereo pair, so any other id is ignored.
            if (!id || (*id != 0 && *id != 1) || !entry.is_object()) continue;
            std::optional<ImageMap> fwd, rev;
            if (auto it = entry.find("fwd"); it != entry.end()) fwd = ImageMap::fromJson(*it);
            if (auto it = entry.find("rev"); it != entry.end()) rev = ImageMap::fromJson(*it);
            // A map whose fromJson returns empty counts as absent.
            if (!fwd && !rev) continue;
            // The writer leaves out an invalid map, so a lone map is kept and
            // its partner stays as it was.
            ImageMap curFwd, curRev;
            if (*id == 0)
                cal.getImageMaps0(curFwd, curRev);
            else
                cal.getImageMaps1(curFwd, curRev);
            const ImageMap& f = fwd ? *fwd : curFwd;
            const ImageMap& r = rev ? *rev : curRev;
            if (*id == 0)
                cal.setImageMaps0(f, r);
            else
                cal.setImageMaps1(f, r);
        }
    }
    return cal;
}

}  // namespace quarn
