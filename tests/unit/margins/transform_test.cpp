// The four GEV transformations (to unit Frechet and to uniform, each with and
// without a trend): worked values, the zero-shape test, NA against other
// NaNs, the partial writes of a support failure, empty calls, and trends read
// by observation index.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.h"

using kbtest::isNA;
using kbtest::kSentinel;
using kbtest::nan;
using kbtest::sameBits;
using kbtest::sentinels;

namespace {

enum class Family { kFrechet, kUniform };

struct Routine {
  const char *name;
  Family family;
  bool trend;
};

const Routine kRoutines[] = {
    {"gev2frech", Family::kFrechet, false},
    {"gev2frechTrend", Family::kFrechet, true},
    {"gev2unif", Family::kUniform, false},
    {"gev2unifTrend", Family::kUniform, true},
};

// Observations with their site parameters and, for the trend routines, the
// per-observation trends (zeros where a test leaves them empty, so that the
// trend routines see the very same parameters).
struct Problem {
  std::vector<double> data;
  int nObs;
  int nSites;
  std::vector<double> locs, scales, shapes;
  std::vector<double> trendLocs, trendScales, trendShapes;
};

// The two outputs by role, whatever the routine's argument order: `value` is
// the transformed observation (frech or unif), the one that keeps z when the
// support test fails; `logTerm` is logJac or logDens.
struct Result {
  double status;
  std::vector<double> value;
  std::vector<double> logTerm;
};

std::vector<double> orZeros(const std::vector<double> &v, std::size_t n) {
  return v.empty() ? std::vector<double>(n, 0.0) : v;
}

Result run(const Routine &r, const Problem &p, std::size_t outSize) {
  Result out{0.0, sentinels(outSize), sentinels(outSize)};
  const std::size_t nTrend = p.nObs > 0 ? static_cast<std::size_t>(p.nObs) : 1;
  const std::vector<double> tl = orZeros(p.trendLocs, nTrend);
  const std::vector<double> ts = orZeros(p.trendScales, nTrend);
  const std::vector<double> tsh = orZeros(p.trendShapes, nTrend);
  const double *d = p.data.data();
  const double *l = p.locs.data();
  const double *s = p.scales.data();
  const double *sh = p.shapes.data();
  double *v = out.value.data();
  double *g = out.logTerm.data();
  if (r.family == Family::kFrechet) {
    out.status = r.trend ? gev2frechTrend(d, p.nObs, p.nSites, l, s, sh, tl.data(), ts.data(),
                                          tsh.data(), g, v)
                         : gev2frech(d, p.nObs, p.nSites, l, s, sh, g, v);
  } else {
    out.status = r.trend ? gev2unifTrend(d, p.nObs, p.nSites, l, s, sh, tl.data(), ts.data(),
                                         tsh.data(), v, g)
                         : gev2unif(d, p.nObs, p.nSites, l, s, sh, v, g);
  }
  return out;
}

Result run(const Routine &r, const Problem &p) {
  return run(r, p, p.data.size());
}

Problem single(double loc, double scale, double shape, double y) {
  return Problem{{y}, 1, 1, {loc}, {scale}, {shape}, {}, {}, {}};
}

// ---- Worked values, bit for bit ---------------------------------------------

struct WorkedCase {
  const char *name;
  Family family;
  double loc, scale, shape, y;
  double value, logTerm;
};

const double kLog2 = std::log(2.0);

const WorkedCase kWorkedCases[] = {
    // Frechet: logJac is built on log(scale); at scale 10 that differs from
    // -log(1/scale) in the last bit.
    {"frechet shape 0.5 y 2", Family::kFrechet, 0, 1, 0.5, 2, 4.0, kLog2},
    {"frechet y = loc, shape 0", Family::kFrechet, 1.5, 10, 0, 1.5, 1.0, -std::log(10.0)},
    {"frechet y = loc, shape 0.3", Family::kFrechet, 1.5, 10, 0.3, 1.5, 1.0, -std::log(10.0)},
    {"frechet y = loc, shape -0.7", Family::kFrechet, 1.5, 10, -0.7, 1.5, 1.0, -std::log(10.0)},
    {"frechet shape -0.5 y 1", Family::kFrechet, 0, 1, -0.5, 1, 4.0, -3 * std::log(0.5)},
    {"frechet shape -0 is shape 0", Family::kFrechet, 0, 1, -0.0, 2, std::exp(2.0), 2.0},
    // Zero shape, (y - loc) times the reciprocal 0.1, not divided by 10.
    {"frechet scale by reciprocal", Family::kFrechet, 0, 10, 0, 7, std::exp(7 * (1 / 10.0)),
     7 * (1 / 10.0) - std::log(10.0)},
    // Uniform: logDens is built on log(1/scale), not -log(scale).
    {"uniform shape 0.5 y 2", Family::kUniform, 0, 1, 0.5, 2, std::exp(-0.25),
     -3 * kLog2 - 0.25},
    {"uniform y = loc, shape 0", Family::kUniform, 1.5, 10, 0, 1.5, std::exp(-1.0),
     std::log(1 / 10.0) - 1},
    {"uniform y = loc, shape 0.3", Family::kUniform, 1.5, 10, 0.3, 1.5, std::exp(-1.0),
     std::log(1 / 10.0) - 1},
    {"uniform y = loc, shape -0.7", Family::kUniform, 1.5, 10, -0.7, 1.5, std::exp(-1.0),
     std::log(1 / 10.0) - 1},
    {"uniform shape -0.5 y 1", Family::kUniform, 0, 1, -0.5, 1, std::exp(-0.25),
     std::log(0.5) - 0.25},
    {"uniform shape -0 is shape 0", Family::kUniform, 0, 1, -0.0, 2, std::exp(-std::exp(-2.0)),
     -2.0 - std::exp(-2.0)},
};

TEST(GevTransform, WorkedValuesBitForBit) {
  // The fixtures above separate the written order from its look-alikes only
  // if these differ; make sure they still do.
  ASSERT_FALSE(sameBits(-std::log(10.0), std::log(1 / 10.0)));
  ASSERT_FALSE(sameBits(-std::log(10.0) - 1, std::log(1 / 10.0) - 1));
  ASSERT_FALSE(sameBits(7 * (1 / 10.0) - std::log(10.0), 7 / 10.0 - std::log(10.0)));

  for (const Routine &r : kRoutines) {
    for (const WorkedCase &c : kWorkedCases) {
      if (c.family != r.family) continue;
      SCOPED_TRACE(std::string(r.name) + ": " + c.name);
      const Result out = run(r, single(c.loc, c.scale, c.shape, c.y));
      EXPECT_EQ(out.status, 0.0);
      EXPECT_TRUE(sameBits(out.value[0], c.value)) << out.value[0] << " vs " << c.value;
      EXPECT_TRUE(sameBits(out.logTerm[0], c.logTerm)) << out.logTerm[0] << " vs " << c.logTerm;
    }
  }
}

// ---- Not-a-number shapes and data -------------------------------------------

TEST(GevTransform, NaNShapeTakesTheGeneralFormulasWithoutFailing) {
  // -5 would fail the support test for any finite positive shape.
  const Problem p{{2, -5, 0}, 3, 1, {0}, {1}, {nan()}, {}, {}, {}};
  for (const Routine &r : kRoutines) {
    SCOPED_TRACE(r.name);
    const Result out = run(r, p);
    EXPECT_EQ(out.status, 0.0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isnan(out.value[k])) << k;
      EXPECT_TRUE(std::isnan(out.logTerm[k])) << k;
    }
  }
}

