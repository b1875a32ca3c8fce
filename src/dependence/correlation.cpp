// Five isotropic correlation models evaluated on an array of distances, with
// x = dist / range:
//   whittleMatern  sill 2^(1-smooth) / Gamma(smooth) x^smooth K_smooth(x)
//   cauchy         sill (1 + x^2)^-smooth
//   powerExp       sill exp(-x^smooth)
//   bessel         sill 2^smooth Gamma(smooth+1) x^-smooth J_smooth(x)
//   caugen         sill (1 + x^smooth2)^(-smooth/smooth2)
// At a tested distance of exactly zero every model gives sill + nugget; the
// nugget has no effect elsewhere. All powers are R's R_pow.
//
// Sources. The Whittle-Matern form and its normalisation are Matern's
// (Spatial Variation, 2nd ed., Springer 1986), as written by Guttorp and
// Gneiting (Biometrika 93, 2006, 989-995): 2^(1-smooth) / Gamma(smooth) is
// the inverse of the limit 2^(smooth-1) Gamma(smooth) of x^smooth K_smooth(x)
// at x = 0 (Abramowitz and Stegun, Handbook of Mathematical Functions, 1964,
// 9.6.9), so the correlation is 1 there. The Bessel model's
// 2^smooth Gamma(smooth+1) is likewise the inverse of the limit of
// x^-smooth J_smooth(x) (ibid., 9.1.7). The generalized Cauchy model, with
// smooth2 the fractal index and smooth the decay, is Gneiting and Schlather's
// (SIAM Review 46, 2004, 269-282).
#include <algorithm>
#include <cmath>

#include "common/penalty.h"
#include "common/r_api.h"
#include "dependence/correlation.h"
#include "kestrelbanner.h"

namespace kestrelbanner {
namespace {

// Workspace of R's Bessel functions: they need 1 + floor(|order|) doubles.
// Whittle-Matern orders stay at or below 100, so this always suffices there.
constexpr int kBesselWorkspace = 128;

// Beyond this scaled distance the Bessel model uses the leading term of J's
// expansion for a large argument, sqrt(2 / (pi x)) cos(x - smooth pi/2 - pi/4)
// (Abramowitz and Stegun, Handbook of Mathematical Functions, 1964, 9.2.1).
constexpr double kBesselAsymptoticFrom = 100000.0;
constexpr double kSqrtTwoOverPi = 0.7978845608028654;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;

// The family's order of work once the checks have passed: nDist <= 0 writes
// nothing; a tested distance of exactly zero gives sill + nugget without any
// function call; any other, NaN included, the model's formula.
template <typename Tested, typename Formula>
void fill(const double *dist, int nDist, double nugget, double sill, double *cov,
          Tested tested, Formula formula) {
  // One value for every zero distance, formed once: fewer values to keep
  // across the formula's host calls.
  const double atZero = sill + nugget;
  for (int i = 0; i < nDist; ++i) {
    const double t = tested(dist[i]);
    cov[i] = (t == 0.0) ? atZero : formula(t);
  }
}

// The same for a formula that is outer(inner(t)), two host calls of which the
// second needs the result of the first (powerExp, caugen). One element after
// the other, every outer call waits for its inner one; so the inner calls of
// a chunk of elements run first, independent of each other, and then the
// outer ones. Each element still sees exactly inner and then outer. The inner
// results wait in a buffer of the chunk's own, so that cov may be dist itself.
constexpr int kChunk = 256;

template <typename Tested, typename Inner, typename Outer>
void fillTwoStage(const double *dist, int nDist, double nugget, double sill, double *cov,
                  Tested tested, Inner inner, Outer outer) {
  const double atZero = sill + nugget;
  double stage[kChunk];
  for (int start = 0; start < nDist; start += kChunk) {
    const int count = nDist - start < kChunk ? nDist - start : kChunk;
    const double *d = dist + start;
    for (int i = 0; i < count; ++i) {
      const double t = tested(d[i]);
      stage[i] = (t == 0.0) ? 0.0 : inner(t);
    }
    double *c = cov + start;
    for (int i = 0; i < count; ++i) c[i] = (tested(d[i]) == 0.0) ? atZero : outer(stage[i]);
  }
}

// The checks shared by every model, made after the model's shape checks.
inline bool failsCommonChecks(double range, double sill, double nugget, double *result) {
  if (range <= 0) {
    *result = penalty(1 - range);
    return true;
  }
  if (sill <= 0) {
    *result = penalty(1 - sill);
    return true;
  }
  if (nugget < 0) {
    *result = penalty(1 - nugget);
    return true;
  }
  return false;
}

// Number of workspace doubles R's Bessel functions use for order nu (for a
// negative order they work at -nu); 0 when the order is not finite, for which
// they allocate nothing.
inline int besselTerms(double nu) {
  const double a = std::fabs(nu);
  return (a < kBesselWorkspace) ? 1 + static_cast<int>(std::floor(a)) : 0;
}

}  // namespace

double evaluateCorrelation(int modelCode, const double *dist, int nDist, int nDims,
                           double nugget, double sill, double range, double smooth,
                           double smooth2, double *cov) {
  switch (modelCode) {
    case KB_MODEL_WHITTLE_MATERN:
      return whittleMatern(dist, nDist, nugget, sill, range, smooth, cov);
    case KB_MODEL_CAUCHY:
      return cauchy(dist, nDist, nugget, sill, range, smooth, cov);
    case KB_MODEL_POWER_EXP:
      return powerExp(dist, nDist, nugget, sill, range, smooth, cov);
    case KB_MODEL_BESSEL:
      return bessel(dist, nDist, nDims, nugget, sill, range, smooth, cov);
    case KB_MODEL_CAUGEN:
      return caugen(dist, nDist, nugget, sill, range, smooth, smooth2, cov);
    default:
      return 0.0;
  }
}

}  // namespace kestrelbanner

