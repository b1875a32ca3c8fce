// GEV observations to unit Frechet margins, with the log-Jacobian of the map:
//   shape != 0   z = 1 + shape (y - loc) / scale,  frech = z^(1/shape),
//                logJac = (1/shape - 1) log(z) - log(scale)
//   shape == 0   z = (y - loc) / scale,  frech = exp(z),  logJac = z - log(scale)
// Observations are nObs x nSites by columns (observation j of site i at
// i * nObs + j). NA observations come out NA in both outputs and are no
// failure. A non-zero-shape element with z <= 0 lies outside its support:
// the routine stops there with -1e15, leaving z in its frech element as a
// trace of the failure and its logJac element and every later one untouched.
//
// The likelihood optimisers on the R side call these millions of times, so
// the scale's reciprocal, its logarithm and the shape's reciprocal are taken
// once per site in gev2frech, and the branch on the shape is taken once per
// site too. The trend variant has different parameters for every element
// and takes all of that per element.
#include <cmath>
#include <cstddef>

#include "common/penalty.h"
#include "host/r_api.h"
#include "margins/missing.h"
#include "kestrelbanner.h"

using kestrelbanner::isMissing;

double gev2frech(const double *data, int nObs, int nSites, const double *locs,
                 const double *scales, const double *shapes, double *logJac,
                 double *frech) noexcept {
  if (nObs <= 0) return 0.0;
  const double na = R_NaReal;
  for (int i = 0; i < nSites; ++i) {
    // 64-bit offset: nObs * nSites is the caller's to keep within an int,
    // but a wrong caller must not turn this into an overflow.
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) * nObs;
    const double *y = data + offset;
    double *jac = logJac + offset;
    double *out = frech + offset;
    const double loc = locs[i];
    const double shape = shapes[i];
    const double iscale = 1 / scales[i];
    const double logScale = std::log(scales[i]);

    if (shape == 0) {
      for (int j = 0; j < nObs; ++j) {
        if (isMissing(y[j])) {
          jac[j] = na;
          out[j] = na;
          continue;
        }
        const double z = (y[j] - loc) * iscale;
        jac[j] = z - logScale;
        out[j] = std::exp(z);
      }
      continue;
    }

    const double ishape = 1 / shape;
    for (int j = 0; j < nObs; ++j) {
      if (isMissing(y[j])) {
        jac[j] = na;
        out[j] = na;
        continue;
      }
      const double z = ((y[j] - loc) * shape) * iscale + 1;
      out[j] = z;
      if (z <= 0) return kestrelbanner::kDataPenalty;
      jac[j] = (ishape - 1) * std::log(z) - logScale;
      out[j] = R_pow(z, ishape);
    }
  }
  return 0.0;
}

double gev2frechTrend(const double *data, int nObs, int nSites,
                      const double *locs, const double *scales,
                      const double *shapes, const double *trendLocs,
                      const double *trendScales, const double *trendShapes,
                      double *logJac, double *frech) noexcept {
  if (nObs <= 0) return 0.0;
  const double na = R_NaReal;
  for (int i = 0; i < nSites; ++i) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) * nObs;
    const double *y = data + offset;
    double *jac = logJac + offset;
    double *out = frech + offset;
    const double siteLoc = locs[i];
    const double siteScale = scales[i];
    const double siteShape = shapes[i];

    for (int j = 0; j < nObs; ++j) {
      // The trend of observation j is shared by every site.
      const double loc = siteLoc + trendLocs[j];
      const double scale = siteScale + trendScales[j];
      const double shape = siteShape + trendShapes[j];
      const double iscale = 1 / scale;
      const double logScale = std::log(scale);

      if (isMissing(y[j])) {
        jac[j] = na;
        out[j] = na;
        continue;
      }
      if (shape == 0) {
        const double z = (y[j] - loc) * iscale;
        jac[j] = z - logScale;
        out[j] = std::exp(z);
        continue;
      }
      const double z = ((y[j] - loc) * shape) * iscale + 1;
      out[j] = z;
      if (z <= 0) return kestrelbanner::kDataPenalty;
      const double ishape = 1 / shape;
      jac[j] = std::log(z) * (ishape - 1) - logScale;
      out[j] = R_pow(z, ishape);
    }
  }
  return 0.0;
}
