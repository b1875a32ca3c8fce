// Dependence quantities built on variograms:
//   geomCovariance  sqrt(2 sigma2 (1 - rho(h))), rho a correlation model with
//                   nugget `nugget` and sill 1 - nugget
//   brownResnick    sqrt(2) (h / range)^(smooth / 2)
//   fbm             sill ((|s_1| / range)^smooth + (|s_2| / range)^smooth
//                         - (h / range)^smooth) for every pair of sites
// brownResnick takes its power from R; fbm from the C library, whose pow
// differs from R's at zero, infinite and NaN operands.
//
// Sources: geomCovariance is the scale of the geometric Gaussian max-stable
// model (Davison, Padoan and Ribatet, Statistical Science 27, 2012,
// 161-186); brownResnick is sqrt(2 gamma(h)) for the Brown-Resnick model of
// the variogram gamma(h) = (h / range)^smooth (Kabluchko, Schlather and de
// Haan, Annals of Probability 37, 2009, 2042-2065); fbm is twice the
// covariance of fractional Brownian motion (Mandelbrot and Van Ness, SIAM
// Review 10, 1968, 422-437), scaled by sill.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "common/penalty.h"
#include "common/r_api.h"
#include "dependence/correlation.h"
#include "geometry/pair_rows.h"
#include "kestrelbanner.h"

namespace kestrelbanner {
namespace {

constexpr double kSqrtTwo = 1.4142135623730951;

}  // namespace
}  // namespace kestrelbanner

using namespace kestrelbanner;

extern "C" double geomCovariance(const double *dist, int nDist, int nDims, int modelCode,
                                 double sigma2, double sigma2Bound, double nugget, double range,
                                 double smooth, double smooth2, double *cov) noexcept {
  if (sigma2 <= 0) return penalty(1 - sigma2);
  if (sigma2 > sigma2Bound) return penalty(sigma2Bound - 1 - sigma2);

  // A code that selects no model writes nothing and yields 0.0: the values
  // the caller left in cov are then transformed as correlations.
  const double value = evaluateCorrelation(modelCode, dist, nDist, nDims, nugget, 1 - nugget,
                                           range, smooth, smooth2, cov);
  // A penalty from the model (or a NaN) goes back unchanged, cov as the
  // model left it.
  if (value != 0.0) return value;

  const double twoSigma2 = 2 * sigma2;
  for (int i = 0; i < nDist; ++i) cov[i] = std::sqrt((1 - cov[i]) * twoSigma2);
  return 0.0;
}

extern "C" double brownResnick(const double *dist, int nDist, double range, double smooth,
                               double *cov) noexcept {
  // The same amount at both bounds. range is not checked: 0 or a negative
  // range goes into the power as it is.
  if (smooth <= 0 || smooth > 2) return penalty(smooth - 1);

  const double r = 1 / range;
  const double exponent = 0.5 * smooth;
  for (int i = 0; i < nDist; ++i) cov[i] = R_pow(dist[i] * r, exponent) * kSqrtTwo;
  return 0.0;
}

extern "C" double fbm(const double *coords, const double *dist, int nDims, int nSites,
                      double sill, double range, double smooth, double *cov) noexcept {
  if (smooth < kSmallestSmooth) return penalty((1 - smooth) + kSmallestSmooth);
  if (smooth > 2) return penalty(smooth - 1);
  if (range <= 0) return penalty(1 - range);
  if (sill <= 0) return penalty(1 - sill);

  // No pairs, nothing to write: fewer than two sites, or a negative count.
  // The per-site powers would be computed only to be thrown away, so the
  // scratch is not even allocated.
  if (nSites < 2) return 0.0;

  const std::size_t sites = static_cast<std::size_t>(nSites);
  double *a = static_cast<double *>(std::malloc(sites * sizeof(double)));
  // Without scratch there is no result. NaN is neither the 0.0 of success
  // nor a (finite, negative) penalty, so no caller can take it for either;
  // cov is left untouched.
  if (a == nullptr) return std::numeric_limits<double>::quiet_NaN();

  const double r = 1 / range;
  distance2orig(coords, nSites, nDims, a, 0);
  for (std::size_t i = 0; i < sites; ++i) a[i] = std::pow(a[i] * r, smooth);

  forEachPairRow(nSites, [&](const PairRow &row) {
    const double lower = a[row.first];
    const double *higher = a + row.first + 1;
    const double *h = dist + row.firstPair;
    double *out = cov + row.firstPair;
    for (std::size_t j = 0; j < row.length; ++j)
      out[j] = (lower + higher[j] - std::pow(h[j] * r, smooth)) * sill;
  });

  std::free(a);
  return 0.0;
}
