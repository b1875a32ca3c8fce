// Simple-kriging weights on adversarial sizes, model codes and parameters.
// Sizes <= 0 write nothing; otherwise every weight is written, whatever the
// model says. Every argument array is exactly as long as the counts imply:
// obs is never read and gets no elements at all, and neither does smooth2
// unless the generalized Cauchy model (KB_MODEL_CAUGEN) is selected.
//
// Two regimes. Small problems take any parameter values. R's Bessel J costs
// time in proportion to its order, about 0.1 s per element near the order
// 1e7 that it still accepts, so small means at most 6 x 6 weights, well
// inside the per-input timeout. Larger problems, with enough weights that
// skriging works through the locations in several blocks, take a moderate
// smooth (|smooth| < 128) and any other value.
#include <cstddef>
#include <cstdint>

#include "kestrelbanner.h"
#include "support/fuzz_support.h"

using kbfuzz::Guarded;
using kbfuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  Guarded<int> nSites(1, "nSites"), nTargets(1, "nTargets"), modelCode(1, "modelCode"),
      nDims(1, "nDims");
  const bool blocked = in.byte() < 32;
  nSites[0] = blocked ? in.count(40, 130) : in.count(-2, 6);
  nTargets[0] = blocked ? in.count(1, 120) : in.count(-2, 6);
  // Mostly the five models, sometimes a code that selects none.
  modelCode[0] = in.flag() ? in.count(KB_MODEL_WHITTLE_MATERN, KB_MODEL_CAUGEN) : in.integer();
  nDims[0] = in.count(-1, 4);
  for (Guarded<int> *a : {&nSites, &nTargets, &modelCode, &nDims}) a->snapshot();
  const bool moderateData = in.flag();

  const std::size_t m = nSites[0] > 0 ? static_cast<std::size_t>(nSites[0]) : 0;
  const std::size_t n = nTargets[0] > 0 ? static_cast<std::size_t>(nTargets[0]) : 0;
  const std::size_t d = nDims[0] > 0 ? static_cast<std::size_t>(nDims[0]) : 0;

  Guarded<double> sill(1, "sill"), range(1, "range"), smooth(1, "smooth");
  sill[0] = in.real();
  range[0] = in.real();
  smooth[0] = blocked ? in.moderate() : in.real();
  Guarded<double> smooth2(modelCode[0] == KB_MODEL_CAUGEN ? 1 : 0, "smooth2");
  if (smooth2.size() == 1) smooth2[0] = in.real();

  // invCov, coords and targetCoords are read only when both sizes are
  // positive; then they hold exactly m x m, m x d and n x d elements.
  const bool reads = m > 0 && n > 0;
  Guarded<double> invCov(reads ? m * m : 0, "invCov");
  Guarded<double> coords(reads ? m * d : 0, "coords");
  Guarded<double> targets(reads ? n * d : 0, "targetCoords");
  Guarded<double> obs(0, "obs");
  Guarded<double> weights(m * n, "weights");
  // invCov last: it is the largest, and a short input leaves it zero.
  for (Guarded<double> *a : {&coords, &targets, &invCov}) {
    if (moderateData)
      kbfuzz::fillModerate(in, *a);
    else
      kbfuzz::fillReal(in, *a);
    a->snapshot();
  }

  skriging(nSites.data(), nTargets.data(), modelCode.data(), nDims.data(), invCov.data(),
           coords.data(), targets.data(), obs.data(), sill.data(), range.data(), smooth.data(),
           smooth2.data(), weights.data());

  for (Guarded<double> *a : {&sill, &range, &smooth, &smooth2, &invCov, &coords, &targets, &obs,
                             &weights})
    a->checkGuards();
  for (Guarded<int> *a : {&nSites, &nTargets, &modelCode, &nDims}) {
    a->checkGuards();
    a->checkUnchanged();
  }
  invCov.checkUnchanged();
  coords.checkUnchanged();
  targets.checkUnchanged();
  if (!weights.allWritten()) kbfuzz::fail("skriging left a weight unwritten");
  return 0;
}
