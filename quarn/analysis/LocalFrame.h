#pragma once
// Right-handed local frame of a surface normal: two in-plane axes and the
// normal itself, used to flatten a small patch of a 3-D surface.
#include "quarn/geometry/Vector3.h"

namespace quarn {

struct LocalFrame {
    Vector3 e1;  // in-plane x axis: horizontal (no y component)
    Vector3 e2;  // in-plane y axis: e1 x n, normalised
    Vector3 e3;  // the normal
};

// Frame of a unit normal n: e1 = (nz, 0, -nx) / sqrt(nx^2 + nz^2),
// e2 = (e1 x n) / |e1 x n|, e3 = n. A normal along the y axis (nx = nz = 0)
// has no horizontal direction of that form; it gets e1 = (1, 0, 0) so that
// surfaces facing y are still measurable. A non-finite normal gives a
// non-finite frame.
LocalFrame frameFromNormal(const Vector3& n);

}  // namespace quarn
