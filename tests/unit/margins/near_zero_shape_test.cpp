// Shapes near 0 (src/margins/transform.h): at 0 < |shape| < 2^-13 the four
// transformations and, where also |shape log y| < 2^-13, the quantile take
// their log1p / expm1 forms. Against long-double references at shapes from
// 1e-300 to 1e-5 of both signs; the zero-shape results to the bit at 1e-300
// and below, and a distance to them that shrinks with the shape; no jump at
// the threshold beyond the documented arithmetic's own error; and, at every
// other shape, the documented arithmetic to the bit, written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.h"

using kbtest::inf;
using kbtest::nan;
using kbtest::sameBits;

namespace {

constexpr double kThreshold = 0x1p-13;

// The shapes of the near-zero form, each taken with both signs.
const double kTinyShapes[] = {1e-300, 0x1p-52, 1e-17, 1e-13, 1e-10, 1e-8, 1e-5};

// Standardised values u = (y - loc) / scale, exact in doubles at loc 1.5 and
// scale 2, from the lower tail (p = e^3) to the upper one.
const double kU[] = {-3, -1.25, -0.5, -0x1p-20, 0, 0x1p-30, 0.375, 1, 2.5, 6, 15};
constexpr double kLoc = 1.5;
constexpr double kScale = 2;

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

// value: frech or unif; logTerm: logJac or logDens.
struct Outputs {
  double status;
  std::vector<double> value, logTerm;
};

// One site with parameters (loc, scale, shape) and observations y; the trend
// routines get trends of +0.0, which leave the parameters as they are.
Outputs run(const Routine &r, const std::vector<double> &y, double loc, double scale,
            double shape) {
  const int n = static_cast<int>(y.size());
  Outputs out{0.0, kbtest::sentinels(y.size()), kbtest::sentinels(y.size())};
  const std::vector<double> zeros(y.size(), 0.0);
  double *v = out.value.data();
  double *g = out.logTerm.data();
  if (r.family == Family::kFrechet) {
    out.status = r.trend ? gev2frechTrend(y.data(), n, 1, &loc, &scale, &shape, zeros.data(),
                                          zeros.data(), zeros.data(), g, v)
                         : gev2frech(y.data(), n, 1, &loc, &scale, &shape, g, v);
  } else {
    out.status = r.trend ? gev2unifTrend(y.data(), n, 1, &loc, &scale, &shape, zeros.data(),
                                         zeros.data(), zeros.data(), v, g)
                         : gev2unif(y.data(), n, 1, &loc, &scale, &shape, v, g);
  }
  return out;
}

std::vector<double> dataOf(const double *u, std::size_t n, double loc, double scale) {
  std::vector<double> y;
  for (std::size_t k = 0; k < n; ++k) y.push_back(loc + scale * u[k]);
  return y;
}

std::vector<double> standardData() { return dataOf(kU, std::size(kU), kLoc, kScale); }

// The GEV quantities in long double, from log z = log1p(shape u) and
// log frech = log z / shape (shape != 0) or u (shape 0).
struct Reference {
  long double logFrech, frech, logJac, p, unif, logDens;
};

Reference reference(double y, double loc, double scale, double shape) {
  const long double u = (static_cast<long double>(y) - loc) / scale;
  const long double logZ = shape == 0 ? 0.0L : log1pl(shape * u);
  const long double logFrech = shape == 0 ? u : logZ / shape;
  const long double logScale = logl(scale);
  const long double p = expl(-logFrech);
  return {logFrech, expl(logFrech), logFrech - logZ - logScale, p, expl(-p),
          -logScale - logFrech - logZ - p};
}

// |a - b| relative to |b| (a ratio of 0 for a == b == 0).
double relative(double a, long double b) {
  const long double d = fabsl(a - b);
  return static_cast<double>(d == 0 ? 0.0L : d / fabsl(b));
}

// |a - b| relative to max(1, |b|): absolute for values of at most 1.
double mixed(double a, long double b) {
  return static_cast<double>(fabsl(a - b) / fmaxl(1.0L, fabsl(b)));
}

std::string label(const char *routine, double shape) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s shape %.17g", routine, shape);
  return buf;
}

// ---- Accuracy ------------------------------------------------------------

