// Identities that tie the margin routines together: the quantile at p maps
// back to p under the distribution function, and the Frechet and uniform
// transformations of the same data describe the same distribution.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const double kShapes[] = {-0.4, -0.0, 0.0, 1e-3, 0.2, 0.7};

TEST(GevIdentities, QuantileThenDistributionFunctionGivesBackTheProbability) {
  const double probs[] = {0.001, 0.1, 0.5, 0.9, 0.999};
  const int n = 1;
  const double loc = 3, scale = 1.5;
  for (double shape : kShapes) {
    for (double p : probs) {
      SCOPED_TRACE("shape " + std::to_string(shape) + " prob " + std::to_string(p));
      double q = 0;
      gev(&p, &n, &loc, &scale, &shape, &q);
      double u = 0, logDens = 0;
      ASSERT_EQ(gev2unif(&q, 1, 1, &loc, &scale, &shape, &u, &logDens), 0.0);
      EXPECT_NEAR(u, p, 1e-13);
    }
  }
}

TEST(GevIdentities, FrechetAndUniformAgree) {
  // With x the unit Frechet value: unif = exp(-1/x), and the GEV
  // log-density is the log-Jacobian plus the unit Frechet log-density
  // -2 log(x) - 1/x.
  const int nObs = 5, nSites = static_cast<int>(std::size(kShapes));
  std::vector<double> data, locs, scales, shapes;
  for (int i = 0; i < nSites; ++i) {
    locs.push_back(0.5 * i - 1);
    scales.push_back(0.8 + 0.3 * i);
    shapes.push_back(kShapes[i]);
    for (int j = 0; j < nObs; ++j) data.push_back(locs[i] + scales[i] * (0.4 * j - 0.8));
  }
  const std::size_t n = data.size();
  std::vector<double> logJac(n), frech(n), unif(n), logDens(n);
  ASSERT_EQ(gev2frech(data.data(), nObs, nSites, locs.data(), scales.data(), shapes.data(),
                      logJac.data(), frech.data()),
            0.0);
  ASSERT_EQ(gev2unif(data.data(), nObs, nSites, locs.data(), scales.data(), shapes.data(),
                     unif.data(), logDens.data()),
            0.0);
  for (std::size_t k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(unif[k], std::exp(-1 / frech[k]), 1e-14);
    const double viaFrechet = logJac[k] - 2 * std::log(frech[k]) - 1 / frech[k];
    EXPECT_NEAR(logDens[k], viaFrechet, 1e-12 * (1 + std::fabs(viaFrechet)));
  }
}

}  // namespace
