// The conditionals of a nearest-neighbour (Vecchia) prior, site by site:
// with R the correlations among a site (index 0) and its c earlier
// neighbours (1..c),
//   b = R_NN^-1 R_N0,  d = R_00 - R_0N b,
// through the Cholesky factor C of R_NN (C C' = R_NN, h = C^-1 R_N0,
// d = R_00 - h'h, b = C'^-1 h), and, given dR, the derivative of R in a
// parameter,
//   db = R_NN^-1 (dR_N0 - dR_NN b),  dd = dR_00 - 2 dR_0N b + b' dR_NN b.
// One small factorisation per site, O(n k^3) time, O(k^2) scratch.
//
// Each site's matrix arrives as the packed upper triangle of its (k + 1) x
// (k + 1) correlations, column by column ((a, b), a <= b, at b (b + 1) / 2
// + a); only the leading (c + 1) x (c + 1) part is read.
#include <cmath>
#include <cstddef>

#include "extremes/entries.h"
#include "extremes/sexp_checks.h"

namespace kbx {
namespace {

template <typename T>
T *scratch(std::size_t n) {
  return reinterpret_cast<T *>(R_alloc(n, sizeof(T)));
}

inline std::size_t packed(int a, int b) {
  return a <= b ? static_cast<std::size_t>(b) * (b + 1) / 2 + a
                : static_cast<std::size_t>(a) * (a + 1) / 2 + b;
}

// Solves C y = x in place (C lower, c x c, column-major in `factor`).
void forward(int c, const double *factor, double *x) {
  for (int a = 0; a < c; ++a) {
    double s = x[a];
    for (int e = 0; e < a; ++e) s -= factor[a + e * c] * x[e];
    x[a] = s / factor[a + a * c];
  }
}

// Solves C' y = x in place.
void backward(int c, const double *factor, double *x) {
  for (int a = c - 1; a >= 0; --a) {
    double s = x[a];
    for (int e = a + 1; e < c; ++e) s -= factor[e + a * c] * x[e];
    x[a] = s / factor[a + a * c];
  }
}

// The lower Cholesky factor of the leading c x c neighbours' block (rows
// and columns 1..c of the packed matrix r); false where it is not
// numerically positive definite.
bool neighbourFactor(int c, const double *r, double *factor) {
  for (int col = 0; col < c; ++col) {
    double s = r[packed(col + 1, col + 1)];
    for (int e = 0; e < col; ++e) s -= factor[col + e * c] * factor[col + e * c];
    if (!(s > 0.0)) return false;
    const double pivot = std::sqrt(s);
    factor[col + col * c] = pivot;
    for (int a = col + 1; a < c; ++a) {
      double t = r[packed(a + 1, col + 1)];
      for (int e = 0; e < col; ++e) t -= factor[a + e * c] * factor[col + e * c];
      factor[a + col * c] = t / pivot;
    }
  }
  return true;
}

struct Conditionals {
  int k;
  int n;
  const double *r;
  const double *dr;  // nullptr: no derivative
  const int *counts;
  double *b;
  double *d;
  double *db;
  double *dd;
};

// Site i's b and d (and db, dd); d is NaN where its neighbours' block or
// its conditional variance is not positive.
void siteConditional(const Conditionals &s, int i, double *factor, double *work) {
  const int c = s.counts[i];
  const std::size_t size = static_cast<std::size_t>(s.k + 1) * (s.k + 2) / 2;
  const double *r = s.r + static_cast<std::size_t>(i) * size;
  double *b = s.b + static_cast<std::size_t>(i) * s.k;
  for (int a = 0; a < s.k; ++a) b[a] = 0.0;
  if (s.dr != nullptr)
    for (int a = 0; a < s.k; ++a) s.db[static_cast<std::size_t>(i) * s.k + a] = 0.0;
  if (!neighbourFactor(c, r, factor)) {
    s.d[i] = NAN;
    if (s.dr != nullptr) s.dd[i] = NAN;
    return;
  }
  for (int a = 0; a < c; ++a) b[a] = r[packed(0, a + 1)];
  forward(c, factor, b);
  double explained = 0.0;
  for (int a = 0; a < c; ++a) explained += b[a] * b[a];
  const double variance = r[packed(0, 0)] - explained;
  backward(c, factor, b);
  s.d[i] = variance > 0.0 ? variance : NAN;
  if (s.dr == nullptr) return;
  const double *dr = s.dr + static_cast<std::size_t>(i) * size;
  double *db = s.db + static_cast<std::size_t>(i) * s.k;
  // work = dR_NN b, then db = R_NN^-1 (dR_N0 - work).
  double quadratic = 0.0;
  double cross = 0.0;
  for (int a = 0; a < c; ++a) {
    double t = 0.0;
    for (int e = 0; e < c; ++e) t += dr[packed(a + 1, e + 1)] * b[e];
    work[a] = t;
    quadratic += b[a] * t;
    cross += dr[packed(0, a + 1)] * b[a];
  }
  for (int a = 0; a < c; ++a) db[a] = dr[packed(0, a + 1)] - work[a];
  forward(c, factor, db);
  backward(c, factor, db);
  s.dd[i] = dr[packed(0, 0)] - 2.0 * cross + quadratic;
}

}  // namespace
}  // namespace kbx

