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
// Costs: taken a supernode at a time (columns j0..j1 whose patterns are
// {j} and the rows j + 1..j1 and one set S below j1), as dense blocks:
//   Z_SJ = -Z_SS L_SJ L_JJ^-1,  Z_JJ = (L_JJ^-T - Z_SJ' L_SJ) L_JJ^-1,
// Z_SS gathered from the columns of S, already taken. Time O(sum over
// supernodes of |S|^2 (width + 1) plus the entries of S's columns), about
// what the factorisation itself costs; memory |S|^2 for the largest S.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "extremes/entries.h"
#include "extremes/sexp_checks.h"

namespace kbx {
namespace {

constexpr int kSupernodesPerPoll = 256;

template <typename T>
T *scratch(std::size_t n) {
  return reinterpret_cast<T *>(R_alloc(n, sizeof(T)));
}

// Whether column j + 1 continues column j's supernode: j's pattern is j,
// then exactly j + 1's.
bool continues(const int *start, const int *row, int j) {
  const int length = start[j + 1] - start[j];
  if (start[j + 2] - start[j + 1] != length - 1) return false;
  for (int t = 1; t < length; ++t)
    if (row[start[j] + t] != row[start[j + 1] + t - 1]) return false;
  return true;
}

// Z on the pattern of L (columns `start`, rows `row`, values `value`, n
// columns), written into z. False where a column's pattern is not closed
// (L is then no Cholesky factor's pattern); z is then incomplete.
bool takahashi(int n, const int *start, const int *row, const double *value, double *z) {
  // Supernodes from the last: first[v] .. the next one's first - 1.
  int *first = scratch<int>(static_cast<std::size_t>(n) + 1);
  int count = 0;
  int widest = 1;
  std::size_t largest = 0;
  for (int j = 0; j < n; ++j) {
    if (j == 0 || !continues(start, row, j - 1)) first[count++] = j;
  }
  first[count] = n;
  for (int v = 0; v < count; ++v) {
    const int w = first[v + 1] - first[v];
    const std::size_t below = static_cast<std::size_t>(start[first[v + 1] - 1 + 1] -
                                                       start[first[v + 1] - 1] - 1);
    if (w > widest) widest = w;
    if (below > largest) largest = below;
  }
  // place[i]: the position of row i within the current S, or -1.
  int *place = scratch<int>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) place[i] = -1;
  double *zss = scratch<double>(largest * largest + 1);
  double *y = scratch<double>(largest * widest + 1);
  double *inverse = scratch<double>(static_cast<std::size_t>(widest) * widest);
  double *t = scratch<double>(static_cast<std::size_t>(widest) * widest);
  double *sums = scratch<double>(static_cast<std::size_t>(widest));
  const std::size_t W = static_cast<std::size_t>(widest);
  for (int v = count - 1; v >= 0; --v) {
    if ((count - 1 - v) % kSupernodesPerPoll == 0) R_CheckUserInterrupt();
    const int j0 = first[v];
    const int w = first[v + 1] - j0;
    const int j1 = j0 + w - 1;
    const int sBegin = start[j1] + 1;  // S in column j1
    const int s = start[j1 + 1] - sBegin;
    const int *S = row + sBegin;
    // L_JJ (w x w lower, element (a, c) at a + c W) and L_SJ (column c of
    // it is column j0 + c from its row j1 + 1 on).
    auto lJJ = [&](int a, int c) { return value[start[j0 + c] + (a - c)]; };
    auto sPart = [&](int c) { return start[j0 + c] + (w - c); };
    // inverse = L_JJ^-1, lower, by columns: column c by forward
    // substitution, each row's sum over e = c, ..., a - 1 in that order,
    // taken a column e of L_JJ at a time (contiguous; rows along a
    // column of L_JJ are a stride apart, which at the wide supernodes at
    // the top of the tree made this and Z_JJ below most of the time).
    for (int c = 0; c < w; ++c) {
      double *column = inverse + c * W;
      for (int a = 0; a < w; ++a) column[a] = 0.0;
      column[c] = 1.0 / lJJ(c, c);
      for (int e = c; e < w; ++e) {
        if (e > c) column[e] = -column[e] / lJJ(e, e);
        const double xe = column[e];
        const double *le = value + start[j0 + e];  // L_JJ(e.., e)
        for (int a = e + 1; a < w; ++a) column[a] += le[a - e] * xe;
      }
    }
    // Z_SS, symmetric, from the columns of S.
    for (int a = 0; a < s; ++a) place[S[a]] = a;
    const std::size_t ss = static_cast<std::size_t>(s);
    const int bottom = s > 0 ? S[s - 1] : -1;
    for (int a = 0; a < s; ++a) {
      const int r = S[a];
      int found = 0;
      for (int e = start[r]; e < start[r + 1] && row[e] <= bottom; ++e) {
        const int at = place[row[e]];
        if (at < 0) continue;
        ++found;
        zss[at + a * ss] = z[e];
        zss[a + at * ss] = z[e];
      }
      if (found != s - a) {
        for (int b = 0; b < s; ++b) place[S[b]] = -1;
        return false;
      }
    }
    for (int a = 0; a < s; ++a) place[S[a]] = -1;
    // y = Z_SS L_SJ, then Z_SJ = -y L_JJ^-1 into the columns' S parts.
    // Z_SS is streamed once, column b of it into every column of y (each
    // y_ac still summed over b in increasing order).
    // Four columns of y at a time share each load of Z_SS.
    for (std::size_t e = 0; e < ss * w; ++e) y[e] = 0.0;
    for (int b = 0; b < s; ++b) {
      const double *zb = zss + static_cast<std::size_t>(b) * ss;
      int c = 0;
      for (; c + 4 <= w; c += 4) {
        const double l0 = value[sPart(c) + b];
        const double l1 = value[sPart(c + 1) + b];
        const double l2 = value[sPart(c + 2) + b];
        const double l3 = value[sPart(c + 3) + b];
        double *y0 = y + static_cast<std::size_t>(c) * ss;
        double *y1 = y0 + ss;
        double *y2 = y1 + ss;
        double *y3 = y2 + ss;
        for (int a = 0; a < s; ++a) {
          const double za = zb[a];
          y0[a] += za * l0;
          y1[a] += za * l1;
          y2[a] += za * l2;
          y3[a] += za * l3;
        }
      }
      for (; c < w; ++c) {
        const double lb = value[sPart(c) + b];
        double *yc = y + static_cast<std::size_t>(c) * ss;
        for (int a = 0; a < s; ++a) yc[a] += zb[a] * lb;
      }
    }
    for (int c = 0; c < w; ++c) {
      double *out = z + sPart(c);
      for (int a = 0; a < s; ++a) out[a] = 0.0;
      for (int e = c; e < w; ++e) {
        const double f = inverse[e + c * W];
        const double *ye = y + static_cast<std::size_t>(e) * ss;
        for (int a = 0; a < s; ++a) out[a] -= ye[a] * f;
      }
    }
    // t = L_JJ^-T - Z_SJ' L_SJ (w x w), then Z_JJ = t L_JJ^-1 (its lower
    // triangle into the columns' J parts).
    for (int c = 0; c < w; ++c)
      for (int a = 0; a < w; ++a) {
        double sum = 0.0;
        const double *za = z + sPart(a);
        const double *lc = value + sPart(c);
        for (int b = 0; b < s; ++b) sum += za[b] * lc[b];
        t[a + c * W] = (a <= c ? inverse[c + a * W] : 0.0) - sum;
      }
    // Each (a, c) summed over e = c, ..., w - 1 in that order, a column e
    // of t at a time.
    for (int c = 0; c < w; ++c) {
      for (int a = c; a < w; ++a) sums[a] = 0.0;
      for (int e = c; e < w; ++e) {
        const double f = inverse[e + c * W];
        const double *te = t + e * W;
        for (int a = c; a < w; ++a) sums[a] += te[a] * f;
      }
      for (int a = c; a < w; ++a) z[start[j0 + c] + (a - c)] = sums[a];
    }
  }
  return true;
}

// Z's entry (i, j) (0-based) from its pattern: in column min(i, j), row
// max(i, j); -1 where that is not on the pattern.
std::ptrdiff_t entryOf(const int *start, const int *row, int i, int j) {
  const int c = i < j ? i : j;
  const int r = i < j ? j : i;
  const int *begin = row + start[c];
  const int *end = row + start[c + 1];
  const int *at = std::lower_bound(begin, end, r);
  return at != end && *at == r ? at - row : -1;
}

}  // namespace
}  // namespace kbx

