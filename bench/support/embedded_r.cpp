// Benchmark entry point: starts one embedded R, so that the host functions
// measured are R's own, then runs the registered benchmarks.
#include <benchmark/benchmark.h>

#include "support/embedded_r.h"

int main(int argc, char **argv) {
  kbsupport::startEmbeddedR();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
