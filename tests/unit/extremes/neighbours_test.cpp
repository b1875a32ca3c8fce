// The neighbour searches against a scan of every pair through the library's
// `distance`: the same pairs in the same order, distances and lags with the
// library's bits, nearest neighbours with ties to the smaller index, on
// uniform, clustered, gridded and duplicated sites and at extreme scales;
// and the entries' refusals of bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "entry_call.h"
#include "kestrelbanner.h"

namespace {

// Compares representations rather than values, so 0.0 and -0.0 differ here although == calls them
// equal, and an infinity matches an infinity of the same sign. An error of one unit in the last
// place therefore fails the tests.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Coordinate k of site i at [i + k n], as the library reads them.
using Coords = std::vector<double>;

// The draws fill one coordinate column after another, so for a given state of rng the first n
// values are the sites' first coordinates.
Coords uniform(int n, int d, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Coords x(static_cast<std::size_t>(n) * d);
  for (double &v : x) v = u(rng);
  return x;
}

// Tight clusters far apart, and a few sites farther still: boxes of very
// different sizes in one tree.
Coords clustered(int n, int d, std::mt19937 &rng) {
  std::normal_distribution<double> noise(0.0, 1e-3);
  std::uniform_int_distribution<int> pick(0, 3);
  const double centres[4] = {0.0, 1.0, 5.0, 1e3};
  Coords x(static_cast<std::size_t>(n) * d);
  for (int i = 0; i < n; ++i) {
    // Sites 0, 7, 14, ... take the far centre 1e3. The others fold a draw from 0..3 by % 3, so 0
    // and 3 both give the centre 0.0, which comes up twice as often as 1.0 or 5.0. One centre
    // serves all the coordinates of a site, which puts the clusters on the diagonal.
    const double centre = centres[i % 7 == 0 ? 3 : pick(rng) % 3];
    for (int k = 0; k < d; ++k) x[i + static_cast<std::size_t>(k) * n] = centre + noise(rng);
  }
  return x;
}

// A lattice of spacing 0.1 (not a binary fraction): many equal distances,
// in shuffled site order.
Coords gridded(int n, int d, std::mt19937 &rng) {
  // Rounding up gives at least n cells, enough for each site to have a cell of its own. For n =
  // 400, d = 2 the side is 20 and the lattice is full; for d = 3 it is 8, and only the first 400
  // of 512 cells are used.
  const int side = static_cast<int>(std::ceil(std::pow(n, 1.0 / d)));
  std::vector<int> cell(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) cell[i] = i;
  std::shuffle(cell.begin(), cell.end(), rng);
  Coords x(static_cast<std::size_t>(n) * d);
  for (int i = 0; i < n; ++i) {
    int c = cell[i];
    // The digits of the cell number in base side are the lattice coordinates, lowest digit first.
    // With side 20, cell 47 gives 47 % 20 = 7, then 47 / 20 = 2, so the site lies near (0.7, 0.2).
    for (int k = 0; k < d; ++k, c /= side) x[i + static_cast<std::size_t>(k) * n] = 0.1 * (c % side);
  }
  return x;
}

// Every fifth site at the place of an earlier one.
Coords duplicated(int n, int d, std::mt19937 &rng) {
  Coords x = uniform(n, d, rng);
  std::uniform_int_distribution<int> earlier(0, n - 1);
  for (int i = 5; i < n; i += 5) {
    // The % i keeps j below i, so the site copied from already has its final coordinates. Copies
    // can chain: site 10 may repeat site 5, which itself repeats an earlier one. With n of 5 or
    // less the loop does not run and the sites stay uniform.
    const int j = earlier(rng) % i;
    for (int k = 0; k < d; ++k)
      x[i + static_cast<std::size_t>(k) * n] = x[j + static_cast<std::size_t>(k) * n];
  }
  return x;
}

// Takes its sites by value, so a generator's result can be passed straight in and altered in
// place.
Coords scaled(Coords x, double factor) {
  for (double &v : x) v *= factor;
  return x;
}

// Squares that underflow: distances of 0, or of few bits, between distinct
// sites.
Coords tiny(int n, int d, std::mt19937 &rng) { return scaled(gridded(n, d, rng), 1e-162); }
// Squares that overflow: infinite distances between finite sites.
Coords huge(int n, int d, std::mt19937 &rng) { return scaled(uniform(n, d, rng), 1e160); }

// A named generator. Every make has the same signature (sites, dimensions, random state), which
// lets the tests loop over the layouts in a table.
struct Layout {
  const char *name;
  Coords (*make)(int, int, std::mt19937 &);
};

const Layout kLayouts[] = {{"uniform", uniform},       {"clustered", clustered},
                           {"gridded", gridded},       {"duplicated", duplicated},
                           {"underflowing", tiny},     {"overflowing", huge}};

// The library's view of every pair: distances and higher-minus-lower lags.
struct AllPairs {
  // Pair p joins the sites first[p] < second[p], both counted from 0, at distance[p]. Its lag in
  // dimension k is lags[p + k * nPairs], one column of all the pairs for each dimension.
  int n, d;
  std::vector<int> first, second;
  std::vector<double> distance, lags;
};

// Builds the reference that the entries are held to. The library writes distances and lags without
// site indices, so the indices are generated separately, and they belong to the right values only
// while the loops below run in the library's pair order.
AllPairs allPairs(const Coords &x, int n, int d) {
  AllPairs a{n, d, {}, {}, {}, {}};
  const std::size_t nPairs = static_cast<std::size_t>(n) * (n - 1) / 2;
  a.distance.resize(nPairs);
  a.lags.resize(nPairs * d);
  // These are the two values of the library's flag argument: 0 asks for distances, 1 for lags.
  // They are named variables because the call takes their addresses.
  const int distances = 0, lags = 1;
  distance(x.data(), &d, &n, &distances, a.distance.data());
  distance(x.data(), &d, &n, &lags, a.lags.data());
  // The lower site varies slowest: for n = 3 the pairs are (0, 1), (0, 2), (1, 2). The numbering
  // formula in nearestByScan relies on the same order.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      a.first.push_back(i);
      a.second.push_back(j);
    }
  return a;
}

