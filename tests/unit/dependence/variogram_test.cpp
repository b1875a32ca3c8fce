// Variogram-based dependence: the checks with their amounts and order, the
// model codes of geomCovariance, the worked values, and fbm against its
// pair-by-pair definition, its closed form at smooth 2 and its answer when
// no scratch memory can be had.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "support/allocation_failure.h"
#include "support/coordinates.h"
#include "support/test_support.h"

using kbtest::nan;
using kbtest::penaltyOf;
using kbtest::sameBits;
using kbtest::sentinels;

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

// ---- geomCovariance ----

struct GeomArgs {
  int modelCode = KB_MODEL_POWER_EXP;  // cheap and closed-form
  double sigma2 = 1.5;
  double sigma2Bound = 10;
  double nugget = 0.2;
  double range = 2;
  double smooth = 1;
  double smooth2 = 1;
  int nDims = 2;
};

double geom(const GeomArgs &a, const std::vector<double> &dist, int nDist, double *cov) {
  return geomCovariance(dist.data(), nDist, a.nDims, a.modelCode, a.sigma2, a.sigma2Bound,
                        a.nugget, a.range, a.smooth, a.smooth2, cov);
}

template <typename Field, typename Value>
GeomArgs geomWith(Field GeomArgs::*field, Value value, GeomArgs a = {}) {
  a.*field = static_cast<Field>(value);
  return a;
}

struct GeomCheck {
  const char *name;
  GeomArgs args;
  double expected;
};

const GeomCheck kGeomChecks[] = {
    {"sigma2 0", geomWith(&GeomArgs::sigma2, 0.0), -1e15},
    {"sigma2 -1", geomWith(&GeomArgs::sigma2, -1.0), -4e15},
    {"sigma2 11 above bound 10", geomWith(&GeomArgs::sigma2, 11.0), -4e15},
    {"sigma2 3 above bound 2.5", geomWith(&GeomArgs::sigma2, 3.0, geomWith(&GeomArgs::sigma2Bound, 2.5)),
     penaltyOf(2.5 - 1 - 3)},
    // The sigma2 checks come before the model's.
    {"sigma2 before model", geomWith(&GeomArgs::sigma2, -1, geomWith(&GeomArgs::range, -5.0)),
     -4e15},
    // The model's checks on what it is passed: sill 1 - nugget, then nugget.
    {"nugget 1 fails the sill", geomWith(&GeomArgs::nugget, 1.0), penaltyOf(1 - 0.0)},
    {"nugget 1.5 fails the sill", geomWith(&GeomArgs::nugget, 1.5), penaltyOf(1 - -0.5)},
    {"nugget -0.5", geomWith(&GeomArgs::nugget, -0.5), penaltyOf(1.5)},
    {"model range -1", geomWith(&GeomArgs::range, -1.0), penaltyOf(2)},
    {"model smooth 2.5", geomWith(&GeomArgs::smooth, 2.5), penaltyOf(1 - 2.5)},
    {"caugen smooth2 0",
     geomWith(&GeomArgs::smooth2, 0.0, geomWith(&GeomArgs::modelCode, KB_MODEL_CAUGEN)), -1e15},
    {"bessel nDims reaches it",
     [] {
       GeomArgs a =
           geomWith(&GeomArgs::modelCode, KB_MODEL_BESSEL, geomWith(&GeomArgs::smooth, 0.25));
       a.nDims = 3;
       return a;
     }(),
     penaltyOf(1.25)},
};

TEST(GeomCovariance, ChecksInOrderAndNothingWritten) {
  const std::vector<double> dist = {0.0, 1.0, 2.5};
  for (const GeomCheck &c : kGeomChecks) {
    SCOPED_TRACE(c.name);
    std::vector<double> cov = sentinels(3);
    EXPECT_EQ(geom(c.args, dist, 3, cov.data()), c.expected);
    EXPECT_EQ(cov, sentinels(3));
    // nDist = 0 still runs every check, the model's included.
    EXPECT_EQ(geom(c.args, dist, 0, cov.data()), c.expected);
  }
}

TEST(GeomCovariance, BoundsPass) {
  const std::vector<double> dist = {1.0};
  double cov = 0;
  EXPECT_EQ(geom(geomWith(&GeomArgs::sigma2, 10.0), dist, 1, &cov), 0.0);
  EXPECT_EQ(geom(geomWith(&GeomArgs::nugget, 0.0), dist, 1, &cov), 0.0);
  // A NaN sigma2 or bound passes; the transformation then gives NaN.
  EXPECT_EQ(geom(geomWith(&GeomArgs::sigma2, nan()), dist, 1, &cov), 0.0);
  EXPECT_TRUE(std::isnan(cov));
  EXPECT_EQ(geom(geomWith(&GeomArgs::sigma2Bound, nan()), dist, 1, &cov), 0.0);
}

