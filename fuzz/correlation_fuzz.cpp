// The five correlation models on adversarial parameters and distances.
// Each call must return 0.0 and write every covariance, or return a penalty
// value and write none; it must not touch the distances or anything outside
// the nDist covariances; and each covariance must depend on its own distance
// only, which a second call on that one distance checks bit for bit.
#include <cstddef>
#include <cstdint>

#include "kestrelbanner.h"
#include "support/fuzz_support.h"

using kbfuzz::Guarded;
using kbfuzz::Input;

namespace {

double callModel(int model, const double *dist, int nDist, int nDims, double nugget,
                 double sill, double range, double smooth, double smooth2, double *cov) {
  switch (model) {
    case 0:
      return whittleMatern(dist, nDist, nugget, sill, range, smooth, cov);
    case 1:
      return cauchy(dist, nDist, nugget, sill, range, smooth, cov);
    case 2:
      return powerExp(dist, nDist, nugget, sill, range, smooth, cov);
    case 3:
      return bessel(dist, nDist, nDims, nugget, sill, range, smooth, cov);
    default:
      return caugen(dist, nDist, nugget, sill, range, smooth, smooth2, cov);
  }
}

const char *const kNames[] = {"whittleMatern", "cauchy", "powerExp", "bessel", "caugen"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const int model = in.count(0, 4);
  const int nDist = in.count(-3, 24);
  const int nDims = in.integer();
  const double nugget = in.real();
  const double sill = in.real();
  const double range = in.real();
  const double smooth = in.real();
  const double smooth2 = in.real();
  const std::size_t pick = in.byte();
  const std::size_t n = nDist > 0 ? static_cast<std::size_t>(nDist) : 0;

  Guarded<double> dist(n, "dist");
  kbfuzz::fillReal(in, dist);
  dist.snapshot();
  Guarded<double> cov(n, "cov");

  const double value =
      callModel(model, dist.data(), nDist, nDims, nugget, sill, range, smooth, smooth2, cov.data());

  dist.checkGuards();
  cov.checkGuards();
  dist.checkUnchanged();
  kbfuzz::checkPenaltyValue(value, kNames[model]);
  if (value == 0.0) {
    if (!cov.allWritten()) kbfuzz::fail("a covariance was left unwritten by", kNames[model]);
  } else if (!cov.allUntouched()) {
    kbfuzz::fail("a covariance was written despite a penalty by", kNames[model]);
  }

  if (value == 0.0 && n > 0) {
    const std::size_t i = pick % n;
    Guarded<double> oneDist(1, "single dist");
    oneDist[0] = dist[i];
    Guarded<double> one(1, "single cov");
    callModel(model, oneDist.data(), 1, nDims, nugget, sill, range, smooth, smooth2, one.data());
    oneDist.checkGuards();
    one.checkGuards();
    if (!kbfuzz::sameBits(one[0], cov[i]))
      kbfuzz::fail("a covariance depends on more than its own distance in", kNames[model]);
  }
  return 0;
}