// Returns an unprotected object, so the caller has to PROTECT it before anything else allocates in
// R. The copy needs no reordering, since Coords is already laid out by column like an R matrix.
SEXP matrixOf(const Coords &x, int n, int d) {
  SEXP m = Rf_allocMatrix(REALSXP, n, d);
  std::copy(x.begin(), x.end(), REAL(m));
  return m;
}

// The pairs an entry returned against the library's pairs p with keep(p),
// in pair order; lags compared where the entry returned them.
template <typename Keep>
void expectPairs(SEXP value, const AllPairs &all, Keep keep, const std::string &what) {
  // The type is checked first because the elements are read as those of a list. A failed ASSERT
  // leaves this helper only; the calling test carries on.
  ASSERT_EQ(TYPEOF(value), VECSXP) << what;
  SEXP first = VECTOR_ELT(value, 0), second = VECTOR_ELT(value, 1);
  SEXP dist = VECTOR_ELT(value, 2), lags = VECTOR_ELT(value, 3);
  // Pair numbers that should have been returned, in increasing order. The entry's q-th pair has to
  // be kept[q], so one pass finds missing, extra, repeated and misplaced pairs alike.
  std::vector<std::size_t> kept;
  for (std::size_t p = 0; p < all.distance.size(); ++p)
    if (keep(p)) kept.push_back(p);
  // Equal lengths have to be established before the loop below indexes the entry's vectors by q.
  ASSERT_EQ(static_cast<std::size_t>(XLENGTH(first)), kept.size()) << what;
  const std::size_t n = kept.size();
  if (lags != R_NilValue) {
    ASSERT_EQ(Rf_nrows(lags), static_cast<int>(n)) << what;
    ASSERT_EQ(Rf_ncols(lags), all.d) << what;
  }
  for (std::size_t q = 0; q < n; ++q) {
    const std::size_t p = kept[q];
    // The entry counts sites from 1, as R does, while the reference counts from 0.
    ASSERT_EQ(INTEGER(first)[q], all.first[p] + 1) << what << ", pair " << q;
    ASSERT_EQ(INTEGER(second)[q], all.second[p] + 1) << what << ", pair " << q;
    ASSERT_TRUE(sameBits(REAL(dist)[q], all.distance[p])) << what << ", pair " << q;
    if (lags == R_NilValue) continue;
    // The two lag matrices have different column lengths: the entry's holds the kept pairs, the
    // reference's all of them. With 10 of 36 pairs kept, the second dimension starts at 10 in the
    // one and at 36 in the other.
    for (int k = 0; k < all.d; ++k)
      ASSERT_TRUE(sameBits(REAL(lags)[q + k * n], all.lags[p + k * all.distance.size()]))
          << what << ", pair " << q << ", dimension " << k;
  }
}

