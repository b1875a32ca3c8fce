// Mahalanobis distances sqrt(h' Sigma^-1 h) of every pair's difference vector
// h, in two and three dimensions, for anisotropic dependence. distVec is the
// nPairs x nDims difference matrix that `distance` writes: difference k of
// pair p at distVec[p + k nPairs]. Sigma is validated first by its leading
// minors; Sigma^-1 is its cofactor matrix times 1 / det, the reciprocal taken
// once per call. Every product and sum is evaluated left to right as written.
#include <cmath>
#include <cstddef>

#include "common/penalty.h"
#include "kestrelbanner.h"

namespace kestrelbanner {
namespace {

// The three-dimensional determinant must exceed this, not merely 0.
constexpr double kMinDeterminant3d = 1e-10;

}  // namespace
}  // namespace kestrelbanner

using namespace kestrelbanner;

extern "C" double mahalDistFct(const double *distVec, int nPairs, const double *cov11,
                               const double *cov12, const double *cov22,
                               double *mahalDist) noexcept {
  const double s11 = *cov11;
  const double s12 = *cov12;
  const double s22 = *cov22;

  if (s11 <= 0) return penalty(1 - s11);
  if (s22 <= 0) return penalty(1 - s22);
  const double det = s11 * s22 - s12 * s12;
  if (det <= 0) return penalty(1 - det);

  if (nPairs <= 0) return 0.0;
  const double inverseDet = 1 / det;
  const std::size_t pairs = static_cast<std::size_t>(nPairs);
  const double *dx = distVec;
  const double *dy = distVec + pairs;
  for (std::size_t p = 0; p < pairs; ++p) {
    // The x difference is weighted by cov22 and the y difference by cov11.
    const double q =
        (s11 * dy[p] * dy[p] - 2 * s12 * dx[p] * dy[p] + s22 * dx[p] * dx[p]) * inverseDet;
    mahalDist[p] = std::sqrt(q);
  }
  return 0.0;
}

extern "C" double mahalDistFct3d(const double *distVec, int nPairs, const double *cov11,
                                 const double *cov12, const double *cov13, const double *cov22,
                                 const double *cov23, const double *cov33,
                                 double *mahalDist) noexcept {
  const double s11 = *cov11;
  const double s12 = *cov12;
  const double s13 = *cov13;
  const double s22 = *cov22;
  const double s23 = *cov23;
  const double s33 = *cov33;

  const double det = s11 * s22 * s33 - s12 * s12 * s33 - s11 * s23 * s23 +
                     2 * s12 * s13 * s23 - s13 * s13 * s22;
  // Leading minors: det (above a small positive floor), cov11, the 2 x 2.
  if (det <= kMinDeterminant3d) return penalty((1 - det) + kMinDeterminant3d);
  if (s11 <= 0) return penalty(1 - s11);
  const double minor = s11 * s22 - s12 * s12;
  if (minor <= 0) return penalty(1 - minor);

  const double c11 = s22 * s33 - s23 * s23;
  const double c12 = s23 * s13 - s33 * s12;
  const double c13 = s23 * s12 - s22 * s13;
  const double c22 = s33 * s11 - s13 * s13;
  const double c23 = s13 * s12 - s11 * s23;
  const double c33 = s11 * s22 - s12 * s12;

  if (nPairs <= 0) return 0.0;
  const double inverseDet = 1 / det;
  const std::size_t pairs = static_cast<std::size_t>(nPairs);
  const double *dx = distVec;
  const double *dy = distVec + pairs;
  const double *dz = distVec + 2 * pairs;
  for (std::size_t p = 0; p < pairs; ++p) {
    const double u = dx[p];
    const double v = dy[p];
    const double w = dz[p];
    const double q = (c11 * u * u + 2 * c12 * u * v + 2 * c13 * u * w + c22 * v * v +
                      2 * c23 * v * w + c33 * w * w) *
                     inverseDet;
    mahalDist[p] = std::sqrt(q);
  }
  return 0.0;
}
