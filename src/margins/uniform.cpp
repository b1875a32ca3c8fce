// GEV observations to uniform margins (the GEV distribution function at each
// observation), with the GEV log-density there:
//   shape != 0   z = 1 + shape (y - loc) / scale,  p = z^(-1/shape),
//                unif = exp(-p),  logDens = log(1/scale) - (1/shape + 1) log(z) - p
//   shape == 0   e = (y - loc) / scale,
//                unif = exp(-exp(-e)),  logDens = log(1/scale) - e - exp(-e)
// Observations are nObs x nSites by columns (observation j of site i at
// i * nObs + j). Unlike the Frechet transformation, nothing here looks for
// NA: a missing or NaN observation simply runs through the formulas. A
// non-zero-shape element with z <= 0 lies outside its support: the routine
// stops there with -1e15, leaving z in its unif element and its logDens
// element and every later one untouched.
//
// The log-density is built on log(1/scale), not on -log(scale); the two can
// differ in the last bit, and the results are meant to be reproducible to
// the bit.
// gev2unif takes 1/scale, its logarithm and 1/shape once per site and
// branches on the shape once per site; the trend variant does all of that
// per element, as its parameters change with every observation.
#include <cmath>
#include <cstddef>

#include "common/penalty.h"
#include "host/r_api.h"
#include "kestrelbanner.h"

double gev2unif(const double *data, int nObs, int nSites, const double *locs,
                const double *scales, const double *shapes, double *unif,
                double *logDens) noexcept {
  if (nObs <= 0) return 0.0;
  for (int i = 0; i < nSites; ++i) {
    // 64-bit offset: nObs * nSites is the caller's to keep within an int,
    // but a wrong caller must not turn this into an overflow.
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) * nObs;
    const double *y = data + offset;
    double *u = unif + offset;
    double *dens = logDens + offset;
    const double loc = locs[i];
    const double shape = shapes[i];
    const double iscale = 1 / scales[i];
    const double logIscale = std::log(iscale);

    if (shape == 0) {
      for (int j = 0; j < nObs; ++j) {
        const double e = (y[j] - loc) * iscale;
        // exp(-e) enters both outputs; one call gives the same value twice.
        const double t = std::exp(-e);
        dens[j] = (logIscale - e) - t;
        u[j] = std::exp(-t);
      }
      continue;
    }

    const double ishape = 1 / shape;
    for (int j = 0; j < nObs; ++j) {
      const double z = ((y[j] - loc) * shape) * iscale + 1;
      u[j] = z;
      if (z <= 0) return kestrelbanner::kDataPenalty;
      const double p = R_pow(z, -ishape);
      dens[j] = (logIscale - std::log(z) * (ishape + 1)) - p;
      u[j] = std::exp(-p);
    }
  }
  return 0.0;
}

double gev2unifTrend(const double *data, int nObs, int nSites,
                     const double *locs, const double *scales,
                     const double *shapes, const double *trendLocs,
                     const double *trendScales, const double *trendShapes,
                     double *unif, double *logDens) noexcept {
  if (nObs <= 0) return 0.0;
  for (int i = 0; i < nSites; ++i) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) * nObs;
    const double *y = data + offset;
    double *u = unif + offset;
    double *dens = logDens + offset;
    const double siteLoc = locs[i];
    const double siteScale = scales[i];
    const double siteShape = shapes[i];

    for (int j = 0; j < nObs; ++j) {
      // The trend of observation j is shared by every site.
      const double loc = siteLoc + trendLocs[j];
      const double scale = siteScale + trendScales[j];
      const double shape = siteShape + trendShapes[j];
      const double iscale = 1 / scale;
      const double logIscale = std::log(iscale);
      const double d = y[j] - loc;

      if (shape == 0) {
        const double e = iscale * d;
        const double t = std::exp(-e);
        dens[j] = (logIscale - e) - t;
        u[j] = std::exp(-t);
        continue;
      }
      const double z = (d * shape) * iscale + 1;
      u[j] = z;
      if (z <= 0) return kestrelbanner::kDataPenalty;
      const double ishape = 1 / shape;
      const double p = R_pow(z, -ishape);
      dens[j] = (logIscale - std::log(z) * (ishape + 1)) - p;
      u[j] = std::exp(-p);
    }
  }
  return 0.0;
}
