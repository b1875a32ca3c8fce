// GEV quantiles at one probability for n parameter triples, in R's .C style:
//   shape != 0   loc + scale ((-log prob)^(-shape) - 1) / shape
//   shape == 0   loc - scale log(-log prob)
// A triple with an NA member or a scale <= 0 has no quantile: its element is
// NA and the others go on. A NaN that is not NA passes those tests and comes
// out NaN. prob itself is not checked; -log(prob) is used as it comes out.
//
// Source: the inverse of the GEV distribution function (Coles, An
// Introduction to Statistical Modeling of Extreme Values, Springer 2001,
// Sect. 3.1.3, there written for the upper-tail probability 1 - prob).
#include <cmath>

#include "common/r_api.h"
#include "kestrelbanner.h"
#include "margins/missing.h"

namespace kestrelbanner {
namespace {

enum class Form { kNA, kZero, kGeneral };

// The four tests in their order, the first that holds deciding; then the
// exact zero test on the shape (-0 is zero, a NaN shape is not).
inline Form formOf(double loc, double scale, double shape) {
  if (isMissing(loc) || isMissing(scale) || isMissing(shape) || scale <= 0) return Form::kNA;
  return shape == 0 ? Form::kZero : Form::kGeneral;
}

inline double quantileOf(Form form, double power, double loc, double scale, double shape,
                         double logY) {
  switch (form) {
    case Form::kNA:
      return R_NaReal;
    case Form::kZero:
      return loc - scale * logY;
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
  // The zero-shape form's log(y) is the same for every triple.
  const double logY = std::log(y);
  const int count = *n;
  int i = 0;
  // Two triples at a time, both powers first: the second R_pow call then
  // overlaps the first triple's division instead of waiting behind it.
  for (; i + 1 < count; i += 2) {
    const Form f0 = formOf(locs[i], scales[i], shapes[i]);
    const Form f1 = formOf(locs[i + 1], scales[i + 1], shapes[i + 1]);
    const double p0 = f0 == Form::kGeneral ? R_pow(y, -shapes[i]) : 0.0;
    const double p1 = f1 == Form::kGeneral ? R_pow(y, -shapes[i + 1]) : 0.0;
    quantiles[i] = quantileOf(f0, p0, locs[i], scales[i], shapes[i], logY);
    quantiles[i + 1] = quantileOf(f1, p1, locs[i + 1], scales[i + 1], shapes[i + 1], logY);
  }
  if (i < count) {
    const Form f = formOf(locs[i], scales[i], shapes[i]);
    const double p = f == Form::kGeneral ? R_pow(y, -shapes[i]) : 0.0;
    quantiles[i] = quantileOf(f, p, locs[i], scales[i], shapes[i], logY);
  }
}
