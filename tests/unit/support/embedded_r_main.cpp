// Test entry point: starts one embedded R before any test runs, so that every
// host function the library calls (R_pow, the Bessel and gamma functions,
// R_NaReal, BLAS) is R's own, initialised as it is inside an R session.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#define R_NO_REMAP
#define CSTACK_DEFNS
#define HAVE_UINTPTR_T
#include <Rembedded.h>
#include <Rinterface.h>

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);

  setenv("R_HOME", KB_R_HOME, 0);
  // Leave signal handling to the test runner and the sanitizers.
  R_SignalHandlers = 0;
  char arg0[] = "R";
  char quiet[] = "--silent";
  char vanilla[] = "--vanilla";
  char noEcho[] = "--no-echo";
  char *rArgv[] = {arg0, quiet, vanilla, noEcho};
  Rf_initialize_R(4, rArgv);
  // R compares the stack depth with the main thread's; calls made from other
  // test threads would otherwise be refused.
  R_CStackLimit = static_cast<uintptr_t>(-1);
  setup_Rmainloop();

  return RUN_ALL_TESTS();
}
