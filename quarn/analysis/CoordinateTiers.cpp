#include "quarn/analysis/CoordinateTiers.h"

#include <algorithm>

#include "quarn/data/GridVariables.h"
#include "quarn/data/NefDataTypes.h"

namespace quarn {

void useZeroHeight(const NefData& aoi, const float*& Z, const float*& W, std::vector<float>& zero) {
    zero.assign(std::size_t(std::max(aoi.matrixSize(), 0)), 0.0f);
    Z = zero.data();
    W = zero.data();
}

int findCoordinateTier(NefData& aoi, const float*& X, const float*& Y, const float*& Z,
                       const float*& U, const float*& V, const float*& W, std::vector<float>& zero) {
    struct Tier {
        const char* names[4];  // x, y, u, v
        int32_t coordinateType;
        int32_t displacementType;
    };
    static const Tier tiers[3] = {
        {{"x_c", "y_c", "u_c", "v_c"}, GlobalCoordinate, GlobalDisplacement},
        {{"x_c", "y_c", "u_c", "v_c"}, PixelCoordinate, PixelDisplacement},
        {{"x", "y", "u", "v"}, PixelCoordinate, PixelDisplacement},
    };
    // Within a tier the lookups stop at the first missing variable.
    const float* p[6] = {};
    const char* names3d[6] = {"X", "Y", "Z", "U", "V", "W"};
    bool found = true;
    for (int i = 0; i < 6 && found; ++i) {
        p[i] = gridVariable(aoi, i < 3 ? GlobalCoordinate : GlobalDisplacement, names3d[i]);
        found = p[i] != nullptr;
    }
    if (found) {
        X = p[0], Y = p[1], Z = p[2], U = p[3], V = p[4], W = p[5];
        return 0;
    }
    for (int t = 0; t < 3; ++t) {
        found = true;
        for (int i = 0; i < 4 && found; ++i) {
            p[i] = gridVariable(aoi, i < 2 ? tiers[t].coordinateType : tiers[t].displacementType,
                                tiers[t].names[i]);
            found = p[i] != nullptr;
        }
        if (found) {
            X = p[0], Y = p[1], U = p[2], V = p[3];
            useZeroHeight(aoi, Z, W, zero);
            return t + 1;
        }
    }
    return -1;
}

}  // namespace quarn
