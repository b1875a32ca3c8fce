// GEV observations to uniform margins (the GEV distribution function at each
// observation), with the GEV log-density there:
//   shape != 0   z = 1 + shape (y - loc) / scale,  p = z^(-1/shape),
//                unif = exp(-p),  logDens = log(1/scale) - (1/shape + 1) log(z) - p
//   shape == 0   e = (y - loc) / scale,
//                unif = exp(-exp(-e)),  logDens = log(1/scale) - e - exp(-e)
// Unlike the Frechet transformation, nothing here looks for NA: a missing or
// NaN observation simply runs through the formulas. A non-zero-shape element
// with z <= 0 lies outside its support: the routine stops there with -1e15,
// leaving z in its unif element and its logDens element and every later one
// untouched.
//
// The log-density is built on log(1/scale), not on -log(scale); the two can
// differ in the last bit, and the results are meant to be reproducible to
// the bit. gev2unif takes 1/scale, its logarithm and 1/shape once per site
// and branches on the shape once per site; the trend variant does all of
// that per element, as its parameters change with every observation.
#include <cmath>

#include "common/r_api.h"
#include "kestrelbanner.h"
#include "margins/columns.h"

using namespace kestrelbanner;

extern "C" double gev2unif(const double *data, int nObs, int nSites, const double *locs,
                           const double *scales, const double *shapes, double *unif,
                           double *logDens) noexcept {
  return overSites(data, nObs, nSites, unif, logDens,
                   [&](int i, const double *y, double *u, double *dens) {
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
      return true;
    }

    const double ishape = 1 / shape;
    for (int j = 0; j < nObs; ++j) {
      const double z = ((y[j] - loc) * shape) * iscale + 1;
      u[j] = z;
      if (z <= 0) return false;
      const double p = R_pow(z, -ishape);
      dens[j] = (logIscale - std::log(z) * (ishape + 1)) - p;
      u[j] = std::exp(-p);
    }
    return true;
  });
}

extern "C" double gev2unifTrend(const double *data, int nObs, int nSites, const double *locs,
                                const double *scales, const double *shapes, const double *trendLocs,
                                const double *trendScales, const double *trendShapes, double *unif,
                                double *logDens) noexcept {
  const Trends trends{trendLocs, trendScales, trendShapes};
  return overSites(data, nObs, nSites, unif, logDens,
                   [&](int i, const double *y, double *u, double *dens) {
    const GevParams site{locs[i], scales[i], shapes[i]};
    for (int j = 0; j < nObs; ++j) {
      const GevParams p = trends.at(site, j);
      const double iscale = 1 / p.scale;
      const double logIscale = std::log(iscale);
      const double d = y[j] - p.loc;

      if (p.shape == 0) {
        const double e = iscale * d;
        const double t = std::exp(-e);
        dens[j] = (logIscale - e) - t;
        u[j] = std::exp(-t);
        continue;
      }
      const double z = (d * p.shape) * iscale + 1;
      u[j] = z;
      if (z <= 0) return false;
      const double ishape = 1 / p.shape;
      const double pw = R_pow(z, -ishape);
      dens[j] = (logIscale - std::log(z) * (ishape + 1)) - pw;
      u[j] = std::exp(-pw);
    }
    return true;
  });
}
