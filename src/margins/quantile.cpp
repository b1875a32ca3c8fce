// GEV quantiles at one probability for n parameter triples, in R's .C style:
//   shape != 0   loc + scale ((-log prob)^(-shape) - 1) / shape
//   shape == 0   loc - scale log(-log prob)
// A triple with an NA member or a scale <= 0 has no quantile: its element is
// NA and the others go on. A NaN that is not NA passes those tests and comes
// out NaN. prob itself is not checked; -log(prob) is used as it comes out.
#include <cmath>

#include "host/r_api.h"
#include "kestrelbanner.h"

void gev(const double *prob, const int *n, const double *locs,
         const double *scales, const double *shapes,
         double *quantiles) noexcept {
  const double y = -std::log(*prob);
  const int count = *n;
  for (int i = 0; i < count; ++i) {
    const double loc = locs[i];
    const double scale = scales[i];
    const double shape = shapes[i];
    if (R_IsNA(loc) || R_IsNA(scale) || R_IsNA(shape) || scale <= 0) {
      quantiles[i] = R_NaReal;
    } else if (shape == 0) {
      quantiles[i] = loc - scale * std::log(y);
    } else {
      quantiles[i] = (scale * (R_pow(y, -shape) - 1)) / shape + loc;
    }
  }
}
