// The extremes layer's GEV entries (gevLogLik, gevParameters, gevFrechet,
// gevRegion) called as R calls them, with arguments of fuzzed types,
// dimensions and values. Whatever the input, a call either stops with an R
// error that has a message, or returns: gevLogLik a value that is finite or
// -Inf (never NaN), with a finite gradient of one element per coefficient
// and scores of one row per block where it is finite, and nothing where it
// is -Inf; gevParameters one row per site and per block, with one
// "admissible" flag per site; gevFrechet two matrices of the maxima's
// shape, all NA where it is not admissible; gevRegion a place inside the
// maxima where it is not admissible.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "entry_call.h"
#include "support/fuzz_support.h"

using kbfuzz::fail;
using kbfuzz::Input;

namespace {

// A numeric argument: mostly a double matrix of the given shape, sometimes
// one of the wrong shape, a vector without dimensions or an integer matrix.
SEXP matrixArg(Input &in, int rows, int cols, bool moderate) {
  switch (in.byte() % 16) {
    case 0: rows = in.count(0, 5); break;
    case 1: cols = in.count(0, 3); break;
    case 2: return Rf_allocVector(REALSXP, in.count(0, 6));
    case 3: return Rf_allocMatrix(INTSXP, rows, cols);
    default: break;
  }
  SEXP x = Rf_allocMatrix(REALSXP, rows, cols);
  for (R_xlen_t k = 0; k < XLENGTH(x); ++k) REAL(x)[k] = moderate ? in.moderate() : in.real();
  return x;
}

SEXP flagArg(Input &in) {
  switch (in.byte() % 8) {
    case 0: return Rf_ScalarInteger(1);
    case 1: return Rf_ScalarLogical(NA_LOGICAL);
    default: return Rf_ScalarLogical(in.flag());
  }
}

struct Call {
  const char *name;
  int nArgs;
  SEXP args[10];
};

void checkLogLik(SEXP value, int nObs, int nCoeff) {
  if (TYPEOF(value) != VECSXP || XLENGTH(value) != 3) fail("gevLogLik returned no list of three");
  SEXP v = VECTOR_ELT(value, 0);
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1) fail("gevLogLik's value is not one double");
  const double ll = REAL(v)[0];
  if (std::isnan(ll) || ll == INFINITY) fail("gevLogLik's value is NaN or +Inf");
  SEXP gradient = VECTOR_ELT(value, 1);
  SEXP scores = VECTOR_ELT(value, 2);
  if (ll == -INFINITY) {
    if (gradient != R_NilValue || scores != R_NilValue) fail("gevLogLik gave derivatives at -Inf");
    return;
  }
  if (gradient != R_NilValue) {
    if (XLENGTH(gradient) != nCoeff) fail("gevLogLik's gradient has the wrong length");
    for (int k = 0; k < nCoeff; ++k)
      if (!std::isfinite(REAL(gradient)[k])) fail("gevLogLik's gradient is not finite");
  }
  if (scores != R_NilValue && (Rf_nrows(scores) != nObs || Rf_ncols(scores) != nCoeff))
    fail("gevLogLik's scores have the wrong shape");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const int nObs = in.count(0, 6);
  const int nSites = in.count(0, 5);
  int nCoeff = 0;
  Call c{};
  const int which = in.byte() % 4;
  const int first = which == 1 ? 0 : 1;  // gevParameters takes no maxima
  SEXP keep = PROTECT(Rf_allocVector(VECSXP, 10));
  if (first == 1) {
    // Maxima near the location, so that most fall inside their support.
    SET_VECTOR_ELT(keep, 0, matrixArg(in, nObs, nSites, in.flag()));
  }
  for (int k = 0; k < 6; ++k) {
    const int rows = k < 3 ? nSites : nObs;
    const int cols = in.count(k == 1 ? 1 : 0, 2);
    SEXP m = matrixArg(in, rows, cols, true);
    SET_VECTOR_ELT(keep, first + k, m);
    if (Rf_isMatrix(m)) nCoeff += Rf_ncols(m);
  }
  const int coeffLength = in.byte() % 8 == 0 ? in.count(0, 8) : nCoeff;
  SEXP coeff = Rf_allocVector(REALSXP, coeffLength);
  SET_VECTOR_ELT(keep, first + 6, coeff);
  for (int k = 0; k < coeffLength; ++k) REAL(coeff)[k] = in.flag() ? in.moderate() / 16 : in.real();
  if (which == 0) {
    SET_VECTOR_ELT(keep, 8, flagArg(in));
    SET_VECTOR_ELT(keep, 9, flagArg(in));
  }
  const char *const names[] = {"gevLogLik", "gevParameters", "gevFrechet", "gevRegion"};
  c.name = names[which];
  c.nArgs = which == 0 ? 10 : which == 1 ? 7 : 8;
  for (int k = 0; k < c.nArgs; ++k) c.args[k] = VECTOR_ELT(keep, k);

