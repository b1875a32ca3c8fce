// The NA test of the margin routines. R_IsNA is a call into R that costs a
// good part of an element's own arithmetic; NA is one particular NaN, so the
// call is made only for NaN values and ordinary data never pay for it. The
// answer is R_IsNA's for every value.
#ifndef KESTRELBANNER_MARGINS_MISSING_H
#define KESTRELBANNER_MARGINS_MISSING_H

#include <cmath>

#include "common/r_api.h"

namespace kestrelbanner {

inline bool isMissing(double x) { return std::isnan(x) && R_IsNA(x) != 0; }

}  // namespace kestrelbanner

#endif
