// dsgnmat2Alpha and dsgnmat2Sigma2 at the link's edge values, where the
// arithmetic rather than any check decides the result, and their counts.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "support/test_support.h"
#include "trend/trend_expect.h"

using kbtest::inf;
using kbtest::kSentinel;
using kbtest::nan;
using kbtest::sentinels;
using trendtest::expectElements;
using trendtest::sameValue;

namespace {

constexpr double S = kSentinel;

double logisticQuotient(double s) {
  const double e = std::exp(s);
  return e / (e + 1.0);
}

struct LinkCase {
  const char *name;
  double s;
  double alpha;
  double sigma2;
};

// With one coefficient 1 the predictor is 0.0 + 1 * s = s exactly.
const LinkCase kLinkCases[] = {
    {"s = 0", 0.0, 0.5, 1.0},
    {"s = 40: exp(s) + 1 rounds to exp(s)", 40.0, 1.0, std::exp(40.0)},
    {"s = -800: exp underflows", -800.0, 0.0, 0.0},
    {"s = 800: exp overflows, inf / inf", 800.0, nan(), inf()},
    {"s = -inf", -inf(), 0.0, 0.0},
    {"s = +inf", inf(), nan(), inf()},
    {"s = NaN", nan(), nan(), nan()},
    // Here exp(s) / (exp(s) + 1) differs in the last bit from
    // 1 / (1 + exp(-s)) (at 2) and from 1 - 1 / (1 + exp(s)) (at -2).
    {"s = 2", 2.0, logisticQuotient(2.0), std::exp(2.0)},
    {"s = -2", -2.0, logisticQuotient(-2.0), std::exp(-2.0)},
};

// The two other ways of writing the logistic must give other bits at s = 2
// and -2, or the cases above could not tell the forms apart.
TEST(Link, FixtureSeparatesTheFormsOfTheLogistic) {
  EXPECT_NE(logisticQuotient(2.0), 1.0 / (1.0 + std::exp(-2.0)));
  EXPECT_NE(logisticQuotient(-2.0), 1.0 - 1.0 / (1.0 + std::exp(-2.0)));
}

// All cases as the sites of one design matrix, so that every site reads its
// own row; the element after the last site stays untouched.
TEST(Link, EdgeValues) {
  std::vector<double> dsgn, wantAlpha, wantSigma2;
  for (const LinkCase &c : kLinkCases) {
    dsgn.push_back(c.s);
    wantAlpha.push_back(c.alpha);
    wantSigma2.push_back(c.sigma2);
  }
  const int nSites = static_cast<int>(dsgn.size());
  wantAlpha.push_back(S);
  wantSigma2.push_back(S);
  const double one = 1.0;
  std::vector<double> alpha = sentinels(nSites + 1), sigma2 = sentinels(nSites + 1);
  dsgnmat2Alpha(dsgn.data(), &one, nSites, 1, alpha.data());
  dsgnmat2Sigma2(dsgn.data(), &one, nSites, 1, sigma2.data());
  for (int i = 0; i <= nSites; ++i) {
    const char *name = i < nSites ? kLinkCases[i].name : "element after the last site";
    EXPECT_TRUE(sameValue(alpha[i], wantAlpha[i])) << "alpha, " << name;
    EXPECT_TRUE(sameValue(sigma2[i], wantSigma2[i])) << "sigma2, " << name;
  }
}

// Without coefficients (0 or fewer) the predictor is 0.0 everywhere and
// neither input array (null here) is read.
TEST(Link, NoCoefficients) {
  for (int nCoeff : {0, -1, INT_MIN}) {
    SCOPED_TRACE(nCoeff);
    std::vector<double> alpha = sentinels(4), sigma2 = sentinels(4);
    dsgnmat2Alpha(nullptr, nullptr, 3, nCoeff, alpha.data());
    dsgnmat2Sigma2(nullptr, nullptr, 3, nCoeff, sigma2.data());
    expectElements(alpha, {0.5, 0.5, 0.5, S}, "alpha");
    expectElements(sigma2, {1.0, 1.0, 1.0, S}, "sigma2");
  }
}

// No sites: nothing read (null inputs), nothing written.
TEST(Link, NoSites) {
  for (int nSites : {0, -1, INT_MIN}) {
    SCOPED_TRACE(nSites);
    std::vector<double> alpha = sentinels(2), sigma2 = sentinels(2);
    dsgnmat2Alpha(nullptr, nullptr, nSites, 3, alpha.data());
    dsgnmat2Sigma2(nullptr, nullptr, nSites, 3, sigma2.data());
    expectElements(alpha, {S, S}, "alpha");
    expectElements(sigma2, {S, S}, "sigma2");
  }
}

}  // namespace
