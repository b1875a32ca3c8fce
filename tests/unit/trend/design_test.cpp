// dsgnmat2Param: what a failing site leaves behind, which values pass the two
// checks, and coefficient counts of zero. dsgnmat2temptrend: the flags, the
// clearing of switched-off trends, and the arguments it must not read.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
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

// ---- dsgnmat2Param ----------------------------------------------------------

// Five sites. The location uses an intercept and a covariate, so its
// predictor depends on the row and the column stride:
//   locs = 10 + 0.5 * (0, 1, 2, 3, 4) = 10, 10.5, 11, 11.5, 12.
// Scale and shape have one covariate and coefficient 1, so their predictor is
// 0.0 + 1 * x = x exactly and each case writes the predictor it wants.
const std::vector<double> kLocDsgn = {1, 1, 1, 1, 1, 0, 1, 2, 3, 4};
const std::vector<double> kLocCoeff = {10.0, 0.5};
const std::vector<double> kLocs = {10.0, 10.5, 11.0, 11.5, 12.0};
const std::vector<double> kOne = {1.0};

struct ParamCase {
  const char *name;
  std::vector<double> scales;  // predictor of each site
  std::vector<double> shapes;
  double result;
  // After the call; S where the site must be untouched.
  std::vector<double> wantLocs, wantScales, wantShapes;
};

const ParamCase kParamCases[] = {
    {"scale exactly 0 at site 2 fails before the shape is computed",
     {1, 2, 0.0, 4, 5}, {0.1, 0.2, 0.3, 0.4, 0.5}, -1e15,
     {10, 10.5, 11, S, S}, {1, 2, 0.0, S, S}, {0.1, 0.2, 0.0, S, S}},
    {"negative scale at site 2",
     {1, 2, -1e-300, 4, 5}, {0.1, 0.2, 0.3, 0.4, 0.5}, -1e15,
     {10, 10.5, 11, S, S}, {1, 2, -1e-300, S, S}, {0.1, 0.2, 0.0, S, S}},
    {"scale -inf at site 2",
     {1, 2, -inf(), 4, 5}, {0.1, 0.2, 0.3, 0.4, 0.5}, -1e15,
     {10, 10.5, 11, S, S}, {1, 2, -inf(), S, S}, {0.1, 0.2, 0.0, S, S}},
    {"shape exactly -1 at site 2 keeps its predictor",
     {1, 2, 3, 4, 5}, {0.1, 0.2, -1.0, 0.4, 0.5}, -1e15,
     {10, 10.5, 11, S, S}, {1, 2, 3, S, S}, {0.1, 0.2, -1.0, S, S}},
    {"shape -2 at site 2",
     {1, 2, 3, 4, 5}, {0.1, 0.2, -2.0, 0.4, 0.5}, -1e15,
     {10, 10.5, 11, S, S}, {1, 2, 3, S, S}, {0.1, 0.2, -2.0, S, S}},
    {"the first failing site decides, later failures are never reached",
     {1, 2, 0.0, -4, 5}, {0.1, 0.2, -3.0, -5.0, 0.5}, -1e15,
     {10, 10.5, 11, S, S}, {1, 2, 0.0, S, S}, {0.1, 0.2, 0.0, S, S}},
    {"shape failure at site 0 leaves sites 1..4 untouched",
     {1, 2, 3, 4, 5}, {-1.0, 0.2, 0.3, 0.4, 0.5}, -1e15,
     {10, S, S, S, S}, {1, S, S, S, S}, {-1.0, S, S, S, S}},
    {"failure at the last site",
     {1, 2, 3, 4, 0.0}, {0.1, 0.2, 0.3, 0.4, 0.5}, -1e15,
     {10, 10.5, 11, 11.5, 12}, {1, 2, 3, 4, 0.0}, {0.1, 0.2, 0.3, 0.4, 0.0}},
    {"values just inside the bounds pass",
     {1e-300, 4.9e-324, 3, 4, 5}, {-0.99, -1 + 1.1102230246251565e-16, 0.0, 0.4, 0.5}, 0.0,
     kLocs, {1e-300, 4.9e-324, 3, 4, 5}, {-0.99, -1 + 1.1102230246251565e-16, 0.0, 0.4, 0.5}},
    {"NaN scale and NaN shape pass the ordered comparisons",
     {nan(), 2, 3, 4, 5}, {0.1, nan(), 0.3, 0.4, 0.5}, 0.0,
     kLocs, {nan(), 2, 3, 4, 5}, {0.1, nan(), 0.3, 0.4, 0.5}},
    {"infinite scale and shape pass",
     {inf(), 2, 3, 4, 5}, {inf(), 0.2, 0.3, 0.4, 0.5}, 0.0,
     kLocs, {inf(), 2, 3, 4, 5}, {inf(), 0.2, 0.3, 0.4, 0.5}},
};

