// Per pair, the dependence quantity of a max-stable model and its
// derivatives in the model's parameters, the values through the library's
// own routines and only the derivatives formed here:
//   Brown-Resnick  a = sqrt(2) x^(smooth/2), x = h / range:
//                  da/drange = -a smooth / (2 range), da/dsmooth = a log(x)/2
//   Smith          a = sqrt(h' S^-1 h), y = S^-1 h:
//                  da/dS_ii = -y_i^2 / (2a), da/dS_ij = -y_i y_j / a (i < j,
//                  S_ij and S_ji being one parameter)
//   Schlather      rho = (1 - nugget) rho0(h): drho/dnugget = -rho0 and, for
//                  every other parameter, drho = rho dlog rho0
//   geometric      a = sqrt(2 sigma2 (1 - rho)): da/dsigma2 = a / (2 sigma2),
//                  da/dtheta = -(sigma2 / a) drho/dtheta
// and for the correlation models, with x = h / range:
//   powerExp   log rho0 = -x^s:  drange  s x^s / range,  dsmooth -x^s log x
//   cauchy     log rho0 = -s log(1 + x^2):
//              drange 2 s x^2 / ((1 + x^2) range), dsmooth -log(1 + x^2)
//   caugen     log rho0 = -(s/b) log(1 + p), p = x^b:
//              drange s p / ((1 + p) range), dsmooth -log(1 + p) / b,
//              dsmooth2 (s/b) (log(1 + p) / b - p log(x) / (1 + p))
//   whittleMatern  d/dx (x^s K_s(x)) = -x^s K_(s-1)(x) (Abramowitz and
//              Stegun 9.6.28), so drho0/drange = c x^(s+1) K_(s-1)(x) / range
//   bessel     d/dx (x^-s J_s(x)) = -x^-s J_(s+1)(x) (ibid. 9.1.30), and
//              beyond the library's switch to J's leading asymptotic term the
//              derivative of that term, which is what it evaluates
// The smooth of the Whittle-Matern and Bessel models enters through the
// order of K or J, whose derivative in the order has no closed form: there a
// central difference of the library's correlation alone, per pair (for the
// Bessel model up to its switch; its asymptotic term is elementary in smooth
// and has its closed form).
//
// Every function takes the n pairs' separations, writes the n values and the
// n x nPar derivatives, grad[k + j n] = d value[k] / d par[j] with the
// parameters in the order the likelihood reads them, and returns the
// library's status: 0.0, or the penalty of its first failed check with
// nothing written. At a separation that the library tests as zero the value
// is constant (a = 0, rho = 1) and its derivatives are 0.
//
// R's main thread only: the Whittle-Matern and Bessel models call R's Bessel
// and gamma functions, which can raise a warning. Nothing is allocated
// here (the differences and Smith's scaled lags use the stack; R's own Bessel
// J at an order of 128 or more takes R_alloc memory, which R reclaims), so an
// R error raised from a warning leaks nothing.
#ifndef KESTRELBANNER_EXTREMES_DEPENDENCE_GRADIENT_H
#define KESTRELBANNER_EXTREMES_DEPENDENCE_GRADIENT_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "kestrelbanner.h"
#include "common/r_api.h"

