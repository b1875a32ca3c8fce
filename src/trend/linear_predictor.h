// The linear predictor of one row of a design matrix, the one formula behind
// every trend-surface routine:
//   s = b[0] X[i] + b[1] X[i + R] + ... + b[K-1] X[i + (K-1) R]
// Callers rely on getting the same bits from every routine, so the sum starts
// at 0.0 (which also turns a lone -0.0 product into +0.0) and adds one
// rounded product at a time in coefficient order; the build forbids fusing a
// product into the addition.
#ifndef KESTRELBANNER_TREND_LINEAR_PREDICTOR_H
#define KESTRELBANNER_TREND_LINEAR_PREDICTOR_H

#include <cstddef>

namespace kestrelbanner {

// Row `row` of the column-major matrix `X` with `nRows` rows, against the
// `nCoeff` coefficients `b`. With nCoeff <= 0 neither array is touched, so a
// caller may pass null pointers for a predictor without terms. The element
// index is formed in ptrdiff_t: j * nRows alone may exceed an int.
inline double linearPredictor(const double *X, const double *b, int nRows,
                              int nCoeff, int row) {
  double s = 0.0;
  const std::ptrdiff_t stride = nRows;
  std::ptrdiff_t index = row;
  for (int j = 0; j < nCoeff; ++j) {
    s = s + b[j] * X[index];
    index += stride;
  }
  return s;
}

}  // namespace kestrelbanner

#endif
