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
// Costs: with c_j the entries of column j, time sum_j of sum over the
// entries k of column j of the entries of column k (at most sum_j c_j^2
// for a pattern as nested as a factor's), memory one scratch column.
#include <cmath>
#include <cstddef>

#include "extremes/entries.h"
#include "extremes/sexp_checks.h"

namespace kbx {
namespace {

constexpr int kColumnsPerPoll = 1024;

template <typename T>
T *scratch(std::size_t n) {
  return reinterpret_cast<T *>(R_alloc(n, sizeof(T)));
}

// Z on the pattern of L (columns `start`, rows `row`, values `value`, n
// columns), written into z. False where a column's pattern is not closed
// (L is then no Cholesky factor's pattern); z is then incomplete.
bool takahashi(int n, const int *start, const int *row, const double *value, double *z) {
  // place[i]: the position of row i within the current column, or -1.
  int *place = scratch<int>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) place[i] = -1;
  double *sum = scratch<double>(static_cast<std::size_t>(n));
  for (int j = n - 1; j >= 0; --j) {
    if ((n - 1 - j) % kColumnsPerPoll == 0) R_CheckUserInterrupt();
    const int first = start[j];
    const int last = start[j + 1];
    const double diagonal = value[first];
    const int top = row[last - 1];
    for (int t = first + 1; t < last; ++t) {
      place[row[t]] = t - first;
      sum[t - first] = 0.0;
    }
    for (int s = first + 1; s < last; ++s) {
      const int k = row[s];
      const double lkj = value[s];
      // Column k of Z holds Z_ik for the rows i >= k of its pattern; those
      // of column j at or below k must all be there. Where they are all of
      // column k's rows up to j's last (columns of one supernode, most of
      // them), the two columns run side by side: the same sums in the same
      // order as the lookup below, without it (and the rows compared, so
      // that a pattern that is not closed still fails below).
      const int tail = last - s;
      bool alongside = start[k] + tail <= start[k + 1];
      for (int t = 0; alongside && t < tail; ++t) alongside = row[start[k] + t] == row[s + t];
      if (alongside) {
        const double *zk = z + start[k];
        double *own = sum + (s - first);
        for (int t = 0; t < tail; ++t) {
          own[t] += zk[t] * lkj;
          if (t > 0) own[0] += zk[t] * value[s + t];
        }
        continue;
      }
      int found = 0;
      for (int e = start[k]; e < start[k + 1] && row[e] <= top; ++e) {
        const int at = place[row[e]];
        if (at < 0) continue;
        ++found;
        sum[at] += z[e] * lkj;
        if (row[e] != k) sum[s - first] += z[e] * value[first + at];
      }
      if (found != tail) return false;
    }
    double diagonalSum = 0.0;
    for (int t = first + 1; t < last; ++t) {
      z[t] = -sum[t - first] / diagonal;
      diagonalSum += z[t] * value[t];
      place[row[t]] = -1;
    }
    z[first] = (1.0 / diagonal - diagonalSum) / diagonal;
  }
  return true;
}

}  // namespace
}  // namespace kbx

// L lower triangular in compressed columns: start (n + 1 integers from 0,
// non-decreasing), row (0-based, each column's strictly increasing and
// starting at its diagonal), value (finite, positive on the diagonal).
extern "C" SEXP kbx_selectedInverse(SEXP start, SEXP row, SEXP value) {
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
  SEXP out = PROTECT(Rf_allocVector(REALSXP, nnz));
  const bool closed = kbx::takahashi(n, p, r, x, REAL(out));
  if (!closed) Rf_error("the pattern of L is not a Cholesky factor's (not closed under fill)");
  UNPROTECT(1);
  return out;
}
