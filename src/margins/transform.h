// What the four GEV transformations share: the walk over the sites in
// ascending order, each with its column of the nObs x nSites observation
// matrix (observation j of site i at i * nObs + j) and the same columns of the
// two outputs, stopping at the first element outside its support; the
// parameters of one element; and its support value z.
#ifndef KESTRELBANNER_MARGINS_TRANSFORM_H
#define KESTRELBANNER_MARGINS_TRANSFORM_H

#include <cstddef>

#include "common/penalty.h"

namespace kestrelbanner {

// site(i, y, a, b) transforms the nObs observations y[0..nObs) of site i into
// a[] and b[], and returns false when it stopped at a support failure.
// nObs <= 0 or nSites <= 0 touches nothing and succeeds.
template <typename Site>
double overSites(const double *data, int nObs, int nSites, double *first, double *second,
                 Site site) {
  if (nObs <= 0) return 0.0;
  for (int i = 0; i < nSites; ++i) {
    // 64-bit offset: nObs * nSites is the caller's to keep within an int,
    // but a wrong caller must not turn this into an overflow.
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(i) * nObs;
    if (!site(i, data + offset, first + offset, second + offset)) return kDataPenalty;
  }
  return 0.0;
}

// GEV parameters of one element.
struct GevParams {
  double loc, scale, shape;
};

// The per-observation trends of the Trend variants: element j applies to
// observation j of every site.
struct Trends {
  const double *locs, *scales, *shapes;

  // A site's own parameters plus the trend of observation j.
  GevParams at(const GevParams &site, int j) const {
    return {site.loc + locs[j], site.scale + scales[j], site.shape + shapes[j]};
  }
};

// z = 1 + shape (y - loc) / scale of a non-zero shape, from d = y - loc and
// iscale = 1 / scale, as ((y - loc) shape) iscale + 1; the element lies in its
// GEV support where z > 0.
inline double supportValue(double d, double shape, double iscale) {
  return (d * shape) * iscale + 1;
}

}  // namespace kestrelbanner

#endif
