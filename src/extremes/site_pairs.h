// The pairs of sites that a pairwise likelihood sums over, as R holds them
// between the calls of one fit: built once by sitePairs (site_pairs.cpp),
// then handed back to every evaluation, which reads them through
// pairObject. In R:
//   list(first, second,  integer, 1-based sites of each pair, first < second,
//                        the pairs in increasing order
//        distance,       double, each pair's distance, > 0
//        lags,           NULL or a nPairs x nDims double matrix of
//                        coords[second, ] - coords[first, ]
//        nSites, nDims)  integer scalars
// Since R hands the object over, every evaluation checks it again: a wrong
// type, length, index or order is an R error, never a read out of bounds.
#ifndef KESTRELBANNER_EXTREMES_SITE_PAIRS_H
#define KESTRELBANNER_EXTREMES_SITE_PAIRS_H

#include <cmath>
#include <cstring>

#include "extremes/neighbours.h"
#include "extremes/sexp_checks.h"

namespace kbx {

// The pairs a search found (neighbours.h) as R holds them: list(first,
// second (1-based), distance, lags or NULL), and with `sizes` also nSites
// and nDims, the pair object above. site_pairs.cpp.
SEXP pairList(const SitePairs &found, const Sites &sites, bool wantLags, bool sizes);

// The pairs as the layer reads them: 0-based sites.
struct Pairs {
  int n;
  int *first;
  int *second;
  const double *dist;
  const double *diff;  // n x nDims lag vectors, or null
  int nSites;
  int nDims;
};

inline const char *const kPairNames[] = {"first", "second", "distance", "lags", "nSites", "nDims"};

// The checked pair object; with needLags, its lag vectors must be there.
// The 0-based indices are R_alloc'd.
inline Pairs pairObject(SEXP x, bool needLags) {
  if (TYPEOF(x) != VECSXP || XLENGTH(x) != 6) Rf_error("'pairs' must be a list of six elements");
  SEXP names = Rf_getAttrib(x, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) Rf_error("'pairs' must be a named list");
  for (int e = 0; e < 6; ++e)
    if (std::strcmp(CHAR(STRING_ELT(names, e)), kPairNames[e]) != 0)
      Rf_error("element %d of 'pairs' must be named '%s'", e + 1, kPairNames[e]);
  SEXP first = VECTOR_ELT(x, 0), second = VECTOR_ELT(x, 1), dist = VECTOR_ELT(x, 2),
       lags = VECTOR_ELT(x, 3);
  Pairs p{};
  p.nSites = intScalar(VECTOR_ELT(x, 4), "pairs$nSites");
  p.nDims = intScalar(VECTOR_ELT(x, 5), "pairs$nDims");
  if (p.nSites < 2) Rf_error("'pairs$nSites' must be at least 2");
  if (p.nDims < 1) Rf_error("'pairs$nDims' must be at least 1");
  if (TYPEOF(first) != INTSXP || TYPEOF(second) != INTSXP)
    Rf_error("'pairs$first' and 'pairs$second' must be integer vectors");
  p.n = count32(XLENGTH(first), "pairs$first");
  if (p.n < 1) Rf_error("'pairs' holds no pair");
  if (XLENGTH(second) != p.n) Rf_error("'pairs$second' must have one element per pair");
  p.dist = realVector(dist, "pairs$distance", p.n);
  const int *f = INTEGER(first);
  const int *s = INTEGER(second);
  for (int k = 0; k < p.n; ++k) {
    if (f[k] == NA_INTEGER || s[k] == NA_INTEGER || f[k] < 1 || s[k] > p.nSites || !(f[k] < s[k]))
      Rf_error("pair %d of 'pairs' must join sites 1 <= first < second <= %d", k + 1, p.nSites);
    if (k > 0 && !(f[k - 1] < f[k] || (f[k - 1] == f[k] && s[k - 1] < s[k])))
      Rf_error("'pairs' must hold each pair once, in increasing order; pair %d is not", k + 1);
    if (!(p.dist[k] > 0.0 && p.dist[k] < INFINITY))
      Rf_error("'pairs$distance' must be finite and > 0; pair %d is not", k + 1);
  }
  if (Rf_isNull(lags)) {
    if (needLags) Rf_error("'pairs' has no lag vectors, which Smith's model needs");
  } else {
    const MatrixShape shape = realMatrix(lags, "pairs$lags");
    if (shape.rows != p.n || shape.cols != p.nDims)
      Rf_error("'pairs$lags' must be %d x %d, one row per pair", p.n, p.nDims);
    const double *v = REAL(lags);
    for (R_xlen_t e = 0; e < XLENGTH(lags); ++e)
      if (!R_FINITE(v[e])) Rf_error("'pairs$lags' must hold finite values");
    p.diff = v;
  }
  p.first = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(p.n), sizeof(int)));
  p.second = reinterpret_cast<int *>(R_alloc(static_cast<size_t>(p.n), sizeof(int)));
  for (int k = 0; k < p.n; ++k) {
    p.first[k] = f[k] - 1;
    p.second[k] = s[k] - 1;
  }
  return p;
}

}  // namespace kbx

#endif
