// Neighbour searches through a k-d tree (Bentley 1975; Friedman, Bentley and
// Finkel 1977): the sites split at the median of the box's widest side
// until at most kLeafSize are left, each node holding the tight box of its
// sites and the smallest rank among them. A search walks the tree nearer
// child first and skips a node whose box lies beyond the search radius or
// whose sites all rank too late.
//
// Costs, n sites, nPairs found: the tree O(n log n) time and O(n) memory;
// the pairs within a cutoff O(n log n + nPairs) for sites of bounded local
// density, counted in a first pass and written in a second, with no sort:
// site j's partners i < j are found in increasing j, so each first site's
// partners arrive in increasing order, the library's pair order (an
// infinite cutoff skips the search and writes every pair in order). The k
// nearest O(n (log n + k log k)); the earlier neighbours of a random order
// O(n k log n).
//
// Distances are computed here rather than by the library's `distance`,
// which writes every pair of the sites it is given: the expression is its
// expression for one pair (siteDistance), evaluated for every candidate, and
// the tests compare its bits with `distance` on every pair.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "extremes/entries.h"
#include "extremes/neighbours.h"
#include "extremes/site_pairs.h"
#include "extremes/sexp_checks.h"

namespace kbx {
namespace {

constexpr int kLeafSize = 8;
// A tree of at most INT_MAX sites is at most 29 levels deep; a walk holds
// one pending sibling per level.
constexpr int kMaxStack = 64;
// An interrupt is looked for every this many searches.
constexpr int kSearchesPerPoll = 256;

// A node is skipped when the computed distance from the query to its box
// exceeds radius (1 + kRelativeSlack) + kAbsoluteSlack. The slack covers
// the rounding of both the box distance and a site's distance (a few units
// in the last place each) and the squares that underflow in a site's
// distance (which can make it smaller than the true one by up to about
// 1.6e-162), so that no site whose computed distance is within the radius
// is ever skipped.
constexpr double kRelativeSlack = 0x1p-40;
constexpr double kAbsoluteSlack = 0x1p-530;

// The sites in tree order: site[p] is at tree position p, its coordinates
// point[p nDims + k]. Node v covers positions begin[v] .. end[v] - 1; its
// children are 2v + 1 and 2v + 2, and it is a leaf when it covers at most
// kLeafSize sites. Its box is lo[v nDims + k] .. hi[v nDims + k].
struct Tree {
  int nDims;
  const int *rank;  // rank[site]
  int *site;
  double *point;
  int *begin;
  int *end;
  double *lo;
  double *hi;
  int *minRank;
};

template <typename T>
T *scratch(std::size_t n) {
  return reinterpret_cast<T *>(R_alloc(n, sizeof(T)));
}

bool isLeaf(const Tree &t, std::size_t v) { return t.end[v] - t.begin[v] <= kLeafSize; }

// Node slots of a tree of n sites: a node of m sites has children of
// floor(m / 2) and ceil(m / 2), so level l holds 2^l slots of at most
// ceil(n / 2^l) sites.
std::size_t nodeSlots(int n) {
  std::size_t slots = 1;
  std::size_t level = 1;
  for (int m = n; m > kLeafSize; m = m - m / 2) {
    level *= 2;
    slots += level;
  }
  return slots;
}

void build(Tree &t, const Sites &s, std::size_t v, int b, int e) {
  t.begin[v] = b;
  t.end[v] = e;
  const std::size_t n = static_cast<std::size_t>(s.n);
  double *lo = t.lo + v * static_cast<std::size_t>(t.nDims);
  double *hi = t.hi + v * static_cast<std::size_t>(t.nDims);
  int widest = 0;
  for (int k = 0; k < t.nDims; ++k) {
    const double *column = s.coords + static_cast<std::size_t>(k) * n;
    lo[k] = column[t.site[b]];
    hi[k] = lo[k];
    for (int p = b + 1; p < e; ++p) {
      lo[k] = std::min(lo[k], column[t.site[p]]);
      hi[k] = std::max(hi[k], column[t.site[p]]);
    }
    // A side's length may overflow to Inf; the comparison still picks one.
    if (hi[k] - lo[k] > hi[widest] - lo[widest]) widest = k;
  }
  int rankMin = t.rank[t.site[b]];
  if (e - b <= kLeafSize) {
    for (int p = b; p < e; ++p) {
      const int site = t.site[p];
      rankMin = std::min(rankMin, t.rank[site]);
      for (int k = 0; k < t.nDims; ++k)
        t.point[static_cast<std::size_t>(p) * t.nDims + k] =
            s.coords[site + static_cast<std::size_t>(k) * n];
    }
    t.minRank[v] = rankMin;
    return;
  }
  const double *column = s.coords + static_cast<std::size_t>(widest) * n;
  const int mid = b + (e - b) / 2;
  std::nth_element(t.site + b, t.site + mid, t.site + e,
                   [column](int x, int y) { return column[x] < column[y]; });
  build(t, s, 2 * v + 1, b, mid);
  build(t, s, 2 * v + 2, mid, e);
  t.minRank[v] = std::min(t.minRank[2 * v + 1], t.minRank[2 * v + 2]);
}

// The tree of n >= 1 sites, with the ranks the searches limit.
Tree buildTree(const Sites &s, const int *rank) {
  const std::size_t n = static_cast<std::size_t>(s.n);
  const std::size_t slots = nodeSlots(s.n);
  const std::size_t d = static_cast<std::size_t>(s.nDims);
  Tree t{s.nDims,           rank,
         scratch<int>(n),   scratch<double>(n * d),
         scratch<int>(slots), scratch<int>(slots),
         scratch<double>(slots * d), scratch<double>(slots * d),
         scratch<int>(slots)};
  for (int i = 0; i < s.n; ++i) t.site[i] = i;
  build(t, s, 0, 0, s.n);
  return t;
}

int *identityRanks(int n) {
  int *rank = scratch<int>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rank[i] = i;
  return rank;
}

// siteDistance between the query q and a point: q minus the point rather
// than the lower site minus the higher, which only flips signs, exactly.
double pointDistance(const double *q, const double *point, int nDims) {
  double sum = 0.0;
  for (int k = 0; k < nDims; ++k) {
    const double difference = q[k] - point[k];
    sum = sum + difference * difference;
  }
  return std::sqrt(sum);
}

double boxDistance(const Tree &t, std::size_t v, const double *q) {
  const double *lo = t.lo + v * static_cast<std::size_t>(t.nDims);
  const double *hi = t.hi + v * static_cast<std::size_t>(t.nDims);
  double sum = 0.0;
  for (int k = 0; k < t.nDims; ++k) {
    double gap = 0.0;
    if (q[k] < lo[k]) gap = lo[k] - q[k];
    if (q[k] > hi[k]) gap = q[k] - hi[k];
    sum = sum + gap * gap;
  }
  return std::sqrt(sum);
}

bool beyond(double boxDist, double radius) {
  return boxDist > radius + radius * kRelativeSlack + kAbsoluteSlack;
}

// Calls visit(site, distance) for every site ranked below rankLimit whose
// node is not beyond radius(), a radius that may shrink as sites are
// visited.
template <typename Radius, typename Visit>
void search(const Tree &t, const double *q, int rankLimit, Radius radius, Visit visit) {
  struct Pending {
    std::size_t node;
    double boxDist;
  };
  Pending stack[kMaxStack];
  int top = 0;
  stack[top++] = {0, boxDistance(t, 0, q)};
  while (top > 0) {
    const Pending next = stack[--top];
    const std::size_t v = next.node;
    if (t.minRank[v] >= rankLimit || beyond(next.boxDist, radius())) continue;
    if (isLeaf(t, v)) {
      for (int p = t.begin[v]; p < t.end[v]; ++p) {
        const int site = t.site[p];
        if (t.rank[site] >= rankLimit) continue;
        visit(site, pointDistance(q, t.point + static_cast<std::size_t>(p) * t.nDims, t.nDims));
      }
      continue;
    }
    Pending left{2 * v + 1, boxDistance(t, 2 * v + 1, q)};
    Pending right{2 * v + 2, boxDistance(t, 2 * v + 2, q)};
    // The nearer child on top, searched first, so that a shrinking radius
    // skips more of the farther one.
    if (left.boxDist < right.boxDist) std::swap(left, right);
    stack[top++] = left;
    stack[top++] = right;
  }
}

void siteCoordinates(const Sites &s, int i, double *q) {
  for (int k = 0; k < s.nDims; ++k)
    q[k] = s.coords[i + static_cast<std::size_t>(k) * static_cast<std::size_t>(s.n)];
}

struct Neighbour {
  double distance;
  int site;
};

// The nearer of two sites: the smaller distance, then the smaller index.
bool nearer(const Neighbour &a, const Neighbour &b) {
  return a.distance < b.distance || (a.distance == b.distance && a.site < b.site);
}

// The up to k nearest of site i among the sites ranked below rankLimit,
// other than i, nearest first into best[0 .. k - 1]; returns how many.
int nearestOf(const Tree &t, const Sites &s, int i, int rankLimit, int k, Neighbour *best) {
  double q[3];
  siteCoordinates(s, i, q);
  int found = 0;
  // best[0 .. found - 1] is a heap whose top is the farthest kept.
  search(
      t, q, rankLimit, [&] { return found < k ? INFINITY : best[0].distance; },
      [&](int site, double distance) {
        const Neighbour candidate{distance, site};
        if (site == i) return;
        if (found < k) {
          best[found++] = candidate;
          std::push_heap(best, best + found, nearer);
        } else if (nearer(candidate, best[0])) {
          std::pop_heap(best, best + k, nearer);
          best[k - 1] = candidate;
          std::push_heap(best, best + k, nearer);
        }
      });
  std::sort_heap(best, best + found, nearer);
  return found;
}

void refuseTooMany(std::size_t nPairs, const char *what) {
  if (nPairs > kMaxPairs)
    Rf_error("%.0f pairs of sites %s: more than %d, the most that a 32-bit count of "
             "pairs holds",
             static_cast<double>(nPairs), what, INT_MAX);
}

// Storage for n pairs, and the distance and lags of each from its sites.
SitePairs allocatePairs(std::size_t n, int nDims, bool wantLags) {
  return SitePairs{n, scratch<int>(n), scratch<int>(n), scratch<double>(n),
                   wantLags ? scratch<double>(n * static_cast<std::size_t>(nDims)) : nullptr};
}

void writeLags(const Sites &s, SitePairs &pairs, std::size_t p) {
  if (pairs.lags == nullptr) return;
  const std::size_t n = static_cast<std::size_t>(s.n);
  for (int k = 0; k < s.nDims; ++k) {
    const double *column = s.coords + static_cast<std::size_t>(k) * n;
    pairs.lags[p + static_cast<std::size_t>(k) * pairs.n] =
        column[pairs.second[p]] - column[pairs.first[p]];
  }
}

// Every pair, row by row: with no cutoff a search would visit them all and
// write them out of order.
SitePairs everyPair(const Sites &s, bool wantLags) {
  const std::size_t n = static_cast<std::size_t>(s.n);
  const std::size_t total = n * (n - 1) / 2;
  refuseTooMany(total, "lie within 'cutoff'");
  SitePairs pairs = allocatePairs(total, s.nDims, wantLags);
  std::size_t p = 0;
  for (int i = 0; i + 1 < s.n; ++i) {
    if (i % kSearchesPerPoll == 0) R_CheckUserInterrupt();
    for (int j = i + 1; j < s.n; ++j, ++p) {
      pairs.first[p] = i;
      pairs.second[p] = j;
      pairs.distance[p] = siteDistance(s, i, j);
      writeLags(s, pairs, p);
    }
  }
  return pairs;
}

}  // namespace

SitePairs pairsWithin(const Sites &s, double cutoff, bool wantLags) {
  if (s.n < 2) return allocatePairs(0, s.nDims, wantLags);
  if (cutoff == INFINITY) return everyPair(s, wantLags);
  // Ranks are the site indices, so that site j's search sees only i < j.
  const Tree t = buildTree(s, identityRanks(s.n));
  const std::size_t n = static_cast<std::size_t>(s.n);
  double q[3];

  std::size_t *next = scratch<std::size_t>(n);
  for (std::size_t i = 0; i < n; ++i) next[i] = 0;
  std::size_t total = 0;
  for (int j = 1; j < s.n; ++j) {
    if (j % kSearchesPerPoll == 0) R_CheckUserInterrupt();
    siteCoordinates(s, j, q);
    search(t, q, j, [cutoff] { return cutoff; }, [&](int i, double distance) {
      if (!(distance <= cutoff)) return;
      ++next[i];
      ++total;
    });
  }
  refuseTooMany(total, "lie within 'cutoff'");

  // next[i]: where site i's next pair goes.
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t count = next[i];
    next[i] = start;
    start += count;
  }
  SitePairs pairs = allocatePairs(total, s.nDims, wantLags);
  for (int j = 1; j < s.n; ++j) {
    if (j % kSearchesPerPoll == 0) R_CheckUserInterrupt();
    siteCoordinates(s, j, q);
    search(t, q, j, [cutoff] { return cutoff; }, [&](int i, double distance) {
      if (!(distance <= cutoff)) return;
      const std::size_t p = next[i]++;
      pairs.first[p] = i;
      pairs.second[p] = j;
      pairs.distance[p] = distance;
      writeLags(s, pairs, p);
    });
  }
  return pairs;
}

