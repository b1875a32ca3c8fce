// GEV quantiles at one probability for n parameter triples, in R's .C style:
//   shape != 0   loc + scale ((-log prob)^(-shape) - 1) / shape
//   shape == 0   loc - scale log(-log prob)
// A triple with an NA member or a scale <= 0 has no quantile: its element is
// NA and the others go on. A NaN that is not NA passes those tests and comes
// out NaN. prob itself is not checked; -log(prob) is used as it comes out.
//
// Where both |shape| < 2^-13 and |shape log(-log prob)| < 2^-13, the power
// loses the digits of the level ((-log prob)^-1e-17 is 1, and the level loc):
// there the level is loc - scale log(y) expm1(v) / v, v = -shape log y, with
// expm1(v) / v from its series (transform.h has the derivation), accurate at
// every shape and the zero-shape level in the limit. Everywhere else the
// arithmetic is the documented one, to the bit.
//
// Source: the inverse of the GEV distribution function (Coles, An
// Introduction to Statistical Modeling of Extreme Values, Springer 2001,
// Sect. 3.1.3, there written for the upper-tail probability 1 - prob).
#include <cmath>

#include "common/r_api.h"
#include "kestrelbanner.h"
#include "margins/missing.h"
#include "margins/transform.h"

namespace kestrelbanner {
namespace {

enum class Form { kNA, kZero, kNearZero, kGeneral };

// The four tests in their order, the first that holds deciding; then the
// exact zero test on the shape (-0 is zero, a NaN shape is not), and the
// near-zero test (false for a NaN shape or a log y that is not finite).
inline Form formOf(double loc, double scale, double shape, double logY) {
  if (isMissing(loc) || isMissing(scale) || isMissing(shape) || scale <= 0) return Form::kNA;
  if (shape == 0) return Form::kZero;
  if (nearZeroShape(shape) && std::fabs(shape * logY) < kNearZeroShape) return Form::kNearZero;
  return Form::kGeneral;
}

inline double quantileOf(Form form, double power, double loc, double scale, double shape,
                         double logY) {
  switch (form) {
    case Form::kNA:
      return R_NaReal;
    case Form::kZero:
      return loc - scale * logY;
    case Form::kNearZero:
      // (y^-shape - 1) / shape = -log(y) expm1(v) / v, the scale first and
      // the location last as in the general form. With expm1(v) / v = 1 it
      // is the zero-shape level to the bit: scale (-log y) + loc is
      // loc - scale log y.
      return scale * -(logY * expm1Ratio(-shape * logY)) + loc;
    case Form::kGeneral:
      break;
  }
  return (scale * (power - 1)) / shape + loc;
}

}  // namespace
}  // namespace kestrelbanner

using namespace kestrelbanner;

extern "C" void gev(const double *prob, const int *n, const double *locs, const double *scales,
                    const double *shapes, double *quantiles) noexcept {
  const double y = -std::log(*prob);
  // The zero-shape and near-zero forms' log(y) is the same for every triple.
  const double logY = std::log(y);
  const int count = *n;
  int i = 0;
  // Two triples at a time, both powers first: the second R_pow call then
  // overlaps the first triple's division instead of waiting behind it.
  for (; i + 1 < count; i += 2) {
    const Form f0 = formOf(locs[i], scales[i], shapes[i], logY);
    const Form f1 = formOf(locs[i + 1], scales[i + 1], shapes[i + 1], logY);
    const double p0 = f0 == Form::kGeneral ? R_pow(y, -shapes[i]) : 0.0;
    const double p1 = f1 == Form::kGeneral ? R_pow(y, -shapes[i + 1]) : 0.0;
    quantiles[i] = quantileOf(f0, p0, locs[i], scales[i], shapes[i], logY);
    quantiles[i + 1] = quantileOf(f1, p1, locs[i + 1], scales[i + 1], shapes[i + 1], logY);
  }
  if (i < count) {
    const Form f = formOf(locs[i], scales[i], shapes[i], logY);
    const double p = f == Form::kGeneral ? R_pow(y, -shapes[i]) : 0.0;
    quantiles[i] = quantileOf(f, p, locs[i], scales[i], shapes[i], logY);
  }
}
