// The selected inverse on adversarial supernodal factors: random elimination
// trees of small supernodes (each one's rows below taken from its parent's
// columns and rows, so the pattern is closed under fill), random values and
// queries on the pattern, then at most one corruption of the slots. A sound
// factor must give the dense inverse of L L' at every query, the same to the
// bit on 1 and 3 threads (the product tiles and the gather run threaded only
// above a size these inputs do not reach, but the query lookups and the
// arguments do not care); a corrupted one must be refused with an error,
// never read out of bounds.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "entry_call.h"
#include "support/fuzz_support.h"

namespace {

enum Corruption {
  kNone,
  kDiagonal,    // a diagonal value 0, negative or not finite
  kValue,       // an off-diagonal value not finite
  kRowRange,    // a row index at or beyond n
  kRowOrder,    // two rows below a supernode swapped
  kNotClosed,   // a row below that the parent's pattern lacks
  kPx,          // px one short of the block's size
  kSuper,       // a supernode of width 0
  kQuery,       // a query off the pattern
  kCorruptions
};

struct Factor {
  int n = 0;
  std::vector<int> super{0}, pi{0}, px{0}, s;
  std::vector<double> x;
};

SEXP integers(const std::vector<int> &v) {
  SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
  if (!v.empty()) std::memcpy(INTEGER(out), v.data(), v.size() * sizeof(int));
  return out;
}

// Whether the recursion can gather Z_SS for every supernode: each pair of
// rows a < b below a supernode has b on the pattern of column a (a later
// column of a's supernode, or a row below it).
bool closed(const Factor &f) {
  const int count = static_cast<int>(f.super.size()) - 1;
  std::vector<int> owner(static_cast<std::size_t>(f.n), -1);
  for (int v = 0; v < count; ++v)
    for (int j = f.super[v]; j < f.super[v + 1] && j < f.n; ++j)
      if (j >= 0) owner[static_cast<std::size_t>(j)] = v;
  for (int v = 0; v < count; ++v) {
    const int w = f.super[v + 1] - f.super[v];
    for (int e = f.pi[v] + w; e < f.pi[v + 1]; ++e)
      for (int g = e + 1; g < f.pi[v + 1]; ++g) {
        const int a = f.s[static_cast<std::size_t>(e)], b = f.s[static_cast<std::size_t>(g)];
        const int u = owner[static_cast<std::size_t>(a)];
        if (b < f.super[u + 1]) continue;
        const int wu = f.super[u + 1] - f.super[u];
        if (!std::binary_search(f.s.begin() + f.pi[u] + wu, f.s.begin() + f.pi[u + 1], b))
          return false;
      }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  kbfuzz::Input in(bytes, size);
  const int count = in.count(1, 6);
  std::vector<int> widths(static_cast<std::size_t>(count));
  Factor f;
  for (int &w : widths) {
    w = in.count(1, 4);
    f.super.push_back(f.super.back() + w);
  }
  f.n = f.super.back();
  // Rows below each supernode, from the root down: the parent's first
  // column, then any of its other columns and its own rows below.
  std::vector<std::vector<int>> below(static_cast<std::size_t>(count));
  for (int v = count - 2; v >= 0; --v) {
    if (in.flag()) continue;  // a root of its own
    const int parent = in.count(v + 1, count - 1);
    std::vector<int> pool;
    for (int j = f.super[parent]; j < f.super[parent + 1]; ++j) pool.push_back(j);
    pool.insert(pool.end(), below[parent].begin(), below[parent].end());
    below[v].push_back(pool[0]);
    for (std::size_t k = 1; k < pool.size(); ++k)
      if (in.flag()) below[v].push_back(pool[k]);
    std::sort(below[v].begin(), below[v].end());
  }
  std::vector<double> dense(static_cast<std::size_t>(f.n) * f.n, 0.0);
  std::vector<std::pair<int, int>> pattern;  // (row, column), lower
  for (int v = 0; v < count; ++v) {
    std::vector<int> rows;
    for (int j = f.super[v]; j < f.super[v + 1]; ++j) rows.push_back(j);
    rows.insert(rows.end(), below[v].begin(), below[v].end());
    f.s.insert(f.s.end(), rows.begin(), rows.end());
    f.pi.push_back(f.pi.back() + static_cast<int>(rows.size()));
    f.px.push_back(f.px.back() + static_cast<int>(rows.size()) * widths[v]);
    for (int c = f.super[v]; c < f.super[v + 1]; ++c)
      for (int r : rows) {
        double value = 0.0;
        if (r == c) value = 0.5 + std::fabs(in.moderate()) / 32.0;
        else if (r > c) value = in.moderate() / 256.0;
        f.x.push_back(value);
        if (r >= c) {
          dense[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * f.n] = value;
          pattern.emplace_back(r, c);
        }
      }
  }
  std::vector<int> rows, cols;
  const int nQueries = in.count(1, 8);
  for (int q = 0; q < nQueries; ++q) {
    const auto &e = pattern[static_cast<std::size_t>(in.count(0, 255)) % pattern.size()];
    const bool upper = in.flag();  // either triangle names the entry
    rows.push_back((upper ? e.second : e.first) + 1);
    cols.push_back((upper ? e.first : e.second) + 1);
  }

  // Half the inputs stay sound.
  const int pick = in.count(0, 2 * kCorruptions - 1);
  const Corruption corruption = pick < kCorruptions ? static_cast<Corruption>(pick) : kNone;
  bool applied = false;
  const int v = in.count(0, count - 1);
  const int first = f.pi[v] + widths[v];  // its first row below, if any
  switch (corruption) {
    case kNone:
      break;
    case kDiagonal: {
      const double bad[] = {0.0, -1.0, NAN, INFINITY};
      f.x[static_cast<std::size_t>(f.px[v])] = bad[in.count(0, 3)];
      applied = true;
      break;
    }
    case kValue:
      if (first < f.pi[v + 1]) {
        f.x[static_cast<std::size_t>(f.px[v] + widths[v])] = in.flag() ? NAN : -INFINITY;
        applied = true;
      }
      break;
    case kRowRange:
      if (first < f.pi[v + 1]) {
        f.s[static_cast<std::size_t>(f.pi[v + 1] - 1)] = f.n + in.count(0, 2);
        applied = true;
      }
      break;
    case kRowOrder:
      if (first + 1 < f.pi[v + 1]) {
        std::swap(f.s[static_cast<std::size_t>(first)], f.s[static_cast<std::size_t>(first + 1)]);
        applied = true;
      }
      break;
    case kNotClosed:
      // The first row below moved up to the column just after the
      // supernode (its own parent's first column, or another's): a
      // pattern the recursion cannot gather from, unless that column's
      // pattern happens to hold the other rows too.
      if (first < f.pi[v + 1] && f.s[static_cast<std::size_t>(first)] > f.super[v + 1]) {
        f.s[static_cast<std::size_t>(first)] = f.super[v + 1];
        applied = !closed(f);
        if (!applied) return 0;  // still sound, but no longer an elimination tree's
      }
      break;
    case kPx:
      for (int u = v + 1; u <= count; ++u) --f.px[u];
      applied = true;
      break;
    case kSuper:
      if (v + 1 < count) {
        f.super[v + 1] = f.super[v];
        applied = true;
      }
      break;
    case kQuery: {
      // The first pair of sites off the pattern, if there is one.
      for (int c = 0; c < f.n && !applied; ++c)
        for (int r = c + 1; r < f.n && !applied; ++r)
          if (dense[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * f.n] == 0.0 &&
              std::find(pattern.begin(), pattern.end(), std::make_pair(r, c)) == pattern.end()) {
            rows.push_back(r + 1);
            cols.push_back(c + 1);
            applied = true;
          }
      break;
    }
    case kCorruptions:
      break;
  }
  int nProtect = 0;
  auto keep = [&nProtect](SEXP x) {
    ++nProtect;
    return PROTECT(x);
  };
  SEXP x = keep(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(f.x.size())));
  std::memcpy(REAL(x), f.x.data(), f.x.size() * sizeof(double));
  SEXP args[] = {keep(integers(f.super)), keep(integers(f.pi)), keep(integers(f.px)),
                 keep(integers(f.s)),     x,
                 keep(integers(rows)),    keep(integers(cols)),
                 keep(Rf_ScalarInteger(1))};
  const kbxtest::CallResult one = kbxtest::callEntry("selectedInverse", args, 8);
  if (applied) {
    if (one.error.empty()) kbfuzz::fail("a corrupted factor or query was taken");
    UNPROTECT(nProtect);
    return 0;
  }
  if (!one.error.empty()) kbfuzz::fail("a sound factor was refused:", one.error.c_str());
  keep(one.value);
  args[7] = keep(Rf_ScalarInteger(3));
  const kbxtest::CallResult three = kbxtest::callEntry("selectedInverse", args, 8);
  if (!three.error.empty() || XLENGTH(three.value) != XLENGTH(one.value) ||
      std::memcmp(REAL(three.value), REAL(one.value), rows.size() * sizeof(double)) != 0)
    kbfuzz::fail("3 threads gave other bits than 1");

  // The dense reference: Z = L^-T L^-1 from L^-1 by forward substitution.
  const std::size_t n = static_cast<std::size_t>(f.n);
  std::vector<double> inv(n * n, 0.0);
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t i = c; i < n; ++i) {
      double sum = i == c ? 1.0 : 0.0;
      for (std::size_t k = c; k < i; ++k) sum -= dense[i + k * n] * inv[k + c * n];
      inv[i + c * n] = sum / dense[i + i * n];
    }
  double largest = 0.0;
  std::vector<double> want(rows.size());
  for (std::size_t q = 0; q < rows.size(); ++q) {
    const std::size_t i = static_cast<std::size_t>(std::max(rows[q], cols[q]) - 1);
    const std::size_t j = static_cast<std::size_t>(std::min(rows[q], cols[q]) - 1);
    double sum = 0.0;
    for (std::size_t k = i; k < n; ++k) sum += inv[k + i * n] * inv[k + j * n];
    want[q] = sum;
    largest = std::max(largest, std::fabs(sum));
  }
  for (std::size_t q = 0; q < rows.size(); ++q)
    if (!(std::fabs(REAL(one.value)[q] - want[q]) <= 1e-9 * std::max(largest, 1.0)))
      kbfuzz::fail("an entry differs from the dense inverse's");
  UNPROTECT(nProtect);
  return 0;
}
