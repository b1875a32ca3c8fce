// skriging computes its distances a block of locations at a time, in a loop
// that the compiler vectorises, and runs the model block by block. These
// tests hold its covariances to the written order of work, bit for bit: every
// distance accumulated from 0 over the dimensions in order, one site and one
// location at a time, then the model on all of them in one call. With the
// identity as invCov, dsymm hands the covariances back unchanged (each weight
// is its covariance times 1 plus exact zeros), so the weights are the
// covariances themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "kriging/site_target_distances.h"
#include "kriging_models.h"
#include "support/test_support.h"

namespace {

using kbtest::identity;
using Model = kbtest::KrigingModel;
const auto &kModels = kbtest::kKrigingModels;

struct Case {
  int nSites, nTargets, nDims;
};

// One location and one site; sizes that leave a vector remainder; several
// blocks with a short last one; one location per block (nSites above half a
// block); one to three dimensions.
std::vector<Case> cases() {
  const int block = kestrelbanner::kDistanceBlock;
  return {{1, 1, 2},   {3, 7, 2},   {7, 1500, 2},         {33, 400, 1},
          {700, 13, 3}, {5, 2000, 3}, {block / 2 + 5, 3, 2}, {2, 9000, 2}};
}

struct Data {
  std::vector<double> coords, targets;
};

// Scattered coordinates, whose squared differences round, so that any other
// order of the sums would show; every seventh location sits exactly on a
// site (distance 0, the model's sill).
Data data(const Case &c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 3.0);
  Data d{std::vector<double>(static_cast<std::size_t>(c.nSites) * c.nDims),
         std::vector<double>(static_cast<std::size_t>(c.nTargets) * c.nDims)};
  for (double &x : d.coords) x = u(rng);
  for (double &x : d.targets) x = u(rng);
  for (int i = 0; i < c.nTargets; i += 7)
    for (int k = 0; k < c.nDims; ++k)
      d.targets[i + static_cast<std::size_t>(k) * c.nTargets] =
          d.coords[(i % c.nSites) + static_cast<std::size_t>(k) * c.nSites];
  return d;
}

// The written order: location by location, site by site, each distance
// accumulated from 0 over the dimensions in order, then its square root.
std::vector<double> scalarDistances(const Case &c, const Data &d) {
  std::vector<double> dist(static_cast<std::size_t>(c.nSites) * c.nTargets);
  for (int i = 0; i < c.nTargets; ++i)
    for (int j = 0; j < c.nSites; ++j) {
      double s = 0.0;
      for (int k = 0; k < c.nDims; ++k) {
        const double diff = d.coords[j + static_cast<std::size_t>(k) * c.nSites] -
                            d.targets[i + static_cast<std::size_t>(k) * c.nTargets];
        s += diff * diff;
      }
      dist[j + static_cast<std::size_t>(i) * c.nSites] = std::sqrt(s);
    }
  return dist;
}

double runModel(const Model &m, const std::vector<double> &dist, int nDims, double *cov) {
  const int n = static_cast<int>(dist.size());
  switch (m.code) {
    case KB_MODEL_WHITTLE_MATERN:
      return whittleMatern(dist.data(), n, 0.0, m.sill, m.range, m.smooth, cov);
    case KB_MODEL_CAUCHY:
      return cauchy(dist.data(), n, 0.0, m.sill, m.range, m.smooth, cov);
    case KB_MODEL_POWER_EXP:
      return powerExp(dist.data(), n, 0.0, m.sill, m.range, m.smooth, cov);
    case KB_MODEL_BESSEL:
      return bessel(dist.data(), n, nDims, 0.0, m.sill, m.range, m.smooth, cov);
    default:
      return caugen(dist.data(), n, 0.0, m.sill, m.range, m.smooth, m.smooth2, cov);
  }
}

TEST(SkrigingBlocks, DistanceLoopMatchesTheScalarOrderBitForBit) {
  unsigned seed = 1;
  for (const Case &c : cases()) {
    SCOPED_TRACE(testing::Message() << c.nSites << " x " << c.nTargets << " in " << c.nDims);
    const Data d = data(c, seed++);
    const std::vector<double> expected = scalarDistances(c, d);
    // All locations in one call, and then in uneven pieces written where
    // skriging puts them: the same numbers either way.
    std::vector<double> all(expected.size(), kbtest::kSentinel);
    kestrelbanner::siteTargetDistances(c.nSites, c.nTargets, c.nDims, d.coords.data(),
                                       d.targets.data(), 0, c.nTargets, all.data());
    std::vector<double> pieces(expected.size(), kbtest::kSentinel);
    for (int first = 0; first < c.nTargets; first += 3) {
      const int last = first + 3 < c.nTargets ? first + 3 : c.nTargets;
      kestrelbanner::siteTargetDistances(
          c.nSites, c.nTargets, c.nDims, d.coords.data(), d.targets.data(), first, last,
          pieces.data() + static_cast<std::size_t>(first) * c.nSites);
    }
    std::size_t mismatches = 0;
    for (std::size_t e = 0; e < expected.size(); ++e) {
      mismatches += !kbtest::sameBits(all[e], expected[e]);
      mismatches += !kbtest::sameBits(pieces[e], expected[e]);
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(expected[0], 0.0);  // the first location sits on the first site
  }
}

TEST(SkrigingBlocks, BlockedWeightsMatchOneModelCallOnScalarDistancesBitForBit) {
  unsigned seed = 100;
  for (const Case &c : cases()) {
    const Data d = data(c, seed++);
    const std::vector<double> dist = scalarDistances(c, d);
    const std::vector<double> invCov = identity(c.nSites);
    for (const Model &m : kModels) {
      SCOPED_TRACE(testing::Message() << m.name << " " << c.nSites << " x " << c.nTargets
                                      << " in " << c.nDims);
      std::vector<double> expected(dist.size());
      ASSERT_EQ(runModel(m, dist, c.nDims, expected.data()), 0.0);
      std::vector<double> w = kbtest::sentinels(dist.size());
      skriging(&c.nSites, &c.nTargets, &m.code, &c.nDims, invCov.data(), d.coords.data(),
               d.targets.data(), nullptr, &m.sill, &m.range, &m.smooth, &m.smooth2, w.data());
      std::size_t mismatches = 0;
      for (std::size_t e = 0; e < w.size(); ++e)
        mismatches += !kbtest::sameBits(w[e], expected[e]);
      EXPECT_EQ(mismatches, 0u);
      EXPECT_EQ(w[0], m.sill);  // distance 0, nugget 0
    }
  }
}

TEST(SkrigingBlocks, ABlockIsAboutABlockOfDistancesAndAtLeastOneLocation) {
  const int block = kestrelbanner::kDistanceBlock;
  EXPECT_EQ(kestrelbanner::targetsPerBlock(1), block);
  EXPECT_EQ(kestrelbanner::targetsPerBlock(7), block / 7);
  EXPECT_EQ(kestrelbanner::targetsPerBlock(block), 1);
  EXPECT_EQ(kestrelbanner::targetsPerBlock(block / 2 + 1), 1);
  EXPECT_EQ(kestrelbanner::targetsPerBlock(10 * block), 1);
}

}  // namespace
