// Simple-kriging weights: for prediction location i and site j,
//   weights[j + i nSites] = sum_l invCov(j, l) M(|site l - location i|),
// M the selected correlation model with nugget 0. The site-to-location
// covariances are built in scratch memory and multiplied by invCov, read as a
// symmetric matrix from its upper triangle, in one BLAS dsymm call.
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "common/r_api.h"
#include "dependence/correlation.h"
#include "kestrelbanner.h"
#include "kriging/site_target_distances.h"

namespace kestrelbanner {
namespace {

void fillNA(double *weights, std::size_t count) {
  for (std::size_t e = 0; e < count; ++e) weights[e] = R_NaReal;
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
  // smooth2 belongs to the generalized Cauchy model alone: callers of the
  // other models may pass no smooth2 at all, so it is read only for that one.
  const double shape2 = *modelCode == KB_MODEL_CAUGEN ? *smooth2 : 0.0;
  // The model's checks, once and before any work: with no distances it only
  // checks its parameters and writes nothing.
  if (evaluateCorrelation(*modelCode, nullptr, 0, *nDims, 0.0, *sill, *range, *smooth, shape2,
                          nullptr) != 0.0) {
    fillNA(weights, count);
    return;
  }

  // The one dsymm call needs every covariance at once; the distances are
  // needed only until the model has read them, so they take one block of
  // locations at a time and stay in cache, and the covariances are written
  // straight from them. The model works element by element, so the blocks
  // give the same numbers as one pass over all distances.
  const int block = targetsPerBlock(m) < n ? targetsPerBlock(m) : n;
  const std::size_t blockCount = static_cast<std::size_t>(m) * static_cast<std::size_t>(block);
  double *dist = static_cast<double *>(std::malloc(blockCount * sizeof(double)));
  double *cov = static_cast<double *>(std::malloc(count * sizeof(double)));
  if (dist == nullptr || cov == nullptr) {
    std::free(dist);
    std::free(cov);
    fillNA(weights, count);
    return;
  }

  for (int first = 0, last = 0; first < n; first = last) {
    last = n - first > block ? first + block : n;
    siteTargetDistances(m, n, *nDims, coords, targetCoords, first, last, dist);
    // The parameters passed the checks above, so the model writes every
    // covariance of the block.
    evaluateCorrelation(*modelCode, dist, m * (last - first), *nDims, 0.0, *sill, *range,
                        *smooth, shape2, cov + static_cast<std::size_t>(first) * m);
  }

  const double one = 1.0;
  const double zero = 0.0;
  F77_CALL(dsymm)("L", "U", &m, &n, &one, invCov, &m, cov, &m, &zero, weights, &m FCONE FCONE);

  std::free(dist);
  std::free(cov);
}
