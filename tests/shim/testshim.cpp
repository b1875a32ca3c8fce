// A test- and benchmark-only companion library: it registers .C entry points
// for routines that the library itself keeps unregistered, so that R-level
// tests and benchmarks can reach them. It is never installed.
#include "kestrelbanner.h"

#define R_NO_REMAP
#include <R_ext/Rdynload.h>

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

}  // namespace

extern "C" __attribute__((visibility("default"))) void R_init_kestrelbanner_testshim(
    DllInfo *dll) {
  R_registerRoutines(dll, kCMethods, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
