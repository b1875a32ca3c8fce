// The covariance of a Brown-Resnick field's Gaussian part, for its exact
// simulation (R/maxstable-simulate.R): W(s) - W(s_1) over sites 2..n, so
// that the field is conditioned on site 1.
#include <cmath>
#include <cstddef>

#include "extremes/entries.h"
#include "extremes/sexp_checks.h"
#include "kestrelbanner.h"

// .Call entry: the covariance of W(s) - W(s_1) over sites 2..n for the
// power semivariogram (h / range)^smooth, through fbm on the coordinates
// translated so that site 1 is the origin (which also keeps them well
// conditioned). fbm gives gamma(x) + gamma(y) - gamma(x - y) for the pairs;
// the diagonal is 2 gamma(x). Returns the (n - 1) x (n - 1) matrix; for
// inadmissible parameters every element is NA and the "admissible"
// attribute FALSE.
extern "C" SEXP kbx_brownResnickCovariance(SEXP coords, SEXP range,
                                           SEXP smooth) {
  using namespace kbx;
  const MatrixShape s = realMatrix(coords, "coords");
  if (s.rows < 2) Rf_error("at least two sites are needed");
  checkPairedSites(s.rows, "coords");
  const double r = realScalar(range, "range");
  const double sm = realScalar(smooth, "smooth");
  if (ISNAN(r) || ISNAN(sm)) Rf_error("'range' and 'smooth' must not be NaN");
  const int n = s.rows - 1;
  const int nDims = s.cols;
  const double *x = REAL(coords);
  double *shifted = reinterpret_cast<double *>(
      R_alloc(static_cast<std::size_t>(n) * nDims, sizeof(double)));
  for (int d = 0; d < nDims; ++d)
    for (int i = 0; i < n; ++i)
      shifted[i + static_cast<std::size_t>(d) * n] =
          x[i + 1 + static_cast<std::size_t>(d) * s.rows] -
          x[static_cast<std::size_t>(d) * s.rows];
  const int nPairs = n * (n - 1) / 2;
  double *dist = reinterpret_cast<double *>(
      R_alloc(nPairs > 0 ? nPairs : 1, sizeof(double)));
  double *pairCov = reinterpret_cast<double *>(
      R_alloc(nPairs > 0 ? nPairs : 1, sizeof(double)));
  double *orig = reinterpret_cast<double *>(R_alloc(n, sizeof(double)));
  const int vecDist = 0;
  distance(shifted, &nDims, &n, &vecDist, dist);
  const double status = fbm(shifted, dist, nDims, n, 1.0, r, sm, pairCov);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, n));
  double *c = REAL(out);
  Rf_setAttrib(out, Rf_install("admissible"), Rf_ScalarLogical(status == 0.0 ? 1 : 0));
  if (status != 0.0) {
    for (std::size_t e = 0; e < static_cast<std::size_t>(n) * n; ++e) c[e] = NA_REAL;
    UNPROTECT(1);
    return out;
  }
  // The diagonal 2 gamma(x), with fbm's own power (C's pow).
  distance2orig(shifted, n, nDims, orig, 0);
  const double inv = 1.0 / r;
  for (int i = 0; i < n; ++i)
    c[i + static_cast<std::size_t>(i) * n] = 2.0 * std::pow(orig[i] * inv, sm);
  int k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j, ++k) {
      c[i + static_cast<std::size_t>(j) * n] = pairCov[k];
      c[j + static_cast<std::size_t>(i) * n] = pairCov[k];
    }
  UNPROTECT(1);
  return out;
}
