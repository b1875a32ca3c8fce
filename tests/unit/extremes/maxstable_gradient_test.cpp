// The derivative kernels of the pairwise log-likelihood against central
// differences of the values they differentiate: the log-densities of
// maxstable.h, and a or rho as the likelihood computes them (the registered
// dependence entry, which calls the library's routines). Each kernel's value
// is that of the existing routine to the bit.
//
// Differences are of fourth order, (f(-2h) - 8 f(-h) + 8 f(h) - f(2h)) / 12h,
// with h a power of two (so that x + h is exact away from a binade edge),
// kept inside the parameter's domain. Their rounding error is about
// eps |f| / h, which sets the absolute part of each tolerance; the relative
// part is 1e-6.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "entry_call.h"
#include "extremes/dependence_gradient.h"
#include "extremes/maxstable_gradient.h"
#include "kestrelbanner.h"
#include "support/test_support.h"

namespace {

using kbx::HrPair;
using kbx::LogDensityGradient;
using kbx::SchlatherPair;

// Derives the reciprocal and the log from a in one place, so that a difference in a moves all
// three members together. Holding one of them fixed would give a partial derivative instead. At a
// = INFINITY the members are INFINITY, 0 and INFINITY.
HrPair hrPair(double a) { return HrPair{a, 1.0 / a, std::log(a)}; }

// Forms 1 - rho^2 as the product (1 - rho)(1 + rho), which keeps its leading digits when rho is
// near 1 or -1, where subtracting rho * rho from 1 would cancel. At rho = 0.5 the members are 0.5,
// 0.5, 0.75 and log(0.375).
SchlatherPair schlatherPair(double rho) {
  const double omr = 1.0 - rho;
  const double omr2 = omr * (1.0 + rho);
  return SchlatherPair{rho, omr, omr2, std::log(0.5 * omr2)};
}

// The largest power of two not above x > 0.
double powerOfTwoBelow(double x) {
  // frexp writes x as m 2^e with m in [0.5, 1), so 2^(e - 1) is at most x and more than x / 2. For
  // 1e-3, e is -9 and the result 2^-10; 0.25 gives itself. Zero is excluded because frexp sets e
  // to 0 there and the result would be 0.5.
  int e = 0;
  std::frexp(x, &e);
  return std::ldexp(1.0, e - 1);
}

// f is called at x - 2h, x - h, x + h and x + 2h but not at x itself, so the caller picks h with
// 2h of room on both sides. The truncation error is about h^4 / 30 times the fifth derivative.
template <typename F>
double difference(F f, double x, double h) {
  return (f(x - 2 * h) - 8 * f(x - h) + 8 * f(x + h) - f(x + 2 * h)) /
         (12 * h);
}

// The absolute part decides where the derivative is near 0, the relative part where it is large:
// numeric 2 with absolute 1e-9 allows 2.001e-6. A NaN on either side fails, since no comparison
// with NaN holds.
void expectDerivative(double analytic, double numeric, double absolute,
                      const std::string &what) {
  EXPECT_NEAR(analytic, numeric, 1e-6 * std::fabs(numeric) + absolute)
      << what;
}

// ---- Log-densities ----------------------------------------------------------

struct DensityCase {
  // dep is a in the Hüsler-Reiss table and rho in the Schlather one. The values are given as z,
  // while the tests differentiate in log z.
  double z1, z2, dep;
  const char *what;
};

// Both paths of hrLogDensity (the log path where |w| > 30, v < -30 or the sum
// leaves the accurate doubles).
const DensityCase kHrCases[] = {
    {1.0, 1.0, 1.0, "equal values"},
    {0.3, 4.0, 0.7, "moderate spread"},
    {12.0, 0.8, 2.5, "weak dependence"},
    {2.0, 2.5, 0.05, "small a, close values"},
    {5.0, 5.0000001, 1e-8, "tiny a, nearly equal values"},
    {1e-3, 40.0, 0.05, "small a, far apart: log path"},
    {40.0, 1e-3, 0.05, "small a, far apart, swapped: log path"},
    {1e-200, 1e200, 1.0, "values near the ends of the doubles: log path"},
    {1e-9, 3.0, 80.0, "large a: log path"},
    {0.7, 3.0, 1e6, "near independence: log path"},
    {1e-300, 1e-299, 2.0, "both values tiny"},
    {1e250, 3e250, 0.5, "both values huge"},
    {0.7, 3.0, INFINITY, "independence"},
};

// The density takes log z and 1/z as separate arguments. Rebuilding 1/z as exp(-log z) makes a
// step in the log reach both, which is what the total derivative dLogZ1 or dLogZ2 needs.
double hrValue(double lz1, double lz2, double a) {
  return kbx::hrLogDensity(lz1, lz2, std::exp(-lz1), std::exp(-lz2),
                           hrPair(a));
}

// Checks each case in two stages: the gradient routine's value against the plain density bit for
// bit, then its three derivatives against differences of that same density. Agreement in the first
// stage is what makes differences of hrValue a fair reference for the second.
TEST(LogDensityGradient, HuslerReissAgainstDifferences) {
  for (const DensityCase &c : kHrCases) {
    const double lz1 = std::log(c.z1), lz2 = std::log(c.z2);
    const double iz1 = 1.0 / c.z1, iz2 = 1.0 / c.z2;
    const HrPair p = hrPair(c.dep);
    LogDensityGradient g{};
    const double value = kbx::hrLogDensityGradient(lz1, lz2, iz1, iz2, p, &g);
    // The absolute tolerances below grow with |value|, so an infinite value would make them
    // infinite. The assertion ends the test before they are used.
    ASSERT_TRUE(std::isfinite(value)) << c.what;
    EXPECT_TRUE(kbtest::sameBits(value, kbx::hrLogDensity(lz1, lz2, iz1, iz2, p)))
        << c.what;
    // l varies in log z on the scale of a where a is small.
    const double scale = std::min(c.dep, 1.0);
    // With a = 0.05 the bound 5e-5 gives hz = 2^-15, about 3.1e-5; with a of 1 or more it is
    // 2^-10. A fixed 2^-10 would span many times the density's own scale at a = 1e-8.
    const double hz = powerOfTwoBelow(1e-3 * scale);
    const double absolute = 1e-12 * (1.0 + std::fabs(value)) / hz;
    expectDerivative(
        g.dLogZ1,
        difference([&](double t) { return hrValue(t, lz2, c.dep); }, lz1, hz),
        absolute, std::string(c.what) + ": d/dlog z1");
    expectDerivative(
        g.dLogZ2,
        difference([&](double t) { return hrValue(lz1, t, c.dep); }, lz2, hz),
        absolute, std::string(c.what) + ": d/dlog z2");
    // No finite step leads away from a = INFINITY, so the derivative in a has to be exactly 0 and
    // the difference is skipped. The two log z derivatives have already been checked for this
    // case.
    if (c.dep == INFINITY) {
      EXPECT_EQ(g.dDependence, 0.0) << c.what;
      continue;
    }
    // The step is relative to a, not absolute, because the cases run from 1e-8 to 1e6. It is at
    // most a / 1000, so a - 2h stays positive: for a = 1e6 it is 512.
    const double ha = powerOfTwoBelow(1e-3 * c.dep);
    expectDerivative(
        g.dDependence,
        difference([&](double a) { return hrValue(lz1, lz2, a); }, c.dep, ha),
        1e-12 * (1.0 + std::fabs(value)) / ha, std::string(c.what) + ": d/da");
  }
}

// Both paths of schlatherLogDensity (the scaled one outside [1e-60, 1e60]).
const DensityCase kSchlatherCases[] = {
    {1.0, 1.0, 0.5, "equal values"},
    {0.3, 4.0, 0.7, "moderate spread"},
    {12.0, 0.8, 0.0, "zero correlation"},
    {2.0, 2.5, 0.99, "strong dependence"},
    {3.0, 0.5, -0.3, "negative correlation"},
    {1.0, 1.0001, 1.0 - 1e-10, "rho near 1, close values"},
    {1.0, 1.0, -1.0 + 1e-10, "rho near -1"},
    {1.0, 1e-10, 0.8, "very different values"},
    {1e-10, 1.0, -0.8, "very different values, negative rho"},
    {1e-70, 2e-70, 0.3, "tiny values: scaled path"},
    {1e70, 3e69, 0.9, "huge values: scaled path"},
    {1e-200, 1e200, 0.6, "values near the ends of the doubles: scaled path"},
    {1e-300, 1e300, 0.6, "u1 = z1 / z2 underflows: scaled path"},
};

// This density takes z, log z and 1/z for both values, so all three are rebuilt from the log being
// stepped. Cases far from 1, such as 1e-300, can then be stepped by a relative amount in z.
double schlatherValue(double lz1, double lz2, double rho) {
  return kbx::schlatherLogDensity(std::exp(lz1), std::exp(lz2), lz1, lz2,
                                  std::exp(-lz1), std::exp(-lz2),
                                  schlatherPair(rho));
}

// Follows the same two stages as the Hüsler-Reiss test, with the steps scaled to rho. There is no
// independence case to skip, since each rho in the table lies strictly between -1 and 1.
TEST(LogDensityGradient, SchlatherAgainstDifferences) {
  for (const DensityCase &c : kSchlatherCases) {
    const double lz1 = std::log(c.z1), lz2 = std::log(c.z2);
    const double iz1 = 1.0 / c.z1, iz2 = 1.0 / c.z2;
    const SchlatherPair p = schlatherPair(c.dep);
    LogDensityGradient g{};
    const double value = kbx::schlatherLogDensityGradient(c.z1, c.z2, lz1, lz2,
                                                          iz1, iz2, p, &g);
    ASSERT_TRUE(std::isfinite(value)) << c.what;
    EXPECT_TRUE(kbtest::sameBits(
        value, kbx::schlatherLogDensity(c.z1, c.z2, lz1, lz2, iz1, iz2, p)))
        << c.what;
    // c^2 = (z1 - z2)^2 + 2 (1 - rho) z1 z2: near rho = 1 and z1 = z2 the
    // density varies in log z on the scale sqrt(1 - rho).
    const double scale = std::min(1.0, std::sqrt(1.0 - c.dep));
    // For rho = 1 - 1e-10 the scale is 1e-5 and hz is 2^-27, about 7.5e-9. A negative rho makes
    // the square root exceed 1, and the cap then keeps hz at 2^-10.
    const double hz = powerOfTwoBelow(1e-3 * scale);
    const double absolute = 1e-12 * (1.0 + std::fabs(value)) / hz;
    expectDerivative(
        g.dLogZ1,
        difference([&](double t) { return schlatherValue(t, lz2, c.dep); },
                   lz1, hz),
        absolute, std::string(c.what) + ": d/dlog z1");
    expectDerivative(
        g.dLogZ2,
        difference([&](double t) { return schlatherValue(lz1, t, c.dep); },
                   lz2, hz),
        absolute, std::string(c.what) + ": d/dlog z2");
    // The step is at most a thousandth of the distance from |rho| to 1, so rho - 2h and rho + 2h
    // stay inside (-1, 1), where the log of 1 - rho^2 is defined. At rho = 0.99 it is 2^-17, about
    // 7.6e-6.
    const double hr = powerOfTwoBelow(1e-3 * (1.0 - std::fabs(c.dep)));
    expectDerivative(
        g.dDependence,
        difference([&](double r) { return schlatherValue(lz1, lz2, r); },
                   c.dep, hr),
        1e-12 * (1.0 + std::fabs(value)) / hr,
        std::string(c.what) + ": d/drho");
  }
}

TEST(LogDensityGradient, UndefinedWhereTheDensityUnderflows) {
  // 1/z1 overflows V: the value is -Inf and no derivative exists.
  const double z1 = 1e-310, z2 = 2.0;
  // 1e-310 is subnormal, so its log is still finite, about -713.8, while its reciprocal is
  // infinite. The -Inf therefore has to come from the reciprocal, not from the log.
  const double lz1 = std::log(z1), lz2 = std::log(z2);
  LogDensityGradient g{};
  EXPECT_EQ(kbx::hrLogDensityGradient(lz1, lz2, 1.0 / z1, 1.0 / z2,
                                      hrPair(1.0), &g),
            -INFINITY);
  // g started as zeros, so these NaNs show that the routine wrote all three members instead of
  // leaving them as they were.
  EXPECT_TRUE(std::isnan(g.dDependence) && std::isnan(g.dLogZ1) &&
              std::isnan(g.dLogZ2));
  // Without this reset, the NaNs left by the first call would satisfy the second check even if the
  // Schlather routine wrote nothing.
  g = LogDensityGradient{};
  EXPECT_EQ(kbx::schlatherLogDensityGradient(z1, z2, lz1, lz2, 1.0 / z1,
                                             1.0 / z2, schlatherPair(0.5), &g),
            -INFINITY);
  EXPECT_TRUE(std::isnan(g.dDependence) && std::isnan(g.dLogZ1) &&
              std::isnan(g.dLogZ2));
}

// ---- Dependence quantities --------------------------------------------------

struct DependenceCase {
  // code picks the correlation family and matters for the Schlather and geometric models; the
  // Brown-Resnick and Smith rows put 0 there. nDims is the number of lag columns for Smith and
  // sets the lower bound of the Bessel smooth.
  int model;
  int code;
  int nDims;
  // Order of the parameters: range and smooth for Brown-Resnick; the matrix's upper triangle for
  // Smith, 3 entries in 2-D and 6 in 3-D; nugget, range, smooth and smooth2 for Schlather; the
  // same four after sigma2 for geometric. Gradient columns follow this order.
  std::vector<double> par;
  // Upper limit of sigma2, used by the geometric rows alone; the others put 0.
  double sigma2Bound;
  // Distances, or for Smith the n x nDims lags by columns.
  std::vector<double> sep;
  // Steps of the differences relative to max(|par|, floor), the floor 0.01
  // (for Smith 0.01 max |par|, the matrix's scale); empty for 1e-4.
  std::vector<double> relativeSteps;
  const char *what;
};

// The first four are values for DependenceCase::model, the remaining five for
// DependenceCase::code. They are separate numberings and must not be swapped in a row.
constexpr int kBR = kbx::kBrownResnick;
constexpr int kSmith = kbx::kSmith;
constexpr int kSch = kbx::kSchlather;
constexpr int kGeo = kbx::kGeometric;
constexpr int kWM = KB_MODEL_WHITTLE_MATERN;
constexpr int kCauchy = KB_MODEL_CAUCHY;
constexpr int kPowExp = KB_MODEL_POWER_EXP;
constexpr int kBessel = KB_MODEL_BESSEL;
constexpr int kCaugen = KB_MODEL_CAUGEN;

// Every list of distances starts at 0, where the value is constant.
const std::vector<double> kDist = {0.0, 0.03, 0.6, 2.3, 9.0, 40.0};

// Smith rows list the lags by columns: in the first one 0, 0.5, -1.2, 3 are the first coordinates
// and 0, 0.7, 0.4, -2 the second, so its pairs are (0, 0), (0.5, 0.7), (-1.2, 0.4) and (3, -2).
// Many other rows put a parameter close to a bound, where the step has to shrink.
const DependenceCase kDependenceCases[] = {
    {kBR, 0, 2, {1.2, 0.8}, 0, kDist, {}, "Brown-Resnick"},
    {kBR, 0, 2, {0.5, 1.9999}, 0, kDist, {}, "Brown-Resnick, smooth near 2"},
    {kBR, 0, 2, {3.0, 1e-3}, 0, kDist, {}, "Brown-Resnick, small smooth"},
    {kSmith, 0, 2, {1.0, 0.3, 2.0}, 0,
     {0.0, 0.5, -1.2, 3.0, 0.0, 0.7, 0.4, -2.0}, {}, "Smith 2-D"},
    {kSmith, 0, 2, {1e-6, -0.9e-6, 1e-6}, 0,
     {0.0, 1e-3, 2e-3, -1e-3, 0.0, 1e-3, -3e-3, 5e-4}, {1e-5, 1e-5, 1e-5},
     "Smith 2-D, small units, nearly singular"},
    {kSmith, 0, 3, {1.0, 0.2, 0.1, 2.0, -0.3, 1.5}, 0,
     {0.0, 0.5, -1.2, 0.0, 0.7, 0.4, 0.0, -0.3, 2.0}, {}, "Smith 3-D"},
    {kSmith, 0, 3, {4e4, 1e3, -2e3, 1e4, 5e2, 9e4}, 0,
     {0.0, 50.0, -120.0, 0.0, 70.0, 40.0, 0.0, -30.0, 200.0}, {},
     "Smith 3-D, large units"},
    {kSch, kPowExp, 2, {0.1, 1.5, 1.0, 0}, 0, kDist, {}, "powerExp"},
    {kSch, kPowExp, 2, {1e-7, 2.0, 1.9999, 0}, 0, kDist, {},
     "powerExp, nugget near 0, smooth near 2"},
    {kSch, kPowExp, 2, {0.9999, 0.5, 0.3, 0}, 0, kDist, {},
     "powerExp, nugget near 1"},
    {kSch, kPowExp, 2, {1e-7, 1e5, 1.5, 0}, 0, kDist, {},
     "powerExp, rho near 1"},
    {kSch, kCauchy, 2, {0.2, 2.0, 0.7, 0}, 0, kDist, {}, "Cauchy"},
    {kSch, kCauchy, 2, {0.01, 1e3, 50.0, 0}, 0, kDist, {},
     "Cauchy, large range and smooth"},
    {kSch, kCaugen, 2, {0.1, 1.0, 1.5, 1.2}, 0, kDist, {},
     "generalized Cauchy"},
    {kSch, kCaugen, 2, {0.3, 4.0, 0.2, 1.9999}, 0, kDist, {},
     "generalized Cauchy, smooth2 near 2"},
    {kSch, kCaugen, 2, {0.05, 1.0, 3.0, 0.05}, 0, kDist, {},
     "generalized Cauchy, small smooth2"},
    {kSch, kWM, 2, {0.1, 1.3, 0.5, 0}, 0, kDist, {}, "Whittle-Matern"},
    {kSch, kWM, 2, {0.2, 2.0, 2.5, 0}, 0, kDist, {},
     "Whittle-Matern, smooth 2.5"},
    {kSch, kWM, 2, {0.1, 1.0, 1.0, 0}, 0, kDist, {},
     "Whittle-Matern, K of order 0 for the range"},
    {kSch, kWM, 2, {0.05, 0.7, 1e-6, 0}, 0, kDist, {},
     "Whittle-Matern, smooth near its lower bound"},
    // x^smooth K_smooth(x) overflows below x = 0.6 here, in the library too.
    {kSch, kWM, 2, {0.1, 1.0, 99.9999, 0}, 0, {0.0, 0.6, 2.3, 9.0, 40.0}, {},
     "Whittle-Matern, smooth near 100"},
    {kSch, kBessel, 2, {0.1, 1.0, 0.5, 0}, 0, kDist, {}, "Bessel"},
    {kSch, kBessel, 2, {0.2, 1.0, 1e-7, 0}, 0, kDist, {},
     "Bessel, smooth near its 2-D bound"},
    {kSch, kBessel, 3, {0.1, 2.0, 1.5, 0}, 0, kDist, {}, "Bessel, 3-D"},
    // Beyond x = 100000 the model oscillates with period 2 pi in x: the
    // range's step must stay well inside one period.
    {kSch, kBessel, 2, {0.1, 1.0, 0.7, 0}, 0, {0.0, 2.5e5, 7.1e5},
     {1e-4, 3e-8, 1e-4, 1e-4}, "Bessel, asymptotic branch"},
    {kGeo, kPowExp, 2, {1.5, 0.1, 1.2, 0.8, 0}, 10.0, kDist, {},
     "geometric, powerExp"},
    {kGeo, kWM, 2, {9.9999, 0.2, 2.0, 1.5, 0}, 10.0, kDist, {},
     "geometric, Whittle-Matern, sigma2 near its bound"},
    {kGeo, kCaugen, 2, {0.5, 0.05, 1.0, 1.0, 1.5}, 10.0, kDist, {},
     "geometric, generalized Cauchy"},
    {kGeo, kBessel, 2, {2.0, 0.3, 3.0, 1.0, 0}, 10.0, kDist, {},
     "geometric, Bessel"},
    {kGeo, kCauchy, 2, {1.0, 1e-7, 5.0, 2.0, 0}, 10.0, kDist, {},
     "geometric, Cauchy, nugget near 0"},
};

// Smith's sep holds nDims numbers per pair, so 8 entries in 2-D are 4 pairs; elsewhere each entry
// is one distance.
int pairCount(const DependenceCase &c) {
  const int n = static_cast<int>(c.sep.size());
  return c.model == kSmith ? n / c.nDims : n;
}

// The smooth's admissible interval of a correlation model.
void smoothDomain(int code, int nDims, double *lo, double *hi) {
  *lo = 0.0;
  *hi = INFINITY;
  // The comma keeps both assignments under the if. With a semicolon between them, the upper bound
  // of 100 would apply to every family.
  if (code == kWM) *lo = 0x1p-52, *hi = 100.0;
  if (code == kCauchy) *hi = 100.0;
  if (code == kPowExp) *hi = 2.0;
  // The lower bound is 0 in 2-D and 0.5 in 3-D, so the same smooth can be admissible in one and
  // not in the other.
  if (code == kBessel) *lo = (nDims - 2) * 0.5;
}

// The admissible interval of parameter j.
void domain(const DependenceCase &c, int j, double *lo, double *hi) {
  *lo = -INFINITY;
  *hi = INFINITY;
  // A Smith entry has no interval of its own, because positive definiteness depends on all entries
  // together. The test's size check catches a step that leaves the admissible matrices.
  if (c.model == kSmith) return;
  if (c.model == kBR) {
    *lo = 0.0;
    if (j == 1) *hi = 2.0;
    return;
  }
  // Geometric parameters start with sigma2, so subtracting 1 lets the switch below serve both
  // models with one numbering.
  const int shift = c.model == kGeo ? 1 : 0;
  if (c.model == kGeo && j == 0) {
    *lo = 0.0;
    *hi = c.sigma2Bound;
    return;
  }
  switch (j - shift) {
    case 0: *lo = 0.0, *hi = 1.0; return;  // nugget
    case 1: *lo = 0.0; return;             // range
    case 2: smoothDomain(c.code, c.nDims, lo, hi); return;
    // Families without a second smooth keep the infinite interval. Their rows hold 0 in this slot,
    // and a lower bound of 0 would leave no room for a step there.
    case 3: if (c.code == kCaugen) *lo = 0.0, *hi = 2.0; return;
  }
}

// Caps the step at a quarter of the distance to each bound, so an offset of 2h covers at most half
// of it. For Brown-Resnick with smooth 1.9999 the relative step is about 2e-4, the cap 2.5e-5 and
// the result 2^-16, about 1.5e-5.
double step(const DependenceCase &c, int j) {
  double floor = 0.01;
  if (c.model == kSmith) {
    floor = 0.0;
    // Takes the floor from the largest entry so that small off-diagonal entries get a step matched
    // to the matrix. In the large-units row 9e4 gives a floor of 900, and the entry 500 is stepped
    // by 2^-4.
    for (double v : c.par) floor = std::max(floor, 0.01 * std::fabs(v));
  }
  double lo, hi;
  domain(c, j, &lo, &hi);
  const double theta = c.par[j];
  const double relative = c.relativeSteps.empty() ? 1e-4 : c.relativeSteps[j];
  double h = relative * std::max(std::fabs(theta), floor);
  // An infinite bound gives an infinite quotient, which min passes over.
  h = std::min({h, (theta - lo) / 4, (hi - theta) / 4});
  return powerOfTwoBelow(h);
}

// a or rho as the likelihood computes them: the registered entry.
std::vector<double> likelihoodDependence(const DependenceCase &c,
                                         const std::vector<double> &par) {
  const int n = pairCount(c);
  // The entry gets Smith lags as an n by nDims matrix and distances as a plain vector. R stores
  // matrices by columns, as sep does, so one straight copy fills either.
  SEXP sep = PROTECT(c.model == kSmith
                         ? Rf_allocMatrix(REALSXP, n, c.nDims)
                         : Rf_allocVector(REALSXP, n));
  std::copy(c.sep.begin(), c.sep.end(), REAL(sep));
  SEXP parSexp = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(par.size())));
  std::copy(par.begin(), par.end(), REAL(parSexp));
  SEXP model = PROTECT(Rf_ScalarInteger(c.model));
  SEXP code = PROTECT(Rf_ScalarInteger(c.code));
  SEXP nDims = PROTECT(Rf_ScalarInteger(c.nDims));
  SEXP bound = PROTECT(Rf_ScalarReal(c.sigma2Bound));
  const kbxtest::CallResult r = kbxtest::callEntry(
      "maxStableDependence", sep, model, code, parSexp, nDims, bound);
  // Inadmissible parameters come back as NA values with the logical
  // attribute "admissible" FALSE: empty here, as for an error.
  std::vector<double> out;
  // The error is tested first because the attribute can be read only from a result. Callers detect
  // a refusal by comparing the returned size with n.
  if (r.error.empty() &&
      LOGICAL(Rf_getAttrib(r.value, Rf_install("admissible")))[0] == TRUE)
    out.assign(REAL(r.value), REAL(r.value) + n);
  // Balances the six PROTECT calls above. The numbers have been copied into out by now, so the
  // caller holds no R memory.
  UNPROTECT(6);
  return out;
}

