// The selected inverse of a sparse symmetric positive definite matrix from
// its Cholesky factor: the entries of Z = (L L')^-1 on the pattern of L
// (Takahashi, Fagan and Chen 1973; Erisman and Tinney 1975). From
// Z = L'^-1 L^-1, Z L = L'^-1, whose lower triangle is diag(1 / L_jj):
//   Z_ij = -(1 / L_jj) sum_{k > j, L_kj != 0} Z_ik L_kj          (i > j),
//   Z_jj = 1 / L_jj^2 - (1 / L_jj) sum_{k > j, L_kj != 0} Z_jk L_kj,
// taken column by column from the last. Every Z_ik it reads has i and k in
// the pattern of column j, and the pattern of a Cholesky factor is closed
// under that (an entry (i, k) whenever (i, j) and (k, j) are): so Z on L's
// pattern needs nothing outside it. That covers the pattern of the matrix
// itself, which lies inside L + L'.
//
// The factor comes as CHOLMOD's supernodes (Matrix's dCHMsuper): supernode
// v holds the columns J = super[v] .. super[v + 1] - 1, all with the rows
// s[pi[v] ..] (J itself, then one set S below), as one dense column-major
// block of (w + |S|) x w values from x[px[v]]. A simplicial factor is the
// same with one column per supernode. Z is written in the same blocks, and
// a supernode at a time, from the last, the recursion is dense algebra:
//   B = L_SJ L_JJ^-1,   Z_SJ = -Z_SS B,   Z_JJ = L_JJ^-T L_JJ^-1 - B' Z_SJ,
// Z_SS gathered from the columns of S, already taken. These are
// Z_SJ = -Z_SS L_SJ L_JJ^-1 and Z_JJ = (L_JJ^-T - Z_SJ' L_SJ) L_JJ^-1
// regrouped: Z_JJ = L_JJ^-T (I + L_SJ' Z_SS L_SJ) L_JJ^-1 as a sum of two
// symmetric products, of which only the tiles on and below the diagonal
// are formed, which saves w^2 |S| / 2 + w^3 / 6 multiply-adds a supernode.
// Costs per supernode, in multiply-adds: |S|^2 w for Z_SJ, |S| w^2 for B
// and Z_JJ's second term, w^3 / 3 for L_JJ^-1 and L_JJ^-T L_JJ^-1: about
// twice what the factorisation costs. Memory: Z (as large as L's values)
// and, at once, |S|^2 + |S| w + w^2 doubles for the largest supernodes.
// Nearly all of the time is in the few wide supernodes at the top of the
// elimination tree (at 10,000 sites the 20 largest of 603 take 88 % of
// the work), whose dense products are tiled here and run on threads.
//
// Exactness: every output element is one sum, formed by one thread, over
// increasing k, term by term from zero (a tile product adds each k block's
// terms to the element in turn, which rounds as the single sum does). The
// tiles are fixed by the problem, so Z is the same to the bit for any
// number of threads. Where a tile crosses a triangle's edge, its terms
// beyond it multiply stored zeros, which leave a sum unchanged.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "extremes/entries.h"
#include "extremes/parallel_tasks.h"
#include "extremes/sexp_checks.h"

