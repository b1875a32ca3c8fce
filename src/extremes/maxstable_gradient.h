// Bivariate max-stable log-densities with their first derivatives, in the
// dependence quantity (a, or rho) and in the logs of the two values,
// t1 = log z1 and t2 = log z2. In logs the derivatives are free of the
// values' scale, stay finite where 1/z overflows, and chain to the margins
// through d log z / d theta, which the GEV transformation gives directly.
//
// l = log s - V + common, with s and V those of maxstable.h.
//
// Husler-Reiss form, d = t2 - t1, w = a/2 + d/a, v = a - w, so that
// dw/dt1 = -1/a, dw/da = v/a, dv/da = w/a. With the identity
// phi(w)/z1 = phi(v)/z2 (maxstable.h):
//   dV/dt1 = -Phi(w)/z1, dV/dt2 = -Phi(v)/z2, dV/da = phi(w)/z1.
// s = P + Q, P = Phi(w) Phi(v)/z2, Q = phi(w)/a; with alpha = P/s,
// beta = Q/s, A = Phi(v) phi(w)/(z2 s), B = Phi(w) phi(w)/(z1 s):
//   dl/dt1 = (B - A + beta w)/a + Phi(w)/z1 - 2
//   dl/dt2 = (A - B - beta w)/a - alpha + Phi(v)/z2 - 1
//   dl/da  = (A v + B w - beta (w v + 1))/a - phi(w)/z1
// Every term is a ratio to s or a term of V, so the path in logarithms forms
// each as the exp of a difference of logs: none overflows where l is finite.
//
// Schlather, x1 = z2 - rho z1, x2 = z1 - rho z2 (f1 = 1 + x1/c, f2 = 1 + x2/c):
//   dV/dt1 = -f1/(2 z1), dV/dt2 = -f2/(2 z2), dV/drho = -1/(2c).
// s = S1 + S2, S1 = f1 f2/4, S2 = (1 - rho^2)(z1 z2)^2/(2 c^3); with
// k = (1 - rho^2) z1 z2/c^3, e1 = z1 x2/c^2, e2 = z2 x1/c^2 (e1 + e2 = 1):
//   dS1/dt1 = -dS1/dt2 = k (z2 - z1)(c + z1 + z2)/(4 c)
//   dS1/drho = -(z1^2 x2 f2 + z2^2 x1 f1)/(4 c^3)
//   dlog S2/dti = 2 - 3 ei, dlog S2/drho = 3 z1 z2/c^2 - 2 rho/(1 - rho^2)
// (from df1/dt2 = -df1/dt1 = k z1 and df2/dt1 = -df2/dt2 = k z2). dS1/dt1 is
// written with z2 - z1 as a factor: z2 f1 - z1 f2 = (z2 - z1)(c + z1 + z2)/c,
// which never cancels. Every piece but S2 is homogeneous of degree 0 or -1,
// so the scaled path forms it from u = z / max(z1, z2).
//
// The value each function returns is the log-density of maxstable.h to the
// bit: the same paths, the same operations in the same order. Where that
// value is -Inf (a density that underflows) the derivatives are NaN.
#ifndef KESTRELBANNER_EXTREMES_MAXSTABLE_GRADIENT_H
#define KESTRELBANNER_EXTREMES_MAXSTABLE_GRADIENT_H

#include <cfloat>
#include <cmath>

#include "extremes/maxstable.h"

