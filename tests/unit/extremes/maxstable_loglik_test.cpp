// The bivariate max-stable log-densities against the plain formula in long
// double, their symmetry in (z1, z2) where the evaluation is not symmetric,
// and the .Call entries' refusals, penalties and identities.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "entry_call.h"
#include "extremes/maxstable.h"
#include "kestrelbanner.h"

namespace {

using kbx::HrPair;
using kbx::SchlatherPair;

// The fields are positional: a, 1/a, log a. For a = INFINITY they become Inf, 0 and Inf, which is
// what the independence test below feeds to the density.
HrPair hrPair(double a) { return HrPair{a, 1.0 / a, std::log(a)}; }

// 1 - rho^2 is formed as (1 - rho)(1 + rho), so it keeps its digits when rho is close to 1, where
// rho * rho would round first. For rho = 0.6 the fields are 0.6, 0.4, 0.64 and log 0.32.
SchlatherPair schlatherPair(double rho) {
  const double omr = 1.0 - rho;
  const double omr2 = omr * (1.0 + rho);
  return SchlatherPair{rho, omr, omr2, std::log(0.5 * omr2)};
}

// The density takes logs and reciprocals that the caller has already formed, so the tests go
// through this wrapper and can speak in plain z. Both reciprocals must be finite: z = 1e-200 gives
// 1e200, still well inside the doubles.
double hr(double z1, double z2, double a) {
  return kbx::hrLogDensity(std::log(z1), std::log(z2), 1.0 / z1, 1.0 / z2,
                           hrPair(a));
}

double schlather(double z1, double z2, double rho) {
  return kbx::schlatherLogDensity(z1, z2, std::log(z1), std::log(z2),
                                  1.0 / z1, 1.0 / z2, schlatherPair(rho));
}

// The plain formula (V1 V2 - V12) exp(-V), in long double: accurate where
// its terms do not cancel.
long double normalCdf(long double x) {
  // Through erfc the lower tail keeps its relative accuracy; 0.5 (1 + erf) would cancel there to a
  // few digits or to 0.
  return 0.5L * std::erfcl(-x / std::sqrt(2.0L));
}

// The arguments are widened to long double on entry, so log(z2 / z1) and everything after it is
// free of double rounding. With z1 = z2 = 1 and a = 1, w = v = 0.5.
double plainHr(long double z1, long double z2, long double a) {
  const long double w = a / 2 + std::log(z2 / z1) / a;
  const long double v = a - w;
  const long double pi = 3.141592653589793238462643383279502884L;
  const long double phiW = std::exp(-w * w / 2) / std::sqrt(2 * pi);
  const long double phiV = std::exp(-v * v / 2) / std::sqrt(2 * pi);
  const long double V = normalCdf(w) / z1 + normalCdf(v) / z2;
  // Since w^2 - v^2 = 2 log(z2 / z1), phi(w) / z1 equals phi(v) / z2, and the last two terms
  // cancel in exact arithmetic. They are written out here, so the reference does not rest on the
  // identity that the tested evaluation uses.
  const long double V1 = -normalCdf(w) / (z1 * z1) - phiW / (a * z1 * z1) +
                         phiV / (a * z1 * z2);
  const long double V2 = -normalCdf(v) / (z2 * z2) - phiV / (a * z2 * z2) +
                         phiW / (a * z1 * z2);
  // With v + w = a and the same identity this is -phi(w) / (a z1^2 z2), which is negative. V1 V2 -
  // V12 is therefore a sum of two positive terms, and its log exists as long as they do not
  // underflow.
  const long double V12 = -phiW * v / (a * a * z1 * z1 * z2) -
                          phiV * w / (a * a * z1 * z2 * z2);
  // V is subtracted after the log, not multiplied in as exp(-V), so a large V costs no underflow.
  // The narrowing to double comes last.
  return static_cast<double>(std::log(V1 * V2 - V12) - V);
}

// For |rho| < 1, c^2 = (z1 - rho z2)^2 + (1 - rho^2) z2^2 is positive, so the divisions by c are
// defined. With z1 = z2 = 1 and rho = 0.5: c = 1, V = 1.5, V1 = V2 = -0.75, V12 = -0.375, and the
// result is log(0.9375) - 1.5.
double plainSchlather(long double z1, long double z2, long double rho) {
  const long double c = std::sqrt(z1 * z1 - 2 * rho * z1 * z2 + z2 * z2);
  const long double V = (z1 + z2 + c) / (2 * z1 * z2);
  const long double V1 = -(1 + (z2 - rho * z1) / c) / (2 * z1 * z1);
  const long double V2 = -(1 + (z1 - rho * z2) / c) / (2 * z2 * z2);
  const long double V12 = -(1 - rho * rho) / (2 * c * c * c);
  return static_cast<double>(std::log(V1 * V2 - V12) - V);
}

// One row of a table of densities. dep is the parameter a in the Huesler-Reiss tables and the
// correlation rho in the Schlather table, so a row must not be moved from one kind to the other;
// what is printed when the row fails.
struct DensityCase {
  double z1, z2, dep;
  const char *what;
};

// Moderate values, where the plain formula in long double is a reference.
const DensityCase kHrCases[] = {
    {1.0, 1.0, 1.0, "equal values"},
    {0.3, 4.0, 0.7, "moderate spread"},
    {12.0, 0.8, 2.5, "weak dependence"},
    {2.0, 2.5, 0.05, "strong dependence, close values"},
    {50.0, 0.02, 6.0, "near independence"},
};

// The tolerance is relative, 1e-12 of the reference, so the rows must keep the log-density away
// from 0.
TEST(MaxStableDensity, HuslerReissEqualsThePlainFormula) {
  for (const DensityCase &c : kHrCases)
    EXPECT_NEAR(hr(c.z1, c.z2, c.dep), plainHr(c.z1, c.z2, c.dep),
                1e-12 * std::fabs(plainHr(c.z1, c.z2, c.dep)))
        << c.what;
}

// The evaluation uses phi(w)/z1 for phi(v)/z2, so a swap of z1 and z2 runs
// other arithmetic, in either path; the density is symmetric all the same.
const DensityCase kSwapCases[] = {
    {0.3, 4.0, 0.7, "fast path"},
    {1e-3, 40.0, 0.05, "small a, far apart: the plain formula is 0"},
    {1e-200, 1e200, 1.0, "values near the ends of the doubles"},
    {5.0, 5.0000001, 1e-8, "tiny a, nearly equal"},
    {1e-9, 3.0, 80.0, "large a"},
};

// There is no outside reference for these rows: each density is compared with itself after a swap
// of z1 and z2, which takes other arithmetic to the same value.
TEST(MaxStableDensity, HuslerReissIsSymmetricInBothPaths) {
  for (const DensityCase &c : kSwapCases) {
    const double forward = hr(c.z1, c.z2, c.dep);
    // An infinite value would make the tolerance on the next check infinite too, and that check
    // could then accept a wrong result.
    EXPECT_TRUE(std::isfinite(forward)) << c.what;
    EXPECT_NEAR(forward, hr(c.z2, c.z1, c.dep), 1e-12 * std::fabs(forward))
        << c.what;
  }
}

TEST(MaxStableDensity, InfiniteAIsIndependence) {
  const double z1 = 0.7, z2 = 3.0;
  // Under independence the log-density is the sum of two unit Frechet ones, each -1/z - 2 log z.
  const double independent =
      -1.0 / z1 - 1.0 / z2 - 2.0 * std::log(z1) - 2.0 * std::log(z2);
  // Here w and v are infinite, both normal probabilities are 1 and the mixed term is gone. At a =
  // 1e6, below, w and v are about 5e5, so the probabilities round to 1 and the normal densities
  // underflow to 0.
  EXPECT_DOUBLE_EQ(hr(z1, z2, INFINITY), independent);
  // A very large finite a is already independence to rounding.
  EXPECT_NEAR(hr(z1, z2, 1e6), independent, 1e-12);
}

const DensityCase kSchlatherCases[] = {
    {1.0, 1.0, 0.5, "equal values"},
    {0.3, 4.0, 0.7, "moderate spread"},
    {12.0, 0.8, 0.0, "zero correlation"},
    {2.0, 2.5, 0.99, "strong dependence"},
    {3.0, 0.5, -0.3, "negative correlation (Bessel model)"},
};

TEST(MaxStableDensity, SchlatherEqualsThePlainFormula) {
  for (const DensityCase &c : kSchlatherCases) {
    const double expected = plainSchlather(c.z1, c.z2, c.dep);
    EXPECT_NEAR(schlather(c.z1, c.z2, c.dep), expected,
                1e-12 * std::fabs(expected))
        << c.what;
    // The plain formula is symmetric in its two values, so the same reference serves the swapped
    // call.
    EXPECT_NEAR(schlather(c.z2, c.z1, c.dep), expected,
                1e-12 * std::fabs(expected))
        << c.what << ", swapped";
  }
}

TEST(MaxStableDensity, SchlatherScaledPathMatchesTheFastPath) {
  // z = 1e59 is in the fast path, 1e61 in the scaled one: the density's
  // log changes smoothly across the switch (by the -2 log z terms mostly).
  const double rho = 0.6;
  // Both calls keep the ratio z2 / z1 = 2, so only the common scale t = 100 differs between them.
  // V is of order 1e-59 or less and adds nothing to the step, which should be -3 log 100, about
  // -13.8.
  const double inside = schlather(1e59, 2e59, rho);
  const double outside = schlather(1e61, 2e61, rho);
  const double step = outside - inside;
  // The second term of V1 V2 - V12, of order z, dominates there: log g
  // changes by log t - 4 log t for z -> t z, t = 100.
  EXPECT_NEAR(step, -3.0 * std::log(100.0), 1e-9);
  // The squares of these two values would be 0 and Inf in double, so a finite result shows that
  // the evaluation does not form them unscaled.
  EXPECT_TRUE(std::isfinite(schlather(1e-300, 1e300, rho)));
}

// ---- The .Call entries ------------------------------------------------------

struct LogLikArgs {
  // The arguments of one maxStableLogLik call. The struct holds bare pointers and protects
  // nothing: whoever fills it must keep the objects protected until the call is over.
  SEXP data, pairs, model, code, par, bound;
  SEXP design[6];  // siteLoc, siteScale, siteShape, tempLoc, tempScale, tempShape
  SEXP coeff, perBlock;
  SEXP gradient = R_NilValue, threads = R_NilValue;  // NULL: FALSE and one thread
};

kbxtest::CallResult callLogLik(const LogLikArgs &a) {
  // PROTECT wraps both branches, so the UNPROTECT(2) below balances whether a default was
  // allocated or the caller's object was passed through. As NULL is replaced here, the entry
  // itself does not receive NULL for these two arguments.
  SEXP gradient = PROTECT(a.gradient == R_NilValue ? Rf_ScalarLogical(0) : a.gradient);
  SEXP threads = PROTECT(a.threads == R_NilValue ? Rf_ScalarInteger(1) : a.threads);
  const kbxtest::CallResult r = kbxtest::callEntry(
      "maxStableLogLik", a.data, a.pairs, a.model, a.code, a.par, a.bound, a.design[0],
      a.design[1], a.design[2], a.design[3], a.design[4], a.design[5], a.coeff, a.perBlock,
      gradient, threads);
  UNPROTECT(2);
  return r;
}

// Values fill the matrix column by column: (3, 2, {0, 1, 0, 0, 0, 2}) has the rows (0, 0), (1, 0),
// (0, 2). The list must not be longer than rows * cols, as nothing stops the write; a shorter one
// leaves the rest unset. The result is unprotected.
SEXP matrixOf(int rows, int cols, std::initializer_list<double> values) {
  SEXP m = Rf_allocMatrix(REALSXP, rows, cols);
  int k = 0;
  for (double v : values) REAL(m)[k++] = v;
  return m;
}

// The result is a list of six: first, second, distance, lags, number of sites, number of
// dimensions. Without lags the fourth element is NULL, but the list keeps its length.
kbxtest::CallResult callPairs(SEXP coords, double cutoff, bool lags) {
  SEXP cut = PROTECT(Rf_ScalarReal(cutoff));
  SEXP wantLags = PROTECT(Rf_ScalarLogical(lags ? 1 : 0));
  const kbxtest::CallResult r = kbxtest::callEntry("sitePairs", coords, cut, R_NilValue, wantLags);
  UNPROTECT(2);
  return r;
}

// Each test starts from a fresh, valid set of arguments in args_ and changes only what it is
// about. Objects go through keep(), which counts them, and TearDown releases them together; a test
// body must therefore not unprotect them itself.
class LogLikEntry : public ::testing::Test {
 public:
  void SetUp() override {
    // Three blocks at three sites, one value missing; the sites at (0, 0),
    // (1, 0) and (0, 2).
    coords_ = keep(matrixOf(3, 2, {0.0, 1.0, 0.0, 0.0, 0.0, 2.0}));
    // An infinite cutoff keeps all three pairs, (1, 2), (1, 3) and (2, 3), and the lags are asked
    // for because the checks of Smith's model need an object that has them.
    const kbxtest::CallResult pairs = callPairs(coords_, INFINITY, true);
    EXPECT_EQ(pairs.error, "");
    SEXP pairObject = keep(pairs.value);
    // Rows are blocks and columns are sites, so the NA at index 4 is block 2 of site 2. That
    // leaves block 2 only the pair (1, 3), while blocks 1 and 3 have three pairs each. Braced
    // initialisers run from left to right, so each object is protected before the next one is
    // allocated. The NULL designs and coeff declare the data to be unit Frechet.
    args_ = LogLikArgs{keep(matrixOf(3, 3, {1.0, 0.5, 2.0, 3.0, R_NaReal, 0.7, 0.4, 1.5, 6.0})),
                       pairObject,
                       keep(Rf_ScalarInteger(kbx::kBrownResnick)),
                       keep(Rf_ScalarInteger(KB_MODEL_WHITTLE_MATERN)),
                       keep(kbxtest::doubles({0.8, 1.2})),
                       keep(Rf_ScalarReal(50.0)),
                       {R_NilValue, R_NilValue, R_NilValue, R_NilValue, R_NilValue, R_NilValue},
                       R_NilValue,
                       keep(Rf_ScalarLogical(0))};
  }
  void TearDown() override { UNPROTECT(protected_); }
  // Returns its argument, so that it can wrap an allocation in place. The count must rise with
  // every PROTECT, or TearDown would leave the protection stack unbalanced.
  SEXP keep(SEXP x) {
    ++protected_;
    return PROTECT(x);
  }
  // GEV margins as intercepts at every site, (loc, scale, shape) = coeff,
  // with a scale trend tempScale over the three blocks (coefficient 1).
  void gevMargins(double loc, double scale, double shape,
                  std::initializer_list<double> tempScale = {0.0, 0.0, 0.0}) {
    // The entry wants one coefficient per design column, in the order of the designs: 1 + 1 + 1 +
    // 0 + 1 + 0 = 4 here. A design with no trend has zero columns but still its three rows.
    for (int k = 0; k < 3; ++k) args_.design[k] = keep(matrixOf(3, 1, {1.0, 1.0, 1.0}));
    args_.design[3] = keep(Rf_allocMatrix(REALSXP, 3, 0));
    // With the coefficient 1 this column is added to the scale as it stands: scale 1 and trend {0,
    // -1, 0} give 1, 0, 1 over the blocks.
    args_.design[4] = keep(matrixOf(3, 1, tempScale));
    args_.design[5] = keep(Rf_allocMatrix(REALSXP, 3, 0));
    args_.coeff = keep(kbxtest::doubles({loc, scale, shape, 1.0}));
  }
  SEXP coords_ = R_NilValue;
  LogLikArgs args_{};
  int protected_ = 0;
};

TEST_F(LogLikEntry, BlocksSumToTheTotal) {
  const kbxtest::CallResult total = callLogLik(args_);
  ASSERT_EQ(total.error, "");
  // The number is copied out before keep() and the second call allocate, so it does not depend on
  // how long the R vector lives.
  const double value = REAL(total.value)[0];
  args_.perBlock = keep(Rf_ScalarLogical(1));
  const kbxtest::CallResult blocks = callLogLik(args_);
  ASSERT_EQ(blocks.error, "");
  ASSERT_EQ(XLENGTH(blocks.value), 3);
  const double sum =
      REAL(blocks.value)[0] + REAL(blocks.value)[1] + REAL(blocks.value)[2];
  EXPECT_DOUBLE_EQ(sum, value);
  // Two infinite results would also compare equal above, so the value has to be finite for the
  // comparison to mean anything.
  EXPECT_TRUE(std::isfinite(value));
}

TEST_F(LogLikEntry, InadmissibleParametersAreMinusInfinity) {
  // The first parameter must be > 0 and the second in (0, 2]; each row breaks one of the two. Such
  // values are a penalty, not a refusal, hence the empty error text.
  const double bad[][2] = {{-1.0, 1.0}, {0.0, 1.0}, {1.0, 0.0}, {1.0, 2.5}};
  for (const auto &p : bad) {
    args_.par = keep(kbxtest::doubles({p[0], p[1]}));
    const kbxtest::CallResult r = callLogLik(args_);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(REAL(r.value)[0], -INFINITY) << p[0] << " " << p[1];
  }
}

// GEV margins (loc, scale, shape) = (0, 1, 0) take y to z = exp(y) with
// log-Jacobian y: each pair-block term gains y_i + y_j.
TEST_F(LogLikEntry, GumbelMarginsAddTheirLogJacobians) {
  const double y[9] = {0.1, -0.4, 0.9, 1.2, R_NaReal, -0.3, -1.0, 0.5, 1.8};
  // The empty list only allocates; the loop below writes all nine elements.
  SEXP gumbel = keep(matrixOf(3, 3, {}));
  SEXP frechet = keep(matrixOf(3, 3, {}));
  double jacobians = 0.0;
  for (int e = 0; e < 9; ++e) {
    REAL(gumbel)[e] = y[e];
    // NA is stored as such and not passed through exp, which need not preserve what tells NA from
    // an ordinary NaN.
    REAL(frechet)[e] = R_IsNA(y[e]) ? R_NaReal : std::exp(y[e]);
  }
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto &p : pairs)
    for (int t = 0; t < 3; ++t) {
      // The index t + 3 * site follows the column layout. A value counts once for each pair it is
      // in, so twice in a full block: block 1 adds 2 (0.1 + 1.2 - 1.0) = 0.6, block 2 has one pair
      // and adds -0.4 + 0.5 = 0.1, block 3 adds 4.8, in all 5.5.
      const double a = y[t + 3 * p[0]], b = y[t + 3 * p[1]];
      if (!R_IsNA(a) && !R_IsNA(b)) jacobians += a + b;
    }
  // The Frechet run has to come before gevMargins, which sets coeff and so changes how the entry
  // reads the data.
  args_.data = frechet;
  const kbxtest::CallResult plain = callLogLik(args_);
  args_.data = gumbel;
  gevMargins(0.0, 1.0, 0.0);
  const kbxtest::CallResult withMargins = callLogLik(args_);
  ASSERT_EQ(plain.error, "");
  ASSERT_EQ(withMargins.error, "");
  EXPECT_NEAR(REAL(withMargins.value)[0], REAL(plain.value)[0] + jacobians, 1e-12);
  // Outside the region: a scale <= 0, a shape <= -1, a scale that a trend
  // takes below 0 in block 2 only, a maximum outside its support
  // (1 + 0.5 (y - 2) <= 0 at y = -1).
  struct Bad {
    double loc, scale, shape;
    // The list only refers to its array. The braces in bad[] initialise this member directly, so
    // the array lives as long as bad; a constructor taking the list by value would break that.
    std::initializer_list<double> trend;
  };
  const Bad bad[] = {{0.0, 0.0, 0.0, {0.0, 0.0, 0.0}},
                     {0.0, 1.0, -1.5, {0.0, 0.0, 0.0}},
                     {0.0, 1.0, 0.0, {0.0, -1.0, 0.0}},
                     {2.0, 1.0, 0.5, {0.0, 0.0, 0.0}}};
  for (const Bad &b : bad) {
    gevMargins(b.loc, b.scale, b.shape, b.trend);
    for (int perBlock = 0; perBlock < 2; ++perBlock) {
      args_.perBlock = keep(Rf_ScalarLogical(perBlock));
      const kbxtest::CallResult r = callLogLik(args_);
      ASSERT_EQ(r.error, "");
      // One element for the total, three per block. Each must be -Inf, also where the trend spoils
      // block 2 alone: the penalty is for the parameters, not for a block.
      for (R_xlen_t t = 0; t < XLENGTH(r.value); ++t)
        EXPECT_EQ(REAL(r.value)[t], -INFINITY) << b.loc << " " << b.scale << " " << b.shape;
    }
  }
}