namespace kbx {

namespace dependence_detail {

constexpr double kSqrtTwoOverPi = 0.7978845608028654;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
// The library's Bessel model switches to J's asymptotic term beyond this x.
constexpr double kBesselAsymptoticFrom = 100000.0;
// R's Bessel functions need 1 + floor(|order|) doubles of workspace.
constexpr int kBesselWorkspace = 128;
// The smallest Whittle-Matern smooth and the largest that the library takes.
constexpr double kSmallestMaternSmooth = 0x1p-52;
constexpr double kLargestMaternSmooth = 100.0;
// Step of the differences in smooth, relative to max(|smooth|, 1): about
// DBL_EPSILON^(1/3), which balances the truncation error of a central
// difference (step^2) against rounding (DBL_EPSILON / step).
constexpr double kSmoothStep = 0x1p-17;
// Pairs evaluated at once by the differences, on the stack.
constexpr int kChunk = 256;

inline std::size_t cell(int k, int j, int n) {
  return static_cast<std::size_t>(k) + static_cast<std::size_t>(j) * n;
}

inline int besselTerms(double order) {
  const double a = std::fabs(order);
  return a < kBesselWorkspace ? 1 + static_cast<int>(std::floor(a)) : 0;
}

// K_order(x), unscaled, through a workspace zeroed first: where R's routine
// fails it leaves its result slot unset.
inline double besselK(double x, double order) {
  double work[kBesselWorkspace];
  std::fill_n(work, besselTerms(order), 0.0);
  return Rf_bessel_k_ex(x, order, 1, work);
}

// J_order(x); an order beyond the workspace takes R's allocating routine,
// as the library's Bessel model does.
inline double besselJ(double x, double order) {
  const int terms = besselTerms(order);
  if (terms == 0) return Rf_bessel_j(x, order);
  double work[kBesselWorkspace];
  std::fill_n(work, terms, 0.0);
  return Rf_bessel_j_ex(x, order, work);
}

// d rho / d smooth by a difference of the library's model `at(smooth, dist,
// count, out)`, smooth kept in [lower, upper]: central where the stencil
// fits, otherwise the one-sided second-order formula
// (-3 f(s) + 4 f(s + h) - f(s + 2h)) / (2h) towards the inside, f(s) = rho.
template <typename Model>
void smoothByDifference(const double *dist, int n, double smooth, double lower,
                        double upper, const double *rho, Model at,
                        double *dSmooth) {
  const double step = kSmoothStep * std::max(std::fabs(smooth), 1.0);
  const bool central = smooth - step >= lower && smooth + step <= upper;
  const double sign = smooth - step < lower ? 1.0 : -1.0;
  // The points themselves, and their actual (signed) spacing, as rounded.
  const double near = central ? smooth + step : smooth + sign * step;
  const double far = central ? smooth - step : smooth + sign * 2.0 * step;
  const double spacing = central ? near - far : near - smooth;
  double atNear[kChunk];
  double atFar[kChunk];
  for (int start = 0; start < n; start += kChunk) {
    const int count = std::min(kChunk, n - start);
    at(near, dist + start, count, atNear);
    at(far, dist + start, count, atFar);
    for (int i = 0; i < count; ++i) {
      dSmooth[start + i] =
          central ? (atNear[i] - atFar[i]) / spacing
                  : (4.0 * atNear[i] - 3.0 * rho[start + i] - atFar[i]) /
                        (2.0 * spacing);
    }
  }
}

// The model of `code` with nugget and sill 1 - nugget, as the likelihood
// calls it; another code is no model (NaN: neither success nor a penalty).
inline double correlationValues(const double *dist, int n, int nDims, int code,
                                double nugget, double range, double smooth,
                                double smooth2, double *rho) {
  const double sill = 1.0 - nugget;
  switch (code) {
    case KB_MODEL_WHITTLE_MATERN:
      return whittleMatern(dist, n, nugget, sill, range, smooth, rho);
    case KB_MODEL_CAUCHY:
      return cauchy(dist, n, nugget, sill, range, smooth, rho);
    case KB_MODEL_POWER_EXP:
      return powerExp(dist, n, nugget, sill, range, smooth, rho);
    case KB_MODEL_BESSEL:
      return bessel(dist, n, nDims, nugget, sill, range, smooth, rho);
    case KB_MODEL_CAUGEN:
      return caugen(dist, n, nugget, sill, range, smooth, smooth2, rho);
    default:
      return NAN;
  }
}

}  // namespace dependence_detail

// Brown-Resnick, par = (range, smooth). The library does not check the
// range; the likelihood refuses range <= 0 before it calls either.
inline double brownResnickGradient(const double *dist, int n, double range,
                                   double smooth, double *a, double *grad) {
  using dependence_detail::cell;
  const double status = brownResnick(dist, n, range, smooth, a);
  if (status != 0.0) return status;
  const double inverseRange = 1.0 / range;
  for (int k = 0; k < n; ++k) {
    if (a[k] == 0.0) {
      grad[cell(k, 0, n)] = 0.0;
      grad[cell(k, 1, n)] = 0.0;
      continue;
    }
    grad[cell(k, 0, n)] = -0.5 * smooth * a[k] * inverseRange;
    grad[cell(k, 1, n)] = 0.5 * a[k] * std::log(dist[k] * inverseRange);
  }
  return 0.0;
}

// Smith, par = S's upper triangle by rows: (S11, S12, S22) in 2-D,
// (S11, S12, S13, S22, S23, S33) in 3-D; diff holds the n x nDims lags by
// columns. a is the likelihood's: lags and S scaled by s and s^2, s^2 the
// mean of S's diagonal, so that the library's 3-D determinant bound is one on
// S's shape (the scaling leaves a unchanged). The solve y = S^-1 h is by
// cofactors, on the same scaled values.
inline double smithGradient(const double *diff, int n, int nDims,
                            const double *par, double *a, double *grad) {
  using dependence_detail::cell;
  using dependence_detail::kChunk;
  const int nPar = nDims == 2 ? 3 : 6;
  const double trace = nDims == 2 ? par[0] + par[2] : par[0] + par[3] + par[5];
  // Neither a penalty nor success: the likelihood finds these infeasible.
  if (!(trace > 0.0) || (nDims != 2 && nDims != 3)) return NAN;
  const double s2 = trace / nDims;
  const double s = std::sqrt(s2);
  double cov[6];
  for (int e = 0; e < nPar; ++e) cov[e] = par[e] / s2;
  double h[3 * kChunk];
  const auto mahalanobis = [&](const double *lags, int count, double *out) {
    return nDims == 2
               ? mahalDistFct(lags, count, &cov[0], &cov[1], &cov[2], out)
               : mahalDistFct3d(lags, count, &cov[0], &cov[1], &cov[2],
                                &cov[3], &cov[4], &cov[5], out);
  };
  // With no pairs the library makes its checks alone.
  const double status = mahalanobis(diff, 0, a);
  if (status != 0.0) return status;
  for (int start = 0; start < n; start += kChunk) {
    const int count = std::min(kChunk, n - start);
    for (int d = 0; d < nDims; ++d)
      for (int i = 0; i < count; ++i)
        h[i + d * count] = diff[cell(start + i, d, n)] / s;
    mahalanobis(h, count, a + start);
    // The cofactor matrix of the scaled S, by rows of its upper triangle.
    double adj[6];
    double det;
    if (nDims == 2) {
      adj[0] = cov[2];
      adj[1] = -cov[1];
      adj[2] = cov[0];
      det = cov[0] * cov[2] - cov[1] * cov[1];
    } else {
      const double c11 = cov[0], c12 = cov[1], c13 = cov[2], c22 = cov[3],
                   c23 = cov[4], c33 = cov[5];
      adj[0] = c22 * c33 - c23 * c23;
      adj[1] = c13 * c23 - c12 * c33;
      adj[2] = c12 * c23 - c13 * c22;
      adj[3] = c11 * c33 - c13 * c13;
      adj[4] = c12 * c13 - c11 * c23;
      adj[5] = c11 * c22 - c12 * c12;
      det = c11 * adj[0] + c12 * adj[1] + c13 * adj[2];
    }
    // Row-major upper-triangle index of (i, j), i <= j.
    const int upper2[2][2] = {{0, 1}, {1, 2}};
    const int upper3[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    for (int i = 0; i < count; ++i) {
      const int k = start + i;
      if (a[k] == 0.0) {
        for (int e = 0; e < nPar; ++e) grad[cell(k, e, n)] = 0.0;
        continue;
      }
      double y[3];
      for (int r = 0; r < nDims; ++r) {
        double sum = 0.0;
        for (int c = 0; c < nDims; ++c) {
          const int e = nDims == 2 ? upper2[r][c] : upper3[r][c];
          sum += adj[e] * h[i + c * count];
        }
        y[r] = sum / det;
      }
      // y and a are those of the scaled problem, y_scaled = s y: so
      // da/dS_ij = -y_i y_j / a = -(y_scaled)_i (y_scaled)_j / (a s^2).
      const double factor = -1.0 / (a[k] * s2);
      for (int r = 0; r < nDims; ++r)
        for (int c = r; c < nDims; ++c) {
          const int e = nDims == 2 ? upper2[r][c] : upper3[r][c];
          const double both = y[r] * y[c] * factor;
          grad[cell(k, e, n)] = r == c ? 0.5 * both : both;
        }
    }
  }
  return 0.0;
}

// Schlather's correlation, par = (nugget, range, smooth, smooth2) and the
// correlation model of `code` (KB_MODEL_*); smooth2 is read by the
// generalized Cauchy model only, and its column is 0 for the others.
inline double correlationGradient(const double *dist, int n, int nDims,
                                  int code, const double *par, double *rho,
                                  double *grad) {
  using namespace dependence_detail;
  const double nugget = par[0], range = par[1], smooth = par[2],
               smooth2 = par[3];
  const double status = correlationValues(dist, n, nDims, code, nugget, range,
                                          smooth, smooth2, rho);
  if (status != 0.0) return status;
  const double sill = 1.0 - nugget;
  const double inverseRange = 1.0 / range;
  double *dNugget = grad;
  double *dRange = grad + n;
  double *dSmooth = grad + cell(0, 2, n);
  double *dSmooth2 = grad + cell(0, 3, n);
  // The constant factors of the library's Bessel and Whittle-Matern models.
  const bool matern = code == KB_MODEL_WHITTLE_MATERN;
  const bool besselModel = code == KB_MODEL_BESSEL;
  const double maternFactor =
      matern ? R_pow(2, 1 - smooth) * sill / Rf_gammafn(smooth) : 0.0;
  const double besselFactor =
      besselModel ? R_pow(2, smooth) * sill * Rf_gammafn(smooth + 1) : 0.0;
  for (int k = 0; k < n; ++k) {
    const double x = dist[k] * inverseRange;
    const double tested = matern || besselModel ? x : dist[k];
    dSmooth2[k] = 0.0;
    if (tested == 0.0) {
      dNugget[k] = 0.0;
      dRange[k] = 0.0;
      dSmooth[k] = 0.0;
      continue;
    }
    const double r = rho[k];
    dNugget[k] = -r / sill;
    switch (code) {
      case KB_MODEL_POWER_EXP: {
        const double p = R_pow(x, smooth);
        dRange[k] = r * smooth * p * inverseRange;
        dSmooth[k] = -r * p * std::log(x);
        break;
      }
      case KB_MODEL_CAUCHY: {
        const double x2 = dist[k] * dist[k] * (1 / (range * range));
        dRange[k] = r * 2.0 * smooth * (x2 / (1.0 + x2)) * inverseRange;
        dSmooth[k] = -r * std::log1p(x2);
        break;
      }
      case KB_MODEL_CAUGEN: {
        const double p = R_pow(x, smooth2);
        const double share = p / (1.0 + p);
        const double logTerm = std::log1p(p);
        dRange[k] = r * smooth * share * inverseRange;
        dSmooth[k] = -r * logTerm / smooth2;
        dSmooth2[k] = r * (smooth / smooth2) *
                      (logTerm / smooth2 - share * std::log(x));
        break;
      }
      case KB_MODEL_WHITTLE_MATERN:
        dRange[k] = maternFactor * R_pow(x, smooth) * besselK(x, smooth - 1) *
                    x * inverseRange;
        break;
      case KB_MODEL_BESSEL:
        if (x <= kBesselAsymptoticFrom) {
          dRange[k] = R_pow(x, -smooth) * besselFactor *
                      besselJ(x, smooth + 1) * x * inverseRange;
        } else {
          const double phase = x - kHalfPi * smooth - kQuarterPi;
          const double slope =
              (smooth + 0.5) * std::cos(phase) + x * std::sin(phase);
          dRange[k] = R_pow(x, -smooth) * besselFactor * kSqrtTwoOverPi /
                      std::sqrt(x) * slope * inverseRange;
        }
        break;
    }
  }
  if (matern) {
    smoothByDifference(
        dist, n, smooth, kSmallestMaternSmooth, kLargestMaternSmooth, rho,
        [&](double at, const double *d, int count, double *out) {
          whittleMatern(d, count, nugget, sill, range, at, out);
        },
        dSmooth);
  } else if (besselModel) {
    const double lower =
        static_cast<double>(static_cast<long long>(nDims) - 2) * 0.5;
    smoothByDifference(
        dist, n, smooth, lower, INFINITY, rho,
        [&](double at, const double *d, int count, double *out) {
          bessel(d, count, nDims, nugget, sill, range, at, out);
        },
        dSmooth);
    // Beyond the switch the model is elementary in smooth, and there a
    // difference would see the rounding of the phase x - smooth pi/2
    // (about 1e-11 at x = 1e5): the closed form, with
    // dlog(2^s Gamma(s + 1) x^-s)/ds = log 2 + digamma(s + 1) - log x.
    const double logFactorSlope = M_LN2 + Rf_digamma(smooth + 1);
    for (int k = 0; k < n; ++k) {
      const double x = dist[k] * inverseRange;
      if (!(x > kBesselAsymptoticFrom)) continue;
      const double phase = x - kHalfPi * smooth - kQuarterPi;
      const double envelope =
          R_pow(x, -smooth) * besselFactor * kSqrtTwoOverPi / std::sqrt(x);
      dSmooth[k] = rho[k] * (logFactorSlope - std::log(x)) +
                   envelope * kHalfPi * std::sin(phase);
    }
  }
  return 0.0;
}

// Geometric Gaussian, par = (sigma2, nugget, range, smooth, smooth2), a
// through geomCovariance with its bound on sigma2 (at sigma2 = sigma2Bound
// the derivative is the formula's, that is the one from inside).
inline double geometricGradient(const double *dist, int n, int nDims,
                                int code, const double *par,
                                double sigma2Bound, double *a, double *grad) {
  using dependence_detail::cell;
  const double sigma2 = par[0];
  const double status = geomCovariance(dist, n, nDims, code, sigma2,
                                       sigma2Bound, par[1], par[2], par[3],
                                       par[4], a);
  if (status != 0.0) return status;
  // rho into the sigma2 column, its derivatives into the four after it: the
  // order of par.
  const double correlationStatus =
      correlationGradient(dist, n, nDims, code, par + 1, grad, grad + n);
  if (correlationStatus != 0.0) return correlationStatus;
  for (int k = 0; k < n; ++k) {
    if (a[k] == 0.0) {
      for (int e = 0; e < 5; ++e) grad[cell(k, e, n)] = 0.0;
      continue;
    }
    const double perRho = -sigma2 / a[k];
    for (int e = 1; e < 5; ++e) grad[cell(k, e, n)] *= perRho;
    grad[cell(k, 0, n)] = a[k] / (2.0 * sigma2);
  }
  return 0.0;
}

}  // namespace kbx

#endif
