#pragma once
// Type codes shared by the AOI record, the data file and the Python layer.
#include <cstdint>

namespace quarn {

// Kind of quantity a variable holds; the codes are stored in data files.
enum NefDataVariableType : int32_t {
    PixelCoordinate = 0,
    GlobalCoordinate = 1,
    PixelDisplacement = 2,
    GlobalDisplacement = 3,
    Strain = 4,
    Correlation = 5,
    Unknown = 6,
    Disparity = 7,
    CylinderCoordinate = 8,
    CylinderDisplacement = 9,
    PixelVelocity = 10,
    GlobalVelocity = 11,
    StrainRate = 12,
    Curvature = 13,
    Angle = 14,
    AngularVelocity = 15,
    GlobalAcceleration = 16,
    PixelAcceleration = 17,
    Stress = 18,
    AngularAcceleration = 19,
};

constexpr int32_t kFirstVariableType = 0;
constexpr int32_t kLastVariableType = 19;

// Whether an AOI (or a data set) carries calibrated 3-D coordinates.
enum KyDataSystemType : int32_t {
    Type2d = 0,
    Type3d = 1,
};

}  // namespace quarn