TEST(NearZeroShape, TransformsMatchLongDoubleReferences) {
  // The documented arithmetic errs by up to 2^-53 / |shape| in log frech
  // (1e-11 at 1e-5, more than 1 at 1e-17); the near-zero form by a few ulps.
  const std::vector<double> y = standardData();
  for (const Routine &r : kRoutines) {
    for (double magnitude : kTinyShapes) {
      for (double shape : {magnitude, -magnitude}) {
        SCOPED_TRACE(label(r.name, shape));
        const Outputs out = run(r, y, kLoc, kScale, shape);
        ASSERT_EQ(out.status, 0.0);
        for (std::size_t k = 0; k < y.size(); ++k) {
          SCOPED_TRACE("u " + std::to_string(kU[k]));
          const Reference ref = reference(y[k], kLoc, kScale, shape);
          const double scaleOfLog = std::fmax(1.0, std::fabs(static_cast<double>(ref.logFrech)));
          if (r.family == Family::kFrechet) {
            EXPECT_LT(relative(out.value[k], ref.frech), 1e-14 * scaleOfLog) << out.value[k];
            EXPECT_LT(mixed(out.logTerm[k], ref.logJac), 1e-14) << out.logTerm[k];
          } else {
            const double p = static_cast<double>(ref.p);
            EXPECT_LT(relative(out.value[k], ref.unif), 1e-14 * (1 + p) * scaleOfLog)
                << out.value[k];
            EXPECT_LT(mixed(out.logTerm[k], ref.logDens), 1e-14 * scaleOfLog) << out.logTerm[k];
          }
        }
      }
    }
  }
}

// The level loc + scale (y^-shape - 1) / shape in long double, from the y
// the routine forms, -log(prob) in doubles.
long double referenceQuantile(double prob, double loc, double scale, double shape) {
  const double y = -std::log(prob);
  const long double logY = logl(y);
  const long double q = shape == 0 ? -logY : expm1l(-shape * logY) / shape;
  return loc + scale * q;
}

double quantile(double prob, double loc, double scale, double shape) {
  const int n = 1;
  double q = kbtest::kSentinel;
  gev(&prob, &n, &loc, &scale, &shape, &q);
  return q;
}

// Probabilities whose |log(-log prob)| stays below 12, so that every shape of
// kTinyShapes takes the near-zero form.
const double kProbs[] = {1e-10, 0.01, 0.3, 0.5, 0.9, 0.99, 0.999};

TEST(NearZeroShape, QuantilesMatchLongDoubleReferences) {
  const double loc = 10, scale = 2;
  for (double magnitude : kTinyShapes) {
    for (double shape : {magnitude, -magnitude}) {
      for (double prob : kProbs) {
        SCOPED_TRACE(label("gev", shape) + " prob " + std::to_string(prob));
        const long double ref = referenceQuantile(prob, loc, scale, shape);
        const double q = quantile(prob, loc, scale, shape);
        // On the level's own scale: loc, plus scale times max(1, |Q|).
        const long double unit = loc + scale * fmaxl(1.0L, fabsl((ref - loc) / scale));
        EXPECT_LT(static_cast<double>(fabsl(q - ref) / unit), 1e-15) << q;
      }
    }
  }
}

// ---- Continuity through 0 ------------------------------------------------

TEST(NearZeroShape, TransformsReachTheZeroShapeResultsToTheBit) {
  // At these shapes s / 2 is below half an ulp of 1: the near-zero form is
  // the zero-shape one. Subnormal shapes included, where 1/shape overflows.
  const std::vector<double> y = standardData();
  for (const Routine &r : kRoutines) {
    const Outputs gumbel = run(r, y, kLoc, kScale, 0.0);
    for (double magnitude : {1e-300, 1e-310, 4.9406564584124654e-324}) {
      for (double shape : {magnitude, -magnitude}) {
        SCOPED_TRACE(label(r.name, shape));
        const Outputs out = run(r, y, kLoc, kScale, shape);
        ASSERT_EQ(out.status, 0.0);
        for (std::size_t k = 0; k < y.size(); ++k) {
          EXPECT_TRUE(sameBits(out.value[k], gumbel.value[k])) << k;
          EXPECT_TRUE(sameBits(out.logTerm[k], gumbel.logTerm[k])) << k;
        }
      }
    }
  }
}