  const kbxtest::CallResult r = kbxtest::callEntry(c.name, c.args, c.nArgs);
  if (!r.error.empty()) {
    UNPROTECT(1);
    return 0;
  }
  PROTECT(r.value);
  // Whatever the fuzzer did to the shapes, a call that returned accepted
  // them: the maxima's own dimensions are the counts.
  if (which == 0) {
    checkLogLik(r.value, Rf_nrows(c.args[0]), nCoeff);
  } else if (which == 1) {
    // Its counts are the rows of the first site and the first temporal
    // matrix.
    if (Rf_nrows(VECTOR_ELT(r.value, 0)) != Rf_nrows(c.args[0]) ||
        Rf_nrows(VECTOR_ELT(r.value, 1)) != Rf_nrows(c.args[3]))
      fail("gevParameters gave the wrong number of rows");
    SEXP admissible = Rf_getAttrib(VECTOR_ELT(r.value, 0), Rf_install("admissible"));
    if (TYPEOF(admissible) != LGLSXP || XLENGTH(admissible) != Rf_nrows(c.args[0]))
      fail("gevParameters gave no admissible flag per site");
  } else if (which == 2) {
    for (int k = 0; k < 2; ++k)
      if (Rf_nrows(VECTOR_ELT(r.value, k)) != Rf_nrows(c.args[0]) ||
          Rf_ncols(VECTOR_ELT(r.value, k)) != Rf_ncols(c.args[0]))
        fail("gevFrechet's outputs have the wrong shape");
    SEXP admissible = Rf_getAttrib(r.value, Rf_install("admissible"));
    if (TYPEOF(admissible) != LGLSXP || XLENGTH(admissible) != 1)
      fail("gevFrechet gave no admissible flag");
    if (LOGICAL(admissible)[0] == 0)
      for (int k = 0; k < 2; ++k)
        for (R_xlen_t e = 0; e < XLENGTH(VECTOR_ELT(r.value, k)); ++e)
          if (!ISNA(REAL(VECTOR_ELT(r.value, k))[e])) fail("gevFrechet gave values where inadmissible");
  } else {
    const int admissible = LOGICAL(VECTOR_ELT(r.value, 0))[0];
    const int block = INTEGER(VECTOR_ELT(r.value, 2))[0];
    const int site = INTEGER(VECTOR_ELT(r.value, 3))[0];
    const bool named = std::string(CHAR(STRING_ELT(VECTOR_ELT(r.value, 1), 0))).empty() == (admissible != 0);
    if (!named) fail("gevRegion's fault does not match its verdict");
    if (admissible == 0 && (block < 1 || block > Rf_nrows(c.args[0]) || site < 1 ||
                            site > Rf_ncols(c.args[0])))
      fail("gevRegion's place lies outside the maxima");
  }
  UNPROTECT(2);
  return 0;
}
