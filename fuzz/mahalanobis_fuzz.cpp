// Mahalanobis distances in two and three dimensions on adversarial matrices
// and difference vectors: 0.0 with every distance written, or a penalty
// value with none, and nothing outside the nPairs distances.
#include <cstddef>
#include <cstdint>

#include "kestrelbanner.h"
#include "support/fuzz_support.h"

using kbfuzz::fail;
using kbfuzz::Guarded;
using kbfuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const bool threeD = in.flag();
  const int nPairs = in.count(-3, 20);
  const std::size_t p = nPairs > 0 ? static_cast<std::size_t>(nPairs) : 0;
  // Each matrix entry is its own one-element array.
  Guarded<double> c11(1, "cov11"), c12(1, "cov12"), c13(1, "cov13"), c22(1, "cov22"),
      c23(1, "cov23"), c33(1, "cov33");
  Guarded<double> *entries[] = {&c11, &c12, &c13, &c22, &c23, &c33};
  for (Guarded<double> *e : entries) (*e)[0] = in.real();
  Guarded<double> distVec((threeD ? 3 : 2) * p, "distVec");
  kbfuzz::fillReal(in, distVec);
  distVec.snapshot();
  Guarded<double> out(p, "mahalDist");

  const double value =
      threeD ? mahalDistFct3d(distVec.data(), nPairs, c11.data(), c12.data(), c13.data(),
                              c22.data(), c23.data(), c33.data(), out.data())
             : mahalDistFct(distVec.data(), nPairs, c11.data(), c12.data(), c22.data(), out.data());
  const char *name = threeD ? "mahalDistFct3d" : "mahalDistFct";

  for (Guarded<double> *e : entries) e->checkGuards();
  distVec.checkGuards();
  distVec.checkUnchanged();
  out.checkGuards();
  kbfuzz::checkPenaltyValue(value, name);
  if (value == 0.0 ? !out.allWritten() : !out.allUntouched())
    fail("wrote other than all distances on success or none on a penalty:", name);
  return 0;
}
