// Benchmark entry point: starts one embedded R, so that the host functions
// measured are R's own, then runs the registered benchmarks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#define R_NO_REMAP
#define CSTACK_DEFNS
#define HAVE_UINTPTR_T
#include <Rembedded.h>
#include <Rinterface.h>

int main(int argc, char **argv) {
  setenv("R_HOME", KB_R_HOME, 0);
  R_SignalHandlers = 0;
  char arg0[] = "R";
  char quiet[] = "--silent";
  char vanilla[] = "--vanilla";
  char noEcho[] = "--no-echo";
  char *rArgv[] = {arg0, quiet, vanilla, noEcho};
  Rf_initialize_R(4, rArgv);
  R_CStackLimit = static_cast<uintptr_t>(-1);
  setup_Rmainloop();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
