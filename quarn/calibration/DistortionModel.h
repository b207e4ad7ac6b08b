#pragma once
// Lens model of a VRO camera: a secondary radial/tangential/prismatic
// distortion that bends the ray direction and a primary term, chosen by the
// system type, that shifts the ray origin in the camera's z = 0 plane.
#include <cstdint>
#include <vector>

namespace quarn {

// The VRO system type (JSON "ky_type"); it selects the primary term and the
// coefficient counts. Values outside 0..5 have no coefficients.
enum VROSystemType : uint32_t {
    VroPolynomial36 = 0,         // 36-coefficient polynomial, 11 secondary
    VroDistortion = 1,           // radial/tangential/prismatic primary, 11 secondary
    VroPolynomial24 = 2,         // 24-coefficient polynomial (22 stored), 11 secondary
    VroPolynomial36Short = 3,    // as 0 with 9 secondary
    VroDistortionShort = 4,      // as 1 with 9 primary and 9 secondary
    VroPolynomial24Short = 5,    // as 2 with 9 secondary
};

struct DistortionModel {
    static constexpr int secondarySize = 11;
    static constexpr int primarySize = 36;

    uint8_t secondaryOff = 0;  // when set, the secondary count is 0
    uint8_t primaryOff = 0;    // when set, the primary count is 0
    uint32_t systemType = 0;   // a VROSystemType
    double secondary[secondarySize] = {};  // radial 3, tangential 4, prismatic 4
    double primary[primarySize] = {};

    unsigned primaryParameterCount() const;
    unsigned secondaryParameterCount() const;
    // Copy the values to the front of the array when their number equals the
    // count; otherwise false and nothing changes.
    bool setPrimaryParameters(const std::vector<double>& values);
    bool setSecondaryParameters(const std::vector<double>& values);

    // Counts of a system type regardless of the off flags.
    static unsigned primaryCountOfType(uint32_t systemType);
    static unsigned secondaryCountOfType(uint32_t systemType);
};

}  // namespace quarn