TEST(NearZeroShape, TransformsApproachTheZeroShapeResultsWithTheShape) {
  // d(log frech)/d(shape) is -u^2/2 at 0, d(log z)/d(shape) is u, and p
  // follows log frech: the distance to the zero-shape results is at most
  // about |shape| (u^2/2 + |u|)(1 + p), plus rounding. The documented
  // arithmetic was 1e-3 away at 1e-13.
  const std::vector<double> y = standardData();
  for (const Routine &r : kRoutines) {
    const Outputs gumbel = run(r, y, kLoc, kScale, 0.0);
    for (int e = 5; e <= 320; e += (e < 20 ? 1 : 20)) {
      for (double shape : {std::pow(10.0, -e), -std::pow(10.0, -e)}) {
        SCOPED_TRACE(label(r.name, shape));
        const Outputs out = run(r, y, kLoc, kScale, shape);
        for (std::size_t k = 0; k < y.size(); ++k) {
          const double u = kU[k];
          const double p = std::exp(-u);
          const double bound = std::fabs(shape) * (u * u / 2 + std::fabs(u)) * (1 + p) * 1.01;
          // Rounding: a few ulps of log frech, carried into the outputs.
          const double ulps = 8e-16 * std::fmax(1.0, std::fabs(u)) * (1 + p);
          const double g = gumbel.value[k], l = gumbel.logTerm[k];
          EXPECT_LE(std::fabs(out.value[k] - g), (bound + ulps) * std::fabs(g)) << k;
          EXPECT_LE(std::fabs(out.logTerm[k] - l), bound + ulps * std::fmax(1.0, std::fabs(l)))
              << k;
        }
      }
    }
  }
}

TEST(NearZeroShape, QuantilesReachAndApproachTheZeroShapeLevel) {
  const double loc = 10, scale = 2;
  for (double prob : kProbs) {
    const double gumbel = quantile(prob, loc, scale, 0.0);
    const double logY = std::log(-std::log(prob));
    for (double magnitude : {1e-300, 1e-310, 4.9406564584124654e-324}) {
      for (double shape : {magnitude, -magnitude}) {
        SCOPED_TRACE(label("gev", shape) + " prob " + std::to_string(prob));
        EXPECT_TRUE(sameBits(quantile(prob, loc, scale, shape), gumbel));
      }
    }
    // dQ/d(shape) is (log y)^2 / 2 at 0.
    for (int e = 5; e <= 320; e += (e < 20 ? 1 : 20)) {
      for (double shape : {std::pow(10.0, -e), -std::pow(10.0, -e)}) {
        SCOPED_TRACE(label("gev", shape) + " prob " + std::to_string(prob));
        const double bound = scale * std::fabs(shape) * logY * logY / 2 * 1.01;
        EXPECT_LE(std::fabs(quantile(prob, loc, scale, shape) - gumbel),
                  bound + 4e-16 * std::fabs(gumbel));
      }
    }
  }
}

TEST(NearZeroShape, NoJumpAtTheThresholdBeyondTheDocumentedError) {
  // Just below 2^-13 the near-zero form, at 2^-13 the documented arithmetic,
  // whose error there is at most 2^-40 = 9.1e-13 in log frech.
  const std::vector<double> y = standardData();
  for (const Routine &r : kRoutines) {
    for (double sign : {1.0, -1.0}) {
      const double above = sign * kThreshold;
      const double below = sign * std::nextafter(kThreshold, 0.0);
      SCOPED_TRACE(label(r.name, above));
      const Outputs a = run(r, y, kLoc, kScale, above);
      const Outputs b = run(r, y, kLoc, kScale, below);
      for (std::size_t k = 0; k < y.size(); ++k) {
        const Reference ref = reference(y[k], kLoc, kScale, above);
        const double scaleOfLog = std::fmax(1.0, std::fabs(static_cast<double>(ref.logFrech)));
        const double p = static_cast<double>(ref.p);
        // The documented arithmetic within its bound of the reference...
        EXPECT_LT(relative(a.value[k], r.family == Family::kFrechet ? ref.frech : ref.unif),
                  (0x1p-40 + 1e-14 * scaleOfLog) * (1 + p));
        EXPECT_LT(mixed(a.logTerm[k], r.family == Family::kFrechet ? ref.logJac : ref.logDens),
                  (0x1p-40 + 1e-14) * (1 + p));
        // ... and the near-zero form one ulp of shape away, within that too.
        EXPECT_LT(std::fabs(b.value[k] - a.value[k]),
                  (0x1p-39 + 1e-14 * scaleOfLog) * (1 + p) * std::fabs(a.value[k]));
        EXPECT_LT(std::fabs(b.logTerm[k] - a.logTerm[k]),
                  (0x1p-39 + 1e-14) * (1 + p) * std::fmax(1.0, std::fabs(a.logTerm[k])));
      }
    }
  }
}

// ---- The documented arithmetic everywhere else, to the bit ------------------

// Parts 5.1 and 5.2 written out: (value, logTerm) of one element of a
// non-zero shape inside its support.
struct Documented {
  double value, logTerm;
};

