#pragma once
// Per-point strain mathematics: the displacement gradient of the triangles
// around each grid point, the six strain measures computed from a gradient,
// and the principal, Tresca and von Mises values of a strain field.
//
// A displacement gradient H holds du/dx, du/dy, dv/dx, dv/dy in the local
// in-plane frame of a triangle; F = I + H is the deformation gradient (as a
// 3x3 matrix F13 = F23 = F31 = F32 = 0 and F33 = 1).
#include <cstdint>

#include "quarn/data/TensorType.h"

namespace quarn {

// Strain components of one gradient; false when the measure cannot be formed
// (outputs then unspecified and to be ignored).
using TensorKernel = bool (*)(double& exx, double& eyy, double& exy, const double H[4]);

// Green-Lagrange E = (F^T F - I) / 2.
bool tensor_lagrange(double& exx, double& eyy, double& exy, const double H[4]);
// Hencky ln(F^T F) / 2.
bool tensor_hencky(double& exx, double& eyy, double& exy, const double H[4]);
// Euler-Almansi (I - B^-1) / 2 with B = F F^T; false when B is singular.
bool tensor_euler(double& exx, double& eyy, double& exy, const double H[4]);
// Logarithmic Euler ln(F F^T) / 2.
bool tensor_log_euler(double& exx, double& eyy, double& exy, const double H[4]);
// Engineering strains sqrt(1 + 2E) - 1 and the shear angle (radians) from
// the Green-Lagrange components, in single precision; the arcsine's argument
// is clamped to [-1, 1] against rounding. False for a collapsed edge, whose
// stretch or shear angle is not finite.
bool tensor_engineering(double& exx, double& eyy, double& exy, const double H[4]);
// Biot U - I with U the right stretch tensor of F.
bool tensor_biot(double& exx, double& eyy, double& exy, const double H[4]);

// The kernel of a tensor type; codes outside 1 to 5 give Green-Lagrange.
TensorKernel tensorKernel(TensorType type);

// The grid stencil. For every point p (row-major, point index
// r * columns + c) whose validity is 0 or more (NaN is not), the up to four
// triangles it forms with its usable edge neighbours (left-top, top-right,
// right-bottom, bottom-left; a neighbour is usable when it exists and its
// validity is 0 or more) are analysed, and the mean over the triangles is
// written: strain rows 0, 1, 2 (exx, eyy, exy; each row `rows * columns`
// floats) and gradient rows 0 to 3 (du/dx, du/dy, dv/dx, dv/dy; gradient
// may be null when they are not wanted). A point
// with no usable triangle gets validity -1.0 and nothing in the raw arrays.
// A triangle that is degenerate in either state (collapsed, or with a
// non-finite vertex), or whose strain measure cannot be formed or is not
// finite, is left out (with a warning naming it), so the raw arrays only
// ever receive finite values.
// The points are evaluated on worker threads (TriangleStencil) with the
// results of a row-major visit, whatever the number of workers. False, with
// an error logged, when a worker failed; the arrays are then partly written.
bool compute_strain(float* strain, float* gradient, const float* X, const float* Y, const float* Z,
                    const float* U, const float* V, const float* W, float* validity,
                    TensorKernel kernel, int32_t columns, int32_t rows);

// Principal strains of tensor components (single precision): e1 >= e2 and
// the angle (radians) of e1's direction; with `engineering` the components
// are engineering ones, exy being the shear angle. A point whose validity is
// below 0 or NaN gets 0 everywhere.
void principalStrains(float* e1, float* e2, float* angle, const float* exx, const float* eyy,
                      const float* exy, const float* validity, int64_t n, bool engineering = false);
// Tresca strain: half the largest difference among e1, e2 and 0, with e1, e2
// the tensor-form principal strains.
void trescaStrain(float* tresca, const float* exx, const float* eyy, const float* exy,
                  const float* validity, int64_t n);
// Von Mises strain (2/3) sqrt(e1^2 - e1 e2 + e2^2) of the tensor-form (or,
// for engineering components, the engineering-form) principal strains.
void vonMisesStrain(float* vm, const float* exx, const float* eyy, const float* exy,
                    const float* validity, int64_t n, bool engineering = false);

}  // namespace quarn