// gtest prints a failing case by its name.
void PrintTo(const ParamCase &c, std::ostream *os) { *os << c.name; }

class ParamFailure : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParamFailure, LeavesExactlyTheWrittenSites) {
  const ParamCase &c = GetParam();
  SCOPED_TRACE(c.name);
  std::vector<double> locs = sentinels(5), scales = sentinels(5), shapes = sentinels(5);
  const double result =
      dsgnmat2Param(kLocDsgn.data(), c.scales.data(), c.shapes.data(), kLocCoeff.data(),
                    kOne.data(), kOne.data(), 5, 2, 1, 1, locs.data(), scales.data(),
                    shapes.data());
  EXPECT_TRUE(sameValue(result, c.result));
  expectElements(locs, c.wantLocs, "locs");
  expectElements(scales, c.wantScales, "scales");
  expectElements(shapes, c.wantShapes, "shapes");
}

INSTANTIATE_TEST_SUITE_P(Sites, ParamFailure, ::testing::ValuesIn(kParamCases),
                         [](const auto &param) { return "case" + std::to_string(param.index); });

// The location is never tested: NaN and infinite locations pass.
TEST(Param, LocationIsNotChecked) {
  const std::vector<double> locVals = {nan(), -inf(), inf()};
  const std::vector<double> ones = {1, 1, 1};
  std::vector<double> locs = sentinels(3), scales = sentinels(3), shapes = sentinels(3);
  EXPECT_EQ(dsgnmat2Param(locVals.data(), ones.data(), nullptr, kOne.data(), kOne.data(),
                          nullptr, 3, 1, 1, 0, locs.data(), scales.data(), shapes.data()),
            0.0);
  expectElements(locs, {nan(), -inf(), inf()}, "locs");
  expectElements(scales, {1, 1, 1}, "scales");
  expectElements(shapes, {0, 0, 0}, "shapes");
}

// Without scale coefficients every scale is 0.0, which fails at site 0. The
// scale and shape arrays are null: neither may be read.
TEST(Param, NoScaleCoefficientsFailsAtTheFirstSite) {
  std::vector<double> locs = sentinels(5), scales = sentinels(5), shapes = sentinels(5);
  EXPECT_TRUE(sameValue(dsgnmat2Param(kLocDsgn.data(), nullptr, nullptr, kLocCoeff.data(),
                                      nullptr, nullptr, 5, 2, 0, 0, locs.data(),
                                      scales.data(), shapes.data()),
                        -1e15));
  expectElements(locs, {10, S, S, S, S}, "locs");
  expectElements(scales, {0.0, S, S, S, S}, "scales");
  expectElements(shapes, {0.0, S, S, S, S}, "shapes");
}