// Cutoffs that matter: below every positive distance, exactly a pair's
// distance (kept: the test is <=), the distance that keeps about a tenth
// of the pairs, and Inf.
std::vector<double> cutoffsOf(const AllPairs &all) {
  // Zero distances (coincident or underflowing sites) and infinite ones are left out, so the
  // cutoffs taken from this list are positive and finite. If nothing remains, Inf is the only
  // cutoff tried; it also keeps the pairs at infinite distance, as Inf <= Inf.
  std::vector<double> sorted;
  for (double v : all.distance)
    if (v > 0.0 && std::isfinite(v)) sorted.push_back(v);
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> cutoffs{INFINITY};
  if (!sorted.empty()) {
    cutoffs.push_back(sorted.front() / 2);
    // For 36 positive finite distances this is the element at index 3, so at least four pairs
    // pass, more if there are ties. With a single distance the index is 0, here and for the median
    // below.
    cutoffs.push_back(sorted[sorted.size() / 10]);
    cutoffs.push_back(sorted[sorted.size() / 2]);
  }
  return cutoffs;
}

TEST(SitePairs, WithinACutoffAreTheLibrarysPairsInPairOrder) {
  // One generator with a fixed seed runs through all the cases in turn, so a change to a layout, a
  // dimension or a size also changes the sites of the cases after it.
  std::mt19937 rng(20240611);
  for (const Layout &layout : kLayouts)
    for (int d = 1; d <= 3; ++d)
      for (int n : {2, 9, 400}) {
        const Coords x = layout.make(n, d, rng);
        const AllPairs all = allPairs(x, n, d);
        SEXP coords = PROTECT(matrixOf(x, n, d));
        for (double cutoff : cutoffsOf(all)) {
          const std::string what = std::string(layout.name) + ", " + std::to_string(d) +
                                   " dimensions, " + std::to_string(n) + " sites, cutoff " +
                                   std::to_string(cutoff);
          for (bool lags : {false, true}) {
            SEXP cut = PROTECT(Rf_ScalarReal(cutoff));
            SEXP wantLags = PROTECT(Rf_ScalarLogical(lags));
            const kbxtest::CallResult r =
                kbxtest::callEntry("neighbourPairs", coords, cut, R_NilValue, wantLags);
            ASSERT_EQ(r.error, "") << what;
            PROTECT(r.value);
            // Both sides are booleans: the fourth element has to be NULL exactly when the lags
            // were not asked for. expectPairs skips the lag comparison on NULL, so without this
            // check missing lags would go unnoticed.
            EXPECT_EQ(VECTOR_ELT(r.value, 3) == R_NilValue, !lags) << what;
            expectPairs(r.value, all, [&](std::size_t p) { return all.distance[p] <= cutoff; },
                        what);
            UNPROTECT(3);
          }
        }
        UNPROTECT(1);
      }
}

// Site `site`'s k nearest others by scanning them all, by distance and then
// by the smaller index; only those ranked before it when rank is given.
std::vector<int> nearestByScan(const AllPairs &all, int k, const std::vector<int> *rank,
                               int site) {
  // Sorting pairs of (distance, index) compares the distance first and the index on equality,
  // which is the tie rule itself; no comparator is needed.
  std::vector<std::pair<double, int>> others;
  for (int j = 0; j < all.n; ++j) {
    // With a rank, only sites placed before this one in the ordering qualify, so the first site of
    // the ordering gets an empty list.
    if (j == site || (rank != nullptr && (*rank)[j] >= (*rank)[site])) continue;
    // Each distance is stored once, under the lower site first. For n = 5 the pair (1, 3) is
    // number 5 - 1 + 1 = 5, after the four pairs of site 0 and the pair (1, 2).
    const int lo = std::min(site, j), hi = std::max(site, j);
    // Pair (lo, hi) is number lo n - lo (lo + 1) / 2 + hi - lo - 1.
    const std::size_t p = static_cast<std::size_t>(lo) * all.n -
                          static_cast<std::size_t>(lo) * (lo + 1) / 2 + (hi - lo - 1);
    others.emplace_back(all.distance[p], j);
  }
  std::sort(others.begin(), others.end());
  std::vector<int> nearest;
  for (int r = 0; r < k && r < static_cast<int>(others.size()); ++r)
    nearest.push_back(others[r].second);
  return nearest;
}