void nearestNeighbours(const Sites &s, int k, int *nearest) {
  const Tree t = buildTree(s, identityRanks(s.n));
  Neighbour *best = scratch<Neighbour>(static_cast<std::size_t>(k));
  for (int i = 0; i < s.n; ++i) {
    if (i % kSearchesPerPoll == 0) R_CheckUserInterrupt();
    nearestOf(t, s, i, s.n, k, best);
    int *column = nearest + static_cast<std::size_t>(i) * k;
    for (int r = 0; r < k; ++r) column[r] = best[r].site;
  }
}

void earlierNeighbours(const Sites &s, const int *order, int k, int *earlier) {
  int *rank = scratch<int>(static_cast<std::size_t>(s.n));
  for (int r = 0; r < s.n; ++r) rank[order[r]] = r;
  const Tree t = buildTree(s, rank);
  Neighbour *best = scratch<Neighbour>(static_cast<std::size_t>(k));
  for (int r = 0; r < s.n; ++r) {
    if (r % kSearchesPerPoll == 0) R_CheckUserInterrupt();
    const int i = order[r];
    const int found = nearestOf(t, s, i, r, k, best);
    int *column = earlier + static_cast<std::size_t>(i) * k;
    for (int m = 0; m < k; ++m) column[m] = m < found ? best[m].site : -1;
  }
}

