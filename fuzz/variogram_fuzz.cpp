// Variogram-based dependence on adversarial parameters, model codes, sizes
// and distances. geomCovariance transforms its cov array in place (and with
// a code that selects no model, transforms what the caller left there), so
// it must leave cov exactly as it was when it returns a penalty. brownResnick
// and fbm write every output on success and none on a penalty; fbm's
// scratch array must not leak, which LeakSanitizer checks.
#include <cstddef>
#include <cstdint>

#include "kestrelbanner.h"
#include "support/fuzz_support.h"

using kbfuzz::fail;
using kbfuzz::Guarded;
using kbfuzz::Input;

namespace {

std::size_t positive(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

void fuzzGeomCovariance(Input &in) {
  const int nDist = in.count(-3, 16);
  const int nDims = in.integer();
  const int modelCode = in.flag() ? in.count(KB_MODEL_WHITTLE_MATERN, KB_MODEL_CAUGEN) : in.integer();
  const double sigma2 = in.real(), sigma2Bound = in.real(), nugget = in.real();
  const double range = in.real(), smooth = in.real(), smooth2 = in.real();
  Guarded<double> dist(positive(nDist), "dist"), cov(positive(nDist), "cov");
  kbfuzz::fillReal(in, dist);
  kbfuzz::fillReal(in, cov);
  dist.snapshot();
  cov.snapshot();

  const double value = geomCovariance(dist.data(), nDist, nDims, modelCode, sigma2, sigma2Bound,
                                      nugget, range, smooth, smooth2, cov.data());
  dist.checkGuards();
  dist.checkUnchanged();
  cov.checkGuards();
  kbfuzz::checkPenaltyValue(value, "geomCovariance");
  if (value != 0.0) cov.checkUnchanged();
}

void fuzzBrownResnick(Input &in) {
  const int nDist = in.count(-3, 16);
  const double range = in.real(), smooth = in.real();
  Guarded<double> dist(positive(nDist), "dist"), cov(positive(nDist), "cov");
  kbfuzz::fillReal(in, dist);
  dist.snapshot();

  const double value = brownResnick(dist.data(), nDist, range, smooth, cov.data());
  dist.checkGuards();
  dist.checkUnchanged();
  cov.checkGuards();
  kbfuzz::checkPenaltyValue(value, "brownResnick");
  if (value == 0.0 ? !cov.allWritten() : !cov.allUntouched())
    fail("brownResnick wrote other than all covariances on success or none on a penalty");
}

void fuzzFbm(Input &in) {
  const int nSites = in.count(-3, 14);
  const int nDims = in.count(-2, 4);
  const double sill = in.real(), range = in.real(), smooth = in.real();
  const std::size_t n = positive(nSites);
  const std::size_t nPairs = n < 2 ? 0 : n * (n - 1) / 2;
  Guarded<double> coords(n * positive(nDims), "coords"), dist(nPairs, "dist"),
      cov(nPairs, "cov");
  kbfuzz::fillReal(in, coords);
  kbfuzz::fillReal(in, dist);
  coords.snapshot();
  dist.snapshot();

  const double value =
      fbm(coords.data(), dist.data(), nDims, nSites, sill, range, smooth, cov.data());
  coords.checkGuards();
  coords.checkUnchanged();
  dist.checkGuards();
  dist.checkUnchanged();
  cov.checkGuards();
  kbfuzz::checkPenaltyValue(value, "fbm");
  if (value == 0.0 ? !cov.allWritten() : !cov.allUntouched())
    fail("fbm wrote other than all covariances on success or none on a penalty");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  void (*const routines[])(Input &) = {fuzzGeomCovariance, fuzzBrownResnick, fuzzFbm};
  routines[in.count(0, 2)](in);
  return 0;
}