void expectNeighbours(SEXP value, int k, int n, const std::vector<std::vector<int>> &expected,
                      const std::string &what) {
  ASSERT_EQ(TYPEOF(value), INTSXP) << what;
  ASSERT_EQ(Rf_nrows(value), k) << what;
  ASSERT_EQ(Rf_ncols(value), n) << what;
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < k; ++r) {
      // Column i holds the neighbours of site i, nearest first and counted from 1. Where fewer
      // than k exist, as for the early sites of an ordering, the rest of the column has to be NA.
      const int want = r < static_cast<int>(expected[i].size()) ? expected[i][r] + 1 : NA_INTEGER;
      ASSERT_EQ(INTEGER(value)[r + static_cast<std::size_t>(i) * k], want)
          << what << ", site " << i + 1 << ", neighbour " << r + 1;
    }
}

TEST(NearestNeighbours, AreTheScansNearestWithTiesToTheSmallerIndex) {
  std::mt19937 rng(7);
  for (const Layout &layout : kLayouts)
    for (int d = 1; d <= 3; ++d)
      for (int n : {2, 12, 250}) {
        const Coords x = layout.make(n, d, rng);
        const AllPairs all = allPairs(x, n, d);
        SEXP coords = PROTECT(matrixOf(x, n, d));
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        // The inverse of order: order[r] is the site at position r, rank[i] the position of site
        // i. For order {2, 0, 1}, rank is {1, 2, 0}. The entry is given order, the scan uses rank.
        std::vector<int> rank(static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r) rank[order[r]] = r;
        for (int k : {1, 4, n - 1}) {
          // The entries refuse k >= n, so for n = 2 the 4 is passed over, and n - 1 = 1 repeats
          // the first case. For larger n, n - 1 is the greatest k allowed and makes every other
          // site a neighbour.
          if (k < 1 || k >= n) continue;
          const std::string what = std::string(layout.name) + ", " + std::to_string(d) +
                                   " dimensions, " + std::to_string(n) + " sites, k " +
                                   std::to_string(k);
          std::vector<std::vector<int>> nearest, earlier;
          for (int i = 0; i < n; ++i) {
            nearest.push_back(nearestByScan(all, k, nullptr, i));
            earlier.push_back(nearestByScan(all, k, &rank, i));
          }
          SEXP kk = PROTECT(Rf_ScalarInteger(k));
          const kbxtest::CallResult r = kbxtest::callEntry("nearestNeighbours", coords, kk);
          ASSERT_EQ(r.error, "") << what;
          // Nothing here protects r.value, so it has to be checked before the allocation of ord,
          // which may run R's garbage collector. The same holds for e.value and the allocation of
          // lags below.
          expectNeighbours(r.value, k, n, nearest, what);

          SEXP ord = PROTECT(Rf_allocVector(INTSXP, n));
          for (int i = 0; i < n; ++i) INTEGER(ord)[i] = order[i] + 1;
          const kbxtest::CallResult e = kbxtest::callEntry("earlierNeighbours", coords, ord, kk);
          ASSERT_EQ(e.error, "") << what;
          expectNeighbours(e.value, k, n, earlier, what + ", earlier");

          // The union of the relations, each pair once, in pair order.
          SEXP lags = PROTECT(Rf_ScalarLogical(TRUE));
          const kbxtest::CallResult u =
              kbxtest::callEntry("neighbourPairs", coords, R_NilValue, kk, lags);
          ASSERT_EQ(u.error, "") << what;
          PROTECT(u.value);
          expectPairs(
              u.value, all,
              [&](std::size_t p) {
                // Being a nearest neighbour is not mutual, so both lists are searched. For sites
                // at 0, 1 and 1.5 with k = 1, the pair (0, 1) is kept because 1 is nearest to 0,
                // although the nearest to 1 is 1.5.
                const std::vector<int> &a = nearest[all.first[p]], &b = nearest[all.second[p]];
                return std::find(a.begin(), a.end(), all.second[p]) != a.end() ||
                       std::find(b.begin(), b.end(), all.first[p]) != b.end();
              },
              what + ", pairs");
          UNPROTECT(4);
        }
        UNPROTECT(1);
      }
}