TEST(GevTransform, NAAgainstOtherNaNData) {
  // One site with the zero-shape formulas, one with the general ones; each
  // holds NA, a plain NaN and an ordinary value, in that order.
  const Problem p{{R_NaReal, nan(), 1.0, R_NaReal, nan(), 1.0}, 3, 2,
                  {0, 0}, {1, 1}, {0, 0.5}, {}, {}, {}};
  for (const Routine &r : kRoutines) {
    SCOPED_TRACE(r.name);
    const Result out = run(r, p);
    EXPECT_EQ(out.status, 0.0);
    for (int site = 0; site < 2; ++site) {
      const int na = 3 * site, plainNaN = na + 1, ordinary = na + 2;
      SCOPED_TRACE(site);
      if (r.family == Family::kFrechet) {
        // NA is recognised and R_NaReal itself written (the arithmetic would
        // give a quieted NA); a plain NaN is not NA and only runs through
        // the formulas.
        EXPECT_TRUE(sameBits(out.value[na], R_NaReal));
        EXPECT_TRUE(sameBits(out.logTerm[na], R_NaReal));
        EXPECT_TRUE(std::isnan(out.value[plainNaN]) && !isNA(out.value[plainNaN]));
        EXPECT_TRUE(std::isnan(out.logTerm[plainNaN]) && !isNA(out.logTerm[plainNaN]));
      } else {
        // No NA test at all: both go through the formulas.
        for (int k : {na, plainNaN}) {
          EXPECT_TRUE(std::isnan(out.value[k])) << k;
          EXPECT_TRUE(std::isnan(out.logTerm[k])) << k;
        }
      }
      EXPECT_TRUE(std::isfinite(out.value[ordinary]));
      EXPECT_TRUE(std::isfinite(out.logTerm[ordinary]));
    }
  }
}

// ---- Support failure ----------------------------------------------------------

struct FailureCase {
  const char *name;
  double y;  // observation 2 of site 1
  double z;  // its z at loc 0, scale 1, shape 0.5
};

const FailureCase kFailureCases[] = {
    {"z exactly 0", -2.0, 0.0},
    {"z negative", -4.0, -1.0},
};

