// Euclidean distances between the sites of every pair, per-dimension
// differences of every pair, and distances of sites (or grid points) to the
// origin. Coordinate k of site i is coords[i + k nSites].
//
// Every distance accumulates its squared differences from 0 in dimension
// order and then takes the square root. The loops below run the dimension
// outside and the pairs (or sites) inside, with the partial sums kept in the
// output, so that the inner loops vectorise; each element still sees the
// same additions in the same order, so not a bit changes. A square is
// x * x, which is exactly what R's power function gives for an exponent of 2.
#include <cmath>
#include <cstddef>

#include "geometry/pair_rows.h"
#include "kestrelbanner.h"

using namespace kestrelbanner;

extern "C" void distance(const double *coords, const int *nDims, const int *nSites,
                         const int *vecMode, double *distOut) noexcept {
  const int n = *nSites;
  const int d = *nDims;
  // Fewer than two sites, and also a negative count: no pairs.
  if (n < 2) return;

  const std::size_t sites = static_cast<std::size_t>(n);
  const std::size_t nPairs = pairCount(n);

  if (*vecMode != 0) {
    // distOut[p + k nPairs] = coordinate k of the higher site minus that of
    // the lower one.
    for (int k = 0; k < d; ++k) {
      const double *column = coords + static_cast<std::size_t>(k) * sites;
      double *out = distOut + static_cast<std::size_t>(k) * nPairs;
      forEachPairRow(n, [=](const PairRow &row) {
        const double lower = column[row.first];
        const double *higher = column + row.first + 1;
        double *o = out + row.firstPair;
        for (std::size_t j = 0; j < row.length; ++j) o[j] = higher[j] - lower;
      });
    }
    return;
  }

  forEachPairRow(n, [=](const PairRow &row) {
    double *s = distOut + row.firstPair;
    for (std::size_t j = 0; j < row.length; ++j) s[j] = 0.0;
    for (int k = 0; k < d; ++k) {
      const double *column = coords + static_cast<std::size_t>(k) * sites;
      const double lower = column[row.first];
      const double *higher = column + row.first + 1;
      for (std::size_t j = 0; j < row.length; ++j) {
        const double difference = lower - higher[j];
        s[j] = s[j] + difference * difference;
      }
    }
    for (std::size_t j = 0; j < row.length; ++j) s[j] = std::sqrt(s[j]);
  });
}

extern "C" void distance2orig(const double *coords, int nSites, int nDims, double *origDist,
                              int grid) noexcept {
  if (nSites <= 0) return;
  const std::size_t sites = static_cast<std::size_t>(nSites);

  if (grid != 0) {
    // Grid point (x_i, y_j) is element (j, i) of an nSites x nSites matrix.
    const double *x = coords;
    const double *y = coords + sites;
    for (std::size_t i = 0; i < sites; ++i) {
      const double xSquared = x[i] * x[i];
      double *column = origDist + i * sites;
      for (std::size_t j = 0; j < sites; ++j) column[j] = std::sqrt(y[j] * y[j] + xSquared);
    }
    return;
  }

  for (std::size_t i = 0; i < sites; ++i) origDist[i] = 0.0;
  for (int k = 0; k < nDims; ++k) {
    const double *column = coords + static_cast<std::size_t>(k) * sites;
    for (std::size_t i = 0; i < sites; ++i) origDist[i] = origDist[i] + column[i] * column[i];
  }
  for (std::size_t i = 0; i < sites; ++i) origDist[i] = std::sqrt(origDist[i]);
}