TEST(NearestNeighbours, TiesGoToTheSmallerIndex) {
  // Site 1 at (0, 0); sites 2, 3 and 4 at distance 1 from it, site 5 at 2.
  // Site 4 at (0, 1) has site 1 at 1 and sites 2 and 3 both at sqrt(2).
  SEXP coords = PROTECT(matrixOf({0, 1, -1, 0, 2, 0, 0, 0, 1, 0}, 5, 2));
  SEXP two = PROTECT(Rf_ScalarInteger(2));
  const kbxtest::CallResult r = kbxtest::callEntry("nearestNeighbours", coords, two);
  ASSERT_EQ(r.error, "");
  // The result has two rows, so site s, counted from 1, starts at 2 (s - 1): site 1 at index 0 and
  // site 4 at index 6. Site 1 has three candidates at distance 1 for two places, and site 4 is the
  // one left out.
  const int *nearest = INTEGER(r.value);
  EXPECT_EQ(nearest[0], 2);
  EXPECT_EQ(nearest[1], 3);
  EXPECT_EQ(nearest[6], 1);
  EXPECT_EQ(nearest[7], 2);
  UNPROTECT(2);
}

// Bad arguments through the entries, each refused with a message that names
// it, whatever the others are.
struct BadCase {
  // The message in error is compared whole, so any change to an entry's wording has to be made
  // here too. R's collector does not look inside args, so whatever is put there must be protected
  // elsewhere.
  const char *entry;
  const char *what;
  std::vector<SEXP> args;
  const char *error;
};

