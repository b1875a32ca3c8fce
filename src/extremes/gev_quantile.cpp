// GEV quantiles for return levels: quantile[i + j n] is the quantile at
// prob[j] of parameter triple i, computed by the library's gev, one call
// per probability. The library gives NA for a scale <= 0 or an NA
// parameter; the layer passes that on.
#include "extremes/entries.h"
#include "extremes/sexp_checks.h"
#include "kestrelbanner.h"

extern "C" SEXP kbx_gevQuantiles(SEXP prob, SEXP loc, SEXP scale, SEXP shape) {
  const double *p = kbx::realVector(prob, "prob");
  const int nProb = kbx::count32(XLENGTH(prob), "prob");
  const int n = kbx::count32(XLENGTH(loc), "loc");
  const double *locs = kbx::realVector(loc, "loc", n);
  const double *scales = kbx::realVector(scale, "scale", n);
  const double *shapes = kbx::realVector(shape, "shape", n);
  if (static_cast<double>(n) * nProb > static_cast<double>(R_XLEN_T_MAX))
    Rf_error("too many quantiles: %d x %d", n, nProb);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, nProb));
  double *q = REAL(out);
  for (int j = 0; j < nProb; ++j)
    gev(p + j, &n, locs, scales, shapes, q + static_cast<R_xlen_t>(j) * n);
  UNPROTECT(1);
  return out;
}
