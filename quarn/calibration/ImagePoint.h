#pragma once
// A position in an image (pixels) or in normalised image coordinates.

namespace quarn {

struct ImagePoint {
    double x = 0.0;
    double y = 0.0;
};

}  // namespace quarn
