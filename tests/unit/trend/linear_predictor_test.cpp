// The linear predictor as every trend-surface routine exposes it: summed from
// +0.0 in coefficient order, each product rounded before it is added, row i
// read at stride nRows, and a count <= 0 reading nothing.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "trend/trend_expect.h"

using kbtest::inf;
using kbtest::nan;
using trendtest::expectElements;

namespace {

constexpr int kRows = 3;
const double kTwoM30 = std::ldexp(1.0, -30);

struct PredictorCase {
  const char *name;
  int nCoeff;
  std::vector<double> dsgn;   // kRows x nCoeff, column-major; empty -> null
  std::vector<double> coeff;  // empty -> null
  std::vector<double> s;      // the predictor of each row
};

const PredictorCase kPredictorCases[] = {
    // Row 0 in order: 3 + 1e16 rounds to 1e16 + 4, minus 1e16 leaves 4; the
    // reverse order would give 3. Row 1 the other way round: 3, reversed 4.
    {"summed in coefficient order", 3,
     {3, 1e16, 0.5, 1e16, -1e16, 0.25, -1e16, 3, 0.125}, {1, 1, 1}, {4, 3, 0.875}},
    // Coefficient j pairs with column j: 2*4 - 3*1 + 0.5*2 = 6, ...
    {"coefficient j times column j", 3,
     {4, 2, 1, 1, 0, 0.25, 2, 2, 4}, {2, -3, 0.5}, {6, 5, 3.25}},
    // Row 0: -1 + (1 + 2^-30)^2. The product rounds to 1 + 2^-29; fused into
    // the addition it would keep 2^-60 more.
    {"each product rounded before it is added", 2,
     {1, 0.5, 1, 1 + kTwoM30, 1 + kTwoM30, 1}, {-1, 1 + kTwoM30},
     {2 * kTwoM30, 0.5 + 2 * kTwoM30, kTwoM30}},
    // Row 0: both products are -0.0; from +0.0 the sum stays +0.0, from the
    // first product it would be -0.0.
    {"sum starts from +0.0", 2, {0, 0, -0.0, -0.0, 0, -0.0}, {-1, 1}, {0.0, 0.0, 0.0}},
    // A zero coefficient still multiplies: 0 * inf is NaN.
    {"zero coefficients are not skipped", 2, {inf(), 1, inf(), 1, nan(), inf()}, {1, 0},
     {inf(), nan(), nan()}},
    {"no coefficients", 0, {}, {}, {0.0, 0.0, 0.0}},
    {"negative count", INT_MIN, {}, {}, {0.0, 0.0, 0.0}},
};

// One way of getting the predictor out of a routine. `admits` says which
// predictors the routine lets through unchanged; `link` maps the predictor
// to the routine's output.
struct Route {
  const char *name;
  std::function<bool(double)> admits;
  std::function<double(double)> link;
  // Fills one output per row from (dsgn, coeff, nRows, nCoeff).
  std::function<std::vector<double>(const double *, const double *, int, int)> run;
};

const std::vector<double> kOnes(kRows, 1.0);
const double kOne = 1.0;

bool any(double) { return true; }
double identity(double s) { return s; }

std::vector<Route> routes() {
  using Out = std::vector<double>;
  return {
      {"dsgnmat2Param locs", any, identity,
       [](const double *x, const double *b, int r, int k) {
         Out loc(r), scale(r), shape(r);
         EXPECT_EQ(dsgnmat2Param(x, kOnes.data(), nullptr, b, &kOne, nullptr, r, k, 1, 0,
                                 loc.data(), scale.data(), shape.data()),
                   0.0);
         return loc;
       }},
      {"dsgnmat2Param scales", [](double s) { return !(s <= 0); }, identity,
       [](const double *x, const double *b, int r, int k) {
         Out loc(r), scale(r), shape(r);
         EXPECT_EQ(dsgnmat2Param(nullptr, x, nullptr, nullptr, b, nullptr, r, 0, k, 0,
                                 loc.data(), scale.data(), shape.data()),
                   0.0);
         return scale;
       }},
      {"dsgnmat2Param shapes", [](double s) { return !(s <= -1); }, identity,
       [](const double *x, const double *b, int r, int k) {
         Out loc(r), scale(r), shape(r);
         EXPECT_EQ(dsgnmat2Param(nullptr, kOnes.data(), x, nullptr, &kOne, b, r, 0, 1, k,
                                 loc.data(), scale.data(), shape.data()),
                   0.0);
         return shape;
       }},
      {"dsgnmat2temptrend locs", any, identity,
       [](const double *x, const double *b, int r, int k) {
         const int flags[3] = {1, 0, 0};
         Out loc(r), scale(r), shape(r);
         dsgnmat2temptrend(x, nullptr, nullptr, b, nullptr, nullptr, 0, r, flags, k, 0, 0,
                           loc.data(), scale.data(), shape.data());
         return loc;
       }},
      {"dsgnmat2temptrend scales", any, identity,
       [](const double *x, const double *b, int r, int k) {
         const int flags[3] = {0, 1, 0};
         Out loc(r), scale(r), shape(r);
         dsgnmat2temptrend(nullptr, x, nullptr, nullptr, b, nullptr, 0, r, flags, 0, k, 0,
                           loc.data(), scale.data(), shape.data());
         return scale;
       }},
      {"dsgnmat2temptrend shapes", any, identity,
       [](const double *x, const double *b, int r, int k) {
         const int flags[3] = {0, 0, 1};
         Out loc(r), scale(r), shape(r);
         dsgnmat2temptrend(nullptr, nullptr, x, nullptr, nullptr, b, 0, r, flags, 0, 0, k,
                           loc.data(), scale.data(), shape.data());
         return shape;
       }},
      {"dsgnmat2Alpha", any,
       [](double s) {
         const double e = std::exp(s);
         return e / (e + 1.0);
       },
       [](const double *x, const double *b, int r, int k) {
         Out alpha(r);
         dsgnmat2Alpha(x, b, r, k, alpha.data());
         return alpha;
       }},
      {"dsgnmat2Sigma2", any, [](double s) { return std::exp(s); },
       [](const double *x, const double *b, int r, int k) {
         Out sigma2(r);
         dsgnmat2Sigma2(x, b, r, k, sigma2.data());
         return sigma2;
       }},
  };
}

// gtest prints a failing case by its name.
void PrintTo(const PredictorCase &c, std::ostream *os) { *os << c.name; }

class LinearPredictor : public ::testing::TestWithParam<PredictorCase> {};

TEST_P(LinearPredictor, EveryRoutineSeesTheSamePredictor) {
  const PredictorCase &c = GetParam();
  const double *x = c.dsgn.empty() ? nullptr : c.dsgn.data();
  const double *b = c.coeff.empty() ? nullptr : c.coeff.data();
  int exercised = 0;
  for (const Route &route : routes()) {
    SCOPED_TRACE(route.name);
    bool admitted = true;
    std::vector<double> want;
    for (double s : c.s) {
      admitted = admitted && route.admits(s);
      want.push_back(route.link(s));
    }
    // A scale or shape that fails its check stops dsgnmat2Param; those are
    // the failure tests' business.
    if (!admitted) continue;
    ++exercised;
    expectElements(route.run(x, b, kRows, c.nCoeff), want, c.name);
  }
  EXPECT_GE(exercised, 6) << "the case reaches too few routines";
}

INSTANTIATE_TEST_SUITE_P(Cases, LinearPredictor, ::testing::ValuesIn(kPredictorCases),
                         [](const auto &param) { return "case" + std::to_string(param.index); });

}  // namespace
