// The neighbour entries on adversarial sites, cutoffs, counts and orders,
// against a scan of every pair through the library's distance: a refusal
// exactly where an argument is bad, otherwise the scan's pairs in pair order
// with its distances and lags to the bit, and its nearest (earlier) sites
// with ties to the smaller index.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "entry_call.h"
#include "kestrelbanner.h"
#include "support/fuzz_support.h"

namespace {

// The value comes from in.count(0, 3), so the four must stay numbered from 0 without gaps. kWithin
// and kNearestPairs both call neighbourPairs, one with a cutoff and the other with a count.
enum Entry { kWithin, kNearestPairs, kNearest, kEarlier };

// The reference result: each pair i < j once, in the order (0,1), (0,2), ..., (1,2), ... Lags hold
// one run of all pairs per dimension. Both vectors stay empty for a single site or coordinates
// that are not finite, and at() must not be called then.
struct Scan {
  int n, d;
  std::vector<double> distance, lags;

  double at(int i, int j) const {
    const int lo = std::min(i, j), hi = std::max(i, j);
    // The rows before lo hold lo * n - lo * (lo + 1) / 2 pairs. With n = 4, the pair (1, 3) is at
    // 4 - 1 + 1 = 4, after 01, 02, 03 and 12. Equal i and j have no element.
    return distance[static_cast<std::size_t>(lo) * n - static_cast<std::size_t>(lo) * (lo + 1) / 2 +
                    (hi - lo - 1)];
  }
};

// Site i's up to k nearest, among those before it in `rank` when given.
std::vector<int> nearestOf(const Scan &s, int i, int k, const std::vector<int> *rank) {
  std::vector<std::pair<double, int>> others;
  for (int j = 0; j < s.n; ++j)
    if (j != i && (rank == nullptr || (*rank)[j] < (*rank)[i])) others.emplace_back(s.at(i, j), j);
  // Pairs compare by distance and then by index, which gives ties to the smaller site.
  std::sort(others.begin(), others.end());
  std::vector<int> out;
  for (int r = 0; r < k && r < static_cast<int>(others.size()); ++r) out.push_back(others[r].second);
  return out;
}

// Walks the scan's pairs with p and the returned ones with q, which advances only on a kept pair,
// so a missing, extra or reordered pair shows up as a mismatch.
void checkPairs(SEXP value, const Scan &s, const std::vector<bool> &kept, bool lags) {
  if (TYPEOF(value) != VECSXP || XLENGTH(value) != 4) kbfuzz::fail("neighbourPairs returned no list");
  SEXP first = VECTOR_ELT(value, 0), second = VECTOR_ELT(value, 1);
  SEXP dist = VECTOR_ELT(value, 2), lag = VECTOR_ELT(value, 3);
  const R_xlen_t n = std::count(kept.begin(), kept.end(), true);
  if (XLENGTH(first) != n || XLENGTH(second) != n || XLENGTH(dist) != n)
    kbfuzz::fail("neighbourPairs returned the wrong number of pairs");
  if ((lag != R_NilValue) != lags || (lags && XLENGTH(lag) != n * s.d))
    kbfuzz::fail("neighbourPairs returned the wrong lags");
  R_xlen_t q = 0;
  std::size_t p = 0;
  for (int i = 0; i < s.n; ++i)
    for (int j = i + 1; j < s.n; ++j, ++p) {
      if (!kept[p]) continue;
      if (INTEGER(first)[q] != i + 1 || INTEGER(second)[q] != j + 1)
        kbfuzz::fail("neighbourPairs returned another pair or order");
      if (!kbfuzz::sameBits(REAL(dist)[q], s.distance[p]))
        kbfuzz::fail("neighbourPairs returned another distance than the library's");
      // Both lag arrays are stored by column but with different column lengths: n kept pairs in
      // the result, all pairs in the scan. With 2 of 6 pairs kept, the second lag of kept pair 0
      // is at 2, and that of scan pair 3 at 9.
      if (lags)
        for (int k = 0; k < s.d; ++k)
          if (!kbfuzz::sameBits(REAL(lag)[q + k * n], s.lags[p + k * s.distance.size()]))
            kbfuzz::fail("neighbourPairs returned another lag than the library's");
      ++q;
    }
}

// Expects k entries per site, site after site, as 1-based indices. Sites with fewer than k
// candidates are padded with NA; the first site in the order has none, so its entries are all NA.
void checkNeighbours(SEXP value, const Scan &s, int k, const std::vector<int> *rank) {
  if (TYPEOF(value) != INTSXP || XLENGTH(value) != static_cast<R_xlen_t>(k) * s.n)
    kbfuzz::fail("a neighbour entry returned the wrong matrix");
  for (int i = 0; i < s.n; ++i) {
    const std::vector<int> want = nearestOf(s, i, k, rank);
    for (int r = 0; r < k; ++r) {
      const int expected = r < static_cast<int>(want.size()) ? want[r] + 1 : NA_INTEGER;
      if (INTEGER(value)[r + static_cast<std::size_t>(i) * k] != expected)
        kbfuzz::fail("a neighbour entry returned other neighbours than the scan");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  kbfuzz::Input in(bytes, size);
  const Entry entry = static_cast<Entry>(in.count(0, 3));
  int n = in.count(1, 24);
  const int d = in.count(1, 3);
  const bool lags = in.flag();

  int nProtect = 0;
  // Counts each protection, so that one UNPROTECT(nProtect) balances them on either return path.
  auto keep = [&nProtect](SEXP x) {
    ++nProtect;
    return PROTECT(x);
  };
  SEXP coords = keep(Rf_allocMatrix(REALSXP, n, d));
  bool finite = true;
  for (int e = 0; e < n * d; ++e) {
    // Mostly multiples of 1/256, which tie often; sometimes an edge value.
    const double v = in.flag() ? in.real() : in.moderate();
    REAL(coords)[e] = v;
    finite = finite && std::isfinite(v);
  }
  Scan s{n, d, {}, {}};
  if (finite && n >= 2) {
    const std::size_t nPairs = static_cast<std::size_t>(n) * (n - 1) / 2;
    s.distance.resize(nPairs);
    s.lags.resize(nPairs * d);
    // The flag selects what distance writes: one distance per pair for 0, d differences per pair
    // for 1.
    const int distances = 0, differences = 1;
    distance(REAL(coords), &d, &n, &distances, s.distance.data());
    distance(REAL(coords), &d, &n, &differences, s.lags.data());
  }

  const double cutoff = in.flag() ? INFINITY : in.real();
  // Reaches past the largest n, so that 0, n and larger counts are tried as well as valid ones.
  const int k = in.count(0, 25);
  std::vector<int> order(static_cast<std::size_t>(n)), rank(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[i] = i;
  // Each position swaps with itself or an earlier one, so order remains a permutation.
  for (int i = n - 1; i > 0; --i) std::swap(order[i], order[in.count(0, i)]);
  // The inverse of order: order {2, 0, 1} gives rank {1, 2, 0}.
  for (int r = 0; r < n; ++r) rank[order[r]] = r;
  const bool badOrder = in.byte() == 255;  // one site twice
  SEXP orderArg = keep(Rf_allocVector(INTSXP, n));
  for (int r = 0; r < n; ++r) INTEGER(orderArg)[r] = order[r] + 1;
  if (badOrder && n >= 2) INTEGER(orderArg)[1] = INTEGER(orderArg)[0];

  const bool kFits = k >= 1 && k < n;
  kbxtest::CallResult r;
  bool refuse = !finite;
  SEXP kArg = keep(Rf_ScalarInteger(k));
  switch (entry) {
    case kWithin:
      // Written as a negation so that a NaN cutoff also counts as bad.
      refuse = refuse || !(cutoff > 0.0);
      r = kbxtest::callEntry("neighbourPairs", coords, keep(Rf_ScalarReal(cutoff)), R_NilValue,
                             keep(Rf_ScalarLogical(lags)));
      break;
    case kNearestPairs:
      refuse = refuse || !kFits;
      r = kbxtest::callEntry("neighbourPairs", coords, R_NilValue, kArg, keep(Rf_ScalarLogical(lags)));
      break;
    case kNearest:
      refuse = refuse || !kFits;
      r = kbxtest::callEntry("nearestNeighbours", coords, kArg);
      break;
    case kEarlier:
      // A repeated site matters only here, since no other entry receives the order.
      refuse = refuse || !kFits || (badOrder && n >= 2);
      r = kbxtest::callEntry("earlierNeighbours", coords, orderArg, kArg);
      break;
  }
  // Fails in both directions: an error on good arguments, or a result from bad ones.
  if (refuse != !r.error.empty()) kbfuzz::fail("refused good arguments or took bad ones:", r.error.c_str());
  if (refuse) {
    UNPROTECT(nProtect);
    return 0;
  }
  keep(r.value);

  std::vector<bool> kept(s.distance.size());
  switch (entry) {
    case kWithin:
      for (std::size_t p = 0; p < kept.size(); ++p) kept[p] = s.distance[p] <= cutoff;
      checkPairs(r.value, s, kept, lags);
      break;
    case kNearestPairs: {
      std::vector<std::vector<int>> nearest;
      for (int i = 0; i < n; ++i) nearest.push_back(nearestOf(s, i, k, nullptr));
      auto among = [&](int a, int b) {
        return std::find(nearest[b].begin(), nearest[b].end(), a) != nearest[b].end();
      };
      std::size_t p = 0;
      // Being nearest is not symmetric, so either direction keeps the pair. For sites at 0, 1 and
      // 3 with k = 1, the pair (1, 2) is kept only because site 1 is nearest to site 2.
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j, ++p) kept[p] = among(i, j) || among(j, i);
      checkPairs(r.value, s, kept, lags);
      break;
    }
    case kNearest:
      checkNeighbours(r.value, s, k, nullptr);
      break;
    case kEarlier:
      checkNeighbours(r.value, s, k, &rank);
      break;
  }
  UNPROTECT(nProtect);
  return 0;
}
