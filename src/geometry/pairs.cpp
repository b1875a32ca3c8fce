// Numbering of site pairs and its inverse. Pairs (first, second), first <
// second, are numbered (0,1), (0,2), ..., (0,n-1), (1,2), ...; row r holds the
// n - 1 - r pairs whose lower site is r.
#include <cstdint>

#include "kestrelbanner.h"

extern "C" int getCurrentPair(int first, int second, int nSites) noexcept {
  // first nSites - first (first + 1) / 2 + second - first - 1. Every
  // intermediate of the int formula fits in 64 bits for any int arguments
  // (|first nSites| <= 2^62, first (first + 1) / 2 <= 2^61), so the exact
  // value is formed there; first (first + 1) is even and the halving exact.
  // Inside the domain (nSites (nSites - 1) fits in an int) this is the int
  // result; outside it the value is reduced modulo 2^32 rather than left to
  // signed overflow.
  const std::int64_t f = first;
  const std::int64_t value = f * nSites - f * (f + 1) / 2 + second - f - 1;
  return static_cast<int>(static_cast<std::uint32_t>(value));
}

extern "C" void getSiteIndex(int pairIndex, int nSites, int *first, int *second) noexcept {
  // 64-bit counts: n - 2 and the running row ends cannot overflow for any n.
  const std::int64_t n = nSites;
  const std::int64_t p = pairIndex;

  // Row 0, where a negative pairIndex lands as well.
  if (p <= n - 2) {
    *first = 0;
    *second = pairIndex + 1;  // pairIndex <= INT_MAX - 2 here
    return;
  }

  // The scan below ends at the first row whose last index is >= pairIndex.
  // With fewer than two sites the row ends only fall, and with pairIndex at
  // or past the last pair no row reaches it: there is no such row, and the
  // scan would never end. Such a pair is reported as (-1, -1).
  const std::int64_t lastPair = n * (n - 1) / 2 - 1;
  if (n < 2 || p > lastPair) {
    *first = -1;
    *second = -1;
    return;
  }

  std::int64_t cum = n - 2;  // last index of row 0
  std::int64_t len = n - 2;  // length of row 1
  std::int64_t row;
  do {
    row = (n - 1) - len;
    cum = cum + len;  // last index of this row
    len = len - 1;
  } while (p > cum);

  *first = static_cast<int>(row);
  *second = static_cast<int>((n - 1) - (cum - p));
}
