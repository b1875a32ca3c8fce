// What the four GEV transformations share: the walk over the sites in
// ascending order, each with its column of the nObs x nSites observation
// matrix (observation j of site i at i * nObs + j) and the same columns of the
// two outputs, stopping at the first element outside its support; the
// parameters of one element; its support value z; and the near-zero-shape
// form that replaces the documented arithmetic where that loses its digits.
#ifndef KESTRELBANNER_MARGINS_TRANSFORM_H
#define KESTRELBANNER_MARGINS_TRANSFORM_H

#include <cmath>
#include <cstddef>

#include "common/penalty.h"

namespace kestrelbanner {

// site(i, y, a, b) transforms the nObs observations y[0..nObs) of site i into
// a[] and b[], and returns false when it stopped at a support failure.
// nObs <= 0 or nSites <= 0 touches nothing and succeeds.
template <typename Site>
double overSites(const double *data, int nObs, int nSites, double *first, double *second,
                 Site site) {
  if (nObs <= 0) return 0.0;
  for (int i = 0; i < nSites; ++i) {
    // 64-bit offset: nObs * nSites is the caller's to keep within an int,
    // but a wrong caller must not turn this into an overflow.
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) * nObs;
    if (!site(i, data + offset, first + offset, second + offset)) return kDataPenalty;
  }
  return 0.0;
}

// GEV parameters of one element.
struct GevParams {
  double loc, scale, shape;
};

// The per-observation trends of the Trend variants: element j applies to
// observation j of every site.
struct Trends {
  const double *locs, *scales, *shapes;

  // A site's own parameters plus the trend of observation j.
  GevParams at(const GevParams &site, int j) const {
    return {site.loc + locs[j], site.scale + scales[j], site.shape + shapes[j]};
  }
};

// s = shape (y - loc) / scale of a non-zero shape, from d = y - loc and
// iscale = 1 / scale, as ((y - loc) shape) iscale; z = s + 1 is its support
// value, and the element lies in its GEV support where z > 0.
inline double supportTerm(double d, double shape, double iscale) { return (d * shape) * iscale; }

