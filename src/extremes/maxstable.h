// Bivariate log-densities of max-stable models on unit Frechet margins.
//
// G(z1, z2) = exp(-V(z1, z2)) and g = (V1 V2 - V12) exp(-V), Vi = dV/dzi.
//
// Husler-Reiss form (Smith, geometric Gaussian, Brown-Resnick), a > 0:
//   w = a/2 + log(z2/z1)/a, v = a - w, V = Phi(w)/z1 + Phi(v)/z2.
//   phi(w)/z1 = phi(v)/z2 exactly, so two terms of each derivative cancel and
//   V1 V2 - V12 = (Phi(w) Phi(v)/z2 + phi(w)/a) / (z1^2 z2),
//   a sum of two positive terms: its logarithm never cancels.
// Schlather, correlation rho < 1:
//   c = sqrt(z1^2 - 2 rho z1 z2 + z2^2), V = (z1 + z2 + c) / (2 z1 z2),
//   V1 V2 - V12 = (f1 f2 / 4 + (1 - rho^2) (z1 z2)^2 / (2 c^3)) / (z1 z2)^2,
//   f1 = 1 + (z2 - rho z1)/c, f2 = 1 + (z1 - rho z2)/c, both in [0, 2].
//   Where z2 - rho z1 < 0, f1 = (1 - rho^2) z1^2 / (c (c - (z2 - rho z1)))
//   (c^2 - x^2 = (1 - rho^2) z1^2), which keeps f1 accurate where it is small.
//
// Each density has a fast path on moderate values and a path in logarithms
// for the rest (z near 0 or infinity, a near 0, very different z1 and z2).
// Both paths give the same value to rounding where both are accurate.
#ifndef KESTRELBANNER_EXTREMES_MAXSTABLE_H
#define KESTRELBANNER_EXTREMES_MAXSTABLE_H

#include <cfloat>
#include <cmath>

#include "common/r_api.h"