namespace kbx {
namespace {

using Index = std::size_t;

// A product's register block (rows x columns): 6 columns of 4 rows keep 12
// pairs of sums in the 16 SSE registers of x86-64 with a column of A and a
// value of B beside them; 4 x 4 ran a third slower.
constexpr int kRows = 4;
constexpr int kCols = 6;
// Output tiles are kTile x kTile (a multiple of both), their sums taken
// kDepth terms at a time: a packed kTile x kDepth block of A (192 KB) stays
// in the level-2 cache while the tile's columns of B stream past it.
constexpr int kTile = 96;
constexpr int kDepth = 256;
// Multiply-adds in one step below which its tiles run on the main thread
// alone: starting the threads costs some tens of microseconds.
constexpr double kThreadedWork = 4e6;
// Queries placed by one task.
constexpr R_xlen_t kQueriesPerTask = 1 << 16;
// Supernodes between polls for an interrupt, besides every large one.
constexpr int kSupernodesPerPoll = 64;

template <typename T>
T *scratch(Index n) {
  return reinterpret_cast<T *>(R_alloc(n, sizeof(T)));
}

// How a dense column-major block (at, leading dimension ld) is read as A.
enum class Layout {
  plain,       // A(i, k) = at[i + k ld]
  transposed,  // A(i, k) = at[k + i ld]
  symmetric    // A symmetric, its lower triangle stored: A(i, k) = A(k, i)
};

struct Operand {
  const double *at;
  Index ld;
  Layout layout;
};

// A's rows i0 .. i0 + mc - 1, columns k0 .. k0 + kc - 1 (A(i, k) =
// read(i, k)), into panels of kRows rows, each panel k-major (the kernel
// reads a column of it at a time); rows past mc are zeros. Times -1 where
// the product is subtracted: c + (-a) b rounds as c - a b does.
template <typename Read>
void packWith(const Read &read, Index i0, int mc, Index k0, int kc, double sign, double *out) {
  for (int p = 0; p < mc; p += kRows) {
    double *panel = out + static_cast<Index>(p) * kc;
    const int mr = std::min(kRows, mc - p);
    for (int k = 0; k < kc; ++k) {
      double *to = panel + k * kRows;
      for (int r = 0; r < mr; ++r) to[r] = sign * read(i0 + p + r, k0 + k);
      for (int r = mr; r < kRows; ++r) to[r] = 0.0;
    }
  }
}

void pack(const Operand &a, Index i0, int mc, Index k0, int kc, bool negate, double *out) {
  const double sign = negate ? -1.0 : 1.0;
  const double *at = a.at;
  const Index ld = a.ld;
  switch (a.layout) {
    case Layout::plain:
      packWith([=](Index i, Index k) { return at[i + k * ld]; }, i0, mc, k0, kc, sign, out);
      return;
    case Layout::transposed:
      packWith([=](Index i, Index k) { return at[k + i * ld]; }, i0, mc, k0, kc, sign, out);
      return;
    case Layout::symmetric:
      packWith([=](Index i, Index k) { return i >= k ? at[i + k * ld] : at[k + i * ld]; }, i0,
               mc, k0, kc, sign, out);
      return;
  }
}

// c(r, j) += sum_k a[k kRows + r] b[k + j ldb] over k = 0 .. kc - 1 in
// order, for a full kRows x kCols block. The sums are named one by one so
// that the compiler keeps them in registers (pairs of rows share an SSE
// register); as an array they were spilled to memory at every term.
void productBlock(int kc, const double *a, const double *b, Index ldb, double *c, Index ldc) {
  const double *b0 = b;
  const double *b1 = b0 + ldb;
  const double *b2 = b1 + ldb;
  const double *b3 = b2 + ldb;
  const double *b4 = b3 + ldb;
  const double *b5 = b4 + ldb;
  double *c0 = c;
  double *c1 = c0 + ldc;
  double *c2 = c1 + ldc;
  double *c3 = c2 + ldc;
  double *c4 = c3 + ldc;
  double *c5 = c4 + ldc;
  double s00 = c0[0], s10 = c0[1], s20 = c0[2], s30 = c0[3];
  double s01 = c1[0], s11 = c1[1], s21 = c1[2], s31 = c1[3];
  double s02 = c2[0], s12 = c2[1], s22 = c2[2], s32 = c2[3];
  double s03 = c3[0], s13 = c3[1], s23 = c3[2], s33 = c3[3];
  double s04 = c4[0], s14 = c4[1], s24 = c4[2], s34 = c4[3];
  double s05 = c5[0], s15 = c5[1], s25 = c5[2], s35 = c5[3];
  for (int k = 0; k < kc; ++k) {
    const double *ak = a + k * kRows;
    const double a0 = ak[0], a1 = ak[1], a2 = ak[2], a3 = ak[3];
    const double x0 = b0[k], x1 = b1[k], x2 = b2[k], x3 = b3[k], x4 = b4[k], x5 = b5[k];
    s00 += a0 * x0; s10 += a1 * x0; s20 += a2 * x0; s30 += a3 * x0;
    s01 += a0 * x1; s11 += a1 * x1; s21 += a2 * x1; s31 += a3 * x1;
    s02 += a0 * x2; s12 += a1 * x2; s22 += a2 * x2; s32 += a3 * x2;
    s03 += a0 * x3; s13 += a1 * x3; s23 += a2 * x3; s33 += a3 * x3;
    s04 += a0 * x4; s14 += a1 * x4; s24 += a2 * x4; s34 += a3 * x4;
    s05 += a0 * x5; s15 += a1 * x5; s25 += a2 * x5; s35 += a3 * x5;
  }
  c0[0] = s00; c0[1] = s10; c0[2] = s20; c0[3] = s30;
  c1[0] = s01; c1[1] = s11; c1[2] = s21; c1[3] = s31;
  c2[0] = s02; c2[1] = s12; c2[2] = s22; c2[3] = s32;
  c3[0] = s03; c3[1] = s13; c3[2] = s23; c3[3] = s33;
  c4[0] = s04; c4[1] = s14; c4[2] = s24; c4[3] = s34;
  c5[0] = s05; c5[1] = s15; c5[2] = s25; c5[3] = s35;
}

// The same sums for an mr x nr block at a tile's edge.
void productEdge(int kc, const double *a, const double *b, Index ldb, double *c, Index ldc,
                 int mr, int nr) {
  for (int j = 0; j < nr; ++j)
    for (int r = 0; r < mr; ++r) {
      double sum = c[r + j * ldc];
      for (int k = 0; k < kc; ++k) sum += a[k * kRows + r] * b[k + j * ldb];
      c[r + j * ldc] = sum;
    }
}

// The mc x nc tile at c (leading dimension ldc) gains (or, negated, loses)
// sum_{t < depth} A(i0 + i, ak0 + t) B(t, j), B(t, j) at b[t + j ldb], each
// element's terms in increasing t. `space` holds kTile x kDepth doubles.
void tileProduct(const Operand &a, Index i0, int mc, Index ak0, const double *b, Index ldb,
                 int nc, Index depth, bool negate, double *c, Index ldc, double *space) {
  for (Index t0 = 0; t0 < depth; t0 += kDepth) {
    const int kc = static_cast<int>(std::min<Index>(kDepth, depth - t0));
    pack(a, i0, mc, ak0 + t0, kc, negate, space);
    for (int j = 0; j < nc; j += kCols) {
      const int nr = std::min(kCols, nc - j);
      const double *bj = b + t0 + static_cast<Index>(j) * ldb;
      for (int p = 0; p < mc; p += kRows) {
        const int mr = std::min(kRows, mc - p);
        const double *panel = space + static_cast<Index>(p) * kc;
        double *cj = c + p + static_cast<Index>(j) * ldc;
        if (mr == kRows && nr == kCols)
          productBlock(kc, panel, bj, ldb, cj, ldc);
        else
          productEdge(kc, panel, bj, ldb, cj, ldc, mr, nr);
      }
    }
  }
}

void zeroTile(double *c, Index ldc, int mc, int nc) {
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < mc; ++i) c[i + static_cast<Index>(j) * ldc] = 0.0;
}

int tiles(int n) { return (n + kTile - 1) / kTile; }
int tileSize(int n, int t) { return std::min(kTile, n - t * kTile); }

// The supernodal factor's slots, checked (checkFactor) before any use.
struct Factor {
  int n;
  int count;
  const int *super;
  const int *pi;
  const int *px;
  const int *s;
  const double *x;
  int width(int v) const { return super[v + 1] - super[v]; }
  int height(int v) const { return pi[v + 1] - pi[v]; }
};

// Each worker's own scratch: a packed block of A and one output tile.
struct Workspaces {
  double *packs;
  double *tiles;
  double *pack(int worker) const { return packs + static_cast<Index>(worker) * kTile * kDepth; }
  double *tile(int worker) const { return tiles + static_cast<Index>(worker) * kTile * kTile; }
};

int threadsFor(double work, int nThreads) { return work >= kThreadedWork ? nThreads : 1; }

// inverse (w x w, leading dimension w) = L_JJ^-1, L_JJ the top of the
// block at l (leading dimension m); zeros above the diagonal in the
// diagonal tiles, nothing written above them. The diagonal tiles are
// inverted by forward substitution, a column of L at a time (contiguous);
// then each tile column J, down from its diagonal: X_IJ = -L_II^-1 sum_K
// L_IK X_KJ over J <= K < I, the columns independent of each other.
void invertTriangle(const double *l, Index m, int w, double *inverse, int nThreads,
                    const Workspaces &space) {
  const int nTiles = tiles(w);
  const Index W = static_cast<Index>(w);
  const double work = static_cast<double>(w) * w * w / 6.0;
  runTasks(nTiles, threadsFor(work, nThreads), [&](int t, int) {
    const Index d0 = static_cast<Index>(t) * kTile;
    const int nd = tileSize(w, t);
    for (int c = 0; c < nd; ++c) {
      double *column = inverse + d0 + (d0 + c) * W;
      for (int a = 0; a < nd; ++a) column[a] = 0.0;
      column[c] = 1.0 / l[(d0 + c) * (m + 1)];
      for (int e = c; e < nd; ++e) {
        if (e > c) column[e] = -column[e] / l[(d0 + e) * (m + 1)];
        const double xe = column[e];
        const double *le = l + (d0 + e) * (m + 1);  // L(d0 + e.., d0 + e)
        for (int a = e + 1; a < nd; ++a) column[a] += le[a - e] * xe;
      }
    }
  });
  if (nTiles == 1) return;
  const Operand lower{l, m, Layout::plain};
  const Operand known{inverse, W, Layout::plain};
  // Column J has the most work at J = 0: taken first.
  runTasks(nTiles - 1, threadsFor(work, nThreads), [&](int J, int worker) {
    const Index j0 = static_cast<Index>(J) * kTile;
    const int nc = tileSize(w, J);
    double *t = space.tile(worker);
    for (int I = J + 1; I < nTiles; ++I) {
      const Index i0 = static_cast<Index>(I) * kTile;
      const int mc = tileSize(w, I);
      zeroTile(t, kTile, mc, nc);
      tileProduct(lower, i0, mc, j0, inverse + j0 + j0 * W, W, nc, i0 - j0, false, t, kTile,
                  space.pack(worker));
      double *x = inverse + i0 + j0 * W;
      zeroTile(x, W, mc, nc);
      tileProduct(known, i0, mc, i0, t, kTile, nc, static_cast<Index>(mc), true, x, W,
                  space.pack(worker));
    }
  });
}

// zss (s x s, its lower triangle) = Z on S x S, S the rows below
// supernode v's columns, from the columns of S, already taken. The S
// entries in one supernode K (a run of S) share its rows, so each run
// finds the places of S's rows among K's once; the runs write disjoint
// columns of zss and are taken on the threads, each worker with its own
// places (deepest ints from places + worker deepest). False where one is
// missing: the pattern is then not closed under fill, no factor's.
bool gatherBelow(const Factor &f, const int *owner, int v, const double *z, double *zss,
                 int *runs, int *places, Index deepest, int nThreads) {
  const int w = f.width(v);
  const int s = f.height(v) - w;
  const int *S = f.s + f.pi[v] + w;
  const Index ss = static_cast<Index>(s);
  int nRuns = 0;
  for (int b = 0; b < s;) {
    runs[nRuns++] = b;
    const int end = f.super[owner[S[b]] + 1];
    while (b < s && S[b] < end) ++b;
  }
  runs[nRuns] = s;
  std::atomic<bool> closed{true};
  // A gathered entry, a scattered read, costs some twenty multiply-adds
  // (at 10,000 sites 61 million of them took 0.17 s on one thread), and
  // there are s^2 / 2 of them.
  runTasks(nRuns, threadsFor(10.0 * ss * ss, nThreads), [&](int run, int worker) {
    int *place = places + static_cast<Index>(worker) * deepest;
    const int b = runs[run];
    const int K = owner[S[b]];
    const int first = f.super[K];
    const int *rowsK = f.s + f.pi[K];
    const int mK = f.height(K);
    int at = S[b] - first;
    for (int a = b; a < s; ++a) {
      while (at < mK && rowsK[at] < S[a]) ++at;
      if (at == mK || rowsK[at] != S[a]) {
        closed.store(false);
        return;
      }
      place[a] = at;
    }
    for (int c = b; c < runs[run + 1]; ++c) {
      const double *zc = z + f.px[K] + static_cast<Index>(S[c] - first) * mK;
      double *out = zss + c * ss;
      for (int a = c; a < s; ++a) out[a] = zc[place[a]];
    }
  });
  return closed.load();
}

// Z on the pattern of f, in its blocks, into z (owner[j]: the supernode of
// column j), the products on up to nThreads threads. False where the
// pattern is not closed under fill; z is then incomplete.
bool takahashi(const Factor &f, const int *owner, double *z, int nThreads) {
  Index widest = 1, deepest = 1, largestB = 1;
  for (int v = 0; v < f.count; ++v) {
    const Index w = static_cast<Index>(f.width(v));
    const Index s = static_cast<Index>(f.height(v)) - w;
    widest = std::max(widest, w);
    deepest = std::max(deepest, s);
    largestB = std::max(largestB, s * w);
  }
  double *zss = scratch<double>(deepest * deepest);
  double *below = scratch<double>(largestB);
  double *inverse = scratch<double>(widest * widest);
  const int threads = std::max(1, std::min(nThreads, kMaxThreads));
  int *runs = scratch<int>(deepest + 1);
  int *places = scratch<int>(static_cast<Index>(threads) * deepest);
  const Workspaces space{scratch<double>(static_cast<Index>(threads) * kTile * kDepth),
                         scratch<double>(static_cast<Index>(threads) * kTile * kTile)};
  for (int v = f.count - 1; v >= 0; --v) {
    const int w = f.width(v);
    const Index W = static_cast<Index>(w);
    const Index m = static_cast<Index>(f.height(v));
    const int s = static_cast<int>(m - W);
    const Index ss = static_cast<Index>(s);
    const double dw = w, ds = s;
    const double work = ds * ds * dw + ds * dw * dw + dw * dw * dw / 3.0;
    if ((f.count - 1 - v) % kSupernodesPerPoll == 0 || work >= kThreadedWork)
      R_CheckUserInterrupt();
    const double *l = f.x + f.px[v];
    double *zv = z + f.px[v];
    if (!gatherBelow(f, owner, v, z, zss, runs, places, deepest, threads)) return false;
    invertTriangle(l, m, w, inverse, threads, space);
    // B = L_SJ L_JJ^-1 (s x w), a tile's terms from its first column on:
    // L_JJ^-1 is zero above.
    const int rowTiles = tiles(s);
    const int columnTiles = tiles(w);
    const Operand lSJ{l + W, m, Layout::plain};
    runTasks(rowTiles * columnTiles, threadsFor(ds * dw * dw / 2.0, threads),
             [&](int task, int worker) {
               const int I = task % rowTiles, J = task / rowTiles;
               const Index i0 = static_cast<Index>(I) * kTile, j0 = static_cast<Index>(J) * kTile;
               const int mc = tileSize(s, I), nc = tileSize(w, J);
               double *c = below + i0 + j0 * ss;
               zeroTile(c, ss, mc, nc);
               tileProduct(lSJ, i0, mc, j0, inverse + j0 + j0 * W, W, nc, W - j0, false, c, ss,
                           space.pack(worker));
             });
    // Z_SJ = -Z_SS B, into the block's rows below J; Z_SS read from its
    // lower triangle (gathering both would write half of it a stride apart).
    const Operand zSS{zss, ss, Layout::symmetric};
    runTasks(rowTiles * columnTiles, threadsFor(ds * ds * dw, threads),
             [&](int task, int worker) {
               const int I = task % rowTiles, J = task / rowTiles;
               const Index i0 = static_cast<Index>(I) * kTile, j0 = static_cast<Index>(J) * kTile;
               const int mc = tileSize(s, I), nc = tileSize(w, J);
               double *c = zv + W + i0 + j0 * m;
               zeroTile(c, m, mc, nc);
               tileProduct(zSS, i0, mc, 0, below + j0 * ss, ss, nc, ss, true, c, m,
                           space.pack(worker));
             });
    // Z_JJ = L_JJ^-T L_JJ^-1 - B' Z_SJ on the tiles on and below the
    // diagonal (I >= J), the first sum's terms from row tile I's first row
    // on: the rows of L_JJ^-1 above it are zero in both factors.
    const Operand inverseT{inverse, W, Layout::transposed};
    const Operand belowT{below, ss, Layout::transposed};
    const int lowerTiles = columnTiles * (columnTiles + 1) / 2;
    runTasks(lowerTiles, threadsFor(dw * dw * dw / 6.0 + dw * dw * ds / 2.0, threads),
             [&](int task, int worker) {
               int J = 0;
               while (task >= columnTiles - J) task -= columnTiles - J++;
               const int I = J + task;
               const Index i0 = static_cast<Index>(I) * kTile, j0 = static_cast<Index>(J) * kTile;
               const int mc = tileSize(w, I), nc = tileSize(w, J);
               double *c = zv + i0 + j0 * m;
               zeroTile(c, m, mc, nc);
               tileProduct(inverseT, i0, mc, i0, inverse + i0 + j0 * W, W, nc, W - i0, false, c,
                           m, space.pack(worker));
               if (s > 0)
                 tileProduct(belowT, i0, mc, 0, zv + W + j0 * m, m, nc, ss, true, c, m,
                             space.pack(worker));
             });
  }
  return true;
}

// Where Z's entry (i, j) (0-based) lies in the blocks: column min(i, j),
// row max(i, j); -1 where that is not on the pattern.
std::ptrdiff_t entryOf(const Factor &f, const int *owner, int i, int j) {
  const int c = std::min(i, j);
  const int r = std::max(i, j);
  const int K = owner[c];
  const int *rows = f.s + f.pi[K];
  const int *begin = rows + (c - f.super[K]);
  const int *end = rows + f.height(K);
  const int *at = std::lower_bound(begin, end, r);
  if (at == end || *at != r) return -1;
  return static_cast<std::ptrdiff_t>(f.px[K]) +
         static_cast<std::ptrdiff_t>(c - f.super[K]) * f.height(K) + (at - rows);
}

const int *intSlot(SEXP x, const char *name, R_xlen_t length) {
  if (TYPEOF(x) != INTSXP || (length >= 0 && XLENGTH(x) != length))
    Rf_error("'%s' must be an integer vector of %.0f elements", name,
             static_cast<double>(length));
  return INTEGER(x);
}

// The slots of a supernodal factor, every one checked before any is used.
Factor checkFactor(SEXP super, SEXP pi, SEXP px, SEXP s, SEXP x) {
  if (TYPEOF(super) != INTSXP || XLENGTH(super) < 2)
    Rf_error("'super' must be an integer vector of the supernodes' first columns and n");
  Factor f{};
  f.count = count32(XLENGTH(super) - 1, "super");
  f.super = INTEGER(super);
  f.pi = intSlot(pi, "pi", f.count + 1);
  f.px = intSlot(px, "px", f.count + 1);
  if (TYPEOF(s) != INTSXP) Rf_error("'s' must be an integer vector of row indices");
  f.s = INTEGER(s);
  if (f.super[0] != 0 || f.pi[0] != 0 || f.px[0] != 0)
    Rf_error("'super', 'pi' and 'px' must start at 0");
  for (int v = 0; v < f.count; ++v)
    if (f.super[v + 1] == NA_INTEGER || f.super[v + 1] <= f.super[v])
      Rf_error("'super' must increase: supernode %d has no columns", v + 1);
  f.n = f.super[f.count];
  for (int v = 0; v < f.count; ++v) {
    if (f.pi[v + 1] == NA_INTEGER ||
        static_cast<long long>(f.pi[v + 1]) - f.pi[v] < f.width(v))
      Rf_error("'pi' must give supernode %d at least its %d columns as rows", v + 1,
               f.width(v));
    const double values = static_cast<double>(f.height(v)) * f.width(v);
    if (f.px[v + 1] == NA_INTEGER || static_cast<double>(f.px[v + 1]) - f.px[v] != values)
      Rf_error("'px' must give supernode %d its %.0f values (rows x columns)", v + 1, values);
  }
  if (XLENGTH(s) != f.pi[f.count])
    Rf_error("'s' must have %d elements, as 'pi' ends", f.pi[f.count]);
  f.x = realVector(x, "x", f.px[f.count]);
  for (int v = 0; v < f.count; ++v) {
    const int w = f.width(v);
    const int m = f.height(v);
    const int *rows = f.s + f.pi[v];
    for (int t = 0; t < w; ++t)
      if (rows[t] != f.super[v] + t)
        Rf_error("the rows of supernode %d must start with its own columns", v + 1);
    for (int t = w; t < m; ++t)
      if (rows[t] <= rows[t - 1] || rows[t] >= f.n)
        Rf_error("the rows of supernode %d must increase and lie below %d", v + 1, f.n);
    const double *block = f.x + f.px[v];
    for (int c = 0; c < w; ++c) {
      const double diagonal = block[c + static_cast<Index>(c) * m];
      if (!(diagonal > 0.0) || !std::isfinite(diagonal))
        Rf_error("L's diagonal entry %d must be positive and finite", f.super[v] + c + 1);
      for (int a = c + 1; a < m; ++a)
        if (!std::isfinite(block[a + static_cast<Index>(c) * m]))
          Rf_error("L's entries must be finite (column %d)", f.super[v] + c + 1);
    }
  }
  return f;
}

}  // namespace
}  // namespace kbx

