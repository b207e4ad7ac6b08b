#pragma once
// In-plane deformation gradient of one triangle of grid points. Each state
// (reference and deformed) is flattened into the tangent plane of its own
// triangle normal (frameFromNormal), and the exact affine map between the
// two sets of plane coordinates is solved; a rigid motion of the triangle
// leaves at most an in-plane rotation in the result.
#include "quarn/geometry/Vector3.h"

namespace quarn {

// Deformation gradient F, row-major [[dx'/dx, dx'/dy], [dy'/dx, dy'/dy]] in
// the triangles' plane coordinates. The vertices are (a, b, c) in the
// reference state and (a2, b2, c2) in the deformed one. False with F
// untouched, and a warning naming c - b, for a triangle without a normal in
// either state (collapsed: a vertex on another or all three on one line; or
// a non-finite vertex), for normal equations that cannot be inverted and for
// a result that is not finite.
bool triangleDeformationGradient(double F[4], const Vector3& a, const Vector3& b, const Vector3& c,
                                 const Vector3& a2, const Vector3& b2, const Vector3& c2);

// Displacement gradient H = F - I in the order du/dx, du/dy, dv/dx, dv/dy;
// false (H untouched) where triangleDeformationGradient fails.
bool analyze_triang(double H[4], const Vector3& v1, const Vector3& v2, const Vector3& v3,
                    const Vector3& d1, const Vector3& d2, const Vector3& d3);

}  // namespace quarn
