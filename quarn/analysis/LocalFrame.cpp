/*
 * Builds a right-handed frame from a normal: a horizontal first axis, the normalised cross product
 * as the second, and the normal itself as the third.
 */
#include "quarn/analysis/LocalFrame.h"

#include <cmath>

namespace quarn {

LocalFrame frameFromNormal(const Vector3& n) {
    LocalFrame f;
    const double h = n.x * n.x + n.z * n.z;
    if (h == 0.0 && n.y != 0.0) {
        f.e1 = Vector3(1.0, 0.0, 0.0);
    } else {
        // A zero normal also arrives here; s is then infinite and so is the frame.
        const double s = 1.0 / std::sqrt(h);
        f.e1 = Vector3(s * n.z, 0.0, -s * n.x);
    }
    const Vector3 c = cross(f.e1, n);
    f.e2 = (1.0 / norm(c)) * c;
    f.e3 = n;
    return f;
}

}  // namespace quarn