SitePairs nearestPairs(const Sites &s, int k, bool wantLags) {
  const std::size_t n = static_cast<std::size_t>(s.n);
  const std::size_t kk = static_cast<std::size_t>(k);
  int *nearest = scratch<int>(n * kk);
  nearestNeighbours(s, k, nearest);
  // Each list again by site index, to ask whether i is among m's nearest.
  int *byIndex = scratch<int>(n * kk);
  std::copy(nearest, nearest + n * kk, byIndex);
  for (std::size_t i = 0; i < n; ++i) std::sort(byIndex + i * kk, byIndex + (i + 1) * kk);
  auto among = [&](int site, int of) {
    const int *list = byIndex + static_cast<std::size_t>(of) * kk;
    return std::binary_search(list, list + kk, site);
  };
  // {i, m} is written from i's list when i < m, or when i is not among m's
  // nearest (else m's list writes it): once either way.
  auto writesPair = [&](int i, int m) { return i < m || !among(i, m); };

  std::size_t *next = scratch<std::size_t>(n);
  for (std::size_t i = 0; i < n; ++i) next[i] = 0;
  std::size_t total = 0;
  for (int i = 0; i < s.n; ++i) {
    for (std::size_t r = 0; r < kk; ++r) {
      const int m = nearest[static_cast<std::size_t>(i) * kk + r];
      if (!writesPair(i, m)) continue;
      ++next[std::min(i, m)];
      ++total;
    }
  }
  refuseTooMany(total, "are nearest neighbours");
  std::size_t *start = scratch<std::size_t>(n + 1);
  start[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    start[i + 1] = start[i] + next[i];
    next[i] = start[i];
  }
  SitePairs pairs = allocatePairs(total, s.nDims, wantLags);
  for (int i = 0; i < s.n; ++i) {
    for (std::size_t r = 0; r < kk; ++r) {
      const int m = nearest[static_cast<std::size_t>(i) * kk + r];
      if (!writesPair(i, m)) continue;
      const std::size_t p = next[std::min(i, m)]++;
      pairs.first[p] = std::min(i, m);
      pairs.second[p] = std::max(i, m);
    }
  }
  // A site's partners arrive from several lists: put them in order.
  for (std::size_t i = 0; i < n; ++i)
    std::sort(pairs.second + start[i], pairs.second + start[i + 1]);
  for (std::size_t p = 0; p < total; ++p) {
    pairs.distance[p] = siteDistance(s, pairs.first[p], pairs.second[p]);
    writeLags(s, pairs, p);
  }
  return pairs;
}

}  // namespace kbx

