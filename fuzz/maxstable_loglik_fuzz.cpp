// The pairwise likelihood entry on adversarial data, sites, pair objects,
// parameters and margins: it either raises an R error or returns, for every
// block or in total, a finite number or -Inf; never NaN or +Inf. The pair
// object comes from the sitePairs entry on fuzzed coordinates and cutoff,
// or is made up outright, as R could hand it over broken.
//
// With the gradient and on several threads: the call on the fuzzed thread
// count, with or without the gradient, is the same to the bit as the call on
// one thread, and its value the same as without the gradient; the gradient
// has one element per coefficient and parameter, the scores one row per
// block.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entry_call.h"
#include "support/fuzz_support.h"

namespace {

SEXP reals(kbfuzz::Input &in, int n, bool moderate) {
  SEXP x = Rf_allocVector(REALSXP, n);
  for (int i = 0; i < n; ++i)
    REAL(x)[i] = moderate && !in.flag() ? in.moderate() : in.real();
  return x;
}

SEXP integers(kbfuzz::Input &in, int n, int nSites) {
  SEXP x = Rf_allocVector(INTSXP, n);
  for (int i = 0; i < n; ++i) INTEGER(x)[i] = in.flag() ? in.count(0, nSites + 1) : in.integer();
  return x;
}

// A pair object of nPairs pairs whose every element may be wrong.
SEXP madeUpPairs(kbfuzz::Input &in, int nSites, int nDims) {
  const int nPairs = in.count(0, 6);
  const char *names[] = {"first", "second", "distance", "lags", "nSites", "nDims", ""};
  SEXP p = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(p, 0, integers(in, nPairs, nSites));
  SET_VECTOR_ELT(p, 1, integers(in, in.flag() ? nPairs : in.count(0, 6), nSites));
  SET_VECTOR_ELT(p, 2, reals(in, in.flag() ? nPairs : in.count(0, 6), true));
  if (in.flag()) {
    SEXP lags = Rf_allocMatrix(REALSXP, nPairs, in.flag() ? nDims : in.count(0, 3));
    SET_VECTOR_ELT(p, 3, lags);
    for (R_xlen_t e = 0; e < XLENGTH(lags); ++e) REAL(lags)[e] = in.flag() ? in.moderate() : in.real();
  }
  SET_VECTOR_ELT(p, 4, Rf_ScalarInteger(in.flag() ? nSites : in.integer()));
  SET_VECTOR_ELT(p, 5, Rf_ScalarInteger(in.flag() ? nDims : in.count(0, 4)));
  UNPROTECT(1);
  return p;
}

bool sameBits(SEXP a, SEXP b) {
  if (a == R_NilValue || b == R_NilValue) return a == b;
  return XLENGTH(a) == XLENGTH(b) &&
         std::memcmp(REAL(a), REAL(b), static_cast<std::size_t>(XLENGTH(a)) * sizeof(double)) == 0;
}

SEXP attribute(SEXP x, const char *name) { return Rf_getAttrib(x, Rf_install(name)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  kbfuzz::Input in(bytes, size);
  const int nObs = in.count(1, 5);
  const int nSites = in.count(2, 5);
  const int nDims = in.count(1, 3);
  const int model = in.count(0, 5);
  const int code = in.count(0, 6);
  const int nPar = in.count(1, 7);

  int nProtect = 0;
  auto keep = [&nProtect](SEXP x) {
    ++nProtect;
    return PROTECT(x);
  };
  SEXP data = keep(Rf_allocMatrix(REALSXP, nObs, nSites));
  for (int e = 0; e < nObs * nSites; ++e) {
    // Mostly positive unit Frechet-like values, with NA and edge values.
    const double v = in.flag() ? std::fabs(in.moderate()) + 1e-3 : in.real();
    REAL(data)[e] = v;
  }
  SEXP coords = keep(Rf_allocMatrix(REALSXP, nSites, nDims));
  for (int e = 0; e < nSites * nDims; ++e)
    REAL(coords)[e] = in.flag() ? in.moderate() : in.real();
  SEXP cutoff = keep(Rf_ScalarReal(in.flag() ? INFINITY : in.real()));
  SEXP lags = keep(Rf_ScalarLogical(in.flag()));
  SEXP model_ = keep(Rf_ScalarInteger(model));
  SEXP code_ = keep(Rf_ScalarInteger(code));
  SEXP par = keep(reals(in, nPar, true));
  SEXP bound = keep(Rf_ScalarReal(in.flag() ? 50.0 : in.real()));
  SEXP perBlock = keep(Rf_ScalarLogical(in.flag()));
  SEXP pairs = R_NilValue;
  if (in.flag()) {
    const kbxtest::CallResult built = kbxtest::callEntry("sitePairs", coords, cutoff, R_NilValue, lags);
    if (!built.error.empty()) {
      UNPROTECT(nProtect);
      return 0;
    }
    pairs = keep(built.value);
  } else {
    pairs = keep(madeUpPairs(in, nSites, nDims));
  }
  // GEV margins in the designs' form: site designs of nSites rows, temporal
  // ones of nObs rows, up to two columns each, or unit Frechet data.
  SEXP design[6] = {R_NilValue, R_NilValue, R_NilValue, R_NilValue, R_NilValue, R_NilValue};
  SEXP coeff = R_NilValue;
  if (in.flag()) {
    int nCoeff = 0;
    for (int k = 0; k < 6; ++k) {
      const int cols = in.count(k == 1 ? 1 : 0, 2);
      design[k] = keep(Rf_allocMatrix(REALSXP, k < 3 ? nSites : nObs, cols));
      for (R_xlen_t e = 0; e < XLENGTH(design[k]); ++e)
        REAL(design[k])[e] = in.flag() ? 1.0 : in.moderate();
      nCoeff += cols;
    }
    coeff = keep(reals(in, in.byte() % 8 == 0 ? in.count(0, 8) : nCoeff, true));
  }

  // Read last, so that inputs written before the gradient still parse.
  const bool withGradient = in.flag();
  const int nThreads = in.count(1, 8);
  SEXP gradient = keep(Rf_ScalarLogical(withGradient));
  SEXP threads = keep(Rf_ScalarInteger(nThreads));
  SEXP one = keep(Rf_ScalarInteger(1));
  SEXP no = keep(Rf_ScalarLogical(0));
  SEXP args[16] = {data,      pairs,     model_,    code_,     par,   bound,    design[0], design[1],
                   design[2], design[3], design[4], design[5], coeff, perBlock, gradient,  threads};
  const kbxtest::CallResult r = kbxtest::callEntry("maxStableLogLik", args, 16);
  if (r.error.empty()) {
    keep(r.value);
    if (TYPEOF(r.value) != REALSXP) kbfuzz::fail("maxStableLogLik returned no doubles");
    const R_xlen_t want = LOGICAL(perBlock)[0] ? nObs : 1;
    if (XLENGTH(r.value) != want) kbfuzz::fail("maxStableLogLik returned the wrong length");
    for (R_xlen_t t = 0; t < want; ++t) {
      const double v = REAL(r.value)[t];
      if (std::isnan(v)) kbfuzz::fail("maxStableLogLik returned NaN");
      if (v == INFINITY) kbfuzz::fail("maxStableLogLik returned +Inf");
    }
    SEXP g = attribute(r.value, "gradient");
    SEXP scores = attribute(r.value, "scores");
    if (withGradient) {
      const R_xlen_t nCoeff = coeff == R_NilValue ? 0 : XLENGTH(coeff);
      if (TYPEOF(g) != REALSXP || XLENGTH(g) != nCoeff + XLENGTH(par))
        kbfuzz::fail("the gradient has not one element per coefficient and parameter");
      if (LOGICAL(perBlock)[0] != (scores != R_NilValue) ||
          (scores != R_NilValue && XLENGTH(scores) != nObs * XLENGTH(g)))
        kbfuzz::fail("the scores have not one row per block");
    } else if (g != R_NilValue || scores != R_NilValue) {
      kbfuzz::fail("derivatives that were not asked for");
    }
    // One thread, the same request: the same bits.
    args[15] = one;
    const kbxtest::CallResult single = kbxtest::callEntry("maxStableLogLik", args, 16);
    if (!single.error.empty()) kbfuzz::fail("one thread failed where several did not");
    keep(single.value);
    if (!sameBits(r.value, single.value) || !sameBits(g, attribute(single.value, "gradient")) ||
        !sameBits(scores, attribute(single.value, "scores")))
      kbfuzz::fail("the thread count changed a result");
    // Without the gradient: the same value.
    args[14] = no;
    const kbxtest::CallResult plain = kbxtest::callEntry("maxStableLogLik", args, 16);
    if (!plain.error.empty()) kbfuzz::fail("the value failed where the gradient did not");
    keep(plain.value);
    if (!sameBits(r.value, plain.value)) kbfuzz::fail("the gradient changed the value");
  }
  UNPROTECT(nProtect);
  return 0;
}
