// Starting one embedded R in a test, benchmark or fuzz executable, so that
// every host function the library calls (R_pow, the Bessel and gamma
// functions, R_NaReal) is R's own, initialised as inside an R session.
// The including file is compiled with KB_R_HOME, R's home found at build time.
#ifndef KESTRELBANNER_TESTS_SUPPORT_EMBEDDED_R_H
#define KESTRELBANNER_TESTS_SUPPORT_EMBEDDED_R_H

#include <cstdint>
#include <cstdlib>

#define R_NO_REMAP
#define CSTACK_DEFNS
#define HAVE_UINTPTR_T
#include <Rembedded.h>
#include <Rinterface.h>

namespace kbsupport {

inline void startEmbeddedR() {
  setenv("R_HOME", KB_R_HOME, 0);
  // The test runner, libFuzzer and the sanitizers own the signals: a crash
  // must reach them, not R's handlers.
  R_SignalHandlers = 0;
  char arg0[] = "R";
  char silent[] = "--silent";
  char vanilla[] = "--vanilla";
  char noEcho[] = "--no-echo";
  char *argv[] = {arg0, silent, vanilla, noEcho};
  Rf_initialize_R(4, argv);
  R_Interactive = FALSE;
  // R compares the stack depth with that of the thread that started it;
  // calls from other threads, or on a sanitizer's stacks, would otherwise be
  // refused as an overflow.
  R_CStackLimit = static_cast<uintptr_t>(-1);
  setup_Rmainloop();
}

}  // namespace kbsupport

#endif
