// GEV observations to unit Frechet margins, with the log-Jacobian of the map:
//   shape != 0   z = 1 + shape (y - loc) / scale,  frech = z^(1/shape),
//                logJac = (1/shape - 1) log(z) - log(scale)
//   shape == 0   z = (y - loc) / scale,  frech = exp(z),  logJac = z - log(scale)
// NA observations come out NA in both outputs and are no failure. A
// non-zero-shape element with z <= 0 lies outside its support: the routine
// stops there with -1e15, leaving z in its frech element as a trace of the
// failure and its logJac element and every later one untouched.
//
// At 0 < |shape| < 2^-13 the power loses the digits of z (1 + 1e-17 u is 1);
// there an element inside its support with a finite z takes the near-zero
// form of transform.h, log frech = log1p(s) / shape, accurate at every shape
// and the Gumbel form's value in the limit. Everywhere else the arithmetic
// is the documented one, to the bit.
//
// Source: G(y) = exp(-z^(-1/shape)) is the GEV distribution function, and
// exp(-exp(-(y - loc) / scale)) its Gumbel limit at shape 0 (Coles, An
// Introduction to Statistical Modeling of Extreme Values, Springer 2001,
// Sect. 3.1.3). frech = -1 / log G(y), whose distribution function is
// exp(-1/x), the unit Frechet one; logJac is the log of its derivative in y.
//
// The likelihood optimisers on the R side call these millions of times, so
// the scale's reciprocal, its logarithm and the shape's reciprocal are taken
// once per site in gev2frech, and the branch on the shape is taken once per
// site too. The trend variant has different parameters for every element
// and takes all of that per element.
#include <cmath>

#include "common/r_api.h"
#include "kestrelbanner.h"
#include "margins/missing.h"
#include "margins/transform.h"

namespace kestrelbanner {
namespace {

// The formulas of one element that both routines share.

// NA data: NA in both outputs, and no failure.
inline void missingElement(double na, double *logJac, double *frech) {
  *logJac = na;
  *frech = na;
}

// Zero shape: z = (y - loc) / scale, frech = exp(z), logJac = z - log(scale).
inline void zeroShapeElement(double y, double loc, double iscale, double logScale,
                             double *logJac, double *frech) {
  const double z = (y - loc) * iscale;
  *logJac = z - logScale;
  *frech = std::exp(z);
}

// Near-zero shape (transform.h), from d = y - loc and s = shape d / scale,
// inside the support with a finite z: logJac = (1/shape - 1) log z -
// log(scale), written as log frech - log z - log(scale), and frech.
inline void nearZeroShapeElement(double d, double s, double iscale, double ishape,
                                 double logScale, double *logJac, double *frech) {
  const NearZeroLogs l = nearZeroLogs(d * iscale, s, ishape);
  *logJac = (l.logFrech - l.logZ) - logScale;
  *frech = std::exp(l.logFrech);
}

}  // namespace
}  // namespace kestrelbanner

using namespace kestrelbanner;

extern "C" double gev2frech(const double *data, int nObs, int nSites, const double *locs,
                            const double *scales, const double *shapes, double *logJac,
                            double *frech) noexcept {
  const double na = R_NaReal;
  return overSites(data, nObs, nSites, logJac, frech,
                   [&](int i, const double *y, double *jac, double *out) {
    const double loc = locs[i];
    const double shape = shapes[i];
    const double iscale = 1 / scales[i];
    const double logScale = std::log(scales[i]);

    if (shape == 0) {
      for (int j = 0; j < nObs; ++j) {
        if (isMissing(y[j])) {
          missingElement(na, jac + j, out + j);
          continue;
        }
        zeroShapeElement(y[j], loc, iscale, logScale, jac + j, out + j);
      }
      return true;
    }

    const double ishape = 1 / shape;
    const bool nearZero = nearZeroShape(shape);
    for (int j = 0; j < nObs; ++j) {
      if (isMissing(y[j])) {
        missingElement(na, jac + j, out + j);
        continue;
      }
      const double d = y[j] - loc;
      const double s = supportTerm(d, shape, iscale);
      const double z = s + 1;
      out[j] = z;
      if (z <= 0) return false;
      if (nearZero && std::isfinite(z)) {
        nearZeroShapeElement(d, s, iscale, ishape, logScale, jac + j, out + j);
        continue;
      }
      jac[j] = (ishape - 1) * std::log(z) - logScale;
      out[j] = R_pow(z, ishape);
    }
    return true;
  });
}

extern "C" double gev2frechTrend(const double *data, int nObs, int nSites, const double *locs,
                                 const double *scales, const double *shapes,
                                 const double *trendLocs, const double *trendScales,
                                 const double *trendShapes, double *logJac,
                                 double *frech) noexcept {
  const double na = R_NaReal;
  const Trends trends{trendLocs, trendScales, trendShapes};
  return overSites(data, nObs, nSites, logJac, frech,
                   [&](int i, const double *y, double *jac, double *out) {
    const GevParams site{locs[i], scales[i], shapes[i]};
    for (int j = 0; j < nObs; ++j) {
      const GevParams p = trends.at(site, j);
      const double iscale = 1 / p.scale;
      const double logScale = std::log(p.scale);

      if (isMissing(y[j])) {
        missingElement(na, jac + j, out + j);
        continue;
      }
      if (p.shape == 0) {
        zeroShapeElement(y[j], p.loc, iscale, logScale, jac + j, out + j);
        continue;
      }
      const double d = y[j] - p.loc;
      const double s = supportTerm(d, p.shape, iscale);
      const double z = s + 1;
      out[j] = z;
      if (z <= 0) return false;
      const double ishape = 1 / p.shape;
      if (nearZeroShape(p.shape) && std::isfinite(z)) {
        nearZeroShapeElement(d, s, iscale, ishape, logScale, jac + j, out + j);
        continue;
      }
      // log(z) first: where both factors are NaNs the order decides which
      // of them comes out, and this routine keeps its own.
      jac[j] = std::log(z) * (ishape - 1) - logScale;
      out[j] = R_pow(z, ishape);
    }
    return true;
  });
}
