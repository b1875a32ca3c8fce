// Pair distances, per-dimension differences and distances to the origin:
// the worked values, the counts that write nothing, and bit-for-bit
// agreement with the pair-by-pair definition (each pair found through the
// inverse numbering, squares through R's power function).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "support/coordinates.h"
#include "support/test_support.h"

using kbtest::randomCoords;
using kbtest::sameBits;
using kbtest::sentinels;

namespace {

// Compares distance and distance2orig with worked values and with slow references built from the
// definition. Coordinates are stored by dimension, so site i in dimension k sits at i + k * n.
// Output buffers are usually prefilled with sentinels, which lets a test see which elements were
// left alone as well as which values were written. This helper returns the whole buffer, so
// outSize must cover all that the mode writes: one value per pair for mode 0, one per pair and
// dimension otherwise.
std::vector<double> runDistance(const std::vector<double> &coords, int nDims, int nSites,
                                int vecMode, std::size_t outSize) {
  std::vector<double> out = sentinels(outSize);
  distance(coords.data(), &nDims, &nSites, &vecMode, out.data());
  return out;
}

// The definition, pair by pair: the inverse numbering for every index, and
// the sum of squares from 0 in dimension order.
std::vector<double> referenceDistances(const std::vector<double> &c, int nDims, int n) {
  const int nPairs = n * (n - 1) / 2;
  std::vector<double> out(nPairs);
  for (int p = 0; p < nPairs; ++p) {
    int first, second;
    getSiteIndex(p, n, &first, &second);
    double s = 0;
    // The sum starts at 0 and runs in dimension order because floating-point addition depends on
    // grouping; another order could change the last bit and fail the comparison.
    for (int k = 0; k < nDims; ++k) s = s + R_pow(c[first + k * n] - c[second + k * n], 2.0);
    out[p] = std::sqrt(s);
  }
  return out;
}

// Differences are laid out by dimension: pair p in dimension k goes to p + k * nPairs, with the
// sign taken as second site minus first.
std::vector<double> referenceDifferences(const std::vector<double> &c, int nDims, int n) {
  const int nPairs = n * (n - 1) / 2;
  std::vector<double> out(static_cast<std::size_t>(nPairs) * nDims);
  for (int p = 0; p < nPairs; ++p) {
    int first, second;
    getSiteIndex(p, n, &first, &second);
    for (int k = 0; k < nDims; ++k) out[p + k * nPairs] = c[second + k * n] - c[first + k * n];
  }
  return out;
}

// ASSERT_TRUE returns from this helper at the first mismatch, but the calling test carries on with
// its next statement.
void expectSameBits(const std::vector<double> &actual, const std::vector<double> &expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i)
    ASSERT_TRUE(sameBits(actual[i], expected[i]))
        << "element " << i << ": " << actual[i] << " vs " << expected[i];
}

TEST(Distance, ThreeFourFivePair) {
  // Both x values come first, then both y values: the sites are (0, 0) and (3, 4), so the distance
  // is sqrt(9 + 16) = 5.
  const std::vector<double> coords = {0, 3, 0, 4};
  EXPECT_EQ(runDistance(coords, 2, 2, 0, 1), std::vector<double>({5.0}));
  EXPECT_EQ(runDistance(coords, 2, 2, 1, 2), std::vector<double>({3.0, 4.0}));
  // The higher site minus the lower one, whichever is larger.
  const std::vector<double> swapped = {3, 0, 4, 0};
  EXPECT_EQ(runDistance(swapped, 2, 2, 1, 2), std::vector<double>({-3.0, -4.0}));
}

TEST(Distance, MatchesPairByPairDefinitionBitForBit) {
  struct Shape {
    int nSites, nDims;
  };
  for (const Shape s : {Shape{2, 1}, Shape{3, 2}, Shape{37, 3}, Shape{64, 2}, Shape{19, 5}}) {
    SCOPED_TRACE(testing::Message() << s.nSites << " sites, " << s.nDims << " dims");
    const std::vector<double> coords = randomCoords(s.nSites, s.nDims, 7u * s.nSites + s.nDims);
    const int nPairs = s.nSites * (s.nSites - 1) / 2;
    expectSameBits(runDistance(coords, s.nDims, s.nSites, 0, nPairs),
                   referenceDistances(coords, s.nDims, s.nSites));
    expectSameBits(runDistance(coords, s.nDims, s.nSites, 1, nPairs * s.nDims),
                   referenceDifferences(coords, s.nDims, s.nSites));
  }
}

