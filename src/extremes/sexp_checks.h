// Checks of what R hands the extremes layer's .Call entries. The R functions
// check and coerce every argument first; these checks stand behind them, so
// that a direct .Call with a wrong type, length or size is an R error, never
// a read out of bounds. Each raises the error through Rf_error, which
// longjmps: call them before any scratch exists, and never while a C++
// object that owns memory is alive.
#ifndef KESTRELBANNER_EXTREMES_SEXP_CHECKS_H
#define KESTRELBANNER_EXTREMES_SEXP_CHECKS_H

#include <climits>

#include "extremes/r_call.h"

namespace kbx {

// A length or count that the library's 32-bit interface can take.
inline int count32(R_xlen_t n, const char *name) {
  if (n > INT_MAX) Rf_error("'%s' is too large: %.0f elements, at most %d", name,
                            static_cast<double>(n), INT_MAX);
  return static_cast<int>(n);
}

// A double vector of exactly `length` elements (any length when negative).
inline const double *realVector(SEXP x, const char *name, R_xlen_t length = -1) {
  if (TYPEOF(x) != REALSXP) Rf_error("'%s' must be a double vector", name);
  if (length >= 0 && XLENGTH(x) != length)
    Rf_error("'%s' must have %.0f elements, not %.0f", name, static_cast<double>(length),
             static_cast<double>(XLENGTH(x)));
  return REAL(x);
}

// One finite or non-finite double.
inline double realScalar(SEXP x, const char *name) { return *realVector(x, name, 1); }

// One integer, not NA.
inline int intScalar(SEXP x, const char *name) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER)
    Rf_error("'%s' must be one integer", name);
  return INTEGER(x)[0];
}

// TRUE or FALSE, not NA.
inline bool logicalFlag(SEXP x, const char *name) {
  if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL)
    Rf_error("'%s' must be TRUE or FALSE", name);
  return LOGICAL(x)[0] != 0;
}

// The most sites whose pairs are numbered in int arithmetic: n^2 fits in an
// int up to 46340 sites, and with it n (n - 1) before the halving to the
// pair count, in the layer and in the library alike.
constexpr int kMaxPairedSites = 46340;

inline void checkPairedSites(int nSites, const char *name) {
  if (nSites > kMaxPairedSites)
    Rf_error("'%s' has %d sites; at most %d, so that the pairs can be numbered in 32 bits",
             name, nSites, kMaxPairedSites);
}

// The rows and columns of a double matrix, each checked to fit in an int, and
// their product too (the library forms it in 32-bit arithmetic).
struct MatrixShape {
  int rows;
  int cols;
};

inline MatrixShape realMatrix(SEXP x, const char *name) {
  if (TYPEOF(x) != REALSXP) Rf_error("'%s' must be a double matrix", name);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("'%s' must be a double matrix", name);
  const int rows = INTEGER(dim)[0];
  const int cols = INTEGER(dim)[1];
  if (static_cast<double>(rows) * cols > INT_MAX)
    Rf_error("'%s' is too large: %d x %d elements, at most %d", name, rows, cols, INT_MAX);
  return {rows, cols};
}

}  // namespace kbx

#endif
