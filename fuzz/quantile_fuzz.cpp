// GEV quantiles on adversarial probabilities, counts and parameter triples:
// every one of the n quantiles is written (a number or NA) and nothing else.
#include <cstddef>
#include <cstdint>

#include "kestrelbanner.h"
#include "support/fuzz_support.h"

using kbfuzz::Guarded;
using kbfuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  Guarded<double> prob(1, "prob");
  Guarded<int> n(1, "n");
  n[0] = in.flag() ? in.count(-3, 16) : in.integer() % 17;
  prob[0] = in.flag() ? in.real() : (in.byte() + 0.5) / 256.0;
  const std::size_t count = n[0] > 0 ? static_cast<std::size_t>(n[0]) : 0;

  Guarded<double> locs(count, "locs"), scales(count, "scales"), shapes(count, "shapes");
  for (Guarded<double> *a : {&locs, &scales, &shapes}) {
    kbfuzz::fillReal(in, *a);
    a->snapshot();
  }
  Guarded<double> quantiles(count, "quantiles");

  gev(prob.data(), n.data(), locs.data(), scales.data(), shapes.data(), quantiles.data());

  prob.checkGuards();
  n.checkGuards();
  for (Guarded<double> *a : {&locs, &scales, &shapes}) {
    a->checkGuards();
    a->checkUnchanged();
  }
  quantiles.checkGuards();
  if (!quantiles.allWritten()) kbfuzz::fail("gev left a quantile unwritten");
  return 0;
}
