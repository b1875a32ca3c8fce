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
// At 0 < |shape| < 2^-13 the power loses the digits of z (1 + 1e-17 u is 1);
// there an element inside its support with a finite z takes the near-zero
// form of transform.h, log p = -log1p(s) / shape, accurate at every shape
// and the Gumbel form's value in the limit. Everywhere else the arithmetic
// is the documented one, to the bit.
//
// Source: the GEV distribution function and its Gumbel limit at shape 0
// (Coles, An Introduction to Statistical Modeling of Extreme Values,
// Springer 2001, Sect. 3.1.3), and the log-density of one observation as in
// the GEV log-likelihood there (Sect. 3.3.2).
//
// The log-density is built on log(1/scale), not on -log(scale); the two can
// differ in the last bit, and the results are meant to be reproducible to
// the bit. gev2unif takes 1/scale, its logarithm and 1/shape once per site
// and branches on the shape once per site; the trend variant does all of
// that per element, as its parameters change with every observation.
#include <cmath>

#include "common/r_api.h"
#include "kestrelbanner.h"
#include "margins/transform.h"

namespace kestrelbanner {
namespace {

// The formulas of one element that both routines share.

// Zero shape, from e = (y - loc) / scale: unif = exp(-exp(-e)) and
// logDens = log(1/scale) - e - exp(-e).
inline void zeroShapeElement(double e, double logIscale, double *unif, double *logDens) {
  // exp(-e) enters both outputs; one call gives the same value twice.
  const double t = std::exp(-e);
  *logDens = (logIscale - e) - t;
  *unif = std::exp(-t);
}

// Non-zero shape inside the support (z > 0), p = z^(-1/shape):
// unif = exp(-p) and logDens = log(1/scale) - log(z) (1/shape + 1) - p.
inline void supportedElement(double z, double ishape, double logIscale, double *unif,
                             double *logDens) {
  const double p = R_pow(z, -ishape);
  *logDens = (logIscale - std::log(z) * (ishape + 1)) - p;
  *unif = std::exp(-p);
}

// Near-zero shape (transform.h), from u = (y - loc) / scale and s = shape u,
// inside the support with a finite z: p = exp(-log frech), unif = exp(-p) and
// logDens = log(1/scale) - (1/shape + 1) log z - p, written as
// log(1/scale) - (log frech + log z) - p.
inline void nearZeroShapeElement(double u, double s, double ishape, double logIscale,
                                 double *unif, double *logDens) {
  const NearZeroLogs l = nearZeroLogs(u, s, ishape);
  const double p = std::exp(-l.logFrech);
  *logDens = (logIscale - (l.logFrech + l.logZ)) - p;
  *unif = std::exp(-p);
}

}  // namespace
}  // namespace kestrelbanner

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
      for (int j = 0; j < nObs; ++j)
        zeroShapeElement((y[j] - loc) * iscale, logIscale, u + j, dens + j);
      return true;
    }

    const double ishape = 1 / shape;
    const bool nearZero = nearZeroShape(shape);
    for (int j = 0; j < nObs; ++j) {
      const double d = y[j] - loc;
      const double s = supportTerm(d, shape, iscale);
      const double z = s + 1;
      u[j] = z;
      if (z <= 0) return false;
      if (nearZero && std::isfinite(z)) {
        nearZeroShapeElement(d * iscale, s, ishape, logIscale, u + j, dens + j);
        continue;
      }
      supportedElement(z, ishape, logIscale, u + j, dens + j);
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
        // iscale first: where both factors are NaNs the order decides which
        // of them comes out, and this routine keeps its own.
        zeroShapeElement(iscale * d, logIscale, u + j, dens + j);
        continue;
      }
      const double s = supportTerm(d, p.shape, iscale);
      const double z = s + 1;
      u[j] = z;
      if (z <= 0) return false;
      const double ishape = 1 / p.shape;
      if (nearZeroShape(p.shape) && std::isfinite(z)) {
        // iscale * d, as this routine's zero-shape e (the same value as
        // d * iscale: only NaNs, which never come here, tell them apart).
        nearZeroShapeElement(iscale * d, s, ishape, logIscale, u + j, dens + j);
        continue;
      }
      supportedElement(z, ishape, logIscale, u + j, dens + j);
    }
    return true;
  });
}