TEST(Distance, EveryNonZeroVecModeGivesTheDifferences) {
  const std::vector<double> coords = randomCoords(9, 2, 3);
  // 9 sites make 36 pairs, and two dimensions make 72 differences.
  const std::vector<double> expected = runDistance(coords, 2, 9, 1, 72);
  for (int mode : {7, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(mode);
    expectSameBits(runDistance(coords, 2, 9, mode, 72), expected);
  }
}

TEST(Distance, FewerThanTwoSitesWriteNothing) {
  const std::vector<double> coords = randomCoords(4, 2, 1);
  // The formula n(n - 1)/2 is positive for negative counts, 1 for -1 and 6 for -3, so these cases
  // need their own guard and do not follow from the pair count.
  for (int nSites : {0, 1, -1, -3, INT_MIN}) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "nSites " << nSites << " mode " << mode);
      EXPECT_EQ(runDistance(coords, 2, nSites, mode, 8), sentinels(8));
    }
  }
}

TEST(Distance, NoDimensions) {
  const std::vector<double> coords = {1.0};
  for (int nDims : {0, -2}) {
    SCOPED_TRACE(nDims);
    // 4 sites still make 6 pairs, and each empty sum gives 0. Differences have no dimension to
    // write, so that buffer keeps its sentinels. With a single coordinate supplied, neither mode
    // may read per site.
    EXPECT_EQ(runDistance(coords, nDims, 4, 0, 6), std::vector<double>(6, 0.0));
    EXPECT_EQ(runDistance(coords, nDims, 4, 1, 6), sentinels(6));
  }
}

TEST(Distance, NonFiniteCoordinatesPropagate) {
  // Sites 0 and 2 at the origin, site 1 at NaN in y, site 3 infinitely far.
  const double inf = kbtest::inf();
  const std::vector<double> coords = {0, 1, 0, inf, 0, kbtest::nan(), 0, 0};
  const std::vector<double> d = runDistance(coords, 2, 4, 0, 6);
  // Pairs: (0,1) (0,2) (0,3) (1,2) (1,3) (2,3)
  EXPECT_TRUE(std::isnan(d[0]));
  EXPECT_EQ(d[1], 0.0);
  EXPECT_EQ(d[2], inf);
  EXPECT_TRUE(std::isnan(d[3]));
  // The infinite x difference does not hide the NaN in y, since infinity plus NaN is NaN.
  EXPECT_TRUE(std::isnan(d[4]));
  EXPECT_EQ(d[5], inf);
}

TEST(DistanceToOrigin, GridWorkedExampleWhateverNDims) {
  // On the grid, x is 3 or 0 and y is 4 or 0. The points run (3,4), (3,0), (0,4), (0,0), giving 5,
  // 3, 4, 0, and the fifth slot must stay untouched.
  const double coords[] = {3, 0, 4, 0};
  for (int nDims : {0, 2, -5, 99}) {
    std::vector<double> out = sentinels(5);
    distance2orig(coords, 2, nDims, out.data(), 1);
    EXPECT_EQ(out, std::vector<double>({5, 3, 4, 0, kbtest::kSentinel})) << nDims;
  }
}

TEST(DistanceToOrigin, GridPointsAreYIndexFastest) {
  const int n = 5;
  const std::vector<double> coords = randomCoords(n, 2, 11);
  std::vector<double> out(n * n);
  // The last argument, -3, checks that a nonzero flag other than 1 also selects the grid.
  distance2orig(coords.data(), n, 2, out.data(), -3);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = coords[i], y = coords[n + j];
      EXPECT_TRUE(sameBits(out[j + i * n], std::sqrt(R_pow(y, 2.0) + R_pow(x, 2.0))));
    }
}

TEST(DistanceToOrigin, SitesMatchTheirSumOfSquares) {
  const int n = 23, d = 3;
  const std::vector<double> coords = randomCoords(n, d, 5);
  std::vector<double> out(n);
  distance2orig(coords.data(), n, d, out.data(), 0);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int k = 0; k < d; ++k) s = s + R_pow(coords[i + k * n], 2.0);
    EXPECT_TRUE(sameBits(out[i], std::sqrt(s))) << i;
  }
  // No dimensions: every site is at the origin.
  std::vector<double> zeros = sentinels(3);
  distance2orig(coords.data(), 3, 0, zeros.data(), 0);
  EXPECT_EQ(zeros, std::vector<double>(3, 0.0));
}

TEST(DistanceToOrigin, NoSitesWriteNothingInEitherMode) {
  const double coords[] = {1, 2};
  // In grid mode the output count is a square, which would be 1 for -1, so a negative count has to
  // be refused before squaring.
  for (int nSites : {0, -1, INT_MIN}) {
    for (int grid : {0, 1}) {
      std::vector<double> out = sentinels(4);
      distance2orig(coords, nSites, 1, out.data(), grid);
      EXPECT_EQ(out, sentinels(4)) << nSites << " " << grid;
    }
  }
}

}  // namespace