// Gives the four kernels one signature, so the tests can loop over mixed models. The return value
// is 0 on success and a negative penalty otherwise. grad holds n entries per parameter, with
// parameter j starting at j * n.
double kernel(const DependenceCase &c, const double *par, double *value,
              double *grad) {
  const int n = pairCount(c);
  switch (c.model) {
    case kBR:
      return kbx::brownResnickGradient(c.sep.data(), n, par[0], par[1], value,
                                       grad);
    case kSmith:
      return kbx::smithGradient(c.sep.data(), n, c.nDims, par, value, grad);
    case kSch:
      return kbx::correlationGradient(c.sep.data(), n, c.nDims, c.code, par,
                                      value, grad);
    default:
      return kbx::geometricGradient(c.sep.data(), n, c.nDims, c.code, par,
                                    c.sigma2Bound, value, grad);
  }
}

TEST(DependenceGradient, AgainstDifferencesOfTheLikelihoodsDependence) {
  for (const DependenceCase &c : kDependenceCases) {
    const int n = pairCount(c);
    const int nPar = static_cast<int>(c.par.size());
    std::vector<double> value = kbtest::sentinels(n);
    // The cast makes the product a size_t before multiplying, and the fill exposes an element the
    // kernel did not write.
    std::vector<double> grad = kbtest::sentinels(static_cast<std::size_t>(n) * nPar);
    ASSERT_EQ(kernel(c, c.par.data(), value.data(), grad.data()), 0.0) << c.what;
    const std::vector<double> expected = likelihoodDependence(c, c.par);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(n)) << c.what;
    for (int k = 0; k < n; ++k)
      EXPECT_TRUE(kbtest::sameBits(value[k], expected[k]))
          << c.what << ": value of pair " << k;
    for (int j = 0; j < nPar; ++j) {
      const double h = step(c, j);
      ASSERT_GT(h, 0.0) << c.what << ", parameter " << j;
      // Holds the displaced results in the order -2h, -h, h, 2h, which the formula below relies
      // on. One entry call returns all n pairs, so four calls serve a whole gradient column.
      std::vector<std::vector<double>> at;
      for (double offset : {-2.0, -1.0, 1.0, 2.0}) {
        std::vector<double> par = c.par;
        par[j] += offset * h;
        at.push_back(likelihoodDependence(c, par));
        // A displaced parameter that is refused gives an empty vector. Stopping here keeps the
        // loop below from indexing into it.
        ASSERT_EQ(at.back().size(), static_cast<std::size_t>(n))
            << c.what << ": infeasible at parameter " << j << " + " << offset
            << " h";
      }
      for (int k = 0; k < n; ++k) {
        const double numeric =
            (at[0][k] - 8 * at[1][k] + 8 * at[2][k] - at[3][k]) / (12 * h);
        // At the leading zero distance the numeric derivative is 0, which leaves only the absolute
        // tolerance. Where the value is 0 as well, that vanishes too and the kernel has to return
        // exactly 0.
        expectDerivative(grad[k + static_cast<std::size_t>(j) * n], numeric,
                         1e-13 * std::fabs(value[k]) / h,
                         std::string(c.what) + ": parameter " +
                             std::to_string(j) + ", pair " + std::to_string(k));
      }
    }
  }
}

