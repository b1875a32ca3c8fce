// Simple-kriging weights: exact interpolation at the sites, what is never
// read, the degenerate sizes, and NA wherever no weights can be computed.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/allocation_failure.h"
#include "kriging_models.h"
#include "support/test_support.h"

using kbtest::nan;
using kbtest::identity;
using kbtest::sentinels;

namespace {

using Model = kbtest::KrigingModel;
// Some tests pick entries by position, so the table's order matters:
// WeightsAreInverseCovarianceTimesCovariances takes entry 0 and then calls whittleMatern directly,
// which holds only while that entry is the Whittle-Matern one.
const auto &kModels = kbtest::kKrigingModels;

// Both arrays are stored dimension by dimension: coordinate k of site j is coords[j + k * nSites],
// and that of target i is targets[i + k * nTargets]. Changing a count therefore means replacing
// its array too.
struct Kriging {
  int nSites, nTargets, nDims;
  std::vector<double> coords, targets;
};

// Scattered sites in the unit square, each at least a little apart.
Kriging fixture(int nSites, int nTargets, unsigned seed = 7) {
  // The seed is fixed and the sites are drawn before the targets, so equal nSites and seed give
  // the same sites whatever nTargets is.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Kriging k{nSites, nTargets, 2, std::vector<double>(2 * nSites),
            std::vector<double>(2 * nTargets)};
  for (double &c : k.coords) c = u(rng);
  for (double &c : k.targets) c = u(rng);
  return k;
}

// Returns an nSites by nTargets matrix stored by column: the weight of site j for target i is at j
// + i * nSites. Starting from sentinels makes an entry that skriging leaves unwritten show up in
// the comparisons.
std::vector<double> weights(const Kriging &k, const Model &m, const std::vector<double> &invCov,
                            const double *obs = nullptr) {
  std::vector<double> w = sentinels(static_cast<std::size_t>(k.nSites) * k.nTargets);
  skriging(&k.nSites, &k.nTargets, &m.code, &k.nDims, invCov.data(), k.coords.data(),
           k.targets.data(), obs, &m.sill, &m.range, &m.smooth, &m.smooth2, w.data());
  return w;
}

// The sites' covariance matrix from the library itself: with the identity as
// invCov and the sites as targets, the weights are the covariances.
std::vector<double> siteCovariance(const Kriging &k, const Model &m) {
  Kriging atSites = k;
  // The count and the array change together because nTargets is also the stride between the
  // dimensions in targets.
  atSites.nTargets = k.nSites;
  atSites.targets = k.coords;
  return weights(atSites, m, identity(k.nSites));
}

// Inverse of a symmetric positive definite matrix by Gauss-Jordan
// elimination; small and well conditioned here.
std::vector<double> inverse(std::vector<double> a, int n) {
  // Row operations that turn a into the identity turn this identity into the inverse. There is no
  // row exchange: positive definiteness keeps each pivot above 0 in exact arithmetic.
  std::vector<double> inv = identity(n);
  for (int c = 0; c < n; ++c) {
    // Copied first, because the loop overwrites this element at j == c and the later columns still
    // need the old value.
    const double pivot = a[c + c * n];
    for (int j = 0; j < n; ++j) {
      a[c + j * n] /= pivot;
      inv[c + j * n] /= pivot;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      // Also a copy: the subtraction clears a[r + c * n] at j == c, before the remaining columns
      // are done.
      const double f = a[r + c * n];
      for (int j = 0; j < n; ++j) {
        a[r + j * n] -= f * a[c + j * n];
        inv[r + j * n] -= f * inv[c + j * n];
      }
    }
  }
  return inv;
}

TEST(Skriging, SitesAsTargetsGiveTheIdentity) {
  for (const Model &m : kModels) {
    SCOPED_TRACE(m.name);
    Kriging k = fixture(8, 8);
    // The covariances between sites and targets become the site covariance matrix C itself once
    // the targets are the sites, so the weights are inverse(C) times C. The 1e-9 below leaves room
    // for rounding in the inversion.
    const std::vector<double> invCov = inverse(siteCovariance(k, m), k.nSites);
    k.targets = k.coords;
    const std::vector<double> w = weights(k, m, invCov);
    for (int i = 0; i < k.nTargets; ++i)
      for (int j = 0; j < k.nSites; ++j)
        EXPECT_NEAR(w[j + i * k.nSites], i == j ? 1.0 : 0.0, 1e-9) << j << "," << i;
  }
}