// ---- .Call entries ----------------------------------------------------------

namespace {

const char *nonFiniteName(double x) {
  if (R_IsNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  return x > 0 ? "Inf" : "-Inf";
}

kbx::Sites checkedSites(SEXP coords) {
  const kbx::MatrixShape shape = kbx::realMatrix(coords, "coords");
  if (shape.cols < 1 || shape.cols > 3)
    Rf_error("'coords' must have 1, 2 or 3 columns, not %d", shape.cols);
  const double *x = REAL(coords);
  for (int k = 0; k < shape.cols; ++k)
    for (int i = 0; i < shape.rows; ++i) {
      const double value = x[i + static_cast<std::size_t>(k) * shape.rows];
      if (!std::isfinite(value))
        Rf_error("'coords' must be finite: row %d, column %d is %s", i + 1, k + 1,
                 nonFiniteName(value));
    }
  return kbx::Sites{x, shape.rows, shape.cols};
}

// A count of neighbours, 1 <= k < nSites: an integer, or a whole double.
int neighbourCount(SEXP k, const char *name, int nSites) {
  if ((TYPEOF(k) != INTSXP && TYPEOF(k) != REALSXP) || XLENGTH(k) != 1)
    Rf_error("'%s' must be one number", name);
  const double value = TYPEOF(k) == INTSXP
                           ? (INTEGER(k)[0] == NA_INTEGER ? NAN : INTEGER(k)[0])
                           : REAL(k)[0];
  if (!(value >= 1.0) || value != std::floor(value))
    Rf_error("'%s' must be a positive whole number", name);
  if (value >= nSites)
    Rf_error("'%s' must be less than the number of sites, %d", name, nSites);
  return static_cast<int>(value);
}

bool logicalFlag(SEXP x, const char *name) {
  if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL)
    Rf_error("'%s' must be TRUE or FALSE", name);
  return LOGICAL(x)[0] != 0;
}

// A k x nSites integer matrix of 1-based sites from 0-based ones, NA for -1.
SEXP siteMatrix(const int *sites, int k, int nSites) {
  const R_xlen_t length = static_cast<R_xlen_t>(k) * nSites;
  SEXP out = PROTECT(Rf_allocVector(INTSXP, length));
  for (R_xlen_t e = 0; e < length; ++e)
    INTEGER(out)[e] = sites[e] < 0 ? NA_INTEGER : sites[e] + 1;
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = k;
  INTEGER(dim)[1] = nSites;
  Rf_setAttrib(out, R_DimSymbol, dim);
  UNPROTECT(2);
  return out;
}

}  // namespace