TEST(GevTransform, SupportFailureStopsAtTheOffendingElement) {
  // nObs = 3, three sites. Site 0 uses the zero-shape formulas, which never
  // fail however far out the data lie; site 1 fails at observation 2
  // (idx 5); site 2 would be fine but must not be reached.
  for (const FailureCase &c : kFailureCases) {
    Problem p{{-50, 0, 3, 1, 2, c.y, 1, 1, 1}, 3, 3,
              {0, 0, 0}, {1, 1, 1}, {0, 0.5, 0.5}, {}, {}, {}};
    Problem fine = p;
    fine.data[5] = 1.0;
    for (const Routine &r : kRoutines) {
      SCOPED_TRACE(std::string(r.name) + ": " + c.name);
      const Result out = run(r, p);
      const Result ref = run(r, fine);
      ASSERT_EQ(ref.status, 0.0);
      EXPECT_EQ(out.status, -1e15);
      for (int k = 0; k < 5; ++k) {
        EXPECT_NE(out.value[k], kSentinel) << k;
        EXPECT_TRUE(sameBits(out.value[k], ref.value[k])) << k;
        EXPECT_TRUE(sameBits(out.logTerm[k], ref.logTerm[k])) << k;
      }
      EXPECT_TRUE(sameBits(out.value[5], c.z));
      EXPECT_EQ(out.logTerm[5], kSentinel);
      for (int k = 6; k < 9; ++k) {
        EXPECT_EQ(out.value[k], kSentinel) << k;
        EXPECT_EQ(out.logTerm[k], kSentinel) << k;
      }
    }
  }
}

// ---- Empty calls ------------------------------------------------------------

TEST(GevTransform, NoObservationsOrNoSitesWriteNothing) {
  const struct {
    int nObs, nSites;
  } kSizes[] = {{0, 2}, {-1, 2}, {INT_MIN, 2}, {3, 0}, {3, -1}, {3, INT_MIN}};
  for (const auto &size : kSizes) {
    Problem p{std::vector<double>(6, 1.0), size.nObs, size.nSites,
              {0, 0}, {1, 1}, {0.5, 0}, {}, {}, {}};
    if (size.nObs > 0) p.trendLocs = p.trendScales = p.trendShapes = {0, 0, 0};
    for (const Routine &r : kRoutines) {
      SCOPED_TRACE(std::string(r.name) + " nObs " + std::to_string(size.nObs) + " nSites " +
                   std::to_string(size.nSites));
      const Result out = run(r, p, 6);
      EXPECT_EQ(out.status, 0.0);
      for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(out.value[k], kSentinel) << k;
        EXPECT_EQ(out.logTerm[k], kSentinel) << k;
      }
    }
  }
}

// ---- Trends -----------------------------------------------------------------

TEST(GevTransformTrend, TrendOfObservationJIsSharedByAllSites) {
  // Site 0's shape 0.25 plus trendShapes[0] = -0.25, and site 1's -0.1 plus
  // trendShapes[2] = 0.1, are exactly 0: those two elements alone take the
  // zero-shape formulas. Every element must match the plain routine run on
  // its summed parameters.
  const Problem p{{1.2, 0.4, 2.5, -0.3, 1.0, 3.0}, 3, 2,
                  {0.5, -1.0}, {1.0, 2.0}, {0.25, -0.1},
                  {0.0, 0.3, -0.2}, {0.0, 0.5, 1.0}, {-0.25, 0.0, 0.1}};
  ASSERT_EQ(p.shapes[0] + p.trendShapes[0], 0.0);
  ASSERT_EQ(p.shapes[1] + p.trendShapes[2], 0.0);
  for (const Routine &r : kRoutines) {
    if (!r.trend) continue;
    const Routine plain = {r.name, r.family, false};
    SCOPED_TRACE(r.name);
    const Result out = run(r, p);
    EXPECT_EQ(out.status, 0.0);
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 3; ++j) {
        const int idx = i * 3 + j;
        SCOPED_TRACE("site " + std::to_string(i) + " obs " + std::to_string(j));
        const Result ref = run(plain, single(p.locs[i] + p.trendLocs[j],
                                             p.scales[i] + p.trendScales[j],
                                             p.shapes[i] + p.trendShapes[j], p.data[idx]));
        EXPECT_TRUE(sameBits(out.value[idx], ref.value[0]));
        EXPECT_TRUE(sameBits(out.logTerm[idx], ref.logTerm[0]));
      }
    }
  }
}

TEST(GevTransformTrend, TrendShapeAloneCanFailTheSupport) {
  // Site 0 has shape 0; the trend makes observation 2's shape 0.5, and
  // y = -10 then gives z = -4 at idx 2. Site 1 is never reached.
  const Problem p{{-3, 5, -10, 1, 1, 1}, 3, 2, {0, 0}, {1, 1}, {0, 0},
                  {0, 0, 0}, {0, 0, 0}, {0, 0, 0.5}};
  for (const Routine &r : kRoutines) {
    if (!r.trend) continue;
    SCOPED_TRACE(r.name);
    const Result out = run(r, p);
    EXPECT_EQ(out.status, -1e15);
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(std::isfinite(out.value[k])) << k;
      EXPECT_TRUE(std::isfinite(out.logTerm[k])) << k;
    }
    EXPECT_TRUE(sameBits(out.value[2], -4.0));
    EXPECT_EQ(out.logTerm[2], kSentinel);
    for (int k = 3; k < 6; ++k) {
      EXPECT_EQ(out.value[k], kSentinel) << k;
      EXPECT_EQ(out.logTerm[k], kSentinel) << k;
    }
  }
}

}  // namespace