TEST(Skriging, CovarianceMatrixHasTheSillOnItsDiagonalAndIsSymmetric) {
  for (const Model &m : kModels) {
    SCOPED_TRACE(m.name);
    // No targets are needed here, as siteCovariance puts the sites in their place.
    const Kriging k = fixture(6, 0);
    const std::vector<double> c = siteCovariance(k, m);
    for (int i = 0; i < 6; ++i) {
      // Exact equality is justified: a site is at distance 0 from itself, and swapping two sites
      // only flips the sign of each difference, which squaring removes.
      EXPECT_EQ(c[i + i * 6], m.sill);
      for (int j = 0; j < 6; ++j) EXPECT_EQ(c[i + j * 6], c[j + i * 6]);
    }
  }
}

TEST(Skriging, WeightsAreInverseCovarianceTimesCovariances) {
  // Against the definition, with the model evaluated on distances built in
  // the same order of arithmetic.
  const Model m = kModels[0];
  Kriging k = fixture(5, 4, 11);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> invCov(25);
  // Mirrored so that the full sum over l below agrees with a product that reads the upper triangle
  // alone. The values are arbitrary, since the weights are a plain matrix product and need no true
  // inverse.
  for (int c = 0; c < 5; ++c)
    for (int r = 0; r <= c; ++r) invCov[r + c * 5] = invCov[c + r * 5] = u(rng);
  const std::vector<double> w = weights(k, m, invCov);
  for (int i = 0; i < k.nTargets; ++i) {
    std::vector<double> d(5), cov(5);
    for (int l = 0; l < 5; ++l) {
      double s = 0;
      for (int dim = 0; dim < 2; ++dim) {
        const double diff = k.coords[l + dim * 5] - k.targets[i + dim * k.nTargets];
        s += diff * diff;
      }
      d[l] = std::sqrt(s);
    }
    ASSERT_EQ(whittleMatern(d.data(), 5, 0.0, m.sill, m.range, m.smooth, cov.data()), 0.0);
    for (int j = 0; j < 5; ++j) {
      double expected = 0;
      for (int l = 0; l < 5; ++l) expected += invCov[j + l * 5] * cov[l];
      // A tolerance rather than bit equality, because the library's product may add its terms in
      // another order.
      EXPECT_NEAR(w[j + i * 5], expected, 1e-14);
    }
  }
}

TEST(Skriging, StrictLowerTriangleAndObsAreNeverRead) {
  const Model m = kModels[1];
  const Kriging k = fixture(6, 5);
  const std::vector<double> invCov = inverse(siteCovariance(k, m), k.nSites);
  // NaN survives multiplication and addition, even a multiplication by 0, so using a single
  // garbled entry would spoil the weights.
  std::vector<double> garbled = invCov;
  for (int c = 0; c < 6; ++c)
    for (int r = c + 1; r < 6; ++r) garbled[r + c * 6] = nan();
  const std::vector<double> obs(6, nan());
  const std::vector<double> reference = weights(k, m, invCov);
  const std::vector<double> w = weights(k, m, garbled, obs.data());
  for (std::size_t e = 0; e < w.size(); ++e) EXPECT_TRUE(kbtest::sameBits(w[e], reference[e]));
  // obs may be absent altogether.
  EXPECT_EQ(weights(k, m, invCov, nullptr), reference);
}

TEST(Skriging, Smooth2MattersOnlyForTheGeneralizedCauchy) {
  for (const Model &base : kModels) {
    SCOPED_TRACE(base.name);
    const Kriging k = fixture(4, 3);
    const std::vector<double> invCov = identity(4);
    Model other = base;
    other.smooth2 = base.code == KB_MODEL_CAUGEN ? 1.9 : 123.0;
    // A NaN compares unequal to itself, so for the models that ignore smooth2 this also rules out
    // NaN weights.
    const bool differs = weights(k, base, invCov) != weights(k, other, invCov);
    EXPECT_EQ(differs, base.code == KB_MODEL_CAUGEN);
  }
}

// A C caller of the other models need not pass a smooth2 at all.
TEST(Skriging, Smooth2IsNotReadByTheOtherModels) {
  const Kriging k = fixture(4, 3);
  const std::vector<double> invCov = identity(4);
  for (const Model &m : kModels) {
    if (m.code == KB_MODEL_CAUGEN) continue;
    SCOPED_TRACE(m.name);
    // Calls skriging directly because weights() passes the address of smooth2 each time; 12 is 4
    // sites times 3 targets.
    std::vector<double> w = sentinels(12);
    skriging(&k.nSites, &k.nTargets, &m.code, &k.nDims, invCov.data(), k.coords.data(),
             k.targets.data(), nullptr, &m.sill, &m.range, &m.smooth, nullptr, w.data());
    EXPECT_EQ(w, weights(k, m, invCov));
  }
}

