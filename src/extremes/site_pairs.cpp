// The pair object of a pairwise likelihood (site_pairs.h): every pair of
// sites within a cutoff distance, or each site's k nearest (the union, each
// pair once), with the distances and, where a model reads them, the lag
// vectors. Built once per fit, so that no evaluation recomputes a distance,
// by the tree search of neighbours.h: time O(n log n + nPairs) and memory
// O(n + nPairs), never the n (n - 1) / 2 distances of every pair, so the
// number of sites is not bounded by a 32-bit count of all pairs, only the
// pairs kept are.
//
// Sites at the same place are refused: a pair there has a(h) = 0 or
// rho = 1 and no density. So is a cutoff that keeps no pair.
#include <cmath>
#include <cstddef>

#include "extremes/entries.h"
#include "extremes/neighbours.h"
#include "extremes/site_pairs.h"

namespace {

// The distance between the two nearest sites, for the message of a cutoff
// that keeps nothing.
double nearestDistance(const kbx::Sites &sites) {
  int *nearest = reinterpret_cast<int *>(R_alloc(static_cast<std::size_t>(sites.n), sizeof(int)));
  kbx::nearestNeighbours(sites, 1, nearest);
  double d = INFINITY;
  for (int i = 0; i < sites.n; ++i) {
    const double h = kbx::siteDistance(sites, i, nearest[i]);
    if (h < d) d = h;
  }
  return d;
}

}  // namespace

SEXP kbx::pairList(const SitePairs &found, const Sites &sites, bool wantLags, bool sizes) {
  const int n = static_cast<int>(found.n);  // at most kMaxPairs, an int
  const char *names[] = {"first", "second", "distance", "lags", "nSites", "nDims", ""};
  if (!sizes) names[4] = "";
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP first = Rf_allocVector(INTSXP, n);
  SET_VECTOR_ELT(out, 0, first);
  SEXP second = Rf_allocVector(INTSXP, n);
  SET_VECTOR_ELT(out, 1, second);
  SEXP distance = Rf_allocVector(REALSXP, n);
  SET_VECTOR_ELT(out, 2, distance);
  for (int p = 0; p < n; ++p) {
    INTEGER(first)[p] = found.first[p] + 1;
    INTEGER(second)[p] = found.second[p] + 1;
    REAL(distance)[p] = found.distance[p];
  }
  if (wantLags) {
    SEXP lags = Rf_allocMatrix(REALSXP, n, sites.nDims);
    SET_VECTOR_ELT(out, 3, lags);
    // No pairs leave found.lags null (R_alloc of no bytes): copy element by
    // element rather than hand memmove a null pointer.
    for (std::size_t e = 0; e < static_cast<std::size_t>(n) * sites.nDims; ++e)
      REAL(lags)[e] = found.lags[e];
  }
  if (sizes) {
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(sites.n));
    SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(sites.nDims));
  }
  UNPROTECT(1);
  return out;
}

extern "C" SEXP kbx_sitePairs(SEXP coords, SEXP cutoff, SEXP neighbours, SEXP wantLags) {
  const kbx::MatrixShape s = kbx::realMatrix(coords, "coords");
  if (s.rows < 2) Rf_error("at least two sites are needed");
  if (s.cols < 1 || s.cols > 3) Rf_error("'coords' must have 1, 2 or 3 columns, not %d", s.cols);
  const double *x = REAL(coords);
  for (R_xlen_t e = 0; e < XLENGTH(coords); ++e)
    if (!R_FINITE(x[e])) Rf_error("'coords' must hold finite values");
  const bool lags = kbx::logicalFlag(wantLags, "lags");
  if ((cutoff == R_NilValue) == (neighbours == R_NilValue))
    Rf_error("give one of 'cutoff' and 'neighbours'");
  const kbx::Sites sites{x, s.rows, s.cols};

  kbx::SitePairs found{};
  if (neighbours != R_NilValue) {
    const int k = kbx::intScalar(neighbours, "neighbours");
    if (k < 1 || k >= sites.n)
      Rf_error("'neighbours' must be a whole number from 1 to %d, one less than the sites",
               sites.n - 1);
    found = kbx::nearestPairs(sites, k, lags);
  } else {
    const double cut = kbx::realScalar(cutoff, "cutoff");
    if (!(cut > 0.0)) Rf_error("'cutoff' must be > 0");
    found = kbx::pairsWithin(sites, cut, lags);
    if (found.n == 0)
      Rf_error("'cutoff' = %g keeps no pair: the nearest two sites are %g apart", cut,
               nearestDistance(sites));
  }
  // A pair at distance 0 is within every cutoff and among the nearest, so
  // this finds every twin.
  for (std::size_t p = 0; p < found.n; ++p)
    if (found.distance[p] == 0.0)
      Rf_error("sites %d and %d are at the same place", found.first[p] + 1, found.second[p] + 1);

  return kbx::pairList(found, sites, lags, true);
}
