// GEV quantiles: the closed forms at prob 0.5, the exact zero-shape test,
// NA and inadmissible triples element by element, NaN that is not NA, and
// the probabilities 0 and 1 that make -log(prob) infinite or zero. Shapes
// near 0 are in near_zero_shape_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/test_support.h"

using kbtest::inf;
using kbtest::isNA;
using kbtest::kSentinel;
using kbtest::nan;
using kbtest::sameBits;
using kbtest::sentinels;

namespace {

double quantile(double prob, double loc, double scale, double shape) {
  const int n = 1;
  double q = kSentinel;
  gev(&prob, &n, &loc, &scale, &shape, &q);
  return q;
}

enum class Expect { kNear, kExact, kNA, kNaNNotNA };

struct QuantileCase {
  const char *name;
  double prob, loc, scale, shape;
  Expect expect;
  double value;
};

const double kLog2 = std::log(2.0);

// Built when called: R_NaReal holds NA only once R has started, after static
// initialisation.
std::vector<QuantileCase> cases() {
  return {
      {"prob 0.5 shape 0", 0.5, 10, 2, 0, Expect::kNear, 10 - 2 * std::log(kLog2)},
      {"prob 0.5 shape 0.5", 0.5, 10, 2, 0.5, Expect::kNear, 10 + 4 * (std::pow(kLog2, -0.5) - 1)},
      {"prob 0.5 shape -0.5", 0.5, 10, 2, -0.5, Expect::kNear, 10 + 4 * (1 - std::sqrt(kLog2))},
      // -0 is zero; the general form would give 0 / -0, NaN.
      {"shape -0", 0.5, 10, 2, -0.0, Expect::kNear, 10 - 2 * std::log(kLog2)},
      // The general form gave 10 here (y^-1e-300 rounds to 1), the location
      // and not a quantile; near 0 the level is the near-zero form's, which
      // at 1e-300 is the zero-shape level to the bit.
      {"shape 1e-300", 0.5, 10, 2, 1e-300, Expect::kExact, 10 - 2 * std::log(kLog2)},
      {"shape -1e-300", 0.5, 10, 2, -1e-300, Expect::kExact, 10 - 2 * std::log(kLog2)},
      {"scale 0", 0.5, 10, 0, 0.5, Expect::kNA, 0},
      {"scale -0", 0.5, 10, -0.0, 0, Expect::kNA, 0},
      {"scale negative", 0.5, 10, -1, 0.5, Expect::kNA, 0},
      // NA would also come out of the arithmetic on an NA location, but
      // quieted; only the written NA has R_NaReal's very bits.
      {"NA loc", 0.5, R_NaReal, 2, 0.5, Expect::kNA, 0},
      {"NA loc, shape 0", 0.5, R_NaReal, 2, 0, Expect::kNA, 0},
      {"NA loc, bad scale and NaN shape", 0.5, R_NaReal, -1, nan(), Expect::kNA, 0},
      {"NA scale", 0.5, 10, R_NaReal, 0.5, Expect::kNA, 0},
      {"NA shape", 0.5, 10, 2, R_NaReal, Expect::kNA, 0},
      {"NaN loc", 0.5, nan(), 2, 0.5, Expect::kNaNNotNA, 0},
      {"NaN scale passes scale <= 0", 0.5, 10, nan(), 0.5, Expect::kNaNNotNA, 0},
      {"NaN shape takes the general form", 0.5, 10, 2, nan(), Expect::kNaNNotNA, 0},
      // -log(1) is -0 and -log(0) is +inf, and R_pow's rules for a zero or
      // infinite base follow through the formula.
      {"prob 1 shape 0", 1, 10, 2, 0, Expect::kExact, inf()},
      {"prob 0 shape 0", 0, 10, 2, 0, Expect::kExact, -inf()},
      {"prob 1 shape 0.5", 1, 10, 2, 0.5, Expect::kExact, inf()},
      {"prob 1 shape -0.5", 1, 10, 2, -0.5, Expect::kExact, 14.0},
      {"prob 0 shape 0.5", 0, 10, 2, 0.5, Expect::kExact, 6.0},
      {"prob 0 shape -0.5", 0, 10, 2, -0.5, Expect::kExact, -inf()},
      // prob is not checked.
      {"prob negative", -0.5, 10, 2, 0.5, Expect::kNaNNotNA, 0},
      {"prob above 1, shape 0", 2, 10, 2, 0, Expect::kNaNNotNA, 0},
  };
}

TEST(GevQuantile, Cases) {
  for (const QuantileCase &c : cases()) {
    SCOPED_TRACE(c.name);
    const double q = quantile(c.prob, c.loc, c.scale, c.shape);
    switch (c.expect) {
      case Expect::kNear:
        EXPECT_NEAR(q, c.value, 1e-14 * std::fabs(c.value));
        break;
      case Expect::kExact:
        EXPECT_TRUE(sameBits(q, c.value)) << q << " vs " << c.value;
        break;
      case Expect::kNA:
        EXPECT_TRUE(sameBits(q, R_NaReal)) << q;
        break;
      case Expect::kNaNNotNA:
        EXPECT_TRUE(std::isnan(q) && !isNA(q)) << q;
        break;
    }
  }
}

TEST(GevQuantile, WrittenOrderOfTheGeneralForm) {
  // ((scale * (y^-shape - 1)) / shape) + loc, with y = -log(prob): pinned on
  // values where regrouping the scale and the shape changes the last bit.
  const double prob = 0.3, loc = 0.1, scale = 3, shape = 0.7;
  const double y = -std::log(prob);
  const double written = (scale * (R_pow(y, -shape) - 1)) / shape + loc;
  ASSERT_FALSE(sameBits(written, scale / shape * (R_pow(y, -shape) - 1) + loc));
  EXPECT_TRUE(sameBits(quantile(prob, loc, scale, shape), written));
}

TEST(GevQuantile, EachElementDecidedOnItsOwn) {
  // Element 1 has an NA location and element 2 a zero scale; the others,
  // of both forms and an odd count of them, are computed as if alone, and
  // nothing beyond n is written.
  const double prob = 0.5;
  const int n = 5;
  const double locs[] = {10, R_NaReal, 10, 10, 7};
  const double scales[] = {2, 2, 0, 2, 3};
  const double shapes[] = {0, 0.5, 0.5, -0.5, 0.25};
  std::vector<double> q = sentinels(6);
  gev(&prob, &n, locs, scales, shapes, q.data());
  EXPECT_TRUE(sameBits(q[0], quantile(prob, 10, 2, 0)));
  EXPECT_TRUE(sameBits(q[1], R_NaReal));
  EXPECT_TRUE(sameBits(q[2], R_NaReal));
  EXPECT_TRUE(sameBits(q[3], quantile(prob, 10, 2, -0.5)));
  EXPECT_TRUE(sameBits(q[4], quantile(prob, 7, 3, 0.25)));
  EXPECT_EQ(q[5], kSentinel);
}

TEST(GevQuantile, NonPositiveCountWritesNothing) {
  const double prob = 0.5, loc = 0, scale = 1, shape = 0;
  for (int n : {0, -3}) {
    double q = kSentinel;
    gev(&prob, &n, &loc, &scale, &shape, &q);
    EXPECT_EQ(q, kSentinel) << n;
  }
}

}  // namespace