namespace kbx {

// The derivatives of one pair-block's log-density.
struct LogDensityGradient {
  double dDependence;  // d l / d a (Husler-Reiss form) or d l / d rho
  double dLogZ1;       // d l / d log z1
  double dLogZ2;       // d l / d log z2
};

inline void setUndefined(LogDensityGradient *g) {
  g->dDependence = NAN;
  g->dLogZ1 = NAN;
  g->dLogZ2 = NAN;
}

// x / exp(ls), through logs: x may be 0 and exp(-ls) overflow.
inline double dividedByExpOf(double x, double ls) {
  if (x == 0.0) return 0.0;
  return std::copysign(std::exp(std::log(std::fabs(x)) - ls), x);
}

// The Husler-Reiss derivatives from the ratios named in the opening comment:
// vw = Phi(w)/z1, vv = Phi(v)/z2, phiOverZ1 = phi(w)/z1.
inline void hrGradientTerms(double w, double v, double vw, double vv,
                            double alpha, double beta, double A, double B,
                            double phiOverZ1, const HrPair &p,
                            LogDensityGradient *g) {
  const double betaW = beta * w;
  const double spread = B - A;
  g->dLogZ1 = (spread + betaW) * p.inva + vw - 2.0;
  g->dLogZ2 = (-spread - betaW) * p.inva - alpha + vv - 1.0;
  const double fromP = A * v + B * w;
  const double fromQ = beta * (w * v + 1.0);
  g->dDependence = (fromP - fromQ) * p.inva - phiOverZ1;
}

// hrLogDensity with its derivatives in a, log z1 and log z2.
inline double hrLogDensityGradient(double lz1, double lz2, double iz1,
                                   double iz2, const HrPair &p,
                                   LogDensityGradient *g) {
  if (p.a == INFINITY) {
    // Independence: l = -1/z1 - 1/z2 - 2 t1 - 2 t2, and dl/da -> 0.
    g->dDependence = 0.0;
    g->dLogZ1 = iz1 - 2.0;
    g->dLogZ2 = iz2 - 2.0;
    return -(iz1 + iz2) - 2.0 * lz1 - 2.0 * lz2;
  }
  const double w = 0.5 * p.a + (lz2 - lz1) * p.inva;
  const double v = p.a - w;
  const double common = -2.0 * lz1 - lz2;
  if (std::fabs(w) <= kHrFastBound && v >= -kHrFastBound) {
    const double pw = Rf_pnorm5(w, 0.0, 1.0, 1, 0);
    const double pv = Rf_pnorm5(v, 0.0, 1.0, 1, 0);
    const double vw = pw * iz1;
    const double vv = pv * iz2;
    const double V = vw + vv;
    const double first = pw * pv * iz2;
    const double phiW = std::exp(-0.5 * w * w) * kInvSqrt2Pi;
    const double second = phiW * p.inva;
    const double s = first + second;
    if (s >= kSmallestAccurateSum && s <= DBL_MAX && V <= DBL_MAX) {
      const double invS = 1.0 / s;
      // phi(w)/s <= 0.4/1e-290, and A = alpha phi(w)/Phi(w) is at most
      // about |w| + 1: neither product overflows.
      const double phiOverS = phiW * invS;
      hrGradientTerms(w, v, vw, vv, first * invS, second * invS,
                      vv * phiOverS, vw * phiOverS, phiW * iz1, p, g);
      return std::log(s) - V + common;
    }
  }
  const double lpw = Rf_pnorm5(w, 0.0, 1.0, 1, 1);
  const double lpv = Rf_pnorm5(v, 0.0, 1.0, 1, 1);
  const double lvw = lpw - lz1;
  const double lvv = lpv - lz2;
  const double vw = std::exp(lvw);
  const double vv = std::exp(lvv);
  const double V = vw + vv;
  const double first = lpw + lpv - lz2;
  const double logPhiW = -0.5 * w * w - kLogSqrt2Pi;
  const double second = logPhiW - p.loga;
  const double ls = logSumExp(first, second);
  if (ls == -INFINITY || V == INFINITY) {
    setUndefined(g);
    return -INFINITY;
  }
  hrGradientTerms(w, v, vw, vv, std::exp(first - ls), std::exp(second - ls),
                  std::exp(lvv + logPhiW - ls), std::exp(lvw + logPhiW - ls),
                  std::exp(logPhiW - lz1), p, g);
  return ls - V + common;
}

// The degree-0 pieces of Schlather's derivatives, from values scaled
// alike (z itself, or z / max(z1, z2)): x1 = u2 - rho u1, x2 = u1 - rho u2.
struct SchlatherShape {
  double invC;      // 1 / c
  double dS1dT1;    // dS1/dt1 = -dS1/dt2
  double dS1dRho;
  double e1, e2;    // dlog c / dti
  double uuOverC2;  // u1 u2 / c^2
};

inline SchlatherShape schlatherShape(double u1, double u2, double c,
                                     double x1, double x2, double f1,
                                     double f2, const SchlatherPair &p) {
  // One division: every piece is a ratio to c.
  const double invC = 1.0 / c;
  const double r1 = u1 * invC;
  const double r2 = u2 * invC;
  const double y1 = x1 * invC;
  const double y2 = x2 * invC;
  const double k = p.omr2 * r1 * r2 * invC;
  SchlatherShape out;
  out.invC = invC;
  out.dS1dT1 = 0.25 * k * (u2 - u1) * ((c + u1 + u2) * invC);
  out.dS1dRho = -0.25 * (r1 * r1 * y2 * f2 + r2 * r2 * y1 * f1);
  out.e1 = r1 * y2;
  out.e2 = r2 * y1;
  out.uuOverC2 = r1 * r2;
  return out;
}

// schlatherLogDensity with its derivatives in rho, log z1 and log z2.
inline double schlatherLogDensityGradient(double z1, double z2, double lz1,
                                          double lz2, double iz1, double iz2,
                                          const SchlatherPair &p,
                                          LogDensityGradient *g) {
  const double common = -2.0 * lz1 - 2.0 * lz2;
  if (z1 >= kSchlatherFastLow && z1 <= kSchlatherFastHigh &&
      z2 >= kSchlatherFastLow && z2 <= kSchlatherFastHigh) {
    const double d = z1 - z2;
    const double zz = z1 * z2;
    const double c = std::sqrt(d * d + 2.0 * p.omr * zz);
    const double x1 = z2 - p.rho * z1;
    const double x2 = z1 - p.rho * z2;
    const double f1 = schlatherFactor(x1, c, z1, p);
    const double f2 = schlatherFactor(x2, c, z2, p);
    const double V = 0.5 * (iz1 + iz2 + c * iz1 * iz2);
    const double q = zz / c;
    const double s1 = 0.25 * f1 * f2;
    const double s2 = 0.5 * p.omr2 * q * q / c;
    const double s = s1 + s2;
    if (s >= kSmallestAccurateSum && s <= DBL_MAX) {
      const double invS = 1.0 / s;
      const double alpha2 = s2 * invS;
      const SchlatherShape sh = schlatherShape(z1, z2, c, x1, x2, f1, f2, p);
      const double fromS1 = sh.dS1dT1 * invS;
      g->dLogZ1 = fromS1 + alpha2 * (2.0 - 3.0 * sh.e1) + 0.5 * f1 * iz1 - 2.0;
      g->dLogZ2 = -fromS1 + alpha2 * (2.0 - 3.0 * sh.e2) + 0.5 * f2 * iz2 - 2.0;
      // S2 dlog S2/drho = 3 S2 z1 z2/c^2 - rho q^2/c, free of 1/(1 - rho^2).
      const double fromS2 =
          3.0 * s2 * sh.uuOverC2 - p.rho * q * q * sh.invC;
      g->dDependence = (sh.dS1dRho + fromS2) * invS + 0.5 * sh.invC;
      return std::log(s) - V + common;
    }
  }
  const double lm = lz1 > lz2 ? lz1 : lz2;
  const double lu1 = lz1 - lm;
  const double lu2 = lz2 - lm;
  const double u1 = std::exp(lu1);
  const double u2 = std::exp(lu2);
  const double d = u1 - u2;
  const double cu = std::sqrt(d * d + 2.0 * p.omr * (u1 * u2));
  const double x1 = u2 - p.rho * u1;
  const double x2 = u1 - p.rho * u2;
  const double f1 = schlatherFactor(x1, cu, u1, p);
  const double f2 = schlatherFactor(x2, cu, u2, p);
  const double logCu = std::log(cu);
  const double logV = std::log(u1 + u2 + cu) - M_LN2 - lm - lu1 - lu2;
  const double V = std::exp(logV);
  const double first = std::log(0.25 * f1 * f2);
  const double second = lm + p.lhalfOmr2 + 2.0 * (lu1 + lu2) - 3.0 * logCu;
  const double ls = logSumExp(first, second);
  if (ls == -INFINITY || V == INFINITY) {
    setUndefined(g);
    return -INFINITY;
  }
  const double alpha2 = std::exp(second - ls);
  const SchlatherShape sh = schlatherShape(u1, u2, cu, x1, x2, f1, f2, p);
  const double fromS1 = dividedByExpOf(sh.dS1dT1, ls);
  // f/(2z) and 1/(2c) through logs: 1/z may overflow where f/z does not.
  const double halfF1OverZ1 = std::exp(std::log(0.5 * f1) - lz1);
  const double halfF2OverZ2 = std::exp(std::log(0.5 * f2) - lz2);
  const double halfOverC = std::exp(-M_LN2 - lm - logCu);
  g->dLogZ1 = fromS1 + alpha2 * (2.0 - 3.0 * sh.e1) + halfF1OverZ1 - 2.0;
  g->dLogZ2 = -fromS1 + alpha2 * (2.0 - 3.0 * sh.e2) + halfF2OverZ2 - 2.0;
  g->dDependence = dividedByExpOf(sh.dS1dRho, ls) +
                   alpha2 * (3.0 * sh.uuOverC2 - 2.0 * p.rho / p.omr2) +
                   halfOverC;
  return ls - V + common;
}

}  // namespace kbx

#endif