TEST_F(LogLikEntry, RefusesWhatTheLibraryDoesNotCheck) {
  struct Case {
    const char *what;
    // A plain function pointer, so the lambdas cannot capture; they get the fixture as an argument
    // to reach keep() and gevMargins().
    void (*corrupt)(LogLikEntry &, LogLikArgs &);
    const char *error;
  };
  const Case cases[] = {
      {"NaN parameter",
       [](LogLikEntry &t, LogLikArgs &a) { a.par = t.keep(kbxtest::doubles({NAN, 1.0})); },
       "'par' holds NaN or NA"},
      {"short par",
       [](LogLikEntry &t, LogLikArgs &a) { a.par = t.keep(kbxtest::doubles({1.0})); },
       "'par' must have 2 elements, not 1"},
      {"non-positive Frechet value",
       [](LogLikEntry &t, LogLikArgs &a) {
         // The NA is replaced by 1.0, so that -0.5 at index 1 is the only odd value; the message
         // counts from 1, hence block 2 of site 1.
         a.data = t.keep(matrixOf(3, 3, {1.0, -0.5, 2.0, 3.0, 1.0, 0.7, 0.4, 1.5, 6.0}));
       },
       "block 2 of site 1: unit Frechet data must be finite and > 0"},
      {"pairs for other sites",
       [](LogLikEntry &t, LogLikArgs &a) { a.data = t.keep(matrixOf(3, 2, {1, 1, 1, 1, 1, 1})); },
       "'pairs' is for 3 sites, 'data' has 2"},
      {"unknown model",
       [](LogLikEntry &t, LogLikArgs &a) { a.model = t.keep(Rf_ScalarInteger(9)); },
       "unknown model code 9"},
      {"unknown correlation code",
       [](LogLikEntry &t, LogLikArgs &a) {
         a.model = t.keep(Rf_ScalarInteger(kbx::kGeometric));
         a.par = t.keep(kbxtest::doubles({1.0, 0.0, 1.0, 1.0, 0.0}));
         a.code = t.keep(Rf_ScalarInteger(0));
       },
       "unknown correlation code 0"},
      {"a design without coefficients",
       [](LogLikEntry &t, LogLikArgs &a) { a.design[0] = t.keep(matrixOf(3, 1, {1, 1, 1})); },
       "without 'coeff' (unit Frechet data) the designs must be NULL"},
      {"margins for other sites",
       [](LogLikEntry &t, LogLikArgs &a) {
         // gevMargins writes to the fixture's args_, which is the same object as a here, so the
         // bad design must be set after it or it would be overwritten.
         t.gevMargins(0.0, 1.0, 0.0);
         a.design[1] = t.keep(matrixOf(2, 1, {1, 1}));
       },
       "'siteScale' has 2 rows, not one per site (3)"},
      {"short coefficients",
       [](LogLikEntry &t, LogLikArgs &a) {
         t.gevMargins(0.0, 1.0, 0.0);
         a.coeff = t.keep(kbxtest::doubles({0.0, 1.0}));
       },
       "'coeff' must have 4 elements, not 2"},
      {"no thread",
       [](LogLikEntry &t, LogLikArgs &a) { a.threads = t.keep(Rf_ScalarInteger(0)); },
       "'threads' must be a positive whole number, not 0"},
      {"a thread count as a double",
       [](LogLikEntry &t, LogLikArgs &a) { a.threads = t.keep(Rf_ScalarReal(2.0)); },
       "'threads' must be one integer"},
      {"gradient NA",
       [](LogLikEntry &t, LogLikArgs &a) { a.gradient = t.keep(Rf_ScalarLogical(NA_LOGICAL)); },
       "'gradient' must be TRUE or FALSE"},
  };
  for (const Case &c : cases) {
    // The copy holds the same pointers, and kept objects stay protected until TearDown, so putting
    // it back restores valid arguments for the next case.
    LogLikArgs saved = args_;
    c.corrupt(*this, args_);
    const kbxtest::CallResult r = callLogLik(args_);
    EXPECT_EQ(r.error, c.error) << c.what;
    args_ = saved;
  }
}