// Without shape (or location) coefficients the predictor is +0.0, which
// passes; a negative count behaves like 0. The arrays are null.
TEST(Param, NoShapeOrLocationCoefficientsGiveZero) {
  const std::vector<double> scaleVals = {1, 2, 3};
  for (int nCoeff : {0, -1, INT_MIN}) {
    SCOPED_TRACE(nCoeff);
    std::vector<double> locs = sentinels(3), scales = sentinels(3), shapes = sentinels(3);
    EXPECT_EQ(dsgnmat2Param(nullptr, scaleVals.data(), nullptr, nullptr, kOne.data(),
                            nullptr, 3, nCoeff, 1, nCoeff, locs.data(), scales.data(),
                            shapes.data()),
              0.0);
    expectElements(locs, {0.0, 0.0, 0.0}, "locs");
    expectElements(scales, {1, 2, 3}, "scales");
    expectElements(shapes, {0.0, 0.0, 0.0}, "shapes");
  }
}

// No sites: 0.0 at once. The inputs are null, so nothing may be read; the
// outputs must keep their sentinels.
TEST(Param, NoSitesReturnsZeroAndTouchesNothing) {
  for (int nSites : {0, -1, INT_MIN}) {
    SCOPED_TRACE(nSites);
    std::vector<double> locs = sentinels(2), scales = sentinels(2), shapes = sentinels(2);
    EXPECT_TRUE(sameValue(dsgnmat2Param(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nSites, 2, 2, 2, locs.data(), scales.data(),
                                        shapes.data()),
                          0.0));
    expectElements(locs, {S, S}, "locs");
    expectElements(scales, {S, S}, "scales");
    expectElements(shapes, {S, S}, "shapes");
  }
}

// ---- dsgnmat2temptrend ------------------------------------------------------

// Four observations; each trend has its own number of columns so that each
// predictor depends on its own stride (4) and count.
//   loc:   2 columns, coeff (1, 2):      1 + 2 * (10, 20, 30, 40) -> 21, 41, 61, 81
//   scale: 1 column,  coeff (0.5):       0.5 * (2, 4, 6, 8)       -> 1, 2, 3, 4
//   shape: 3 columns, coeff (1, -1, 4):  a - b + 4 c
constexpr int kObs = 4;
const std::vector<double> kTLocDsgn = {1, 1, 1, 1, 10, 20, 30, 40};
const std::vector<double> kTLocCoeff = {1.0, 2.0};
const std::vector<double> kTScaleDsgn = {2, 4, 6, 8};
const std::vector<double> kTScaleCoeff = {0.5};
const std::vector<double> kTShapeDsgn = {0.5, 0.25, 1, 0, 0.25, 0.5, 0, 1, 0, 0.125, 0.25, -0.5};
const std::vector<double> kTShapeCoeff = {1.0, -1.0, 4.0};
const std::vector<double> kTrendLoc = {21, 41, 61, 81};
const std::vector<double> kTrendScale = {1, 2, 3, 4};
const std::vector<double> kTrendShape = {0.25, 0.25, 2.0, -3.0};
const std::vector<double> kZeros = {0, 0, 0, 0};

struct FlagCase {
  const char *name;
  int flags[3];
  bool on[3];  // loc, scale, shape
};

const FlagCase kFlagCases[] = {
    {"loc and shape on, scale off", {1, 0, 1}, {true, false, true}},
    {"all off", {0, 0, 0}, {false, false, false}},
    {"all on", {1, 1, 1}, {true, true, true}},
    {"2 and -1 switch on like 1", {2, 0, -1}, {true, false, true}},
    {"scale alone, by -1", {0, -1, 0}, {false, true, false}},
    {"extreme flags switch on", {INT_MIN, INT_MAX, 0}, {true, true, false}},
};

// gtest prints a failing case by its name.
void PrintTo(const FlagCase &c, std::ostream *os) { *os << c.name; }

class TempTrendFlags : public ::testing::TestWithParam<FlagCase> {};