// ---- Shapes near 0 ----------------------------------------------------------
//
// The non-zero-shape formulas of Parts 5.1 and 5.2 round z = 1 + s to a double
// and raise it to the power 1/shape or -1/shape, with s = shape u and
// u = (y - loc) / scale. Where |shape| is small that loses the digits of s:
// at |s| < 2^-53, 1 + s is 1 and every value maps to 1, the Gumbel form's
// exp(u) notwithstanding. The size of the loss, with r = 2^-53 the unit
// roundoff:
//
//   Rounding 1 + s to z costs at most half an ulp of z, at most r, so log z
//   carries an absolute error of up to r: a relative error of up to
//   r / |log z|, about r / |s| = r / |shape u|. The power multiplies log z by
//   1/shape, and u cancels: log frech = log(z) / shape carries an absolute
//   error of up to r / |shape| for every u. That is the relative error of
//   frech = exp(log frech) and of p = z^(-1/shape) = exp(-log frech), the
//   absolute error of logJac = (1/shape - 1) log z - log scale and of
//   logDens = log(1/scale) - (1/shape + 1) log z - p (times 1 + p there),
//   and, where p is large, the relative error of logDens too. (For
//   |u| < r / |shape| the error is at most |u| instead: z is then 1 and the
//   exact value exp(u) is 1 to within |u|.) The error of log, of R_pow and of
//   s itself, a few ulps relative, is the same in any form of the
//   arithmetic and is not counted here.
//
// So the outputs of these transformations are accurate to 1e-12 exactly
// where |shape| >= 2^-53 / 1e-12 = 1.1e-4, whatever u is. kNearZeroShape =
// 2^-13 = 1.22e-4 bounds the error there by 2^-53 / 2^-13 = 2^-40 = 9.1e-13,
// and the routines keep the documented arithmetic at every |shape| >= 2^-13,
// identical to the bit. At 0 < |shape| < 2^-13 the documented arithmetic can
// err by more than about 1e-12 (in frech up to 1e-11 at 1e-5, 1e-5 at
// 1e-11, 1e-3 at 1e-13, a factor of 20 and more at 1e-17), and the elements
// whose z is finite and > 0 take the near-zero form instead, which needs no
// 1 + s:
//
//   log z = log1p(s),  log frech = log1p(s) / shape = u log1p(s) / s,
//
// for |s| < 2^-13 as u times log1p(s) / s from its series (below), so that
// neither 1/shape nor s loses anything at any shape, subnormal ones
// included, and log frech is u itself, the Gumbel form's, once s / 2 is
// below half an ulp of 1; for |s| >= 2^-13 (far tails at these shapes) as
// log1p(s) times 1/shape. Then
//
//   logJac = (log frech - log z) - log scale,  frech = exp(log frech),
//   p = exp(-log frech),  logDens = (log(1/scale) - (log frech + log z)) - p,
//   unif = exp(-p).
//
// At a shape of 1e-300 that is the zero-shape result to the bit. Everything
// else stays as documented: the zero-shape formulas at an exact 0 (and -0),
// z written to the first output before the support test, the failure at
// z <= 0, the NA and NaN rules (a NaN shape or a z that is not finite keeps
// the documented arithmetic).
//
// The quantile (gev) differs in one respect. There the output is the
// level loc + scale Q, Q = (y^-shape - 1) / shape, y = -log(prob): y^-shape
// is rounded near 1 with an absolute error of up to r, so Q carries an
// absolute error of up to r / |shape| (relative r / |shape log y|, as
// Q is about -log y). Q is a level, not a power: measured on its own scale,
// absolutely where |Q| <= 1 and relatively beyond, the error is
// r / (|shape| max(1, |log y|)), which exceeds 2^-40 only where both
// |shape| < 2^-13 and |shape log y| < 2^-13. There alone the quantile takes
// the near-zero form Q = expm1(v) / shape = -log y expm1(v) / v with
// v = -shape log y, expm1(v) / v from its series; the zero-shape quantile to
// the bit once v / 2 is below half an ulp of 1. A log y that is not finite
// (prob 0 or 1) never passes the test and keeps R_pow's rules.
constexpr double kNearZeroShape = 0x1p-13;

// |shape| < 2^-13, for a shape already known to be non-zero; false for NaN.
inline bool nearZeroShape(double shape) { return std::fabs(shape) < kNearZeroShape; }

// log1p(s) / s for |s| < 2^-13: 1 - s/2 + s^2/3 - s^3/4 + s^4/5, the first
// term left out below |s|^5 / 6 < 2^-67, far below an ulp of the sum.
inline double log1pRatio(double s) {
  return 1 + s * (-0.5 + s * (1.0 / 3 + s * (-0.25 + s * 0.2)));
}

// expm1(v) / v for |v| < 2^-13: 1 + v/2 + v^2/6 + v^3/24 + v^4/120, the first
// term left out below |v|^5 / 720.
inline double expm1Ratio(double v) {
  return 1 + v * (0.5 + v * (1.0 / 6 + v * (1.0 / 24 + v * (1.0 / 120))));
}

// log z and log frech of a near-zero shape, from u = (y - loc) / scale, its
// s = shape u as supportTerm forms it (z = s + 1 finite and > 0) and
// ishape = 1 / shape.
struct NearZeroLogs {
  double logZ, logFrech;
};

inline NearZeroLogs nearZeroLogs(double u, double s, double ishape) {
  if (std::fabs(s) < kNearZeroShape) {
    const double ratio = log1pRatio(s);
    return {s * ratio, u * ratio};
  }
  const double logZ = std::log1p(s);
  return {logZ, logZ * ishape};
}

}  // namespace kestrelbanner

#endif