// L from its supernodes (super, pi, px, s, x: CHOLMOD's, as Matrix's
// dCHMsuper holds them, 0-based; a simplicial factor as supernodes of one
// column each). Returns the entries of (L L')^-1 at (rows[e], cols[e])
// (1-based, either triangle), each on L + L''s pattern: the whole inverse
// on the pattern is never handed to R, which at 10,000 sites would be some
// hundreds of MB. threads: the threads of the dense products (the result
// does not depend on it).
extern "C" SEXP kbx_selectedInverse(SEXP super, SEXP pi, SEXP px, SEXP s, SEXP x, SEXP rows,
                                    SEXP cols, SEXP threads) {
  const kbx::Factor f = kbx::checkFactor(super, pi, px, s, x);
  const int nThreads = kbx::intScalar(threads, "threads");
  if (nThreads < 1) Rf_error("'threads' must be a positive whole number, not %d", nThreads);
  if (TYPEOF(rows) != INTSXP || TYPEOF(cols) != INTSXP || XLENGTH(rows) != XLENGTH(cols))
    Rf_error("'rows' and 'cols' must be integer vectors of one length");
  int *owner = kbx::scratch<int>(static_cast<std::size_t>(f.n));
  for (int v = 0; v < f.count; ++v)
    for (int j = f.super[v]; j < f.super[v + 1]; ++j) owner[j] = v;
  // Each query's place in Z (-2 off 1..n, -1 off the pattern), found on
  // the threads, then checked here, before any of the recursion; the
  // values are read from those places on the threads too. Both are
  // scattered over Z's blocks (hundreds of MB): for the 10^6 entries of a
  // 10,000-site gradient, some tenths of a second each on one thread.
  const R_xlen_t nQueries = XLENGTH(rows);
  const int *qr = INTEGER(rows);
  const int *qc = INTEGER(cols);
  std::ptrdiff_t *where = kbx::scratch<std::ptrdiff_t>(static_cast<std::size_t>(nQueries) + 1);
  const R_xlen_t perTask = kbx::kQueriesPerTask;
  const int nTasks = kbx::count32((nQueries + perTask - 1) / perTask, "rows");
  const int queryThreads = nQueries >= 2 * perTask ? nThreads : 1;
  kbx::runTasks(nTasks, queryThreads, [&](int task, int) {
    const R_xlen_t end = std::min(nQueries, (task + 1) * perTask);
    for (R_xlen_t e = task * perTask; e < end; ++e) {
      const bool inside = qr[e] != NA_INTEGER && qc[e] != NA_INTEGER && qr[e] >= 1 &&
                          qc[e] >= 1 && qr[e] <= f.n && qc[e] <= f.n;
      where[e] = inside ? kbx::entryOf(f, owner, qr[e] - 1, qc[e] - 1) : -2;
    }
  });
  for (R_xlen_t e = 0; e < nQueries; ++e) {
    if (where[e] == -2)
      Rf_error("'rows' and 'cols' must lie in 1..%d (entry %.0f)", f.n,
               static_cast<double>(e + 1));
    if (where[e] < 0) Rf_error("entry (%d, %d) lies outside the pattern of L + L'", qr[e], qc[e]);
  }
  double *z = kbx::scratch<double>(static_cast<std::size_t>(f.px[f.count]) + 1);
  if (!kbx::takahashi(f, owner, z, nThreads))
    Rf_error("the pattern of L is not a Cholesky factor's (not closed under fill)");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nQueries));
  double *o = REAL(out);
  kbx::runTasks(nTasks, queryThreads, [&](int task, int) {
    const R_xlen_t end = std::min(nQueries, (task + 1) * perTask);
    for (R_xlen_t e = task * perTask; e < end; ++e) o[e] = z[where[e]];
  });
  UNPROTECT(1);
  return out;
}
