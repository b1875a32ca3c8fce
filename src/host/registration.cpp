// Library entry: R calls R_init_kestrelbanner once on load. Only skriging is
// registered, as a .C routine of 13 arguments, and R's lookup of any other
// symbol of this library is switched off; the other routines stay exported
// for native callers only.
#include "common/r_api.h"
#include "kestrelbanner.h"

namespace kestrelbanner {
namespace {

// Arguments carry no declared types: R's .C then passes copies of the caller's
// vectors without checking them, so the R-level wrapper must check them.
const R_CMethodDef kCMethods[] = {
    {"skriging", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&skriging)), 13, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace kestrelbanner

using namespace kestrelbanner;

extern "C" void R_init_kestrelbanner(DllInfo *dll) noexcept {
  R_registerRoutines(dll, kCMethods, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
