// The distances between the observed sites and the prediction locations of
// skriging, in a header of their own so that the benchmarks time this very
// loop beside the model evaluation and the BLAS product.
#ifndef KESTRELBANNER_KRIGING_SITE_TARGET_DISTANCES_H
#define KESTRELBANNER_KRIGING_SITE_TARGET_DISTANCES_H

#include <cmath>
#include <cstddef>

namespace kestrelbanner {

// skriging works through the locations a block at a time: the distances of
// one block, then the model on them while they are still in the first-level
// cache. About this many distances make a block.
constexpr int kDistanceBlock = 4096;

// Locations per block for nSites sites: at least one.
inline int targetsPerBlock(int nSites) {
  const int targets = kDistanceBlock / nSites;
  return targets > 0 ? targets : 1;
}

// Distances from every site to the locations first .. last - 1, the column of
// location i (site j at row j) at dist + (i - first) nSites, written in
// memory order. Each distance accumulates its squared differences from 0 in
// dimension order and then takes the square root; running the dimension
// loop outside the site loop lets both vectorise without changing a bit.
inline void siteTargetDistances(int nSites, int nTargets, int nDims, const double *coords,
                                const double *targetCoords, int first, int last,
                                double *dist) {
  const std::size_t sites = static_cast<std::size_t>(nSites);
  const std::size_t targets = static_cast<std::size_t>(nTargets);
  for (int i = first; i < last; ++i) {
    double *column = dist + static_cast<std::size_t>(i - first) * sites;
    for (std::size_t j = 0; j < sites; ++j) column[j] = 0.0;
    for (int k = 0; k < nDims; ++k) {
      const double *site = coords + static_cast<std::size_t>(k) * sites;
      const double target =
          targetCoords[static_cast<std::size_t>(i) + static_cast<std::size_t>(k) * targets];
      for (std::size_t j = 0; j < sites; ++j) {
        const double difference = site[j] - target;
        column[j] += difference * difference;
      }
    }
    for (std::size_t j = 0; j < sites; ++j) column[j] = std::sqrt(column[j]);
  }
}

}  // namespace kestrelbanner

#endif