TEST(Skriging, NoDimensionsMeansEveryCovarianceIsTheSill) {
  const Model m = kModels[2];
  Kriging k = fixture(4, 3);
  // With no dimensions the sum of squares is empty, so each distance is 0.
  k.nDims = 0;
  // Upper triangle only; the lower holds values that must not be used.
  std::vector<double> invCov = {1, 99, 99, 99, 2, 3, 99, 99, 4, 5, 6, 99, 7, 8, 9, 10};
  const std::vector<double> w = weights(k, m, invCov);
  auto sym = [&](int r, int c) { return r <= c ? invCov[r + c * 4] : invCov[c + r * 4]; };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      double rowSum = 0;
      for (int l = 0; l < 4; ++l) rowSum += sym(j, l);
      // For j = 0 the row is 1, 2, 4, 7, which sums to 14, and a sill of 0.7 gives a weight of
      // 9.8.
      EXPECT_DOUBLE_EQ(w[j + i * 4], m.sill * rowSum);
    }
}

TEST(Skriging, EmptySizesWriteNothing) {
  const Model m = kModels[0];
  const int code = m.code, nDims = 2;
  const std::vector<double> invCov = identity(3), coords(6, 0.5), targets(6, 0.25);
  // Pairs of nSites and nTargets. A negative count must act like 0, and weights() can't be used
  // for it, as its cast to size_t would ask for a huge vector.
  const int cases[][2] = {{3, 0}, {3, -4}, {0, 2}, {-1, 2}};
  for (const auto &c : cases) {
    std::vector<double> w = sentinels(6);
    skriging(&c[0], &c[1], &code, &nDims, invCov.data(), coords.data(), targets.data(),
             nullptr, &m.sill, &m.range, &m.smooth, &m.smooth2, w.data());
    EXPECT_EQ(w, sentinels(6)) << c[0] << " x " << c[1];
  }
}

TEST(Skriging, NAWhereNoWeightsCanBeComputed) {
  struct Case {
    const char *name;
    Model model;
  };
  // Each row spoils one thing and leaves the other parameters at 1. The fixture has two
  // dimensions, so the bessel bound (nDims - 2) / 2 is 0 and -0.5 falls below it.
  const Case cases[] = {
      {"code 0", {"", KB_MODEL_WHITTLE_MATERN - 1, 1, 1, 1, 1}},
      {"code 6", {"", KB_MODEL_CAUGEN + 1, 1, 1, 1, 1}},
      {"code -1", {"", -1, 1, 1, 1, 1}},
      {"matern range 0", {"", KB_MODEL_WHITTLE_MATERN, 1, 0, 1, 1}},
      {"cauchy sill -1", {"", KB_MODEL_CAUCHY, -1, 1, 1, 1}},
      {"powerExp smooth 3", {"", KB_MODEL_POWER_EXP, 1, 1, 3, 1}},
      {"bessel smooth below (nDims-2)/2", {"", KB_MODEL_BESSEL, 1, 1, -0.5, 1}},
      {"caugen smooth2 0", {"", KB_MODEL_CAUGEN, 1, 1, 1, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Kriging k = fixture(3, 4);
    const std::vector<double> w = weights(k, c.model, identity(3));
    // isNA is stricter than a NaN test: an ordinary NaN from failed arithmetic doesn't pass, nor
    // does a leftover sentinel.
    for (double x : w) EXPECT_TRUE(kbtest::isNA(x));
  }
}

TEST(Skriging, NAWhenScratchMemoryCannotBeHad) {
  KB_REQUIRE_FAILING_ALLOCATIONS();
  // Scratch of 2 x 2^21 doubles (32 MiB per matrix) cannot fit in the
  // child's 16 MiB of headroom; the caller's arrays are already mapped.
  const Model m = kModels[0];
  Kriging k = fixture(2, 1 << 21);
  const std::vector<double> invCov = identity(2);
  std::vector<double> w = sentinels(static_cast<std::size_t>(k.nSites) * k.nTargets);
  kbtest::expectUnderFailingAllocations([&] {
    skriging(&k.nSites, &k.nTargets, &m.code, &k.nDims, invCov.data(), k.coords.data(),
             k.targets.data(), nullptr, &m.sill, &m.range, &m.smooth, &m.smooth2, w.data());
    // Checked inside the lambda, in the child that computed the weights; the first one that isn't
    // NA ends the scan of about 4.2 million.
    for (double x : w)
      if (!kbtest::isNA(x)) return kbtest::ChildVerdict::fail("a weight is not NA");
    return kbtest::ChildVerdict::pass();
  });
}

}  // namespace
