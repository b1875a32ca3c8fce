// Neighbour searches among sites in one to three dimensions, in memory linear
// in the sites and the pairs found: the pairs within a cutoff distance, each
// site's k nearest other sites (and the union of those relations as pairs),
// and each site's k nearest among the sites before it in an ordering.
//
// Coordinate k of site i is coords[i + k nSites], as for the library. A
// distance is the library's: the squared differences accumulated from 0 in
// dimension order, then the square root (siteDistance), so that a pair found
// here has the bits that the library's `distance` gives it. Pairs come in the
// library's pair order, by first site and then by second, so that a sum over
// them adds in the same order as a scan of all pairs.
//
// Ties in distance are broken by the smaller site index: of two sites at the
// same distance the one with the smaller index is the nearer.
//
// Every array returned is R_alloc'ed, and the searches poll
// R_CheckUserInterrupt: call them on R's main thread, from a .Call entry.
#ifndef KESTRELBANNER_EXTREMES_NEIGHBOURS_H
#define KESTRELBANNER_EXTREMES_NEIGHBOURS_H

#include <climits>
#include <cmath>
#include <cstddef>

namespace kbx {

struct Sites {
  const double *coords;
  int n;
  int nDims;  // 1, 2 or 3
};

// The library's distance between sites i and j, the lower-numbered site's
// coordinates minus the higher's (a square does not see the sign).
inline double siteDistance(const Sites &s, int i, int j) {
  const int lower = i < j ? i : j;
  const int higher = i < j ? j : i;
  const std::size_t n = static_cast<std::size_t>(s.n);
  double sum = 0.0;
  for (int k = 0; k < s.nDims; ++k) {
    const double *column = s.coords + static_cast<std::size_t>(k) * n;
    const double difference = column[lower] - column[higher];
    sum = sum + difference * difference;
  }
  return std::sqrt(sum);
}

// Pairs (first[p], second[p]), first < second, 0-based, in pair order, with
// their distances and, when asked for, lags[p + k n]: coordinate k of the
// second site minus that of the first.
struct SitePairs {
  std::size_t n;
  int *first;
  int *second;
  double *distance;
  double *lags;  // nullptr unless asked for
};

// The most pairs a search returns: the layer's loops over pairs count them
// in an int. The searches count in 64 bits and refuse more with an R error.
constexpr std::size_t kMaxPairs = INT_MAX;

// Every pair with distance <= cutoff; cutoff = Inf gives all pairs. Sites at
// the same place are a pair at distance 0.
SitePairs pairsWithin(const Sites &s, double cutoff, bool wantLags);

// nearest[r + k i], r < k: site i's r-th nearest other site, 1 <= k < n.
void nearestNeighbours(const Sites &s, int k, int *nearest);

// The unordered pairs {i, j} where j is among i's k nearest or i among j's,
// each once.
SitePairs nearestPairs(const Sites &s, int k, bool wantLags);

// For the sites in the order order[0], order[1], ... (a permutation of
// 0 .. n - 1): earlier[r + k i] is site i's r-th nearest among the sites
// before it in the order, -1 where fewer than r + 1 come before it.
void earlierNeighbours(const Sites &s, const int *order, int k, int *earlier);

}  // namespace kbx

#endif
