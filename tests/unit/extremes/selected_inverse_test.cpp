// The selected inverse on threads: on an arrow-shaped supernodal factor (two
// supernodes whose rows below lie in a dense root, each wide enough that
// its products, the gather of Z_SS and the root's triangular inverse run
// on threads), every entry on the pattern is the dense inverse's, and the
// same to the bit for 1, 2, 3 and 8 threads. Run under ThreadSanitizer too,
// which sees the workers' writes to their tiles and scratch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "entry_call.h"

namespace {

// L in Matrix's supernodal layout: supernode v has columns super[v] ..
// super[v + 1] - 1, rows s[pi[v] ..] (its own columns first) and values
// x[px[v] ..], a column-major block of its rows by its columns.
struct Supernodal {
  int n = 0;
  std::vector<int> super, pi, px, s;
  std::vector<double> x;
  std::vector<double> dense;  // the same L, n x n column-major

  void add(int first, int width, const std::vector<int> &below, std::mt19937 &rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<int> rows;
    for (int j = 0; j < width; ++j) rows.push_back(first + j);
    rows.insert(rows.end(), below.begin(), below.end());
    super.push_back(first + width);
    pi.push_back(pi.back() + static_cast<int>(rows.size()));
    px.push_back(px.back() + static_cast<int>(rows.size()) * width);
    s.insert(s.end(), rows.begin(), rows.end());
    const double spread = 0.5 / std::sqrt(static_cast<double>(n));
    for (int c = 0; c < width; ++c)
      for (std::size_t a = 0; a < rows.size(); ++a) {
        const int r = rows[a];
        const int col = first + c;
        const double v = r < col ? 0.0 : r == col ? 1.0 + 0.5 * (u(rng) + 1.0) : spread * u(rng);
        x.push_back(v);
        dense[static_cast<std::size_t>(r) + static_cast<std::size_t>(col) * n] = v;
      }
  }
};

// Two leaves of widths a and b under a dense root of width r.
Supernodal arrow(int a, int b, int r, unsigned seed) {
  std::mt19937 rng(seed);
  Supernodal f;
  f.n = a + b + r;
  f.super = {0};
  f.pi = {0};
  f.px = {0};
  f.dense.assign(static_cast<std::size_t>(f.n) * f.n, 0.0);
  std::vector<int> root;
  for (int i = a + b; i < f.n; ++i) root.push_back(i);
  f.add(0, a, root, rng);
  f.add(a, b, root, rng);
  f.add(a + b, r, {}, rng);
  return f;
}

// (L L')^-1, dense: columns of L^-1 by forward substitution, then their
// cross products.
std::vector<double> denseInverse(const Supernodal &f) {
  const std::size_t n = static_cast<std::size_t>(f.n);
  std::vector<double> inv(n * n, 0.0);  // L^-1, column-major
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t i = c; i < n; ++i) {
      double sum = i == c ? 1.0 : 0.0;
      for (std::size_t k = c; k < i; ++k) sum -= f.dense[i + k * n] * inv[k + c * n];
      inv[i + c * n] = sum / f.dense[i + i * n];
    }
  std::vector<double> z(n * n, 0.0);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = j; i < n; ++i) {
      double sum = 0.0;
      for (std::size_t k = i; k < n; ++k) sum += inv[k + i * n] * inv[k + j * n];
      z[i + j * n] = sum;
      z[j + i * n] = sum;
    }
  return z;
}

SEXP integers(const std::vector<int> &v) {
  SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) INTEGER(out)[i] = v[i];
  return out;
}

kbxtest::CallResult selectedInverse(const Supernodal &f, const std::vector<int> &rows,
                                    const std::vector<int> &cols, int threads) {
  SEXP x = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(f.x.size())));
  std::memcpy(REAL(x), f.x.data(), f.x.size() * sizeof(double));
  SEXP args[] = {PROTECT(integers(f.super)), PROTECT(integers(f.pi)), PROTECT(integers(f.px)),
                 PROTECT(integers(f.s)),     x,
                 PROTECT(integers(rows)),    PROTECT(integers(cols)),
                 PROTECT(Rf_ScalarInteger(threads))};
  const kbxtest::CallResult found = kbxtest::callEntry("selectedInverse", args, 8);
  if (found.error.empty()) R_PreserveObject(found.value);
  UNPROTECT(8);
  return found;
}

TEST(SelectedInverse, OnThreadsIsTheDenseInverseOnThePatternWithTheSameBits) {
  const Supernodal f = arrow(200, 150, 300, 11);
  // Every entry of L's pattern, 1-based, lower triangle.
  std::vector<int> rows, cols;
  for (std::size_t v = 0; v + 1 < f.super.size(); ++v)
    for (int c = f.super[v]; c < f.super[v + 1]; ++c)
      for (int e = f.pi[v]; e < f.pi[v + 1]; ++e)
        if (f.s[static_cast<std::size_t>(e)] >= c) {
          rows.push_back(f.s[static_cast<std::size_t>(e)] + 1);
          cols.push_back(c + 1);
        }
  const std::vector<double> z = denseInverse(f);
  double largest = 0.0;
  for (double v : z) largest = std::max(largest, std::fabs(v));

  const kbxtest::CallResult one = selectedInverse(f, rows, cols, 1);
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(XLENGTH(one.value), static_cast<R_xlen_t>(rows.size()));
  double worst = 0.0;
  for (std::size_t e = 0; e < rows.size(); ++e) {
    const double want = z[static_cast<std::size_t>(rows[e] - 1) +
                          static_cast<std::size_t>(cols[e] - 1) * f.n];
    worst = std::max(worst, std::fabs(REAL(one.value)[e] - want));
  }
  EXPECT_LT(worst, 1e-12 * largest);

  for (int threads : {2, 3, 8}) {
    const kbxtest::CallResult many = selectedInverse(f, rows, cols, threads);
    ASSERT_EQ(many.error, "") << threads << " threads";
    EXPECT_EQ(std::memcmp(REAL(many.value), REAL(one.value), rows.size() * sizeof(double)), 0)
        << threads << " threads";
    R_ReleaseObject(many.value);
  }
  R_ReleaseObject(one.value);

  const kbxtest::CallResult none = selectedInverse(f, rows, cols, 0);
  EXPECT_NE(none.error.find("'threads' must be a positive whole number"), std::string::npos)
      << none.error;
}

}  // namespace
