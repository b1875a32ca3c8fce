// Pair numbering, pair distances and distances to the origin on adversarial
// counts and indices. The numbering must end for every int argument (its
// inverse is a scan over rows) and, inside its domain, map a pair index to a
// pair and back; the distance routines must write exactly the elements their
// counts imply.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "kestrelbanner.h"
#include "support/fuzz_support.h"

using kbfuzz::fail;
using kbfuzz::Guarded;
using kbfuzz::Input;

namespace {

std::size_t positive(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

std::size_t pairs(int nSites) {
  const std::size_t n = positive(nSites);
  return n < 2 ? 0 : n * (n - 1) / 2;
}

void fuzzNumbering(Input &in) {
  // Site counts from tiny to the largest whose pair count fits in an int,
  // and beyond it.
  const int nSites = in.flag() ? in.count(-2, 40) : in.integer();
  const int pairIndex = in.flag() ? in.count(-3, 60) : in.integer();
  int first = INT_MIN, second = INT_MIN;
  getSiteIndex(pairIndex, nSites, &first, &second);
  (void)getCurrentPair(in.integer(), in.integer(), in.integer());

  const long long n = nSites;
  const bool inDomain = n >= 2 && n * (n - 1) <= INT_MAX;
  if (!inDomain || pairIndex < 0 || pairIndex >= n * (n - 1) / 2) return;
  if (!(0 <= first && first < second && second < nSites))
    fail("getSiteIndex gave no pair for an index inside the domain");
  if (getCurrentPair(first, second, nSites) != pairIndex)
    fail("getCurrentPair does not invert getSiteIndex");
}

void fuzzDistance(Input &in) {
  Guarded<int> nSites(1, "nSites"), nDims(1, "nDims"), vecMode(1, "vecMode");
  nSites[0] = in.count(-3, 14);
  nDims[0] = in.count(-2, 4);
  vecMode[0] = in.flag() ? in.integer() : 0;
  const std::size_t n = positive(nSites[0]), d = positive(nDims[0]);
  Guarded<double> coords(n * d, "coords");
  kbfuzz::fillReal(in, coords);
  coords.snapshot();
  Guarded<double> out(vecMode[0] != 0 ? pairs(nSites[0]) * d : pairs(nSites[0]), "distOut");

  distance(coords.data(), nDims.data(), nSites.data(), vecMode.data(), out.data());

  nSites.checkGuards();
  nDims.checkGuards();
  vecMode.checkGuards();
  coords.checkGuards();
  coords.checkUnchanged();
  out.checkGuards();
  if (!out.allWritten()) fail("distance left an element unwritten");
}

void fuzzDistanceToOrigin(Input &in) {
  const int nSites = in.count(-3, 14);
  const int grid = in.flag() ? in.integer() : 0;
  // Grid mode never reads nDims, so there it may be anything.
  const int nDims = grid != 0 ? in.integer() : in.count(-2, 4);
  const std::size_t n = positive(nSites);
  // The grid reads n x values and n y values whatever nDims says.
  Guarded<double> coords(grid != 0 ? 2 * n : n * positive(nDims), "coords");
  kbfuzz::fillReal(in, coords);
  coords.snapshot();
  Guarded<double> out(grid != 0 ? n * n : n, "origDist");

  distance2orig(coords.data(), nSites, nDims, out.data(), grid);

  coords.checkGuards();
  coords.checkUnchanged();
  out.checkGuards();
  if (!out.allWritten()) fail("distance2orig left an element unwritten");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  void (*const routines[])(Input &) = {fuzzNumbering, fuzzDistance, fuzzDistanceToOrigin};
  routines[in.count(0, 2)](in);
  return 0;
}
