// Site coordinates for the tests of the geometry and the models built on it.
#ifndef KESTRELBANNER_TESTS_SUPPORT_COORDINATES_H
#define KESTRELBANNER_TESTS_SUPPORT_COORDINATES_H

#include <cstddef>
#include <random>
#include <vector>

#include "kestrelbanner.h"

namespace kbtest {

// An nSites x nDims coordinate matrix (by columns), uniform on
// [-halfWidth, halfWidth), the same for the same seed.
inline std::vector<double> randomCoords(int nSites, int nDims, unsigned seed,
                                        double halfWidth = 50.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-halfWidth, halfWidth);
  std::vector<double> c(static_cast<std::size_t>(nSites) * static_cast<std::size_t>(nDims));
  for (double &x : c) x = u(rng);
  return c;
}

// What `distance` writes for these coordinates: the pair distances
// (vecMode 0) or the nPairs x nDims differences (vecMode 1).
inline std::vector<double> pairGeometry(const std::vector<double> &coords, int nDims, int nSites,
                                        int vecMode) {
  const std::size_t nPairs = static_cast<std::size_t>(nSites) * (nSites - 1) / 2;
  std::vector<double> out(vecMode == 0 ? nPairs : nPairs * static_cast<std::size_t>(nDims));
  distance(coords.data(), &nDims, &nSites, &vecMode, out.data());
  return out;
}

}  // namespace kbtest

#endif