// The library's penalty comes back unchanged and nothing is written.
TEST(DependenceGradient, PenaltiesLeaveTheOutputsUntouched) {
  // Each row breaks one admissibility rule. In the Smith row the determinant is 1 * 1 - 2 * 2 =
  // -3, and its two lag numbers make a single pair.
  const DependenceCase cases[] = {
      {kBR, 0, 2, {1.0, 2.5}, 0, kDist, {}, "Brown-Resnick, smooth above 2"},
      {kSmith, 0, 2, {1.0, 2.0, 1.0}, 0, {0.5, 1.0}, {},
       "Smith, not positive definite"},
      {kSch, kPowExp, 2, {0.1, 1.0, 2.5, 0}, 0, kDist, {},
       "powerExp, smooth above 2"},
      {kSch, kWM, 2, {1.0, 1.0, 0.5, 0}, 0, kDist, {},
       "Whittle-Matern, nugget 1 (sill 0)"},
      {kGeo, kCauchy, 2, {11.0, 0.1, 1.0, 1.0, 0}, 10.0, kDist, {},
       "geometric, sigma2 above its bound"},
  };
  for (const DependenceCase &c : cases) {
    const int n = pairCount(c);
    const std::size_t nGrad = static_cast<std::size_t>(n) * c.par.size();
    std::vector<double> value = kbtest::sentinels(n);
    std::vector<double> grad = kbtest::sentinels(nGrad);
    const double status = kernel(c, c.par.data(), value.data(), grad.data());
    EXPECT_LT(status, 0.0) << c.what;
    // The likelihood's own entry has to refuse the same parameters, so the gradient and the value
    // agree on what is admissible.
    EXPECT_TRUE(likelihoodDependence(c, c.par).empty()) << c.what;
    EXPECT_EQ(value, kbtest::sentinels(n)) << c.what;
    EXPECT_EQ(grad, kbtest::sentinels(nGrad)) << c.what;
  }
  // With sigma2 above its bound, geomCovariance's own penalty.
  std::vector<double> a(1), grad(5);
  const double d = 1.0;
  const double par[] = {11.0, 0.1, 1.0, 1.0, 0.0};
  double cov = 0.0;
  // Compares the two penalties exactly, for one pair at distance 1. The argument orders differ:
  // the kernel takes sigma2 inside par with the bound after it, while geomCovariance takes sigma2
  // and the bound first and then the four correlation parameters.
  EXPECT_EQ(kbx::geometricGradient(&d, 1, 2, kCauchy, par, 10.0, a.data(),
                                   grad.data()),
            geomCovariance(&d, 1, 2, kCauchy, 11.0, 10.0, 0.1, 1.0, 1.0, 0.0,
                           &cov));
}

}  // namespace