// L lower triangular in compressed columns: start (n + 1 integers from 0,
// non-decreasing), row (0-based, each column's strictly increasing and
// starting at its diagonal), value (finite, positive on the diagonal).
// Returns the entries of (L L')^-1 at (rows[e], cols[e]) (1-based, either
// triangle), each on L + L''s pattern: the whole inverse on the pattern is
// never handed to R, which at 10,000 sites would be some hundreds of MB.
extern "C" SEXP kbx_selectedInverse(SEXP start, SEXP row, SEXP value, SEXP rows, SEXP cols) {
  if (TYPEOF(start) != INTSXP || XLENGTH(start) < 1)
    Rf_error("'start' must be an integer vector of the columns' first positions");
  const int n = kbx::count32(XLENGTH(start) - 1, "start");
  if (TYPEOF(row) != INTSXP) Rf_error("'row' must be an integer vector");
  const R_xlen_t nnz = XLENGTH(row);
  const double *x = kbx::realVector(value, "value", nnz);
  const int *p = INTEGER(start);
  const int *r = INTEGER(row);
  if (p[0] != 0 || p[n] != nnz)
    Rf_error("'start' must run from 0 to the length of 'row' (%.0f)", static_cast<double>(nnz));
  for (int j = 0; j < n; ++j) {
    if (p[j + 1] <= p[j])
      Rf_error("'start' must increase: column %d of L has no diagonal entry", j + 1);
    if (r[p[j]] != j) Rf_error("column %d of L must start at its diagonal", j + 1);
    if (!(x[p[j]] > 0.0) || !std::isfinite(x[p[j]]))
      Rf_error("L's diagonal entry %d must be positive and finite", j + 1);
    for (int e = p[j] + 1; e < p[j + 1]; ++e) {
      if (r[e] <= r[e - 1] || r[e] >= n)
        Rf_error("the rows of column %d of L must increase and lie below %d", j + 1, n);
      if (!std::isfinite(x[e])) Rf_error("L's entries must be finite (column %d)", j + 1);
    }
  }
  if (TYPEOF(rows) != INTSXP || TYPEOF(cols) != INTSXP || XLENGTH(rows) != XLENGTH(cols))
    Rf_error("'rows' and 'cols' must be integer vectors of one length");
  const R_xlen_t nQueries = XLENGTH(rows);
  const int *qr = INTEGER(rows);
  const int *qc = INTEGER(cols);
  for (R_xlen_t e = 0; e < nQueries; ++e) {
    if (qr[e] == NA_INTEGER || qc[e] == NA_INTEGER || qr[e] < 1 || qc[e] < 1 || qr[e] > n ||
        qc[e] > n)
      Rf_error("'rows' and 'cols' must lie in 1..%d (entry %.0f)", n, static_cast<double>(e + 1));
    if (kbx::entryOf(p, r, qr[e] - 1, qc[e] - 1) < 0)
      Rf_error("entry (%d, %d) lies outside the pattern of L + L'", qr[e], qc[e]);
  }
  double *z = reinterpret_cast<double *>(R_alloc(static_cast<std::size_t>(nnz) + 1, sizeof(double)));
  if (!kbx::takahashi(n, p, r, x, z))
    Rf_error("the pattern of L is not a Cholesky factor's (not closed under fill)");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nQueries));
  double *o = REAL(out);
  for (R_xlen_t e = 0; e < nQueries; ++e) o[e] = z[kbx::entryOf(p, r, qr[e] - 1, qc[e] - 1)];
  UNPROTECT(1);
  return out;
}