// ---- The pair object ----------------------------------------------------------

TEST(SitePairs, KeepsThePairsWithinTheCutoffInTheOrderOfDist) {
  // Sites (0, 0), (3, 0), (0, 1), (3, 4): distances 3, 1, 5 from site 1,
  // then sqrt(10), 4, sqrt(18).
  SEXP coords = PROTECT(matrixOf(4, 2, {0.0, 3.0, 0.0, 3.0, 0.0, 0.0, 1.0, 4.0}));
  // The cutoff is inclusive: the pair (2, 4) at distance exactly 4 stays, while (1, 4) at 5 and
  // (3, 4) at sqrt(18), about 4.24, are dropped.
  const kbxtest::CallResult r = callPairs(coords, 4.0, true);
  ASSERT_EQ(r.error, "");
  // The second callPairs below allocates while the first result is still protected by this.
  PROTECT(r.value);
  const int first[] = {1, 1, 2, 2};
  const int second[] = {2, 3, 3, 4};
  const double dist[] = {3.0, 1.0, std::sqrt(10.0), 4.0};
  SEXP f = VECTOR_ELT(r.value, 0), s = VECTOR_ELT(r.value, 1), d = VECTOR_ELT(r.value, 2);
  SEXP lags = VECTOR_ELT(r.value, 3);
  // The lengths are asserted, not just expected, because the loop below indexes four elements of
  // each vector.
  ASSERT_EQ(XLENGTH(f), 4);
  ASSERT_EQ(Rf_nrows(lags), 4);
  const double x[4][2] = {{0, 0}, {3, 0}, {0, 1}, {3, 4}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(INTEGER(f)[k], first[k]);
    EXPECT_EQ(INTEGER(s)[k], second[k]);
    EXPECT_DOUBLE_EQ(REAL(d)[k], dist[k]);
    // Up to its sign, the lag vector is the difference of the two sites.
    for (int dim = 0; dim < 2; ++dim)
      EXPECT_EQ(std::fabs(REAL(lags)[k + 4 * dim]),
                std::fabs(x[second[k] - 1][dim] - x[first[k] - 1][dim]));
  }
  // Element 4 counts the sites, not the pairs, although both are four here; element 5 is the
  // number of dimensions.
  EXPECT_EQ(INTEGER(VECTOR_ELT(r.value, 4))[0], 4);
  EXPECT_EQ(INTEGER(VECTOR_ELT(r.value, 5))[0], 2);
  const kbxtest::CallResult noLags = callPairs(coords, 4.0, false);
  EXPECT_EQ(VECTOR_ELT(noLags.value, 3), R_NilValue);
  UNPROTECT(2);
}

