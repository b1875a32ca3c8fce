// The models' element loops against a plain evaluation of each formula, one
// element at a time in the written order, bit for bit. powerExp and caugen
// run their two host calls chunk by chunk (all inner calls of a chunk, then
// the outer ones); these tests cover arrays shorter than a chunk, on and
// around its boundary and over several chunks, zero and special distances
// anywhere in them, and a call with cov and dist the same array.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "support/test_support.h"

namespace {

constexpr double kNugget = 0.3;
constexpr double kSill = 1.7;
constexpr double kRange = 1.3;

// R's Bessel functions with a zeroed workspace: where they fail (a subnormal
// argument, say) they leave their result slot unset, and the allocating
// variants would then return whatever their fresh memory held.
double besselK(double x, double nu) {
  std::vector<double> work(128, 0.0);
  return Rf_bessel_k_ex(x, nu, 1, work.data());
}
double besselJ(double x, double nu) {
  std::vector<double> work(128, 0.0);
  return Rf_bessel_j_ex(x, nu, work.data());
}

using Model = std::function<double(const double *dist, int n, double sill, double *cov)>;
using Element = std::function<double(double)>;

struct Case {
  const char *name;
  Model model;
  Element expected;  // the formula for one distance, zero rule included
  bool anyDistance;  // negative and infinite distances are fine for R here
};

std::vector<Case> cases() {
  const double smooth = 1.2, smooth2 = 1.1;
  std::vector<Case> c;
  c.push_back({"whittleMatern",
               [=](const double *d, int n, double sill, double *cov) {
                 return whittleMatern(d, n, kNugget, sill, kRange, smooth, cov);
               },
               [=](double d) {
                 const double x = d * (1 / kRange);
                 if (x == 0.0) return kSill + kNugget;
                 return R_pow(2, 1 - smooth) * kSill / Rf_gammafn(smooth) * R_pow(x, smooth) *
                        besselK(x, smooth);
               },
               false});
  c.push_back({"cauchy",
               [=](const double *d, int n, double sill, double *cov) {
                 return cauchy(d, n, kNugget, sill, kRange, smooth, cov);
               },
               [=](double d) {
                 if (d == 0.0) return kSill + kNugget;
                 return R_pow(d * d * (1 / (kRange * kRange)) + 1, -smooth) * kSill;
               },
               true});
  c.push_back({"powerExp",
               [=](const double *d, int n, double sill, double *cov) {
                 return powerExp(d, n, kNugget, sill, kRange, smooth, cov);
               },
               [=](double d) {
                 if (d == 0.0) return kSill + kNugget;
                 return std::exp(-R_pow(d * (1 / kRange), smooth)) * kSill;
               },
               true});
  c.push_back({"bessel",
               [=](const double *d, int n, double sill, double *cov) {
                 return bessel(d, n, 2, kNugget, sill, kRange, smooth, cov);
               },
               [=](double d) {
                 const double x = d * (1 / kRange);
                 if (x == 0.0) return kSill + kNugget;
                 const double b = R_pow(2, smooth) * kSill * Rf_gammafn(smooth + 1);
                 if (x <= 100000) return R_pow(x, -smooth) * b * besselJ(x, smooth);
                 return R_pow(x, -smooth) * b * 0.7978845608028654 / std::sqrt(x) *
                        std::cos(x - 1.5707963267948966 * smooth - 0.7853981633974483);
               },
               false});
  c.push_back({"caugen",
               [=](const double *d, int n, double sill, double *cov) {
                 return caugen(d, n, kNugget, sill, kRange, smooth, smooth2, cov);
               },
               [=](double d) {
                 if (d == 0.0) return kSill + kNugget;
                 return R_pow(R_pow(d * (1 / kRange), smooth2) + 1, -smooth / smooth2) * kSill;
               },
               true});
  return c;
}

// n distances, most of them ordinary, with zeros of both signs, a NaN,
// distances beyond Bessel's asymptotic switch and, where R takes them
// without a warning, negative and infinite ones, spread over the array.
std::vector<double> distances(int n, bool anyDistance, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 5.0);
  std::vector<double> d(static_cast<std::size_t>(n));
  for (double &x : d) x = u(rng);
  std::vector<double> special = {0.0, -0.0, kbtest::nan(), 2e5, 1e-300, 0x1p-1074};
  if (anyDistance) {
    special.push_back(-1.5);
    special.push_back(kbtest::inf());
  }
  // The last element is always a zero; the others go anywhere before it.
  d.back() = 0.0;
  if (n > 1) {
    std::uniform_int_distribution<int> at(0, n - 2);
    for (double x : special) d[static_cast<std::size_t>(at(rng))] = x;
  }
  return d;
}

TEST(CorrelationLoops, EveryModelMatchesItsFormulaElementByElementBitForBit) {
  const int sizes[] = {1, 2, 255, 256, 257, 513, 1000};
  unsigned seed = 1;
  for (const Case &c : cases()) {
    for (int n : sizes) {
      SCOPED_TRACE(testing::Message() << c.name << " n = " << n);
      const std::vector<double> d = distances(n, c.anyDistance, seed++);
      std::vector<double> cov = kbtest::sentinels(d.size());
      ASSERT_EQ(c.model(d.data(), n, kSill, cov.data()), 0.0);
      // The same distances evaluated where they lie: cov is dist.
      std::vector<double> inPlace = d;
      ASSERT_EQ(c.model(inPlace.data(), n, kSill, inPlace.data()), 0.0);
      std::size_t mismatches = 0, inPlaceMismatches = 0;
      for (std::size_t i = 0; i < d.size(); ++i) {
        const double expected = c.expected(d[i]);
        mismatches += !kbtest::sameBits(cov[i], expected);
        inPlaceMismatches += !kbtest::sameBits(inPlace[i], expected);
      }
      EXPECT_EQ(mismatches, 0u);
      EXPECT_EQ(inPlaceMismatches, 0u);
      // The last element is a zero distance: sill + nugget.
      EXPECT_EQ(cov[d.size() - 1], kSill + kNugget);
    }
  }
}

TEST(CorrelationLoops, ANaNSillReachesEveryElementOfEveryChunk) {
  // A NaN sill passes the checks, and every covariance, sill + nugget at the
  // zero distances included, comes out NaN.
  const std::vector<double> d = distances(600, false, 99);
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<double> cov(d.size(), 0.0);
    ASSERT_EQ(c.model(d.data(), static_cast<int>(d.size()), kbtest::nan(), cov.data()), 0.0);
    std::size_t notNaN = 0;
    for (double x : cov) notNaN += !std::isnan(x);
    EXPECT_EQ(notNaN, 0u);
  }
}

}  // namespace
