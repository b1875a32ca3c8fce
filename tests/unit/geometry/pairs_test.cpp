// Pair numbering and its inverse: the worked values, the round trip for every
// pair of small site counts, the order of the pairs, and the inputs outside
// the numbering, for which the inverse must still end.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace {

std::pair<int, int> sitesOf(int pairIndex, int nSites) {
  int first = 12345, second = 12345;
  getSiteIndex(pairIndex, nSites, &first, &second);
  return {first, second};
}

struct PairCase {
  int nSites;
  int first;
  int second;
  int index;
};

const PairCase kWorkedPairs[] = {
    {2, 0, 1, 0}, {5, 0, 1, 0}, {5, 0, 4, 3}, {5, 1, 2, 4}, {5, 1, 3, 5}, {5, 3, 4, 9},
    // The largest site count whose nSites (nSites - 1) fits in an int, at
    // its first pair past row 0 and its last pair.
    {46341, 1, 2, 46340}, {46341, 46339, 46340, 1073720969},
};

TEST(PairNumbering, WorkedPairsBothWays) {
  for (const PairCase &c : kWorkedPairs) {
    SCOPED_TRACE(testing::Message() << "nSites " << c.nSites << " pair " << c.index);
    EXPECT_EQ(getCurrentPair(c.first, c.second, c.nSites), c.index);
    EXPECT_EQ(sitesOf(c.index, c.nSites), std::make_pair(c.first, c.second));
  }
}

TEST(PairNumbering, EveryIndexRoundTripsInLexicographicOrder) {
  for (int n = 2; n <= 40; ++n) {
    SCOPED_TRACE(n);
    // The pairs in their intended order, (0,1), (0,2), ..., (1,2), ...
    std::vector<std::pair<int, int>> expected;
    for (int first = 0; first < n; ++first)
      for (int second = first + 1; second < n; ++second) expected.emplace_back(first, second);
    ASSERT_EQ(static_cast<int>(expected.size()), n * (n - 1) / 2);
    for (int p = 0; p < static_cast<int>(expected.size()); ++p) {
      const std::pair<int, int> sites = sitesOf(p, n);
      ASSERT_EQ(sites, expected[p]) << "pair " << p;
      ASSERT_EQ(getCurrentPair(sites.first, sites.second, n), p);
    }
  }
}

TEST(PairNumbering, NegativeIndexTakesRowZero) {
  EXPECT_EQ(sitesOf(-1, 5), std::make_pair(0, 0));
  EXPECT_EQ(sitesOf(-7, 5), std::make_pair(0, -6));
  EXPECT_EQ(sitesOf(INT_MIN, 3), std::make_pair(0, INT_MIN + 1));
  // With a negative site count row 0 still ends at index nSites - 2.
  EXPECT_EQ(sitesOf(-3, -1), std::make_pair(0, -2));
}

// Inputs for which no row ends at or after pairIndex: the scan over the rows
// would never end, so the inverse reports (-1, -1) instead.
struct NoPairCase {
  int pairIndex;
  int nSites;
};

const NoPairCase kNoPair[] = {
    {10, 5},        {11, 5},        {INT_MAX, 5}, {1, 2},       {0, 1},  {0, 0},
    {5, 1},         {-1, 0},        {3, -5},      {-6, -5},     {0, INT_MIN},
    {INT_MAX, INT_MIN}, {INT_MAX, 65536},
};

TEST(PairNumbering, IndexWithoutAPairEndsAndReportsMinusOne) {
  for (const NoPairCase &c : kNoPair) {
    SCOPED_TRACE(testing::Message() << "pair " << c.pairIndex << " of " << c.nSites);
    EXPECT_EQ(sitesOf(c.pairIndex, c.nSites), std::make_pair(-1, -1));
  }
}

TEST(PairNumbering, SiteCountsBeyondTheIntDomainStayDefined) {
  // nSites (nSites - 1) overflows an int here, but the inverse still ends
  // on the true pair, and the numbering gives that pair's true index back
  // where it fits (this pair's int formula would overflow on the way).
  EXPECT_EQ(sitesOf(INT_MAX, INT_MAX), std::make_pair(1, 3));
  EXPECT_EQ(getCurrentPair(1, 3, INT_MAX), INT_MAX);
  EXPECT_EQ(sitesOf(INT_MAX - 1, INT_MAX), std::make_pair(1, 2));
  // Where the index itself does not fit it is the exact value reduced
  // modulo 2^32, never a signed overflow.
  struct Extreme {
    int first, second, nSites;
  };
  const Extreme extremes[] = {{INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MAX, INT_MAX},
                              {INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MIN, INT_MIN}};
  for (const Extreme &e : extremes) {
    const __int128 f = e.first;
    const __int128 exact = f * e.nSites - f * (f + 1) / 2 + e.second - f - 1;
    const auto wrapped = static_cast<std::uint32_t>(static_cast<unsigned __int128>(exact));
    EXPECT_EQ(static_cast<std::uint32_t>(getCurrentPair(e.first, e.second, e.nSites)), wrapped)
        << e.first << " " << e.second << " " << e.nSites;
  }
}

}  // namespace