using namespace kestrelbanner;

extern "C" double whittleMatern(const double *dist, int nDist, double nugget, double sill,
                                double range, double smooth, double *cov) noexcept {
  // R's power and gamma functions see smooth before it is checked.
  const double p = R_pow(2, 1 - smooth);
  const double g = Rf_gammafn(smooth);
  const double inverseRange = 1 / range;

  if (smooth < kSmallestSmooth) return penalty((1 - smooth) + kSmallestSmooth);
  if (smooth > 100) return penalty(smooth - 99);
  double result;
  if (failsCommonChecks(range, sill, nugget, &result)) return result;

  // p * sill / g, left to right, is the leading part of every element's
  // product, so it is the same number computed once.
  const double factor = p * sill / g;
  const int terms = besselTerms(smooth);
  double work[kBesselWorkspace];
  fill(
      dist, nDist, nugget, sill, cov, [=](double d) { return d * inverseRange; },
      [&](double x) {
        // Where R's Bessel function fails it leaves its result slot unset.
        std::fill_n(work, terms, 0.0);
        return factor * R_pow(x, smooth) * Rf_bessel_k_ex(x, smooth, 1, work);
      });
  return 0.0;
}

extern "C" double cauchy(const double *dist, int nDist, double nugget, double sill,
                         double range, double smooth, double *cov) noexcept {
  if (smooth < 0) return penalty(1 - smooth);
  if (smooth > 100) return penalty(smooth - 99);
  double result;
  if (failsCommonChecks(range, sill, nugget, &result)) return result;

  const double inverseRangeSquared = 1 / (range * range);
  const double exponent = -smooth;
  fill(
      dist, nDist, nugget, sill, cov, [](double d) { return d; },
      [=](double d) { return R_pow(d * d * inverseRangeSquared + 1, exponent) * sill; });
  return 0.0;
}

extern "C" double powerExp(const double *dist, int nDist, double nugget, double sill,
                           double range, double smooth, double *cov) noexcept {
  if (smooth < 0) return penalty(1 - smooth);
  if (smooth > 2) return penalty(1 - smooth);
  double result;
  if (failsCommonChecks(range, sill, nugget, &result)) return result;

  // exp(-R_pow(dist * (1 / range), smooth)) * sill.
  const double inverseRange = 1 / range;
  fillTwoStage(
      dist, nDist, nugget, sill, cov, [](double d) { return d; },
      [=](double d) { return R_pow(d * inverseRange, smooth); },
      [=](double p) { return std::exp(-p) * sill; });
  return 0.0;
}

extern "C" double bessel(const double *dist, int nDist, int nDims, double nugget, double sill,
                         double range, double smooth, double *cov) noexcept {
  // R's power and gamma functions see smooth before it is checked.
  const double b = R_pow(2, smooth) * sill * Rf_gammafn(smooth + 1);
  const double inverseRange = 1 / range;

  // (nDims - 2) / 2 as a double; the difference is formed in 64 bits so that
  // no nDims can overflow it, with the same value for every nDims that fits.
  const double lowerSmooth = static_cast<double>(static_cast<long long>(nDims) - 2) * 0.5;
  if (smooth < lowerSmooth) return penalty(lowerSmooth + 1 - smooth);
  double result;
  if (failsCommonChecks(range, sill, nugget, &result)) return result;

  const int terms = besselTerms(smooth);
  double work[kBesselWorkspace];
  fill(
      dist, nDist, nugget, sill, cov, [=](double d) { return d * inverseRange; },
      [&](double x) {
        if (x <= kBesselAsymptoticFrom) {
          double j;
          if (terms > 0) {
            // Where R's Bessel function fails it leaves its result slot unset.
            std::fill_n(work, terms, 0.0);
            j = Rf_bessel_j_ex(x, smooth, work);
          } else {
            // An order too large for the stack workspace (or not finite):
            // R's allocating variant, which needs R's main thread.
            j = Rf_bessel_j(x, smooth);
          }
          return R_pow(x, -smooth) * b * j;
        }
        const double phase = x - kHalfPi * smooth - kQuarterPi;
        return R_pow(x, -smooth) * b * kSqrtTwoOverPi / std::sqrt(x) * std::cos(phase);
      });
  return 0.0;
}

extern "C" double caugen(const double *dist, int nDist, double nugget, double sill,
                         double range, double smooth, double smooth2, double *cov) noexcept {
  if (smooth < 0) return penalty(1 - smooth);
  if (smooth2 > 2) return penalty(1 - smooth2);
  if (smooth2 <= 0) return penalty(1 - smooth2);
  double result;
  if (failsCommonChecks(range, sill, nugget, &result)) return result;

  // R_pow(R_pow(dist * (1 / range), smooth2) + 1, -smooth / smooth2) * sill.
  const double inverseRange = 1 / range;
  const double exponent = -smooth / smooth2;
  fillTwoStage(
      dist, nDist, nugget, sill, cov, [](double d) { return d; },
      [=](double d) { return R_pow(d * inverseRange, smooth2); },
      [=](double p) { return R_pow(p + 1, exponent) * sill; });
  return 0.0;
}
