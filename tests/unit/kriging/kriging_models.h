// What the kriging weights tests share: one accepted parameter set per model
// and the identity matrix, which as invCov makes the weights the
// covariances.
#ifndef KESTRELBANNER_TESTS_KRIGING_MODELS_H
#define KESTRELBANNER_TESTS_KRIGING_MODELS_H

#include <cstddef>
#include <vector>

#include "kestrelbanner.h"

namespace kbtest {

struct KrigingModel {
  const char *name;
  int code;
  double sill, range, smooth, smooth2;
};

// Parameters every model accepts, giving well-conditioned covariance
// matrices on scattered sites in the unit square.
inline const KrigingModel kKrigingModels[] = {
    {"whittleMatern", KB_MODEL_WHITTLE_MATERN, 1.5, 0.8, 1.2, 0.0},
    {"cauchy", KB_MODEL_CAUCHY, 2.0, 0.6, 1.5, 0.0},
    {"powerExp", KB_MODEL_POWER_EXP, 0.7, 0.9, 1.0, 0.0},
    {"bessel", KB_MODEL_BESSEL, 1.2, 0.1, 1.5, 0.0},
    {"caugen", KB_MODEL_CAUGEN, 1.0, 0.7, 2.0, 1.1},
};

inline std::vector<double> identity(int n) {
  std::vector<double> id(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) id[i + static_cast<std::size_t>(i) * n] = 1.0;
  return id;
}

}  // namespace kbtest

#endif
