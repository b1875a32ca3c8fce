// Per-site parameters bounded through a link of a linear predictor: the
// logistic for values in (0, 1), the exponential for positive values.
// Nothing is checked: at the extremes the elements carry what IEEE
// arithmetic gives (0.0 where exp underflows; +inf for sigma2 and NaN for
// alpha, inf / inf, where it overflows).
#include <cmath>

#include "kestrelbanner.h"
#include "trend/linear_predictor.h"

using namespace kestrelbanner;

// Written as exp(s) / (exp(s) + 1) rather than 1 / (1 + exp(-s)): the two
// round differently and differ at the extremes (this form is NaN where exp
// overflows), and callers depend on this one. exp(s) is taken once; it is the
// same value either time.
extern "C" void dsgnmat2Alpha(const double *dsgnMat, const double *coeff, int nSites, int nCoeff,
                              double *alpha) noexcept {
  for (int i = 0; i < nSites; ++i) {
    const double e = std::exp(linearPredictor(dsgnMat, coeff, nSites, nCoeff, i));
    alpha[i] = e / (e + 1.0);
  }
}

extern "C" void dsgnmat2Sigma2(const double *dsgnMat, const double *coeff, int nSites, int nCoeff,
                               double *sigma2) noexcept {
  for (int i = 0; i < nSites; ++i)
    sigma2[i] = std::exp(linearPredictor(dsgnMat, coeff, nSites, nCoeff, i));
}
