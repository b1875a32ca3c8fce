// Selection of a correlation model by its model code, shared by the routines
// that take a code rather than calling a model by name.
#ifndef KESTRELBANNER_DEPENDENCE_CORRELATION_H
#define KESTRELBANNER_DEPENDENCE_CORRELATION_H

#include "kestrelbanner.h"

namespace kestrelbanner {

// 2^-52: the smallest smooth that the Whittle-Matern model and fbm accept;
// both degenerate as smooth goes to 0. A smaller smooth's penalty is
// measured from it.
constexpr double kSmallestSmooth = 2.220446049250313e-16;

// The codes are the public header's KB_MODEL_* constants.
inline bool isModelCode(int code) {
  return code >= KB_MODEL_WHITTLE_MATERN && code <= KB_MODEL_CAUGEN;
}

// Runs the model that modelCode selects on dist[0 .. nDist-1] and returns its
// value (0.0 or a penalty). nDims reaches only the Bessel model, smooth2 only
// the generalized Cauchy. A code that selects no model writes nothing and
// yields 0.0; callers that must tell the two apart ask isModelCode first.
double evaluateCorrelation(int modelCode, const double *dist, int nDist, int nDims,
                           double nugget, double sill, double range, double smooth,
                           double smooth2, double *cov);

}  // namespace kestrelbanner

#endif
