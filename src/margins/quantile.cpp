// GEV quantiles at one probability for n parameter triples, in R's .C style:
//   shape != 0   loc + scale ((-log prob)^(-shape) - 1) / shape
//   shape == 0   loc - scale log(-log prob)
// A triple with an NA member or a scale <= 0 has no quantile: its element is
// NA and the others go on. A NaN that is not NA passes those tests and comes
// out NaN. prob itself is not checked; -log(prob) is used as it comes out.
#include <cmath>

#include "host/r_api.h"
#include "margins/missing.h"
#include "kestrelbanner.h"

using kestrelbanner::isMissing;

void gev(const double *prob, const int *n, const double *locs,
         const double *scales, const double *shapes,
         double *quantiles) noexcept {
  const double y = -std::log(*prob);
  // The zero-shape form's log(y) is the same for every triple.
  const double logY = std::log(y);
  const int count = *n;
  for (int i = 0; i < count; ++i) {
    const double loc = locs[i];
    const double scale = scales[i];
    const double shape = shapes[i];
    // The four tests in their order; the first that holds decides.
    if (isMissing(loc) || isMissing(scale) || isMissing(shape) || scale <= 0) {
      quantiles[i] = R_NaReal;
    } else if (shape != 0) {  // a NaN shape included
      quantiles[i] = (scale * (R_pow(y, -shape) - 1)) / shape + loc;
    } else {  // +0 or -0
      quantiles[i] = loc - scale * logY;
    }
  }
}
