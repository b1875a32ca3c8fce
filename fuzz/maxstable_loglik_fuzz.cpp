// The pairwise likelihood entry on adversarial data, sites, parameters,
// cutoffs and margins: it either raises an R error or returns, for every
// block or in total, a finite number or -Inf; never NaN or +Inf.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "entry_call.h"
#include "support/fuzz_support.h"

namespace {

struct Args {
  SEXP data, coords, model, code, par, bound, cutoff, margins, perBlock;
};

SEXP reals(kbfuzz::Input &in, int n, bool moderate) {
  SEXP x = Rf_allocVector(REALSXP, n);
  for (int i = 0; i < n; ++i)
    REAL(x)[i] = moderate && !in.flag() ? in.moderate() : in.real();
  return x;
}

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
  Args a{};
  a.data = keep(Rf_allocMatrix(REALSXP, nObs, nSites));
  for (int e = 0; e < nObs * nSites; ++e) {
    // Mostly positive unit Frechet-like values, with NA and edge values.
    const double v = in.flag() ? std::fabs(in.moderate()) + 1e-3 : in.real();
    REAL(a.data)[e] = v;
  }
  a.coords = keep(Rf_allocMatrix(REALSXP, nSites, nDims));
  for (int e = 0; e < nSites * nDims; ++e)
    REAL(a.coords)[e] = in.flag() ? in.moderate() : in.real();
  a.model = keep(Rf_ScalarInteger(model));
  a.code = keep(Rf_ScalarInteger(code));
  a.par = keep(reals(in, nPar, true));
  a.bound = keep(Rf_ScalarReal(in.flag() ? 50.0 : in.real()));
  a.cutoff = keep(Rf_ScalarReal(in.flag() ? INFINITY : in.real()));
  a.perBlock = keep(Rf_ScalarLogical(in.flag()));
  a.margins = R_NilValue;
  if (in.flag()) {
    a.margins = keep(Rf_allocVector(VECSXP, 6));
    for (int e = 0; e < 6; ++e)
      SET_VECTOR_ELT(a.margins, e, reals(in, e < 3 ? nSites : nObs, true));
  }

  const kbxtest::CallResult r = kbxtest::callEntry(
      "maxStableLogLik", a.data, a.coords, a.model, a.code, a.par, a.bound,
      a.cutoff, a.margins, a.perBlock);
  if (r.error.empty()) {
    if (TYPEOF(r.value) != REALSXP) kbfuzz::fail("maxStableLogLik returned no doubles");
    const R_xlen_t want = LOGICAL(a.perBlock)[0] ? nObs : 1;
    if (XLENGTH(r.value) != want) kbfuzz::fail("maxStableLogLik returned the wrong length");
    for (R_xlen_t t = 0; t < want; ++t) {
      const double v = REAL(r.value)[t];
      if (std::isnan(v)) kbfuzz::fail("maxStableLogLik returned NaN");
      if (v == INFINITY) kbfuzz::fail("maxStableLogLik returned +Inf");
    }
  }
  UNPROTECT(nProtect);
  return 0;
}
