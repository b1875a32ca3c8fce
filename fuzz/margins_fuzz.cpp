// GEV observations to unit Frechet and uniform margins, with and without
// trends, on adversarial data and parameters. Whatever the input, a call
// returns 0.0 with both outputs written everywhere, or -1e15 at a support
// failure with exactly the elements before the failing one written, the
// failing one's first-written output (frech or unif) holding its z and its
// other output untouched, and nothing after it touched.
//
// The routines without a trend must also agree with their trend variants
// given trends of -0.0, which leave every parameter as it is (x + -0.0 is x
// for every x, +0.0 and -0.0 included): the same result and the same bits
// everywhere, up to the payload of a NaN.
#include <cstddef>
#include <cstdint>

#include "kestrelbanner.h"
#include "support/fuzz_support.h"

using kbfuzz::fail;
using kbfuzz::Guarded;
using kbfuzz::Input;

namespace {

const char *const kNames[] = {"gev2frech", "gev2frechTrend", "gev2unif", "gev2unifTrend"};

// `first` is the output that the failing element writes (its z), `second`
// the one it leaves alone.
void checkOutcome(double value, const Guarded<double> &first, const Guarded<double> &second,
                  const char *routine) {
  if (value == 0.0) {
    if (!first.allWritten() || !second.allWritten()) fail("an element was left unwritten by", routine);
    return;
  }
  if (value != -1e15) fail("returned neither 0 nor -1e15:", routine);
  std::size_t k = 0;
  while (k < first.size() && !second.untouched(k)) ++k;
  // k is the failing element: everything before it fully written.
  for (std::size_t i = 0; i < k; ++i)
    if (first.untouched(i)) fail("an element before the failure was left unwritten by", routine);
  if (k == first.size()) fail("reported a failure at no element:", routine);
  if (first.untouched(k) || !(first.data()[k] <= 0))
    fail("the failing element does not hold its z <= 0 in", routine);
  for (std::size_t i = k + 1; i < first.size(); ++i)
    if (!first.untouched(i) || !second.untouched(i))
      fail("an element after the failure was written by", routine);
}

bool sameValue(double a, double b) { return kbfuzz::sameBits(a, b) || (a != a && b != b); }

void checkAgainstZeroTrends(int routine, double value, const Guarded<double> &y,
                            const Guarded<double> &locs, const Guarded<double> &scales,
                            const Guarded<double> &shapes, int nObs, int nSites,
                            const Guarded<double> &out1, const Guarded<double> &out2) {
  const std::size_t obs = nObs > 0 ? static_cast<std::size_t>(nObs) : 0;
  Guarded<double> zeroLocs(obs, "zero trendLocs"), zeroScales(obs, "zero trendScales"),
      zeroShapes(obs, "zero trendShapes");
  for (std::size_t j = 0; j < obs; ++j) zeroLocs[j] = zeroScales[j] = zeroShapes[j] = -0.0;
  Guarded<double> t1(out1.size(), "trend first output"), t2(out2.size(), "trend second output");
  const double trendValue =
      routine == 0
          ? gev2frechTrend(y.data(), nObs, nSites, locs.data(), scales.data(), shapes.data(),
                           zeroLocs.data(), zeroScales.data(), zeroShapes.data(), t1.data(),
                           t2.data())
          : gev2unifTrend(y.data(), nObs, nSites, locs.data(), scales.data(), shapes.data(),
                          zeroLocs.data(), zeroScales.data(), zeroShapes.data(), t1.data(),
                          t2.data());
  t1.checkGuards();
  t2.checkGuards();
  if (trendValue != value) fail("a zero trend changes the result of", kNames[routine]);
  for (std::size_t i = 0; i < out1.size(); ++i) {
    if (out1.untouched(i) != t1.untouched(i) || out2.untouched(i) != t2.untouched(i))
      fail("a zero trend changes which elements are written by", kNames[routine]);
    if (!out1.untouched(i) && !sameValue(out1.data()[i], t1.data()[i]))
      fail("a zero trend changes the first output of", kNames[routine]);
    if (!out2.untouched(i) && !sameValue(out2.data()[i], t2.data()[i]))
      fail("a zero trend changes the second output of", kNames[routine]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  const int routine = in.count(0, 3);
  const bool trend = routine == 1 || routine == 3;
  const int nObs = in.count(-2, 8);
  const int nSites = in.count(-2, 8);
  const std::size_t obs = nObs > 0 ? static_cast<std::size_t>(nObs) : 0;
  const std::size_t sites = nSites > 0 ? static_cast<std::size_t>(nSites) : 0;

  Guarded<double> y(obs * sites, "data");
  Guarded<double> locs(sites, "locs"), scales(sites, "scales"), shapes(sites, "shapes");
  Guarded<double> trendLocs(trend ? obs : 0, "trendLocs"),
      trendScales(trend ? obs : 0, "trendScales"), trendShapes(trend ? obs : 0, "trendShapes");
  Guarded<double> *inputs[] = {&locs, &scales, &shapes, &trendLocs, &trendScales, &trendShapes, &y};
  for (Guarded<double> *a : inputs) {
    kbfuzz::fillReal(in, *a);
    a->snapshot();
  }
  Guarded<double> out1(obs * sites, "first output"), out2(obs * sites, "second output");

  double value = 0.0;
  switch (routine) {
    case 0:
      value = gev2frech(y.data(), nObs, nSites, locs.data(), scales.data(), shapes.data(),
                        out1.data(), out2.data());
      break;
    case 1:
      value = gev2frechTrend(y.data(), nObs, nSites, locs.data(), scales.data(), shapes.data(),
                             trendLocs.data(), trendScales.data(), trendShapes.data(),
                             out1.data(), out2.data());
      break;
    case 2:
      value = gev2unif(y.data(), nObs, nSites, locs.data(), scales.data(), shapes.data(),
                       out1.data(), out2.data());
      break;
    default:
      value = gev2unifTrend(y.data(), nObs, nSites, locs.data(), scales.data(), shapes.data(),
                            trendLocs.data(), trendScales.data(), trendShapes.data(),
                            out1.data(), out2.data());
      break;
  }

  for (Guarded<double> *a : inputs) {
    a->checkGuards();
    a->checkUnchanged();
  }
  out1.checkGuards();
  out2.checkGuards();
  // gev2frech* write (logJac, frech), and the failing element's z goes to
  // frech; gev2unif* write (unif, logDens), and z goes to unif.
  if (routine <= 1)
    checkOutcome(value, out2, out1, kNames[routine]);
  else
    checkOutcome(value, out1, out2, kNames[routine]);
  if (!trend)
    checkAgainstZeroTrends(routine, value, y, locs, scales, shapes, nObs, nSites, out1, out2);
  return 0;
}
