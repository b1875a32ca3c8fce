// Trend surfaces from design matrices on adversarial counts, flags and
// values. A coefficient count <= 0 means that neither the matrix nor the
// coefficients are read, and a trend that is switched off reads neither of
// its arrays, so those get no elements at all: any access to them is caught.
#include <cstddef>
#include <cstdint>

#include "kestrelbanner.h"
#include "support/fuzz_support.h"

using kbfuzz::fail;
using kbfuzz::Guarded;
using kbfuzz::Input;

namespace {

// Clamps at 0 before the cast, because a count of -2 turned straight into size_t would wrap to a
// huge allocation.
std::size_t positive(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// One design matrix with its coefficients, as read-only input to a routine. With 10 rows and 4
// coefficients it holds 40 and 4 elements. The constructor draws from the input, so the order in
// which Predictors are declared decides which bytes each one gets.
struct Predictor {
  Predictor(Input &in, std::size_t rows, int nCoeff, bool read, const char *name)
      : matrix(read ? rows * positive(nCoeff) : 0, name),
        coeff(read ? positive(nCoeff) : 0, name) {
    kbfuzz::fillReal(in, matrix);
    kbfuzz::fillReal(in, coeff);
    // The snapshots must follow the fills, since check() compares against them bit for bit and so
    // handles NaN elements too.
    matrix.snapshot();
    coeff.snapshot();
  }
  void check() const {
    matrix.checkGuards();
    coeff.checkGuards();
    matrix.checkUnchanged();
    coeff.checkUnchanged();
  }
  Guarded<double> matrix, coeff;
};

void fuzzParam(Input &in) {
  const int nSites = in.count(-2, 10);
  const int nLoc = in.count(-2, 4), nScale = in.count(-2, 4), nShape = in.count(-2, 4);
  const std::size_t sites = positive(nSites);
  Predictor loc(in, sites, nLoc, true, "loc"), scale(in, sites, nScale, true, "scale"),
      shape(in, sites, nShape, true, "shape");
  Guarded<double> locs(sites, "locs"), scales(sites, "scales"), shapes(sites, "shapes");

  const double value = dsgnmat2Param(loc.matrix.data(), scale.matrix.data(), shape.matrix.data(),
                                     loc.coeff.data(), scale.coeff.data(), shape.coeff.data(),
                                     nSites, nLoc, nScale, nShape, locs.data(), scales.data(),
                                     shapes.data());
  loc.check();
  scale.check();
  shape.check();
  locs.checkGuards();
  scales.checkGuards();
  shapes.checkGuards();

  // With no sites the outputs are empty and allWritten() holds trivially, so 0.0 is the one result
  // that passes; a penalty would stop at k == 0 below.
  if (value == 0.0) {
    if (!locs.allWritten() || !scales.allWritten() || !shapes.allWritten())
      fail("dsgnmat2Param left a site unwritten");
    return;
  }
  if (value != -1e15) fail("dsgnmat2Param returned neither 0 nor -1e15");
  // The failing site k has its location and scale; its shape is 0.0 or its
  // predictor; the sites after it are untouched.
  std::size_t k = 0;
  while (k < sites && !locs.untouched(k)) ++k;
  // k is now the number of leading sites with a location. If site 2 of 5 failed, locations 0 to 2
  // are written, k is 3, and the decrement gives 2.
  if (k == 0) fail("dsgnmat2Param failed before any site");
  --k;
  for (std::size_t i = 0; i <= k; ++i)
    if (scales.untouched(i) || shapes.untouched(i)) fail("dsgnmat2Param left a site half written");
  for (std::size_t i = k + 1; i < sites; ++i)
    if (!scales.untouched(i) || !shapes.untouched(i)) fail("dsgnmat2Param wrote past its failure");
  // Both comparisons are false for NaN, so a NaN scale or shape does not by itself justify the
  // penalty.
  if (!(scales[k] <= 0.0 || shapes[k] <= -1.0))
    fail("dsgnmat2Param failed at a site that passes both checks");
}

void fuzzTempTrend(Input &in) {
  // Sizes no array here, so it can take extreme values; nObs sets every length.
  const int nSites = in.integer();
  const int nObs = in.count(-2, 10);
  Guarded<int> use(3, "useTempCov");
  // Any nonzero value, negative ones included, switches a trend on.
  for (int k = 0; k < 3; ++k) use[k] = in.flag() ? in.integer() : 0;
  use.snapshot();
  const int nLoc = in.count(-2, 4), nScale = in.count(-2, 4), nShape = in.count(-2, 4);
  const std::size_t obs = positive(nObs);
  Predictor loc(in, obs, nLoc, use[0] != 0, "temp loc"),
      scale(in, obs, nScale, use[1] != 0, "temp scale"),
      shape(in, obs, nShape, use[2] != 0, "temp shape");
  Guarded<double> locs(obs, "trendLocs"), scales(obs, "trendScales"), shapes(obs, "trendShapes");

  dsgnmat2temptrend(loc.matrix.data(), scale.matrix.data(), shape.matrix.data(),
                    loc.coeff.data(), scale.coeff.data(), shape.coeff.data(), nSites, nObs,
                    use.data(), nLoc, nScale, nShape, locs.data(), scales.data(), shapes.data());
  loc.check();
  scale.check();
  shape.check();
  use.checkGuards();
  use.checkUnchanged();
  // The outputs have nObs elements and must be filled even for a trend that is switched off.
  for (Guarded<double> *a : {&locs, &scales, &shapes}) {
    a->checkGuards();
    if (!a->allWritten()) fail("dsgnmat2temptrend left a trend element unwritten");
  }
}

// Both link routines take the same arguments and owe the same result, one value per site, so alpha
// only picks the call and the label.
void fuzzLink(Input &in, bool alpha) {
  const int nSites = in.count(-2, 10);
  const int nCoeff = in.count(-2, 5);
  const std::size_t sites = positive(nSites);
  Predictor p(in, sites, nCoeff, true, "link");
  Guarded<double> out(sites, alpha ? "alpha" : "sigma2");
  if (alpha)
    dsgnmat2Alpha(p.matrix.data(), p.coeff.data(), nSites, nCoeff, out.data());
  else
    dsgnmat2Sigma2(p.matrix.data(), p.coeff.data(), nSites, nCoeff, out.data());
  p.check();
  out.checkGuards();
  if (!out.allWritten()) fail("a link routine left a site unwritten");
}

// These wrappers fix the flag to give the signature the routine table needs.
void fuzzAlpha(Input &in) { fuzzLink(in, true); }
void fuzzSigma2(Input &in) { fuzzLink(in, false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  void (*const routines[])(Input &) = {fuzzParam, fuzzTempTrend, fuzzAlpha, fuzzSigma2};
  // The first byte modulo 4 picks the routine: 6 gives index 2, fuzzAlpha, and an empty input
  // reads as 0, fuzzParam. Reordering the table changes what saved inputs exercise.
  routines[in.count(0, 3)](in);
  return 0;
}
