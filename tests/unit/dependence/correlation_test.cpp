// The five correlation models: checks and penalties, the zero-distance rule,
// NaN parameters, and closed forms that pin each formula.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.h"

using kbtest::nan;
using kbtest::penaltyOf;
using kbtest::sentinels;

namespace {

// Whittle-Matern's smallest accepted smooth. It therefore also enters that model's penalty amount
// when smooth is too small, and it is the lowest order in the bit-for-bit Matern test.
constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// The header's model codes, by shorter names for the tables below.
using Model = kbModelCode;
constexpr Model kWhittleMatern = KB_MODEL_WHITTLE_MATERN;
constexpr Model kCauchy = KB_MODEL_CAUCHY;
constexpr Model kPowerExp = KB_MODEL_POWER_EXP;
constexpr Model kBessel = KB_MODEL_BESSEL;
constexpr Model kCaugen = KB_MODEL_CAUGEN;

// One parameter set for all five models. The defaults pass every model's checks, so a test that
// changes one field knows which check or term it is exercising. Only caugen reads smooth2 and only
// bessel reads nDims; the other models ignore them.
struct Params {
  double nugget = 0.0;
  double sill = 1.0;
  double range = 1.0;
  double smooth = 0.5;
  double smooth2 = 1.0;
  // Two dimensions put Bessel's lower bound for smooth at (2 - 2) / 2 = 0, so the default smooth
  // of 0.5 passes.
  int nDims = 2;
};

// Gives the five signatures one shape so that the tests can loop over models. The result is the
// model's own return value: 0.0 when the parameters pass, a negative penalty when a check fails.
double run(Model model, const Params &p, const double *dist, int n, double *cov) {
  switch (model) {
    case kWhittleMatern:
      return whittleMatern(dist, n, p.nugget, p.sill, p.range, p.smooth, cov);
    case kCauchy:
      return cauchy(dist, n, p.nugget, p.sill, p.range, p.smooth, cov);
    case kPowerExp:
      return powerExp(dist, n, p.nugget, p.sill, p.range, p.smooth, cov);
    case kBessel:
      return bessel(dist, n, p.nDims, p.nugget, p.sill, p.range, p.smooth, cov);
    case kCaugen:
      return caugen(dist, n, p.nugget, p.sill, p.range, p.smooth, p.smooth2, cov);
  }
  // Reached only by a model code that has no case above. The value is the same as success while
  // cov stays untouched, so a new model needs its own case.
  return 0.0;
}

// Takes p by value and returns the changed copy, so kValid is never altered and calls can nest.
// Setting smooth to 0 and then sill to -1 this way gives a set with two bad fields, which the
// check-order rows use.
Params with(Params p, double Params::*field, double value) {
  p.*field = value;
  return p;
}

// Separate from with() because nDims is an int and a pointer to a double member cannot name it.
Params withDims(Params p, int nDims) {
  p.nDims = nDims;
  return p;
}

// ---- Checks, one failing at a time, and the first failing check deciding ----

struct CheckCase {
  // Shown by SCOPED_TRACE when a row fails, since the row's parameters alone would be hard to find
  // in the table.
  const char *name;
  Model model;
  Params params;
  // The sign is lost in the squaring: -1.5 and 1.5 both give -2.25e15. The table keeps the sign to
  // show which expression produced the amount.
  double amount;  // the penalty is amount^2 * -1e15
};

// The base for every row in the tables below, so a row states only what differs from a set that
// all the models accept.
const Params kValid{};

// A value below a lower bound gives 1 + bound - value: Bessel in 3 dimensions has the bound 0.5,
// so smooth 0.25 gives 1.25. Above 100 the amount is 1 + value - 100, so 101 gives 2. The rows
// named "before" break two rules with different amounts, so the result shows which check ran
// first: range -1 with sill -2 must give 2, not sill's 3.
const CheckCase kCheckCases[] = {
    // Whittle-Matern: smooth in [2^-52, 100]
    {"matern smooth 0", kWhittleMatern, with(kValid, &Params::smooth, 0.0), (1 - 0.0) + kEps},
    {"matern smooth -1", kWhittleMatern, with(kValid, &Params::smooth, -1.0), 2 + kEps},
    {"matern smooth 101", kWhittleMatern, with(kValid, &Params::smooth, 101.0), 2.0},
    {"matern range 0", kWhittleMatern, with(kValid, &Params::range, 0.0), 1.0},
    {"matern range -2", kWhittleMatern, with(kValid, &Params::range, -2.0), 3.0},
    {"matern sill 0", kWhittleMatern, with(kValid, &Params::sill, 0.0), 1.0},
    {"matern nugget -1", kWhittleMatern, with(kValid, &Params::nugget, -1.0), 2.0},
    {"matern smooth before sill", kWhittleMatern,
     with(with(kValid, &Params::smooth, 0.0), &Params::sill, -1.0), 1 + kEps},
    {"matern range before sill", kWhittleMatern,
     with(with(kValid, &Params::range, -1.0), &Params::sill, -2.0), 2.0},
    // Cauchy: smooth in [0, 100]
    {"cauchy smooth -1", kCauchy, with(kValid, &Params::smooth, -1.0), 2.0},
    {"cauchy smooth 101", kCauchy, with(kValid, &Params::smooth, 101.0), 2.0},
    {"cauchy range 0", kCauchy, with(kValid, &Params::range, 0.0), 1.0},
    {"cauchy sill -1", kCauchy, with(kValid, &Params::sill, -1.0), 2.0},
    {"cauchy nugget -0.5", kCauchy, with(kValid, &Params::nugget, -0.5), 1.5},
    // Powered exponential: smooth in [0, 2]; both bounds give 1 - smooth
    {"powexp smooth 2.5", kPowerExp, with(kValid, &Params::smooth, 2.5), -1.5},
    {"powexp smooth -1", kPowerExp, with(kValid, &Params::smooth, -1.0), 2.0},
    {"powexp range -1", kPowerExp, with(kValid, &Params::range, -1.0), 2.0},
    {"powexp sill 0", kPowerExp, with(kValid, &Params::sill, 0.0), 1.0},
    {"powexp nugget -2", kPowerExp, with(kValid, &Params::nugget, -2.0), 3.0},
    // Bessel: smooth >= (nDims - 2) / 2
    {"bessel 2d smooth -0.5", kBessel, with(kValid, &Params::smooth, -0.5), 1.5},
    {"bessel 3d smooth 0.25", kBessel, withDims(with(kValid, &Params::smooth, 0.25), 3), 1.25},
    {"bessel 1d smooth -0.75", kBessel, withDims(with(kValid, &Params::smooth, -0.75), 1), 1.25},
    {"bessel range 0", kBessel, with(kValid, &Params::range, 0.0), 1.0},
    {"bessel sill -3", kBessel, with(kValid, &Params::sill, -3.0), 4.0},
    {"bessel nugget -1", kBessel, with(kValid, &Params::nugget, -1.0), 2.0},
    // Generalized Cauchy: smooth >= 0, smooth2 in (0, 2]
    {"caugen smooth -1", kCaugen, with(kValid, &Params::smooth, -1.0), 2.0},
    {"caugen smooth2 2.5", kCaugen, with(kValid, &Params::smooth2, 2.5), -1.5},
    {"caugen smooth2 0", kCaugen, with(kValid, &Params::smooth2, 0.0), 1.0},
    {"caugen smooth2 -1", kCaugen, with(kValid, &Params::smooth2, -1.0), 2.0},
    {"caugen range 0", kCaugen, with(kValid, &Params::range, 0.0), 1.0},
    {"caugen sill 0", kCaugen, with(kValid, &Params::sill, 0.0), 1.0},
    {"caugen nugget -1", kCaugen, with(kValid, &Params::nugget, -1.0), 2.0},
    {"caugen smooth before smooth2", kCaugen,
     with(with(kValid, &Params::smooth, -2.0), &Params::smooth2, 0.0), 3.0},
};

// Each row runs twice. With three distances, cov must still hold its sentinels after the penalty;
// with a count of 0, the same penalty must come back instead of the 0.0 an empty call gives for
// good parameters.
TEST(CorrelationChecks, FirstFailingCheckDecidesAndNothingIsWritten) {
  const double dist[] = {0.0, 0.5, 2.0};
  for (const CheckCase &c : kCheckCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> cov = sentinels(3);
    EXPECT_EQ(run(c.model, c.params, dist, 3, cov.data()), penaltyOf(c.amount));
    EXPECT_EQ(cov, sentinels(3));
    // The checks come before the nDist <= 0 return.
    EXPECT_EQ(run(c.model, c.params, dist, 0, cov.data()), penaltyOf(c.amount));
  }
}

// Literal results, independent of penaltyOf and of the table's amounts. Smooth 2.5 gives (1 -
// 2.5)^2 = 2.25 and smooth -1 gives 2^2 = 4, each times -1e15; caugen's smooth2 of 0 is already
// outside its range and gives 1.
TEST(CorrelationChecks, WorkedPenaltyValues) {
  const double d = 1.0;
  double cov = 0;
  EXPECT_EQ(powerExp(&d, 1, 0, 1, 1, 2.5, &cov), -2.25e15);
  EXPECT_EQ(powerExp(&d, 1, 0, 1, 1, -1, &cov), -4e15);
  EXPECT_EQ(caugen(&d, 1, 0, 1, 1, 1, 0.0, &cov), -1e15);
  EXPECT_EQ(caugen(&d, 1, 0, 1, 1, 1, 2.5, &cov), -2.25e15);
}

// Has no amount, unlike CheckCase: a boundary row must return 0.0.
struct BoundaryCase {
  const char *name;
  Model model;
  Params params;
};

// Values exactly on the inclusive bounds, where a strict comparison in place of an inclusive one
// would show. Bessel's bound moves with nDims: 0 for two dimensions, 0.5 for three and -0.5 for
// one. Sill has an open bound at 0, so its row uses a tiny positive value instead.
const BoundaryCase kBoundaries[] = {
    {"matern smooth 2^-52", kWhittleMatern, with(kValid, &Params::smooth, kEps)},
    {"matern smooth 100", kWhittleMatern, with(kValid, &Params::smooth, 100.0)},
    {"cauchy smooth 0", kCauchy, with(kValid, &Params::smooth, 0.0)},
    {"cauchy smooth 100", kCauchy, with(kValid, &Params::smooth, 100.0)},
    {"powexp smooth 0", kPowerExp, with(kValid, &Params::smooth, 0.0)},
    {"powexp smooth 2", kPowerExp, with(kValid, &Params::smooth, 2.0)},
    {"bessel 2d smooth 0", kBessel, with(kValid, &Params::smooth, 0.0)},
    {"bessel 3d smooth 0.5", kBessel, withDims(with(kValid, &Params::smooth, 0.5), 3)},
    {"bessel 1d smooth -0.5", kBessel, withDims(with(kValid, &Params::smooth, -0.5), 1)},
    {"bessel large smooth", kBessel, with(kValid, &Params::smooth, 50.0)},
    {"caugen smooth 0", kCaugen, with(kValid, &Params::smooth, 0.0)},
    {"caugen smooth2 2", kCaugen, with(kValid, &Params::smooth2, 2.0)},
    {"nugget 0 sill tiny", kCauchy, with(kValid, &Params::sill, 1e-300)},
};

TEST(CorrelationChecks, BoundariesPass) {
  const double dist[] = {0.25, 1.0};
  for (const BoundaryCase &c : kBoundaries) {
    SCOPED_TRACE(c.name);
    std::vector<double> cov = sentinels(2);
    EXPECT_EQ(run(c.model, c.params, dist, 2, cov.data()), 0.0);
    // A return of 0.0 alone would not prove that anything was computed; a changed sentinel shows
    // that the element was written.
    EXPECT_NE(cov[0], kbtest::kSentinel);
    EXPECT_NE(cov[1], kbtest::kSentinel);
  }
}

// ---- The zero-distance rule, nDist <= 0, NaN parameters ----

const Model kAllModels[] = {kWhittleMatern, kCauchy, kPowerExp, kBessel, kCaugen};

// The values are chosen so that sill + nugget is exactly 2.25 in binary, which allows an exact
// comparison. Smooth 1 is valid for all five models.
TEST(CorrelationZeroDistance, SillPlusNuggetAtZeroOnlyAndPlusMinusZeroAlike) {
  Params p;
  p.nugget = 0.25;
  p.sill = 2.0;
  p.range = 3.0;
  p.smooth = 1.0;
  const double dist[] = {0.0, -0.0, 1.5};
  for (Model m : kAllModels) {
    SCOPED_TRACE(m);
    double cov[3];
    ASSERT_EQ(run(m, p, dist, 3, cov), 0.0);
    EXPECT_EQ(cov[0], 2.25);
    EXPECT_EQ(cov[1], 2.25);
    // The nugget has no effect at a non-zero distance.
    double without[3];
    // Same call with the nugget removed. Equal bits at distance 1.5 show that the nugget does not
    // enter the formula even as a rounding difference.
    ASSERT_EQ(run(m, with(p, &Params::nugget, 0.0), dist, 3, without), 0.0);
    EXPECT_TRUE(kbtest::sameBits(cov[2], without[2]));
    // At a non-zero distance the covariance must lie below the sill itself, not just below sill +
    // nugget.
    EXPECT_LT(cov[2], 2.0);
  }
}

TEST(CorrelationZeroDistance, ScaledModelsTestTheScaledDistance) {
  // The smallest subnormal times 1 / 4 rounds to 0: the models whose tested
  // distance is the scaled one take the zero-distance rule there.
  Params p;
  // The range has to shrink the distance for this case to exist: with range 1 the subnormal would
  // stay non-zero and the formula would apply.
  p.range = 4.0;
  p.nugget = 0.5;
  const double dist[] = {0x1p-1074};
  double cov[1];
  ASSERT_EQ(run(kWhittleMatern, p, dist, 1, cov), 0.0);
  EXPECT_EQ(cov[0], 1.5);
  ASSERT_EQ(run(kBessel, p, dist, 1, cov), 0.0);
  EXPECT_EQ(cov[0], 1.5);
  // Cauchy tests the unscaled distance, which is non-zero. Its square then underflows to 0, so the
  // formula gives (0 + 1)^-0.5 times sill 1, exactly 1.0, where the zero rule would have given
  // 1.5.
  ASSERT_EQ(run(kCauchy, p, dist, 1, cov), 0.0);
  EXPECT_EQ(cov[0], 1.0);  // raw distance is not zero: the formula, no nugget
}

// The parameters are valid, so the checks pass and the count alone decides. The one distance is
// non-zero and would change the sentinel if it were evaluated.
TEST(CorrelationEmpty, NonPositiveCountWritesNothing) {
  const double dist[] = {1.0};
  for (Model m : kAllModels) {
    for (int n : {0, -5}) {
      double cov = kbtest::kSentinel;
      EXPECT_EQ(run(m, kValid, dist, n, &cov), 0.0);
      EXPECT_EQ(cov, kbtest::kSentinel);
    }
  }
}

// Comparisons with NaN are false, so a check must ask whether the value is out of range. Written
// as "not within range", it would turn a NaN into a penalty and fail here.
TEST(CorrelationNaN, NaNParametersPassEveryCheck) {
  const double dist[] = {0.0, 1.0};
  // Every double field is tried on every model, smooth2 included, though only caugen reads it.
  double Params::*fields[] = {&Params::nugget, &Params::sill, &Params::range, &Params::smooth,
                              &Params::smooth2};
  for (Model m : kAllModels) {
    for (double Params::*field : fields) {
      double cov[2];
      EXPECT_EQ(run(m, with(kValid, field, nan()), dist, 2, cov), 0.0) << m;
    }
  }
  // A NaN distance takes the formula, not the zero-distance rule.
  const double nanDist[] = {nan()};
  // The default smooth of 0.5 matters: it keeps the exponents non-zero, so the NaN carries through
  // to the result. With smooth 0 the next test expects ordinary numbers.
  for (Model m : kAllModels) {
    double cov = 0;
    ASSERT_EQ(run(m, kValid, nanDist, 1, &cov), 0.0);
    EXPECT_TRUE(std::isnan(cov)) << m;
  }
}

// R_pow(x, 0) is 1 for every x, NaN included: with smooth 0, the models whose
// exponent is smooth (or -smooth / smooth2) give their smooth-0 value at a
// NaN or NA distance and under a NaN range too, as the header says.
TEST(CorrelationNaN, AZeroExponentTakesNaNsToTheSmoothZeroValue) {
  // The expected values follow from a power of 1: Cauchy gives 1 * 1.5, powerExp exp(-1) * 1.5,
  // and caugen 1 * 1.5, because its outer exponent -0 / 1 is zero even though its inner power is
  // NaN.
  struct Case {
    Model model;
    double expected;  // at every non-zero distance, sill 1.5
  };
  const Case cases[] = {
      {kCauchy, 1.5},
      {kPowerExp, std::exp(-1.0) * 1.5},
      {kCaugen, 1.5},
  };
  // NA is a NaN too. The ordinary distance 2.0 must give the same bits as both, since distance
  // drops out at smooth 0.
  const double dist[] = {nan(), R_NaReal, 2.0};
  Params p = with(with(kValid, &Params::smooth, 0.0), &Params::sill, 1.5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    // Under the NaN range even the scaled 2.0 is NaN, so all three elements depend on the zero
    // exponent.
    for (double range : {1.0, nan()}) {
      double cov[3];
      ASSERT_EQ(run(c.model, with(p, &Params::range, range), dist, 3, cov), 0.0);
      for (double v : cov) EXPECT_TRUE(kbtest::sameBits(v, c.expected)) << range;
    }
  }
}

// A NaN nugget reaches only the zero-distance rule.
TEST(CorrelationNaN, NaNNuggetShowsAtZeroDistancesOnly) {
  // One zero and one non-zero distance, so a single call shows both where the nugget enters and
  // where it must not.
  const double dist[] = {0.0, 1.0};
  for (Model m : kAllModels) {
    SCOPED_TRACE(m);
    double cov[2], without[2];
    ASSERT_EQ(run(m, with(kValid, &Params::nugget, nan()), dist, 2, cov), 0.0);
    ASSERT_EQ(run(m, kValid, dist, 2, without), 0.0);
    EXPECT_TRUE(std::isnan(cov[0]));
    EXPECT_TRUE(kbtest::sameBits(cov[1], without[1]));
  }
}

// Squaring drops the sign before anything else happens, so the results must agree to the bit, not
// just closely.
TEST(CorrelationNegativeDistance, CauchyTakesTheDistanceSquared) {
  const double dist[] = {0.7, 3.0}, negated[] = {-0.7, -3.0};
  double cov[2], fromNegated[2];
  ASSERT_EQ(cauchy(dist, 2, 0.0, 1.2, 1.5, 0.8, cov), 0.0);
  ASSERT_EQ(cauchy(negated, 2, 0.0, 1.2, 1.5, 0.8, fromNegated), 0.0);
  EXPECT_TRUE(kbtest::sameBits(cov[0], fromNegated[0]));
  EXPECT_TRUE(kbtest::sameBits(cov[1], fromNegated[1]));
}

// ---- Closed forms ----

TEST(CorrelationClosedForms, MaternHalfIsExponentialAndThreeHalvesIsItsSmoothCousin) {
  const double sill = 1.7, range = 2.5;
  std::vector<double> dist;
  // A geometric grid of 21 distances, dense near zero where the curve bends and sparse in the
  // tail.
  for (double d = 0.05; d < 30; d *= 1.37) dist.push_back(d);
  std::vector<double> half(dist.size()), threeHalves(dist.size());
  const int n = static_cast<int>(dist.size());
  // For smooth 0.5 the model reduces to sill * exp(-x), and for 1.5 to sill * (1 + x) * exp(-x),
  // with x = distance / range.
  ASSERT_EQ(whittleMatern(dist.data(), n, 0, sill, range, 0.5, half.data()), 0.0);
  ASSERT_EQ(whittleMatern(dist.data(), n, 0, sill, range, 1.5, threeHalves.data()), 0.0);
  for (std::size_t i = 0; i < dist.size(); ++i) {
    const double x = dist[i] / range;
    // The Bessel route and the exponential round differently, so the match is within a tolerance
    // scaled by the sill, the largest value the curve approaches.
    EXPECT_NEAR(half[i], sill * std::exp(-x), 1e-14 * sill) << x;
    EXPECT_NEAR(threeHalves[i], sill * (1 + x) * std::exp(-x), 1e-14 * sill) << x;
  }
}

TEST(CorrelationClosedForms, CauchyPowExpCaugenAgainstTheirFormulas) {
  const double dist[] = {0.3, 1.0, 4.0, 17.0};
  double cov[4];
  ASSERT_EQ(cauchy(dist, 4, 0, 2.0, 2.0, 1.5, cov), 0.0);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(cov[i], 2.0 * std::pow(1 + (dist[i] / 2) * (dist[i] / 2), -1.5), 1e-15);
  ASSERT_EQ(powerExp(dist, 4, 0, 2.0, 2.0, 1.0, cov), 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(cov[i], 2.0 * std::exp(-dist[i] / 2), 1e-15);
  // The outer exponent is -smooth / smooth2 = -3 / 1.5 = -2, the value in the expected formula.
  ASSERT_EQ(caugen(dist, 4, 0, 2.0, 2.0, 3.0, 1.5, cov), 0.0);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(cov[i], 2.0 * std::pow(1 + std::pow(dist[i] / 2, 1.5), -2.0), 1e-15);
  // caugen with smooth2 = 2 is Cauchy with smooth / 2.
  double viaCauchy[4];
  // Here the exponent is -3 / 2 = -1.5 over a squared distance, which is Cauchy with smooth 1.5.
  ASSERT_EQ(caugen(dist, 4, 0, 2.0, 2.0, 3.0, 2.0, cov), 0.0);
  ASSERT_EQ(cauchy(dist, 4, 0, 2.0, 2.0, 1.5, viaCauchy), 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(cov[i], viaCauchy[i], 1e-15);
}

// With smooth 0 the distance has no effect: Cauchy stays at the sill and powerExp at exp(-1) times
// the sill. The nugget of 0.4 must not show, since neither distance is zero.
TEST(CorrelationClosedForms, DegenerateShapes) {
  const double dist[] = {0.5, 3.0};
  double cov[2];
  ASSERT_EQ(cauchy(dist, 2, 0.4, 1.5, 1.0, 0.0, cov), 0.0);
  EXPECT_EQ(cov[0], 1.5);
  EXPECT_EQ(cov[1], 1.5);
  ASSERT_EQ(powerExp(dist, 2, 0.4, 1.5, 1.0, 0.0, cov), 0.0);
  EXPECT_EQ(cov[0], std::exp(-1.0) * 1.5);
  EXPECT_EQ(cov[1], std::exp(-1.0) * 1.5);
}

TEST(CorrelationClosedForms, BesselHalfIsSincOnBothSidesOfTheAsymptoticSwitch) {
  // Range 1 leaves the distances unscaled, so the values below land exactly where they are placed
  // around the switch at 100000.
  const double sill = 1.3, range = 1.0;
  // 100000.0 is the last value that still uses the Bessel function, and the next double above it
  // is the first to take the asymptotic form. The two branches must both follow sill * sin(x) / x
  // there.
  const std::vector<double> dist = {0.1, 1.0, 2.5, 40.0, 1000.0, 99999.5, 100000.0,
                                    std::nextafter(100000.0, 1e6), 100000.5, 250000.0};
  std::vector<double> cov(dist.size());
  ASSERT_EQ(bessel(dist.data(), static_cast<int>(dist.size()), 2, 0, sill, range, 0.5,
                   cov.data()),
            0.0);
  for (std::size_t i = 0; i < dist.size(); ++i) {
    const double x = dist[i];
    // For order 1/2 the leading term is exact; what is left is the rounding
    // of the phase, relative to the envelope sill / x.
    EXPECT_NEAR(cov[i], sill * std::sin(x) / x, 1e-10 * sill / x) << x;
  }
}

// Range 1 makes x the distance itself, well past 100000. The expected value multiplies and divides
// in the model's order, because regrouping the factors could change the last bit.
TEST(CorrelationClosedForms, BesselAsymptoticBranchIsItsWrittenFormula) {
  const double x = 123456.75;
  const double smooth = 1.25, sill = 0.8;
  double cov = 0;
  ASSERT_EQ(bessel(&x, 1, 2, 0, sill, 1.0, smooth, &cov), 0.0);
  const double b = R_pow(2, smooth) * sill * Rf_gammafn(smooth + 1);
  const double phase = x - 1.5707963267948966 * smooth - 0.7853981633974483;
  const double expected = R_pow(x, -smooth) * b * 0.7978845608028654 / std::sqrt(x) * std::cos(phase);
  EXPECT_TRUE(kbtest::sameBits(cov, expected));
}

TEST(CorrelationClosedForms, BesselOrderZeroAndNegativeOrders) {
  // J_0 at its first zero 2.404825557695773; smooth -0.5 in one dimension is
  // sill * cos(x) (2^-1/2 Gamma(1/2) x^1/2 J_-1/2(x) = cos x).
  const double dist[] = {2.404825557695773, 1.0, 2.0};
  double cov[3];
  ASSERT_EQ(bessel(dist, 1, 2, 0, 1.0, 1.0, 0.0, cov), 0.0);
  EXPECT_NEAR(cov[0], 0.0, 1e-15);
  // Skips the first distance, so cov[0] now belongs to 1.0 and cov[1] to 2.0. One dimension is
  // needed because smooth -0.5 is below the two-dimensional bound of 0.
  ASSERT_EQ(bessel(dist + 1, 2, 1, 0, 2.0, 1.0, -0.5, cov), 0.0);
  EXPECT_NEAR(cov[0], 2.0 * std::cos(1.0), 1e-14);
  EXPECT_NEAR(cov[1], 2.0 * std::cos(2.0), 1e-14);
}

TEST(CorrelationClosedForms, MaternMatchesRAllocatingBesselBitForBit) {
  // The workspace variant must give exactly what R's own besselK gives.
  const double smooths[] = {kEps, 0.3, 1.0, 2.5, 37.2, 100.0};
  const double dist[] = {0.01, 0.7, 3.0, 25.0, 300.0};
  for (double smooth : smooths) {
    double cov[5];
    ASSERT_EQ(whittleMatern(dist, 5, 0, 1.1, 0.9, smooth, cov), 0.0);
    const double factor = R_pow(2, 1 - smooth) * 1.1 / Rf_gammafn(smooth);
    for (int i = 0; i < 5; ++i) {
      // Multiplies by the reciprocal as the model does; dist[i] / 0.9 rounds once instead of twice
      // and could differ in the last bit.
      const double x = dist[i] * (1 / 0.9);
      const double expected = factor * R_pow(x, smooth) * Rf_bessel_k(x, smooth, 1);
      EXPECT_TRUE(kbtest::sameBits(cov[i], expected)) << smooth << " " << x;
    }
  }
}

// Runs in one dimension so that order -0.4 passes the bound of -0.5. The largest scaled distance
// is about 333, so the Bessel function is used throughout and never the asymptotic form. The
// orders reach 140 because the workspace R's routine needs grows with the order.
TEST(CorrelationClosedForms, BesselMatchesRAllocatingBesselBitForBit) {
  const double smooths[] = {-0.4, 0.0, 0.5, 3.7, 126.5, 140.0};
  const double dist[] = {0.01, 0.7, 3.0, 25.0, 300.0};
  for (double smooth : smooths) {
    double cov[5];
    ASSERT_EQ(bessel(dist, 5, 1, 0, 1.1, 0.9, smooth, cov), 0.0);
    const double b = R_pow(2, smooth) * 1.1 * Rf_gammafn(smooth + 1);
    for (int i = 0; i < 5; ++i) {
      const double x = dist[i] * (1 / 0.9);
      const double expected = R_pow(x, -smooth) * b * Rf_bessel_j(x, smooth);
      EXPECT_TRUE(kbtest::sameBits(cov[i], expected)) << smooth << " " << x;
    }
  }
}

}  // namespace