Documented documented(const Routine &r, double y, double loc, double scale, double shape) {
  const double iscale = 1 / scale;
  const double ishape = 1 / shape;
  const double z = ((y - loc) * shape) * iscale + 1;
  if (r.family == Family::kFrechet) {
    const double logScale = std::log(scale);
    const double logJac = r.trend ? std::log(z) * (ishape - 1) - logScale
                                  : (ishape - 1) * std::log(z) - logScale;
    return {R_pow(z, ishape), logJac};
  }
  const double p = R_pow(z, -ishape);
  return {std::exp(-p), (std::log(iscale) - std::log(z) * (ishape + 1)) - p};
}

TEST(NearZeroShape, TransformsKeepTheDocumentedArithmeticElsewhere) {
  // From the threshold itself to shapes far from 0, with observations at the
  // location, next to it (where log z has few digits, but the outputs have
  // all of theirs) and out in both tails, inside each shape's support.
  const double shapes[] = {kThreshold, -kThreshold, 1.5e-4, -1.5e-4, 1e-3, -1e-3, 0.05,
                           -0.2, 1.0 / 3, 0.3, -0.45, 0.5, 1, 2, -0.9};
  const double u[] = {-20, -3, -0.9, -0.3, -1e-6, -3e-10, 0, 1e-12, 2e-9, 1e-5, 0.01, 0.7,
                      1, 4, 30, 200};
  const double loc = 1.7, scale = 0.6;  // 1 / 0.6 is rounded
  for (const Routine &r : kRoutines) {
    for (double shape : shapes) {
      std::vector<double> y;
      for (double v : u)
        if (1 + shape * v > 0.01) y.push_back(loc + scale * v);
      SCOPED_TRACE(label(r.name, shape));
      const Outputs out = run(r, y, loc, scale, shape);
      ASSERT_EQ(out.status, 0.0);
      for (std::size_t k = 0; k < y.size(); ++k) {
        const Documented s = documented(r, y[k], loc, scale, shape);
        EXPECT_TRUE(sameBits(out.value[k], s.value)) << y[k] << ": " << out.value[k];
        EXPECT_TRUE(sameBits(out.logTerm[k], s.logTerm)) << y[k] << ": " << out.logTerm[k];
      }
    }
  }
}

TEST(NearZeroShape, TransformsKeepTheDocumentedArithmeticWhereZIsNotFinite) {
  // An infinite observation makes z infinite: the documented arithmetic's
  // limits (R_pow of an infinite base) stand, at a tiny shape too. A NaN
  // observation runs through the documented arithmetic as before.
  for (const Routine &r : kRoutines) {
    for (double shape : {1e-8, -1e-8}) {
      const std::vector<double> y = {shape > 0 ? inf() : -inf()};
      SCOPED_TRACE(label(r.name, shape));
      const Outputs out = run(r, y, kLoc, kScale, shape);
      ASSERT_EQ(out.status, 0.0);
      const Documented s = documented(r, y[0], kLoc, kScale, shape);
      EXPECT_TRUE(sameBits(out.value[0], s.value)) << out.value[0];
      EXPECT_TRUE(sameBits(out.logTerm[0], s.logTerm)) << out.logTerm[0];
      const Outputs missing = run(r, {nan()}, kLoc, kScale, shape);
      EXPECT_TRUE(std::isnan(missing.value[0]) && !kbtest::isNA(missing.value[0]));
      EXPECT_TRUE(std::isnan(missing.logTerm[0]) && !kbtest::isNA(missing.logTerm[0]));
    }
  }
}

TEST(NearZeroShape, SupportFailureAndNAStayAsDocumented) {
  // Shape -1e-5: u = 2e5 gives z = -1 at observation 2 of three. NA data in
  // gev2frech* are NA in both outputs, before any support test.
  for (const Routine &r : kRoutines) {
    SCOPED_TRACE(r.name);
    const std::vector<double> y = {kLoc + kScale * 0.5, R_NaReal, kLoc + kScale * 2e5, kLoc};
    const Outputs out = run(r, y, kLoc, kScale, -1e-5);
    EXPECT_EQ(out.status, -1e15);
    const Reference ref = reference(y[0], kLoc, kScale, -1e-5);
    EXPECT_LT(mixed(out.logTerm[0], r.family == Family::kFrechet ? ref.logJac : ref.logDens),
              1e-14);
    if (r.family == Family::kFrechet) {
      EXPECT_TRUE(sameBits(out.value[1], R_NaReal));
      EXPECT_TRUE(sameBits(out.logTerm[1], R_NaReal));
    } else {
      EXPECT_TRUE(std::isnan(out.value[1]) && std::isnan(out.logTerm[1]));
    }
    EXPECT_TRUE(sameBits(out.value[2], ((y[2] - kLoc) * -1e-5) * (1 / kScale) + 1));
    EXPECT_LE(out.value[2], 0.0);
    EXPECT_EQ(out.logTerm[2], kbtest::kSentinel);
    EXPECT_EQ(out.value[3], kbtest::kSentinel);
    EXPECT_EQ(out.logTerm[3], kbtest::kSentinel);
  }
}

