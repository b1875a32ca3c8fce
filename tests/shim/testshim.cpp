// A test- and benchmark-only companion library: it registers .C entry points
// for routines that the library itself keeps unregistered, so that R-level
// tests and benchmarks can reach them. It is never installed.
#include "kestrelbanner.h"

#define R_NO_REMAP
#include <R_ext/Rdynload.h>

namespace {

template <typename F>
DL_FUNC entry(F *f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

const R_CMethodDef kCMethods[] = {
    {"kb_distance", entry(&distance), 5, nullptr},
    {"kb_gev", entry(&gev), 6, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void R_init_kestrelbanner_testshim(
    DllInfo *dll) {
  R_registerRoutines(dll, kCMethods, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