// correlations: (k + 1)(k + 2) / 2 x n packed matrices; derivatives: the
// same shape, or NULL; counts: each site's number of neighbours, 0..k.
// Returns list(b = k x n, d = n) and, with derivatives, db and dd.
extern "C" SEXP kbx_vecchiaConditionals(SEXP correlations, SEXP derivatives, SEXP counts) {
  if (TYPEOF(counts) != INTSXP) Rf_error("'counts' must be an integer vector");
  const int n = kbx::count32(XLENGTH(counts), "counts");
  const kbx::MatrixShape shape = kbx::realMatrix(correlations, "correlations");
  if (shape.cols != n)
    Rf_error("'correlations' must have one column per site (%d), not %d", n, shape.cols);
  // The smallest k whose packed size is the rows given.
  int k = 0;
  while (static_cast<double>(k + 1) * (k + 2) / 2 < shape.rows) ++k;
  if (static_cast<std::size_t>(k + 1) * (k + 2) / 2 != static_cast<std::size_t>(shape.rows))
    Rf_error("'correlations' must have (k + 1)(k + 2) / 2 rows for some k, not %d", shape.rows);
  const double *dr = nullptr;
  if (derivatives != R_NilValue) {
    const kbx::MatrixShape dshape = kbx::realMatrix(derivatives, "derivatives");
    if (dshape.rows != shape.rows || dshape.cols != shape.cols)
      Rf_error("'derivatives' must be NULL or of the shape of 'correlations'");
    dr = REAL(derivatives);
  }
  const int *c = INTEGER(counts);
  for (int i = 0; i < n; ++i)
    if (c[i] == NA_INTEGER || c[i] < 0 || c[i] > k)
      Rf_error("'counts' must lie in 0..%d (site %d)", k, i + 1);
  const double *r = REAL(correlations);
  const std::size_t total = static_cast<std::size_t>(shape.rows) * n;
  for (std::size_t e = 0; e < total; ++e)
    if (!std::isfinite(r[e]) || (dr != nullptr && !std::isfinite(dr[e])))
      Rf_error("'correlations' and 'derivatives' must be finite");

  const int nOut = dr != nullptr ? 4 : 2;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, nOut));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, nOut));
  SEXP b = Rf_allocMatrix(REALSXP, k, n);
  SET_VECTOR_ELT(out, 0, b);
  SET_STRING_ELT(names, 0, Rf_mkChar("b"));
  SEXP d = Rf_allocVector(REALSXP, n);
  SET_VECTOR_ELT(out, 1, d);
  SET_STRING_ELT(names, 1, Rf_mkChar("d"));
  kbx::Conditionals s{k, n, r, dr, c, REAL(b), REAL(d), nullptr, nullptr};
  if (dr != nullptr) {
    SEXP db = Rf_allocMatrix(REALSXP, k, n);
    SET_VECTOR_ELT(out, 2, db);
    SET_STRING_ELT(names, 2, Rf_mkChar("db"));
    SEXP dd = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(out, 3, dd);
    SET_STRING_ELT(names, 3, Rf_mkChar("dd"));
    s.db = REAL(db);
    s.dd = REAL(dd);
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  double *factor = kbx::scratch<double>(static_cast<std::size_t>(k) * k + 1);
  double *work = kbx::scratch<double>(static_cast<std::size_t>(k) + 1);
  for (int i = 0; i < n; ++i) {
    if (i % 1024 == 0) R_CheckUserInterrupt();
    kbx::siteConditional(s, i, factor, work);
  }
  UNPROTECT(2);
  return out;
}