TEST(NearZeroShape, TrendVariantsDecideEachElementOnItsOwn) {
  // Site shape 0.2 with trend shapes -0.2 + 1e-9 and 0: the first element's
  // shape is tiny and takes the near-zero form, the second the documented
  // arithmetic; each as the plain routine gives it for the summed shape.
  const double locs[] = {kLoc}, scales[] = {kScale}, shapes[] = {0.25};
  const double trendLocs[] = {0, 0}, trendScales[] = {0, 0};
  const double trendShapes[] = {-0.25 + 1e-9, 0};
  const double y[] = {kLoc + kScale * 1.5, kLoc + kScale * 1.5};
  const double summed[] = {shapes[0] + trendShapes[0], shapes[0] + trendShapes[1]};
  ASSERT_TRUE(std::fabs(summed[0]) < kThreshold && summed[0] != 0);
  for (const Routine &r : kRoutines) {
    if (!r.trend) continue;
    SCOPED_TRACE(r.name);
    double a[2], b[2];
    const double status =
        r.family == Family::kFrechet
            ? gev2frechTrend(y, 2, 1, locs, scales, shapes, trendLocs, trendScales, trendShapes, b,
                             a)
            : gev2unifTrend(y, 2, 1, locs, scales, shapes, trendLocs, trendScales, trendShapes, a,
                            b);
    ASSERT_EQ(status, 0.0);
    const Routine plain = {r.name, r.family, false};
    for (int j = 0; j < 2; ++j) {
      const Outputs ref = run(plain, {y[j]}, kLoc, kScale, summed[j]);
      EXPECT_TRUE(sameBits(a[j], ref.value[0])) << j;
      EXPECT_TRUE(sameBits(b[j], ref.logTerm[0])) << j;
    }
    const Documented s = documented(r, y[1], kLoc, kScale, summed[1]);
    EXPECT_TRUE(sameBits(a[1], s.value));
    EXPECT_TRUE(sameBits(b[1], s.logTerm));
  }
}

TEST(NearZeroShape, QuantilesKeepTheDocumentedArithmeticElsewhere) {
  // Every shape from the threshold on, and tiny shapes whose |shape log y|
  // reaches 2^-13 (where the level is far enough from loc for the power's
  // rounding to be small beside it), are the documented arithmetic to the
  // bit, as are the limits at prob 0 and 1.
  struct Case {
    double prob, shape;
  };
  std::vector<Case> cases;
  const double probs[] = {1e-300, 1e-10, 0.01, 0.3, 0.5, std::exp(-1.0), 0.9, 0.999999};
  const double shapes[] = {kThreshold, -kThreshold, 1.5e-4, -3e-4, 1e-3, 0.05, -0.2, 0.5, 1.5};
  for (double prob : probs)
    for (double shape : shapes) cases.push_back({prob, shape});
  cases.push_back({0.99, 1e-4});          // log y = -4.6
  cases.push_back({1e-10, -5e-5});        // log y = 3.1
  cases.push_back({1 - 1e-12, 2e-5});     // log y = -27.6
  cases.push_back({1 - 1e-12, -2e-5});
  for (double shape : {1e-8, -1e-8, 1e-300}) {
    cases.push_back({0.0, shape});
    cases.push_back({1.0, shape});
  }
  const double loc = 3.3, scale = 1.7;
  for (const Case &c : cases) {
    SCOPED_TRACE(label("gev", c.shape) + " prob " + std::to_string(c.prob));
    const double y = -std::log(c.prob);
    if (std::isfinite(std::log(y)) && std::fabs(c.shape) < kThreshold) {
      ASSERT_GE(std::fabs(c.shape * std::log(y)), kThreshold);
    }
    const double written = (scale * (R_pow(y, -c.shape) - 1)) / c.shape + loc;
    EXPECT_TRUE(sameBits(quantile(c.prob, loc, scale, c.shape), written)) << written;
  }
}

}  // namespace
