// Walking the pairs of sites row by row, in pair order.
//
// Pair p = (first, second) is found by the routines that need every pair
// without asking the inverse numbering for each p: that scan over the rows
// costs O(nSites) per pair. The rows come out in the same order and give the
// same (first, second) for every p, so the output is the same, in
// O(nSites^2) overall.
#ifndef KESTRELBANNER_GEOMETRY_PAIR_ROWS_H
#define KESTRELBANNER_GEOMETRY_PAIR_ROWS_H

#include <cstddef>

namespace kestrelbanner {

// nSites (nSites - 1) / 2, in 64 bits so that no nSites overflows it, and 0
// for fewer than two sites (a negative count included). Wherever
// nSites (nSites - 1) fits in an int this is the int value.
inline std::size_t pairCount(int nSites) {
  if (nSites < 2) return 0;
  const std::size_t n = static_cast<std::size_t>(nSites);
  return n * (n - 1) / 2;
}

// Row `first`: the pairs whose lower site is `first`. Pair firstPair + j is
// (first, first + 1 + j), for j < length.
struct PairRow {
  int first;
  std::size_t firstPair;
  std::size_t length;
};

// Calls visit(row) for rows 0 .. nSites - 2 in order; nothing for fewer than
// two sites.
template <typename Visit>
inline void forEachPairRow(int nSites, Visit visit) {
  std::size_t pair = 0;
  // first + 1 < nSites cannot overflow: first stays below nSites - 1.
  for (int first = 0; first + 1 < nSites; ++first) {
    const std::size_t length = static_cast<std::size_t>(nSites - 1 - first);
    visit(PairRow{first, pair, length});
    pair += length;
  }
}

}  // namespace kestrelbanner

#endif