extern "C" SEXP kbx_neighbourPairs(SEXP coords, SEXP cutoff, SEXP neighbours, SEXP wantLags) {
  const kbx::Sites sites = checkedSites(coords);
  const bool lags = logicalFlag(wantLags, "wantLags");
  if ((cutoff == R_NilValue) == (neighbours == R_NilValue))
    Rf_error("give one of 'cutoff' and 'neighbours'");
  if (neighbours != R_NilValue) {
    const int k = neighbourCount(neighbours, "neighbours", sites.n);
    return kbx::pairList(kbx::nearestPairs(sites, k, lags), sites, lags, false);
  }
  const double cut = kbx::realScalar(cutoff, "cutoff");
  if (!(cut > 0.0)) Rf_error("'cutoff' must be positive");
  return kbx::pairList(kbx::pairsWithin(sites, cut, lags), sites, lags, false);
}

extern "C" SEXP kbx_nearestNeighbours(SEXP coords, SEXP k) {
  const kbx::Sites sites = checkedSites(coords);
  const int count = neighbourCount(k, "k", sites.n);
  int *nearest = kbx::scratch<int>(static_cast<std::size_t>(count) * sites.n);
  kbx::nearestNeighbours(sites, count, nearest);
  return siteMatrix(nearest, count, sites.n);
}

extern "C" SEXP kbx_earlierNeighbours(SEXP coords, SEXP order, SEXP k) {
  const kbx::Sites sites = checkedSites(coords);
  if (TYPEOF(order) != INTSXP || XLENGTH(order) != sites.n)
    Rf_error("'order' must be an integer vector of %d elements", sites.n);
  const int count = neighbourCount(k, "k", sites.n);
  // 0-based, each site once.
  int *ordered = kbx::scratch<int>(static_cast<std::size_t>(sites.n));
  int *seen = kbx::scratch<int>(static_cast<std::size_t>(sites.n));
  std::fill(seen, seen + sites.n, 0);
  for (int r = 0; r < sites.n; ++r) {
    const int site = INTEGER(order)[r];
    if (site == NA_INTEGER || site < 1 || site > sites.n || seen[site - 1])
      Rf_error("'order' must be a permutation of 1, ..., %d", sites.n);
    seen[site - 1] = 1;
    ordered[r] = site - 1;
  }
  int *earlier = kbx::scratch<int>(static_cast<std::size_t>(count) * sites.n);
  kbx::earlierNeighbours(sites, ordered, count, earlier);
  return siteMatrix(earlier, count, sites.n);
}