TEST(NeighbourEntries, RefuseBadArguments) {
  int nProtected = 0;
  // Counts each protection, so that objects made in the helpers and inside the table of cases can
  // be released by the single UNPROTECT at the end, after the last call has used them.
  auto keep = [&nProtected](SEXP x) {
    ++nProtected;
    return PROTECT(x);
  };
  SEXP coords = keep(matrixOf({0, 1, 2, 0, 1, 3}, 3, 2));
  auto withValue = [&](double v) {
    SEXP m = keep(Rf_duplicate(coords));
    // Index 4 in a matrix of three rows is 1 + 1 * 3, the second row of the second column, which
    // the expected messages name. The value goes into a duplicate because the other cases need
    // coords intact.
    REAL(m)[4] = v;
    return m;
  };
  SEXP four = keep(Rf_allocMatrix(REALSXP, 3, 4));
  std::fill(REAL(four), REAL(four) + 12, 0.0);
  SEXP flat = keep(kbxtest::doubles({0, 1, 2}));
  SEXP ints = keep(Rf_allocMatrix(INTSXP, 3, 1));
  std::fill(INTEGER(ints), INTEGER(ints) + 3, 1);
  // Some valid arguments double as bad ones in another place: one is a good cutoff but not a
  // logical wantLags, and k1 a good neighbour count but, as an integer, not a double cutoff.
  SEXP one = keep(Rf_ScalarReal(1)), yes = keep(Rf_ScalarLogical(TRUE));
  SEXP k1 = keep(Rf_ScalarInteger(1)), order = keep(Rf_allocVector(INTSXP, 3));
  for (int i = 0; i < 3; ++i) INTEGER(order)[i] = 3 - i;
  auto real = [&](double v) { return keep(Rf_ScalarReal(v)); };
  auto integer = [&](int v) { return keep(Rf_ScalarInteger(v)); };
  auto orderOf = [&](std::vector<int> v) {
    SEXP o = keep(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size())));
    std::copy(v.begin(), v.end(), INTEGER(o));
    return o;
  };
  SEXP nil = R_NilValue;
  // Each case spoils one argument, or the choice between cutoff and neighbours, and leaves the
  // rest valid, so the expected message can come from one cause only. There are three sites, which
  // makes 3 the smallest k that is too large.
  const BadCase cases[] = {
      {"neighbourPairs", "integer coordinates", {ints, one, nil, yes}, "'coords' must be a double matrix"},
      {"neighbourPairs", "a vector", {flat, one, nil, yes}, "'coords' must be a double matrix"},
      {"neighbourPairs", "four dimensions", {four, one, nil, yes}, "'coords' must have 1, 2 or 3 columns, not 4"},
      {"neighbourPairs", "NA", {withValue(NA_REAL), one, nil, yes}, "'coords' must be finite: row 2, column 2 is NA"},
      {"neighbourPairs", "NaN", {withValue(NAN), one, nil, yes}, "'coords' must be finite: row 2, column 2 is NaN"},
      {"neighbourPairs", "Inf", {withValue(INFINITY), one, nil, yes}, "'coords' must be finite: row 2, column 2 is Inf"},
      {"nearestNeighbours", "-Inf", {withValue(-INFINITY), k1}, "'coords' must be finite: row 2, column 2 is -Inf"},
      {"earlierNeighbours", "NaN", {withValue(NAN), order, k1}, "'coords' must be finite: row 2, column 2 is NaN"},
      {"neighbourPairs", "a zero cutoff", {coords, real(0), nil, yes}, "'cutoff' must be positive"},
      {"neighbourPairs", "a negative cutoff", {coords, real(-1), nil, yes}, "'cutoff' must be positive"},
      {"neighbourPairs", "a NaN cutoff", {coords, real(NAN), nil, yes}, "'cutoff' must be positive"},
      {"neighbourPairs", "an NA cutoff", {coords, real(NA_REAL), nil, yes}, "'cutoff' must be positive"},
      {"neighbourPairs", "-Inf as cutoff", {coords, real(-INFINITY), nil, yes}, "'cutoff' must be positive"},
      {"neighbourPairs", "an integer cutoff", {coords, k1, nil, yes}, "'cutoff' must be a double vector"},
      {"neighbourPairs", "two cutoffs", {coords, keep(kbxtest::doubles({1, 2})), nil, yes}, "'cutoff' must have 1 elements, not 2"},
      {"neighbourPairs", "cutoff and neighbours", {coords, one, k1, yes}, "give one of 'cutoff' and 'neighbours'"},
      {"neighbourPairs", "neither", {coords, nil, nil, yes}, "give one of 'cutoff' and 'neighbours'"},
      {"neighbourPairs", "no neighbours", {coords, nil, integer(0), yes}, "'neighbours' must be a positive whole number"},
      {"neighbourPairs", "a fraction of a neighbour", {coords, nil, real(1.5), yes}, "'neighbours' must be a positive whole number"},
      {"neighbourPairs", "NA neighbours", {coords, nil, integer(NA_INTEGER), yes}, "'neighbours' must be a positive whole number"},
      {"neighbourPairs", "every site a neighbour", {coords, nil, integer(3), yes}, "'neighbours' must be less than the number of sites, 3"},
      {"neighbourPairs", "text for neighbours", {coords, nil, keep(Rf_mkString("2")), yes}, "'neighbours' must be one number"},
      {"neighbourPairs", "NA for wantLags", {coords, one, nil, keep(Rf_ScalarLogical(NA_LOGICAL))}, "'wantLags' must be TRUE or FALSE"},
      {"neighbourPairs", "1 for wantLags", {coords, one, nil, one}, "'wantLags' must be TRUE or FALSE"},
      {"nearestNeighbours", "k = n", {coords, real(3)}, "'k' must be less than the number of sites, 3"},
      {"nearestNeighbours", "k = Inf", {coords, real(INFINITY)}, "'k' must be less than the number of sites, 3"},
      {"nearestNeighbours", "k = -1", {coords, integer(-1)}, "'k' must be a positive whole number"},
      {"earlierNeighbours", "a short order", {coords, orderOf({1, 2}), k1}, "'order' must be an integer vector of 3 elements"},
      {"earlierNeighbours", "a double order", {coords, keep(kbxtest::doubles({1, 2, 3})), k1}, "'order' must be an integer vector of 3 elements"},
      {"earlierNeighbours", "a site twice", {coords, orderOf({1, 2, 2}), k1}, "'order' must be a permutation of 1, ..., 3"},
      {"earlierNeighbours", "site 0", {coords, orderOf({0, 1, 2}), k1}, "'order' must be a permutation of 1, ..., 3"},
      {"earlierNeighbours", "site n + 1", {coords, orderOf({1, 2, 4}), k1}, "'order' must be a permutation of 1, ..., 3"},
      {"earlierNeighbours", "an NA site", {coords, orderOf({1, NA_INTEGER, 2}), k1}, "'order' must be a permutation of 1, ..., 3"},
      {"earlierNeighbours", "k = n", {coords, order, integer(3)}, "'k' must be less than the number of sites, 3"},
  };
  for (const BadCase &c : cases) {
    const kbxtest::CallResult r =
        kbxtest::callEntry(c.entry, c.args.data(), static_cast<int>(c.args.size()));
    // EXPECT rather than ASSERT, so that one wrong message does not hide the cases after it or
    // skip the UNPROTECT below.
    EXPECT_EQ(r.error, c.error) << c.entry << ", " << c.what;
  }
  UNPROTECT(nProtected);
}

}  // namespace
