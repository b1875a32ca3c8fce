// A test- and benchmark-only companion library: it registers .C entry points
// for routines that the library itself keeps unregistered, so that R-level
// tests and benchmarks can reach them, and .Call entry points that allocate
// the outputs and call the routine, as R's own vectorised functions do, so
// that benchmarks time the routine and not .C's copies of every argument.
// It is never installed.
#include "kestrelbanner.h"

#define R_NO_REMAP
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

namespace {

// .C passes every argument as a pointer; these adapt the routines that take
// counts and parameters by value, and hand their return value back in a
// last argument of one double.

void kbWhittleMatern(const double *dist, const int *n, const double *nugget, const double *sill,
                     const double *range, const double *smooth, double *cov, double *result) {
  *result = whittleMatern(dist, *n, *nugget, *sill, *range, *smooth, cov);
}

void kbCauchy(const double *dist, const int *n, const double *nugget, const double *sill,
              const double *range, const double *smooth, double *cov, double *result) {
  *result = cauchy(dist, *n, *nugget, *sill, *range, *smooth, cov);
}

void kbPowerExp(const double *dist, const int *n, const double *nugget, const double *sill,
                const double *range, const double *smooth, double *cov, double *result) {
  *result = powerExp(dist, *n, *nugget, *sill, *range, *smooth, cov);
}

void kbBessel(const double *dist, const int *n, const int *nDims, const double *nugget,
              const double *sill, const double *range, const double *smooth, double *cov,
              double *result) {
  *result = bessel(dist, *n, *nDims, *nugget, *sill, *range, *smooth, cov);
}

void kbCaugen(const double *dist, const int *n, const double *nugget, const double *sill,
              const double *range, const double *smooth, const double *smooth2, double *cov,
              double *result) {
  *result = caugen(dist, *n, *nugget, *sill, *range, *smooth, *smooth2, cov);
}

void kbGev2frech(const double *data, const int *nObs, const int *nSites, const double *locs,
                 const double *scales, const double *shapes, double *logJac, double *frech,
                 double *result) {
  *result = gev2frech(data, *nObs, *nSites, locs, scales, shapes, logJac, frech);
}

void kbGev2unif(const double *data, const int *nObs, const int *nSites, const double *locs,
                const double *scales, const double *shapes, double *unif, double *logDens,
                double *result) {
  *result = gev2unif(data, *nObs, *nSites, locs, scales, shapes, unif, logDens);
}

// ---- .Call: outputs allocated here, inputs read in place ----

// distance(coords, nDims): pair distances of the nrow(coords) sites.
SEXP kbCallDistance(SEXP coords, SEXP nDims) {
  int d = Rf_asInteger(nDims);
  int n = Rf_length(coords) / (d > 0 ? d : 1);
  const int vecMode = 0;
  const R_xlen_t nPairs = n > 1 ? static_cast<R_xlen_t>(n) * (n - 1) / 2 : 0;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nPairs));
  distance(REAL(coords), &d, &n, &vecMode, REAL(out));
  UNPROTECT(1);
  return out;
}

// model(code, dist, c(nugget, sill, range, smooth, smooth2), nDims): the
// covariances, or NULL when the model rejects its parameters.
SEXP kbCallModel(SEXP code, SEXP dist, SEXP params, SEXP nDims) {
  const double *p = REAL(params);
  const int n = Rf_length(dist);
  const double *d = REAL(dist);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  double *cov = REAL(out);
  double result = 0.0;
  switch (Rf_asInteger(code)) {
    case KB_MODEL_WHITTLE_MATERN:
      result = whittleMatern(d, n, p[0], p[1], p[2], p[3], cov);
      break;
    case KB_MODEL_CAUCHY:
      result = cauchy(d, n, p[0], p[1], p[2], p[3], cov);
      break;
    case KB_MODEL_POWER_EXP:
      result = powerExp(d, n, p[0], p[1], p[2], p[3], cov);
      break;
    case KB_MODEL_BESSEL:
      result = bessel(d, n, Rf_asInteger(nDims), p[0], p[1], p[2], p[3], cov);
      break;
    case KB_MODEL_CAUGEN:
      result = caugen(d, n, p[0], p[1], p[2], p[3], p[4], cov);
      break;
    default:
      result = -1.0;
  }
  UNPROTECT(1);
  return result == 0.0 ? out : R_NilValue;
}

// gev2frech / gev2unif (data, nObs, locs, scales, shapes), one site per
// element of locs: list(logJac, frech) or list(unif, logDens), or NULL on a
// support failure.
template <typename Transform>
SEXP kbCallTransform(Transform transform, SEXP data, SEXP nObs, SEXP locs, SEXP scales,
                     SEXP shapes) {
  const R_xlen_t n = Rf_xlength(data);
  SEXP first = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP second = PROTECT(Rf_allocVector(REALSXP, n));
  const double result = transform(REAL(data), Rf_asInteger(nObs), Rf_length(locs), REAL(locs),
                                  REAL(scales), REAL(shapes), REAL(first), REAL(second));
  SEXP out = R_NilValue;
  if (result == 0.0) {
    out = Rf_allocVector(VECSXP, 2);
    SET_VECTOR_ELT(out, 0, first);
    SET_VECTOR_ELT(out, 1, second);
  }
  UNPROTECT(2);
  return out;
}

SEXP kbCallGev2frech(SEXP data, SEXP nObs, SEXP locs, SEXP scales, SEXP shapes) {
  return kbCallTransform(&gev2frech, data, nObs, locs, scales, shapes);
}

SEXP kbCallGev2unif(SEXP data, SEXP nObs, SEXP locs, SEXP scales, SEXP shapes) {
  return kbCallTransform(&gev2unif, data, nObs, locs, scales, shapes);
}

// gev(prob, locs, scales, shapes): the quantiles.
SEXP kbCallGev(SEXP prob, SEXP locs, SEXP scales, SEXP shapes) {
  const int n = Rf_length(locs);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  gev(REAL(prob), &n, REAL(locs), REAL(scales), REAL(shapes), REAL(out));
  UNPROTECT(1);
  return out;
}

template <typename F>
DL_FUNC entry(F *f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

const R_CMethodDef kCMethods[] = {
    {"kb_distance", entry(&distance), 5, nullptr},
    {"kb_gev", entry(&gev), 6, nullptr},
    {"kb_whittleMatern", entry(&kbWhittleMatern), 8, nullptr},
    {"kb_cauchy", entry(&kbCauchy), 8, nullptr},
    {"kb_powerExp", entry(&kbPowerExp), 8, nullptr},
    {"kb_bessel", entry(&kbBessel), 9, nullptr},
    {"kb_caugen", entry(&kbCaugen), 9, nullptr},
    {"kb_gev2frech", entry(&kbGev2frech), 9, nullptr},
    {"kb_gev2unif", entry(&kbGev2unif), 9, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const R_CallMethodDef kCallMethods[] = {
    {"kb_call_distance", entry(&kbCallDistance), 2},
    {"kb_call_model", entry(&kbCallModel), 4},
    {"kb_call_gev2frech", entry(&kbCallGev2frech), 5},
    {"kb_call_gev2unif", entry(&kbCallGev2unif), 5},
    {"kb_call_gev", entry(&kbCallGev), 4},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void R_init_kestrelbanner_testshim(
    DllInfo *dll) {
  R_registerRoutines(dll, kCMethods, kCallMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