TEST(GeomCovariance, EveryModelIsTransformedFromItsCorrelation) {
  const std::vector<double> dist = {0.0, 0.3, 1.0, 4.0, 12.0};
  for (int code : {KB_MODEL_WHITTLE_MATERN, KB_MODEL_CAUCHY, KB_MODEL_POWER_EXP,
                   KB_MODEL_BESSEL, KB_MODEL_CAUGEN}) {
    SCOPED_TRACE(code);
    GeomArgs a = geomWith(&GeomArgs::modelCode, code);
    a.smooth = 0.8;
    a.smooth2 = 1.5;
    std::vector<double> rho(dist.size());
    const int n = static_cast<int>(dist.size());
    double direct = 0;
    switch (code) {
      case KB_MODEL_WHITTLE_MATERN:
        direct = whittleMatern(dist.data(), n, a.nugget, 1 - a.nugget, a.range, a.smooth,
                               rho.data());
        break;
      case KB_MODEL_CAUCHY:
        direct = cauchy(dist.data(), n, a.nugget, 1 - a.nugget, a.range, a.smooth, rho.data());
        break;
      case KB_MODEL_POWER_EXP:
        direct = powerExp(dist.data(), n, a.nugget, 1 - a.nugget, a.range, a.smooth, rho.data());
        break;
      case KB_MODEL_BESSEL:
        direct = bessel(dist.data(), n, a.nDims, a.nugget, 1 - a.nugget, a.range, a.smooth,
                        rho.data());
        break;
      case KB_MODEL_CAUGEN:
        direct = caugen(dist.data(), n, a.nugget, 1 - a.nugget, a.range, a.smooth, a.smooth2,
                        rho.data());
        break;
    }
    ASSERT_EQ(direct, 0.0);
    std::vector<double> cov = sentinels(dist.size());
    ASSERT_EQ(geom(a, dist, n, cov.data()), 0.0);
    for (std::size_t i = 0; i < dist.size(); ++i)
      EXPECT_TRUE(sameBits(cov[i], std::sqrt((1 - rho[i]) * (2 * a.sigma2)))) << i;
    // At distance 0 the model gives (1 - nugget) + nugget = 1: no variogram.
    EXPECT_EQ(cov[0], 0.0);
  }
}

