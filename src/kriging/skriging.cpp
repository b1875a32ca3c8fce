// Simple-kriging weights: for prediction location i and site j,
//   weights[j + i nSites] = sum_l invCov(j, l) M(|site l - location i|),
// M the selected correlation model with nugget 0. The site-to-location
// covariances are built in scratch memory and multiplied by invCov, read as a
// symmetric matrix from its upper triangle, in one BLAS dsymm call.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "dependence/correlation.h"
#include "host/r_api.h"
#include "kestrelbanner.h"

namespace kestrelbanner {
namespace {

void fillNA(double *weights, std::size_t count) {
  for (std::size_t e = 0; e < count; ++e) weights[e] = R_NaReal;
}

// Distance scratch, element (j, i) at j + i nSites, written in memory order.
// Each distance accumulates its squared differences from 0 in dimension
// order, so the dimension loop may run outside the site loop (which lets it
// vectorise) without changing a bit.
void siteTargetDistances(int nSites, int nTargets, int nDims, const double *coords,
                         const double *targetCoords, double *dist) {
  const std::size_t sites = static_cast<std::size_t>(nSites);
  const std::size_t targets = static_cast<std::size_t>(nTargets);
  for (std::size_t i = 0; i < targets; ++i) {
    double *column = dist + i * sites;
    for (std::size_t j = 0; j < sites; ++j) column[j] = 0.0;
    for (int k = 0; k < nDims; ++k) {
      const double *site = coords + static_cast<std::size_t>(k) * sites;
      const double target = targetCoords[i + static_cast<std::size_t>(k) * targets];
      for (std::size_t j = 0; j < sites; ++j) {
        const double difference = site[j] - target;
        column[j] += difference * difference;
      }
    }
    for (std::size_t j = 0; j < sites; ++j) column[j] = std::sqrt(column[j]);
  }
}

}  // namespace
}  // namespace kestrelbanner

using namespace kestrelbanner;

extern "C" void skriging(const int *nSites, const int *nTargets, const int *modelCode,
                         const int *nDims, const double *invCov, const double *coords,
                         const double *targetCoords, const double * /*obs*/,
                         const double *sill, const double *range, const double *smooth,
                         const double *smooth2, double *weights) noexcept {
  const int m = *nSites;
  const int n = *nTargets;
  // dsymm rejects negative sizes through R's error handler, which would jump
  // out of this routine; zero sizes leave nothing to write.
  if (m <= 0 || n <= 0) return;

  const std::size_t count = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
  // The models take their element count as an int.
  if (!isModelCode(*modelCode) || count > static_cast<std::size_t>(INT_MAX)) {
    fillNA(weights, count);
    return;
  }

  double *dist = static_cast<double *>(std::malloc(count * sizeof(double)));
  double *cov = static_cast<double *>(std::malloc(count * sizeof(double)));
  if (dist == nullptr || cov == nullptr) {
    std::free(dist);
    std::free(cov);
    fillNA(weights, count);
    return;
  }

  siteTargetDistances(m, n, *nDims, coords, targetCoords, dist);
  const double value = evaluateCorrelation(*modelCode, dist, static_cast<int>(count), *nDims,
                                           0.0, *sill, *range, *smooth, *smooth2, cov);
  if (value != 0.0) {
    // The model rejected its parameters and left the covariances unset.
    fillNA(weights, count);
  } else {
    const double one = 1.0;
    const double zero = 0.0;
    F77_CALL(dsymm)("L", "U", &m, &n, &one, invCov, &m, cov, &m, &zero, weights, &m FCONE FCONE);
  }

  std::free(dist);
  std::free(cov);
}