TEST(SitePairs, RefusesTwinSitesAndACutoffThatKeepsNothing) {
  SEXP twins = PROTECT(matrixOf(3, 2, {0.0, 1.0, 0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(callPairs(twins, INFINITY, false).error, "sites 1 and 3 are at the same place");
  // A single column means sites on a line, here at 0 and 2, so the nearest distance in the message
  // is 2.
  SEXP apart = PROTECT(matrixOf(2, 1, {0.0, 2.0}));
  EXPECT_EQ(callPairs(apart, 0.5, false).error,
            "'cutoff' = 0.5 keeps no pair: the nearest two sites are 2 apart");
  SEXP lost = PROTECT(matrixOf(2, 1, {0.0, NAN}));
  EXPECT_EQ(callPairs(lost, 1.0, false).error, "'coords' must hold finite values");
  UNPROTECT(3);
}

// A pair object that R could hand over broken: each corruption of a good
// one is an R error naming what is wrong, before anything is read.
TEST_F(LogLikEntry, ValidatesThePairObject) {
  struct Case {
    const char *what;
    int element;  // 0-based element replaced
    SEXP (*value)();
    const char *error;
  };
  // The good object has first = {1, 1, 2} and second = {2, 3, 3}. Each case replaces one element
  // of the list, and the expected message follows from reading that element against the others.
  const Case cases[] = {
      {"first as doubles", 0, [] { return kbxtest::doubles({1, 1, 2}); },
       "'pairs$first' and 'pairs$second' must be integer vectors"},
      {"second too short", 1,
       [] {
         // The new vector needs no PROTECT, since nothing allocates between here and its storing
         // in the protected list.
         SEXP x = Rf_allocVector(INTSXP, 2);
         INTEGER(x)[0] = 2;
         INTEGER(x)[1] = 3;
         return x;
       },
       "'pairs$second' must have one element per pair"},
      {"second beyond the sites", 1,
       [] {
         // Pair 3 becomes (2, 4), and there are only three sites.
         SEXP x = Rf_allocVector(INTSXP, 3);
         INTEGER(x)[0] = 2;
         INTEGER(x)[1] = 3;
         INTEGER(x)[2] = 4;
         return x;
       },
       "pair 3 of 'pairs' must join sites 1 <= first < second <= 3"},
      {"first not below second", 0,
       [] {
         // Pair 2 becomes (3, 3): equal sites are refused as well as reversed ones.
         SEXP x = Rf_allocVector(INTSXP, 3);
         INTEGER(x)[0] = 1;
         INTEGER(x)[1] = 3;
         INTEGER(x)[2] = 2;
         return x;
       },
       "pair 2 of 'pairs' must join sites 1 <= first < second <= 3"},
      {"a pair twice", 1,
       [] {
         // The pairs become (1, 2), (1, 2), (2, 3), so pair 2 does not come after pair 1.
         SEXP x = Rf_allocVector(INTSXP, 3);
         INTEGER(x)[0] = 2;
         INTEGER(x)[1] = 2;
         INTEGER(x)[2] = 3;
         return x;
       },
       "'pairs' must hold each pair once, in increasing order; pair 2 is not"},
      {"a zero distance", 2, [] { return kbxtest::doubles({1.0, 0.0, 1.0}); },
       "'pairs$distance' must be finite and > 0; pair 2 is not"},
      {"short distances", 2, [] { return kbxtest::doubles({1.0, 2.0}); },
       "'pairs$distance' must have 3 elements, not 2"},
      {"lags of the wrong shape", 3, [] { return matrixOf(3, 1, {1, 1, 1}); },
       "'pairs$lags' must be 3 x 2, one row per pair"},
      {"another number of sites than the data's", 4, [] { return Rf_ScalarInteger(46341); },
       "'pairs' is for 46341 sites, 'data' has 3"},
      {"no dimension", 5, [] { return Rf_ScalarInteger(0); },
       "'pairs$nDims' must be at least 1"},
  };
  for (const Case &c : cases) {
    // A shallow copy has its own slots but shares the elements, so replacing one slot leaves the
    // fixture's pair object whole for the next case.
    SEXP broken = keep(Rf_shallow_duplicate(args_.pairs));
    SET_VECTOR_ELT(broken, c.element, c.value());
    LogLikArgs a = args_;
    a.pairs = broken;
    EXPECT_EQ(callLogLik(a).error, c.error) << c.what;
  }
  // Smith's model reads the lag vectors.
  SEXP noLags = keep(Rf_shallow_duplicate(args_.pairs));
  SET_VECTOR_ELT(noLags, 3, R_NilValue);
  LogLikArgs a = args_;
  a.pairs = noLags;
  a.model = keep(Rf_ScalarInteger(kbx::kSmith));
  a.par = keep(kbxtest::doubles({1.0, 0.0, 1.0}));
  EXPECT_EQ(callLogLik(a).error, "'pairs' has no lag vectors, which Smith's model needs");
  // The model is still Smith's and this list has no lags either; the expected message shows that
  // the length is checked before the elements are looked at.
  a.pairs = keep(Rf_allocVector(VECSXP, 3));
  EXPECT_EQ(callLogLik(a).error, "'pairs' must be a list of six elements");
}

struct CovarianceArgs {
  SEXP coords, range, smooth;
};

kbxtest::CallResult callCovariance(const CovarianceArgs &a) {
  return kbxtest::callEntry("brownResnickCovariance", a.coords, a.range,
                            a.smooth);
}

TEST(BrownResnickCovariance, WithSmoothTwoIsTwiceTheDotProductFromSiteOne) {
  // gamma(h) = |h|^2: gamma(x) + gamma(y) - gamma(x - y) = 2 x.y, x and y
  // relative to site 1.
  CovarianceArgs args{PROTECT(matrixOf(4, 2, {5.0, 6.0, 5.0, 7.5, 1.0, 1.0, 3.0, -2.0})),
                      PROTECT(Rf_ScalarReal(1.0)), PROTECT(Rf_ScalarReal(2.0))};
  const kbxtest::CallResult r = callCovariance(args);
  ASSERT_EQ(r.error, "");
  // Four sites give a 3 x 3 matrix, because site 1 is the origin and has no row of its own.
  ASSERT_EQ(Rf_nrows(r.value), 3);
  // Sites 2 to 4 minus site 1 at (5, 1). For the last one the diagonal element is 2 (2.5^2 + 3^2)
  // = 30.5, and with the one before it the element is 2 (2 * -3) = -12.
  const double rel[3][2] = {{1.0, 0.0}, {0.0, 2.0}, {2.5, -3.0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(REAL(r.value)[i + 3 * j],
                  2.0 * (rel[i][0] * rel[j][0] + rel[i][1] * rel[j][1]), 1e-12)
          << i << ", " << j;
  // Outside fbm's smooth (0, 2]: NA everywhere, not admissible.
  args.smooth = PROTECT(Rf_ScalarReal(3.0));
  // An inadmissible smooth is not an error: the matrix keeps its shape, and the caller learns of
  // it from the NA values and the attribute.
  const kbxtest::CallResult bad = callCovariance(args);
  EXPECT_EQ(bad.error, "");
  ASSERT_EQ(Rf_nrows(bad.value), 3);
  for (int e = 0; e < 9; ++e) EXPECT_TRUE(ISNA(REAL(bad.value)[e]));
  EXPECT_EQ(LOGICAL(Rf_getAttrib(bad.value, Rf_install("admissible")))[0], 0);
  // Three objects from the initialiser of args and the second smooth, which replaced the first in
  // the struct but not on the protection stack.
  UNPROTECT(4);
}

}  // namespace
