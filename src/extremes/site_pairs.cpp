// The pair object of a pairwise likelihood (site_pairs.h): every pair of
// sites within a cutoff distance, with the distances and, where a model
// reads them, the lag vectors, from the library's distance. Built once per
// fit, so that no evaluation recomputes a distance.
//
// Sites at the same place are refused: a pair there has a(h) = 0 or
// rho = 1 and no density. So is a cutoff that keeps no pair.
#include <cmath>
#include <cstddef>

#include "extremes/entries.h"
#include "extremes/site_pairs.h"
#include "kestrelbanner.h"

extern "C" SEXP kbx_sitePairs(SEXP coords, SEXP cutoff, SEXP wantLags) {
  const kbx::MatrixShape s = kbx::realMatrix(coords, "coords");
  int nSites = s.rows;
  int nDims = s.cols;
  if (nSites < 2) Rf_error("at least two sites are needed");
  kbx::checkPairedSites(nSites, "coords");
  if (nDims < 1) Rf_error("'coords' has no column");
  const double *x = REAL(coords);
  for (R_xlen_t e = 0; e < XLENGTH(coords); ++e)
    if (!R_FINITE(x[e])) Rf_error("'coords' must hold finite values");
  const double cut = kbx::realScalar(cutoff, "cutoff");
  if (!(cut > 0.0)) Rf_error("'cutoff' must be > 0");
  const bool lags = kbx::logicalFlag(wantLags, "lags");

  const int nPairs = nSites * (nSites - 1) / 2;
  const int vecDist = 0;
  double *dist = reinterpret_cast<double *>(R_alloc(static_cast<size_t>(nPairs), sizeof(double)));
  distance(x, &nDims, &nSites, &vecDist, dist);
  int nKept = 0;
  double nearest = INFINITY;
  for (int k = 0; k < nPairs; ++k) {
    if (dist[k] == 0.0) {
      int first = 0, second = 0;
      getSiteIndex(k, nSites, &first, &second);
      Rf_error("sites %d and %d are at the same place", first + 1, second + 1);
    }
    if (dist[k] < nearest) nearest = dist[k];
    if (dist[k] <= cut) ++nKept;
  }
  if (nKept == 0)
    Rf_error("'cutoff' = %g keeps no pair: the nearest two sites are %g apart", cut, nearest);
  double *allDiff = nullptr;
  if (lags) {
    const int vecDiff = 1;
    allDiff = reinterpret_cast<double *>(
        R_alloc(static_cast<std::size_t>(nPairs) * nDims, sizeof(double)));
    distance(x, &nDims, &nSites, &vecDiff, allDiff);
  }

  const char *names[] = {"first", "second", "distance", "lags", "nSites", "nDims", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP first = PROTECT(Rf_allocVector(INTSXP, nKept));
  SEXP second = PROTECT(Rf_allocVector(INTSXP, nKept));
  SEXP keptDist = PROTECT(Rf_allocVector(REALSXP, nKept));
  SEXP keptDiff = PROTECT(lags ? Rf_allocMatrix(REALSXP, nKept, nDims) : R_NilValue);
  int kept = 0;
  int k = 0;
  for (int i = 0; i < nSites; ++i) {
    for (int j = i + 1; j < nSites; ++j, ++k) {
      if (!(dist[k] <= cut)) continue;
      INTEGER(first)[kept] = i + 1;
      INTEGER(second)[kept] = j + 1;
      REAL(keptDist)[kept] = dist[k];
      if (lags)
        for (int d = 0; d < nDims; ++d)
          REAL(keptDiff)[kept + static_cast<std::size_t>(d) * nKept] =
              allDiff[k + static_cast<std::size_t>(d) * nPairs];
      ++kept;
    }
  }
  SET_VECTOR_ELT(out, 0, first);
  SET_VECTOR_ELT(out, 1, second);
  SET_VECTOR_ELT(out, 2, keptDist);
  SET_VECTOR_ELT(out, 3, keptDiff);
  SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(nSites));
  SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(nDims));
  UNPROTECT(5);
  return out;
}