TEST(GeomCovariance, OtherModelCodesTransformWhatTheCallerLeft) {
  const std::vector<double> dist = {1.0, 2.0};
  for (int code : {KB_MODEL_WHITTLE_MATERN - 1, KB_MODEL_CAUGEN + 1, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(code);
    // Even parameters that every model would reject: no model runs.
    GeomArgs a = geomWith(&GeomArgs::modelCode, code, geomWith(&GeomArgs::range, -3.0));
    std::vector<double> cov = {0.5, 0.75};
    ASSERT_EQ(geom(a, dist, 2, cov.data()), 0.0);
    EXPECT_TRUE(sameBits(cov[0], std::sqrt(1.5)));
    EXPECT_TRUE(sameBits(cov[1], std::sqrt(0.75)));
    // A correlation above 1 has no square root.
    cov = {1.5, 1.0};
    ASSERT_EQ(geom(a, dist, 2, cov.data()), 0.0);
    EXPECT_TRUE(std::isnan(cov[0]));
    EXPECT_EQ(cov[1], 0.0);
  }
}

// ---- brownResnick ----

TEST(BrownResnick, SmoothOutsideZeroTwoHasTheSameAmountAtBothBounds) {
  const double dist[] = {1.0, 2.0};
  struct Case {
    double smooth, expected;
  };
  for (const Case c : {Case{0, -1e15}, Case{2.5, -2.25e15}, Case{-1, -4e15}, Case{-0.0, -1e15},
                       Case{kbtest::inf(), penaltyOf(kbtest::inf())}}) {
    SCOPED_TRACE(c.smooth);
    std::vector<double> cov = sentinels(2);
    EXPECT_EQ(brownResnick(dist, 2, 1.0, c.smooth, cov.data()), c.expected);
    EXPECT_EQ(cov, sentinels(2));
    EXPECT_EQ(brownResnick(dist, 0, 1.0, c.smooth, cov.data()), c.expected);
  }
}

TEST(BrownResnick, WorkedValuesAndUncheckedRange) {
  const double dist[] = {0.0, 1.0, 3.0, 7.5};
  double cov[4];
  // smooth 2: linear in the distance.
  ASSERT_EQ(brownResnick(dist, 4, 2.0, 2.0, cov), 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(cov[i], std::sqrt(2.0) * dist[i] / 2) << i;
  // range 2, smooth 1.5, dist 1: 2^-0.75 sqrt(2) = 2^-0.25.
  ASSERT_EQ(brownResnick(dist + 1, 1, 2.0, 1.5, cov), 0.0);
  EXPECT_NEAR(cov[0], std::pow(2.0, -0.25), 1e-15);
  EXPECT_TRUE(sameBits(cov[0], R_pow(1.0 * (1 / 2.0), 0.75) * 1.4142135623730951));
  // range 0: 1 / range is infinite and R's power decides, at 0 * inf too.
  ASSERT_EQ(brownResnick(dist, 2, 0.0, 1.0, cov), 0.0);
  EXPECT_TRUE(sameBits(cov[0], R_pow(0.0 * kbtest::inf(), 0.5) * 1.4142135623730951));
  EXPECT_EQ(cov[1], kbtest::inf());
  // A negative range: a negative base to a fractional power.
  ASSERT_EQ(brownResnick(dist + 1, 1, -1.0, 1.0, cov), 0.0);
  EXPECT_TRUE(std::isnan(cov[0]));
  // The nDist <= 0 loop writes nothing.
  double untouched = kbtest::kSentinel;
  EXPECT_EQ(brownResnick(dist, -2, 1.0, 1.0, &untouched), 0.0);
  EXPECT_EQ(untouched, kbtest::kSentinel);
}

// ---- fbm ----

struct FbmCheck {
  const char *name;
  double sill, range, smooth;
  double amount;
};

const FbmCheck kFbmChecks[] = {
    {"smooth 0", 1, 1, 0, (1 - 0.0) + kEps},
    {"smooth just below 2^-52", 1, 1, kEps / 2, (1 - kEps / 2) + kEps},
    {"smooth 2.5", 1, 1, 2.5, 1.5},
    {"smooth 3 before range 0", 1, 0, 3, 2},
    {"range 0", 1, 0, 1, 1},
    {"range -1 before sill -2", -2, -1, 1, 2},
    {"sill 0", 0, 1, 1, 1},
    {"sill -2", -2, 1, 1, 3},
};

TEST(Fbm, ChecksInOrderAndNothingWritten) {
  const double coords[] = {0, 1, 2, 0, 1, 1};
  const double dist[] = {1, 2, 1};
  for (const FbmCheck &c : kFbmChecks) {
    SCOPED_TRACE(c.name);
    std::vector<double> cov = sentinels(3);
    EXPECT_EQ(fbm(coords, dist, 2, 3, c.sill, c.range, c.smooth, cov.data()), penaltyOf(c.amount));
    EXPECT_EQ(cov, sentinels(3));
    // The checks come first for every site count.
    for (int nSites : {0, 1, -4})
      EXPECT_EQ(fbm(coords, dist, 2, nSites, c.sill, c.range, c.smooth, cov.data()),
                penaltyOf(c.amount));
  }
}

TEST(Fbm, FewerThanTwoSitesWriteNothing) {
  const double coords[] = {3, 4};
  const double dist[] = {1};
  for (int nSites : {0, 1, -1, -4, INT_MIN}) {
    double cov = kbtest::kSentinel;
    EXPECT_EQ(fbm(coords, dist, 2, nSites, 1, 1, 1, &cov), 0.0) << nSites;
    EXPECT_EQ(cov, kbtest::kSentinel) << nSites;
  }
}

TEST(Fbm, MatchesItsPairByPairDefinitionBitForBit) {
  struct Case {
    int nSites, nDims;
    double sill, range, smooth;
  };
  for (const Case c : {Case{2, 1, 1.0, 1.0, 1.0}, Case{17, 2, 0.7, 2.3, 0.35},
                       Case{40, 3, 2.5, 0.4, 1.9}, Case{9, 2, 1.0, 1.0, kEps},
                       Case{12, 2, 1.3, 5.0, 2.0}}) {
    SCOPED_TRACE(testing::Message() << c.nSites << " sites, smooth " << c.smooth);
    const std::vector<double> coords = kbtest::randomCoords(c.nSites, c.nDims, 31u * c.nSites, 3.0);
    const std::vector<double> dist = kbtest::pairGeometry(coords, c.nDims, c.nSites, 0);
    std::vector<double> cov = sentinels(dist.size() + 1);
    ASSERT_EQ(fbm(coords.data(), dist.data(), c.nDims, c.nSites, c.sill, c.range, c.smooth,
                  cov.data()),
              0.0);

    // The definition: per-site powers of the distance to the origin, each
    // pair through the inverse numbering, the C library's pow throughout.
    const double r = 1 / c.range;
    std::vector<double> a(c.nSites);
    distance2orig(coords.data(), c.nSites, c.nDims, a.data(), 0);
    for (double &x : a) x = std::pow(x * r, c.smooth);
    for (std::size_t k = 0; k < dist.size(); ++k) {
      int first, second;
      getSiteIndex(static_cast<int>(k), c.nSites, &first, &second);
      const double expected = (a[first] + a[second] - std::pow(dist[k] * r, c.smooth)) * c.sill;
      ASSERT_TRUE(sameBits(cov[k], expected)) << "pair " << k;
    }
    EXPECT_EQ(cov.back(), kbtest::kSentinel);
  }
}

TEST(Fbm, SmoothTwoIsTwiceTheDotProducts) {
  const int nSites = 15, nDims = 3;
  const std::vector<double> coords = kbtest::randomCoords(nSites, nDims, 99, 3.0);
  const std::vector<double> dist = kbtest::pairGeometry(coords, nDims, nSites, 0);
  std::vector<double> cov(dist.size());
  ASSERT_EQ(fbm(coords.data(), dist.data(), nDims, nSites, 1, 1, 2, cov.data()), 0.0);
  std::size_t k = 0;
  for (int i = 0; i < nSites; ++i)
    for (int j = i + 1; j < nSites; ++j, ++k) {
      double dot = 0;
      for (int d = 0; d < nDims; ++d) dot += coords[i + d * nSites] * coords[j + d * nSites];
      EXPECT_NEAR(cov[k], 2 * dot, 1e-12) << i << " " << j;
    }
}

// R's power and the C library's part ways at a negative infinite base with a
// fractional exponent: R gives NaN, C gives +inf. Distances are not checked,
// so a -inf distance shows which one each routine uses.
TEST(PowerFunctions, FbmUsesTheCLibrarysAndBrownResnickRs) {
  ASSERT_TRUE(std::isnan(R_pow(-kbtest::inf(), 0.75)));
  ASSERT_EQ(std::pow(-kbtest::inf(), 0.75), kbtest::inf());

  const double coords[] = {0, 1, 0, 0};  // sites at (0, 0) and (1, 0)
  const double dist[] = {-kbtest::inf()};
  double cov = 0;
  ASSERT_EQ(fbm(coords, dist, 2, 2, 2.0, 1.0, 0.75, &cov), 0.0);
  EXPECT_EQ(cov, -kbtest::inf());

  ASSERT_EQ(brownResnick(dist, 1, 1.0, 1.5, &cov), 0.0);
  EXPECT_TRUE(std::isnan(cov));
}

TEST(Fbm, NaNParametersPassEveryCheck) {
  const double coords[] = {0, 1, 0, 2};
  const double dist[] = {std::sqrt(5.0)};
  struct Case {
    double sill, range, smooth;
  };
  for (const Case c : {Case{nan(), 1, 1}, Case{1, nan(), 1}, Case{1, 1, nan()}}) {
    double cov = kbtest::kSentinel;
    EXPECT_EQ(fbm(coords, dist, 2, 2, c.sill, c.range, c.smooth, &cov), 0.0);
    EXPECT_TRUE(std::isnan(cov)) << c.sill << " " << c.range << " " << c.smooth;
  }
}

TEST(Fbm, ReturnsNaNAndWritesNothingWithoutScratch) {
  KB_REQUIRE_FAILING_ALLOCATIONS();
  kbtest::expectUnderFailingAllocations([] {
    // 2^24 sites want 128 MiB of scratch, far past the child's headroom. The
    // scratch is the first thing allocated, so coords, dist and cov are
    // never reached when it fails; they are small on purpose.
    const int nSites = 1 << 24;
    const double coords[] = {1, 2};
    const double dist[] = {1};
    double cov[2] = {kbtest::kSentinel, kbtest::kSentinel};
    const double value = fbm(coords, dist, 1, nSites, 1, 1, 1, cov);
    if (!std::isnan(value)) return kbtest::ChildVerdict::fail("fbm did not return NaN");
    if (cov[0] != kbtest::kSentinel || cov[1] != kbtest::kSentinel)
      return kbtest::ChildVerdict::fail("fbm wrote cov");
    return kbtest::ChildVerdict::pass();
  });
}

}  // namespace