// A switched-off trend gets its matrix and coefficients as null pointers, so
// reading them would crash. One element beyond nObs must stay untouched.
TEST_P(TempTrendFlags, OnTrendsHoldPredictorsOffTrendsZero) {
  const FlagCase &c = GetParam();
  SCOPED_TRACE(c.name);
  std::vector<double> loc = sentinels(kObs + 1), scale = sentinels(kObs + 1),
                      shape = sentinels(kObs + 1);
  dsgnmat2temptrend(c.on[0] ? kTLocDsgn.data() : nullptr,
                    c.on[1] ? kTScaleDsgn.data() : nullptr,
                    c.on[2] ? kTShapeDsgn.data() : nullptr,
                    c.on[0] ? kTLocCoeff.data() : nullptr,
                    c.on[1] ? kTScaleCoeff.data() : nullptr,
                    c.on[2] ? kTShapeCoeff.data() : nullptr, 7, kObs, c.flags, 2, 1, 3,
                    loc.data(), scale.data(), shape.data());
  auto want = [](bool on, const std::vector<double> &trend) {
    std::vector<double> w = on ? trend : kZeros;
    w.push_back(S);
    return w;
  };
  expectElements(loc, want(c.on[0], kTrendLoc), "trendLocs");
  expectElements(scale, want(c.on[1], kTrendScale), "trendScales");
  expectElements(shape, want(c.on[2], kTrendShape), "trendShapes");
}

INSTANTIATE_TEST_SUITE_P(Flags, TempTrendFlags, ::testing::ValuesIn(kFlagCases),
                         [](const auto &param) { return "case" + std::to_string(param.index); });

// nSites is not read: any value, even one that would make no sense as a row
// count, gives the same trends.
TEST(TempTrend, NSitesHasNoEffect) {
  const int flags[3] = {1, 1, 1};
  for (int nSites : {INT_MIN, -1, 0, 1, kObs, INT_MAX}) {
    SCOPED_TRACE(nSites);
    std::vector<double> loc = sentinels(kObs), scale = sentinels(kObs), shape = sentinels(kObs);
    dsgnmat2temptrend(kTLocDsgn.data(), kTScaleDsgn.data(), kTShapeDsgn.data(),
                      kTLocCoeff.data(), kTScaleCoeff.data(), kTShapeCoeff.data(), nSites, kObs,
                      flags, 2, 1, 3, loc.data(), scale.data(), shape.data());
    expectElements(loc, kTrendLoc, "trendLocs");
    expectElements(scale, kTrendScale, "trendScales");
    expectElements(shape, kTrendShape, "trendShapes");
  }
}

// A switched-on trend without coefficients is 0.0, with its arrays unread.
TEST(TempTrend, OnTrendWithoutCoefficientsIsZero) {
  const int flags[3] = {1, 1, 1};
  std::vector<double> loc = sentinels(kObs), scale = sentinels(kObs), shape = sentinels(kObs);
  dsgnmat2temptrend(nullptr, nullptr, kTShapeDsgn.data(), nullptr, nullptr,
                    kTShapeCoeff.data(), 1, kObs, flags, 0, -2, 3, loc.data(), scale.data(),
                    shape.data());
  expectElements(loc, kZeros, "trendLocs");
  expectElements(scale, kZeros, "trendScales");
  expectElements(shape, kTrendShape, "trendShapes");
}

// No observations: nothing is read, not even the flags (null here), and the
// outputs keep their sentinels.
TEST(TempTrend, NoObservationsTouchesNothing) {
  for (int nObs : {0, -1, INT_MIN}) {
    SCOPED_TRACE(nObs);
    std::vector<double> loc = sentinels(2), scale = sentinels(2), shape = sentinels(2);
    dsgnmat2temptrend(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5, nObs, nullptr,
                      2, 2, 2, loc.data(), scale.data(), shape.data());
    expectElements(loc, {S, S}, "trendLocs");
    expectElements(scale, {S, S}, "trendScales");
    expectElements(shape, {S, S}, "trendShapes");
  }
}

}  // namespace