namespace kbx {

// Dependence models, as the R layer codes them.
enum MaxStableModel {
  kSmith = 1,
  kSchlather = 2,
  kGeometric = 3,
  kBrownResnick = 4
};

// log(sqrt(2 pi)).
constexpr double kLogSqrt2Pi = 0.918938533204672741780329736406;
// 1 / sqrt(2 pi).
constexpr double kInvSqrt2Pi = 0.398942280401432677939946059934;
// Beyond |w| = 30, Phi(w) and phi(w) leave the range where the plain
// products below stay normal doubles (Phi(-30) ~ 5e-198).
constexpr double kHrFastBound = 30.0;
// A sum below this is near the subnormal range, where it loses digits.
constexpr double kSmallestAccurateSum = 1e-290;
// Schlather's fast path forms (z1 z2)^2: keep z well inside the doubles.
constexpr double kSchlatherFastLow = 1e-60;
constexpr double kSchlatherFastHigh = 1e60;

// log(exp(x) + exp(y)), with -Inf for two -Inf.
inline double logSumExp(double x, double y) {
  const double hi = x > y ? x : y;
  const double lo = x > y ? y : x;
  if (hi == -INFINITY) return -INFINITY;
  return hi + std::log1p(std::exp(lo - hi));
}

// Per-pair constants of the Husler-Reiss form.
struct HrPair {
  double a;     // 0 < a <= +Inf
  double inva;  // 1 / a
  double loga;  // log(a)
};

// log g for one pair-block. lz = log z, iz = 1 / z of both values.
// a = +Inf is independence: g = exp(-1/z1 - 1/z2) / (z1 z2)^2.
inline double hrLogDensity(double lz1, double lz2, double iz1, double iz2,
                           const HrPair &p) {
  if (p.a == INFINITY) return -(iz1 + iz2) - 2.0 * lz1 - 2.0 * lz2;
  const double w = 0.5 * p.a + (lz2 - lz1) * p.inva;
  const double v = p.a - w;
  const double common = -2.0 * lz1 - lz2;
  if (std::fabs(w) <= kHrFastBound && v >= -kHrFastBound) {
    const double pw = Rf_pnorm5(w, 0.0, 1.0, 1, 0);
    const double pv = Rf_pnorm5(v, 0.0, 1.0, 1, 0);
    const double V = pw * iz1 + pv * iz2;
    const double first = pw * pv * iz2;
    const double second = std::exp(-0.5 * w * w) * kInvSqrt2Pi * p.inva;
    const double s = first + second;
    if (s >= kSmallestAccurateSum && s <= DBL_MAX && V <= DBL_MAX)
      return std::log(s) - V + common;
  }
  // In logarithms: exp and log of each term separately.
  const double lpw = Rf_pnorm5(w, 0.0, 1.0, 1, 1);
  const double lpv = Rf_pnorm5(v, 0.0, 1.0, 1, 1);
  const double V = std::exp(lpw - lz1) + std::exp(lpv - lz2);
  const double first = lpw + lpv - lz2;
  const double second = -0.5 * w * w - kLogSqrt2Pi - p.loga;
  const double ls = logSumExp(first, second);
  if (ls == -INFINITY || V == INFINITY) return -INFINITY;
  return ls - V + common;
}

// Per-pair constants of Schlather's model.
struct SchlatherPair {
  double rho;    // -1 < rho < 1
  double omr;    // 1 - rho
  double omr2;   // 1 - rho^2, as (1 - rho)(1 + rho)
  double lhalfOmr2;  // log((1 - rho^2) / 2)
};

// f = 1 + x / c with x = other - rho * self, accurate where it is small.
inline double schlatherFactor(double x, double c, double self,
                              const SchlatherPair &p) {
  if (x >= 0.0) return 1.0 + x / c;
  return p.omr2 * self * self / (c * (c - x));
}

// log g for one pair-block; z values with their logs and reciprocals.
inline double schlatherLogDensity(double z1, double z2, double lz1, double lz2,
                                  double iz1, double iz2,
                                  const SchlatherPair &p) {
  const double common = -2.0 * lz1 - 2.0 * lz2;
  if (z1 >= kSchlatherFastLow && z1 <= kSchlatherFastHigh &&
      z2 >= kSchlatherFastLow && z2 <= kSchlatherFastHigh) {
    const double d = z1 - z2;
    const double zz = z1 * z2;
    // (z1 - z2)^2 + 2 (1 - rho) z1 z2: no cancellation where rho is near 1.
    const double c = std::sqrt(d * d + 2.0 * p.omr * zz);
    const double f1 = schlatherFactor(z2 - p.rho * z1, c, z1, p);
    const double f2 = schlatherFactor(z1 - p.rho * z2, c, z2, p);
    const double V = 0.5 * (iz1 + iz2 + c * iz1 * iz2);
    const double q = zz / c;
    const double s = 0.25 * f1 * f2 + 0.5 * p.omr2 * q * q / c;
    if (s >= kSmallestAccurateSum && s <= DBL_MAX)
      return std::log(s) - V + common;
  }
  // Scaled by m = max(z1, z2): f1, f2 are homogeneous of degree 0, and
  // (z1 z2)^2 / c^3 = m (u1 u2)^2 / cu^3 with u = z / m.
  const double lm = lz1 > lz2 ? lz1 : lz2;
  const double lu1 = lz1 - lm;
  const double lu2 = lz2 - lm;
  const double u1 = std::exp(lu1);
  const double u2 = std::exp(lu2);
  const double d = u1 - u2;
  const double cu = std::sqrt(d * d + 2.0 * p.omr * (u1 * u2));
  const double f1 = schlatherFactor(u2 - p.rho * u1, cu, u1, p);
  const double f2 = schlatherFactor(u1 - p.rho * u2, cu, u2, p);
  const double logV = std::log(u1 + u2 + cu) - M_LN2 - lm - lu1 - lu2;
  const double V = std::exp(logV);
  const double first = std::log(0.25 * f1 * f2);
  const double second =
      lm + p.lhalfOmr2 + 2.0 * (lu1 + lu2) - 3.0 * std::log(cu);
  const double ls = logSumExp(first, second);
  if (ls == -INFINITY || V == INFINITY) return -INFINITY;
  return ls - V + common;
}

}  // namespace kbx

#endif
