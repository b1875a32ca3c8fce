// Mahalanobis distances: the checks with their amounts and order, the
// written formula bit for bit, and agreement with h' Sigma^-1 h solved
// independently.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/coordinates.h"
#include "support/test_support.h"

using kbtest::penaltyOf;
using kbtest::sameBits;
using kbtest::sentinels;

namespace {

// Checks the 2D and 3D routines through thin wrappers that pass each distinct entry of a symmetric
// matrix by pointer. A routine returns 0.0 and fills one distance per pair when the matrix passes
// its checks; otherwise it returns a negative penalty and leaves the output alone. The tests cover
// the penalties first, then known geometry, an independent solve, the exact rounding, and finally
// NaN and empty input. Brace initialisers follow the field order, upper triangle row by row.
struct Sigma2d {
  double c11, c12, c22;
};

// distVec holds the x differences of all pairs, then the y differences, so its stride is nPairs.
double mahal2d(const Sigma2d &s, const std::vector<double> &distVec, int nPairs,
               double *out) {
  return mahalDistFct(distVec.data(), nPairs, &s.c11, &s.c12, &s.c22, out);
}

struct Sigma3d {
  double c11, c12, c13, c22, c23, c33;
};

double mahal3d(const Sigma3d &s, const std::vector<double> &distVec, int nPairs,
               double *out) {
  return mahalDistFct3d(distVec.data(), nPairs, &s.c11, &s.c12, &s.c13, &s.c22, &s.c23, &s.c33,
                        out);
}

struct Check2d {
  const char *name;
  Sigma2d sigma;
  double expected;  // the exact penalty value
};

// Each expected value is -(1 - v)^2 * 1e15 for the first failing quantity v. For {1, 2, 1} the
// determinant is 1 - 4 = -3, giving -16e15. In the order cases a later check would give another
// number: {-1, 5, -3} would yield -1.6e16 if cov22 came first.
const Check2d kChecks2d[] = {
    {"cov11 0", {0, 0, 1}, -1e15},
    {"cov11 -1", {-1, 0, 1}, -4e15},
    {"cov22 -2", {1, 0, -2}, -9e15},
    {"det 0", {1, 1, 1}, -1e15},
    {"det -3", {1, 2, 1}, -1.6e16},
    // cov11 is checked before cov22, cov22 before the determinant.
    {"cov11 before cov22", {-1, 5, -3}, -4e15},
    {"cov22 before det", {2, 9, 0}, -1e15},
};

TEST(Mahalanobis2d, ChecksInOrderWithExactPenaltiesAndNothingWritten) {
  const std::vector<double> h = {1, 2, 3, 4};
  for (const Check2d &c : kChecks2d) {
    SCOPED_TRACE(c.name);
    std::vector<double> out = sentinels(2);
    EXPECT_EQ(mahal2d(c.sigma, h, 2, out.data()), c.expected);
    EXPECT_EQ(out, sentinels(2));
    // With no pairs the penalty is still returned, so the matrix checks may not be skipped for an
    // empty input.
    EXPECT_EQ(mahal2d(c.sigma, h, 0, out.data()), c.expected);
  }
}

struct Check3d {
  const char *name;
  Sigma3d sigma;
  // The argument handed to penaltyOf, not the penalty itself.
  double amount;
};

// A determinant failure has amount (1 - det) + 1e-10, and the bound itself fails, as the second
// row shows. The determinant comes first: the zero matrix also has cov11 = 0, yet its amount
// carries the 1e-10 term. Keep the parentheses, since they fix the rounding that the exact
// comparison relies on. A failing minor of -1 gives 1 - (-1) = 2.
const Check3d kChecks3d[] = {
    {"zero matrix", {0, 0, 0, 0, 0, 0}, 1 + 1e-10},
    {"det exactly 1e-10", {1e-10, 0, 0, 1, 0, 1}, (1 - 1e-10) + 1e-10},
    {"1e-4 identity, det 1e-12", {1e-4, 0, 0, 1e-4, 0, 1e-4}, (1 - 1e-12) + 1e-10},
    {"negative det", {1, 0, 0, 1, 0, -2}, (1 - -2.0) + 1e-10},
    // det = 1 passes; the minors decide.
    {"diag -1 -1 1: cov11", {-1, 0, 0, -1, 0, 1}, 2},
    {"diag 1 -1 -1: minor", {1, 0, 0, -1, 0, -1}, 2},
};

TEST(Mahalanobis3d, ChecksInOrderWithExactPenaltiesAndNothingWritten) {
  const std::vector<double> h = {1, 2, 3};
  for (const Check3d &c : kChecks3d) {
    SCOPED_TRACE(c.name);
    std::vector<double> out = sentinels(1);
    EXPECT_EQ(mahal3d(c.sigma, h, 1, out.data()), penaltyOf(c.amount));
    EXPECT_EQ(out, sentinels(1));
    EXPECT_EQ(mahal3d(c.sigma, h, -4, out.data()), penaltyOf(c.amount));
  }
  // The determinant bound is a real floor: just above it passes.
  const double above = std::nextafter(1e-10, 1.0);
  std::vector<double> out = sentinels(1);
  EXPECT_EQ(mahal3d({above, 0, 0, 1, 0, 1}, h, 1, out.data()), 0.0);
  EXPECT_NE(out[0], kbtest::kSentinel);
}

TEST(Mahalanobis, IdentityGivesTheEuclideanDistances) {
  // Differences straight from `distance`, as the routines expect them.
  const int nSites = 6;
  // Six x values, six y values, then six z values; the 2D pass uses only the first twelve.
  const std::vector<double> coords = {0, 1, -2, 3.5, 7, 0.25, 4, 4, 1, -1, 0, 9,
                                      2, 2, -3, 0.5, 6, -8};
  const int nPairs = nSites * (nSites - 1) / 2;
  for (int nDims : {2, 3}) {
    SCOPED_TRACE(nDims);
    const std::vector<double> vec = kbtest::pairGeometry(coords, nDims, nSites, 1);
    const std::vector<double> euclid = kbtest::pairGeometry(coords, nDims, nSites, 0);
    std::vector<double> out = sentinels(nPairs);
    const double value = nDims == 2 ? mahal2d({1, 0, 1}, vec, nPairs, out.data())
                                    : mahal3d({1, 0, 0, 1, 0, 1}, vec, nPairs, out.data());
    ASSERT_EQ(value, 0.0);
    for (int p = 0; p < nPairs; ++p) EXPECT_NEAR(out[p], euclid[p], 1e-14 * euclid[p]) << p;
  }
  double out = 0;
  ASSERT_EQ(mahal3d({1, 0, 0, 1, 0, 1}, {1, 1, 1}, 1, &out), 0.0);
  EXPECT_EQ(out, std::sqrt(3.0));
}

TEST(Mahalanobis2d, DiagonalWeightsEachDifferenceByItsOwnVariance) {
  // cov11 = 4 scales the x difference: h = (2, 0) gives 1, h = (0, 2) gives 2.
  const std::vector<double> h = {2, 0, 0, 2};  // x of both pairs, then y
  std::vector<double> out(2);
  // The determinant is 4. The first pair gives q = 1 * 2 * 2 / 4 = 1 and the second q = 4 * 2 * 2
  // / 4 = 4, whose root is 2.
  ASSERT_EQ(mahal2d({4, 0, 1}, h, 2, out.data()), 0.0);
  EXPECT_EQ(out, std::vector<double>({1.0, 2.0}));
}

TEST(Mahalanobis, AgreesWithAnIndependentSolve) {
  // A full positive definite matrix: q = h . x where Sigma x = h, solved by
  // Cramer's rule in long double.
  const Sigma2d s2{2.5, -0.7, 1.3};
  const Sigma3d s3{2.0, 0.3, -0.4, 1.5, 0.2, 0.9};
  const std::vector<double> h3 = {1.5, -2.0, 0.1, 0.7, -3.0, 2.2};  // 2 pairs
  std::vector<double> out(2);
  ASSERT_EQ(mahal2d(s2, {h3[0], h3[1], h3[2], h3[3]}, 2, out.data()), 0.0);
  for (int p = 0; p < 2; ++p) {
    const long double dx = h3[p], dy = h3[2 + p];
    // The casts make the products themselves long double; without them they would be rounded to
    // double before the subtraction.
    const long double det = (long double)s2.c11 * s2.c22 - (long double)s2.c12 * s2.c12;
    const long double x = (s2.c22 * dx - s2.c12 * dy) / det;
    const long double y = (s2.c11 * dy - s2.c12 * dx) / det;
    EXPECT_NEAR(out[p], std::sqrt(static_cast<double>(dx * x + dy * y)), 1e-14);
  }
  const std::vector<double> h = {1.5, -2.0, 0.1, 0.7, -3.0, 2.2};
  ASSERT_EQ(mahal3d(s3, h, 2, out.data()), 0.0);
  const long double a[3][3] = {{s3.c11, s3.c12, s3.c13}, {s3.c12, s3.c22, s3.c23},
                               {s3.c13, s3.c23, s3.c33}};
  auto det3 = [](const long double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  for (int p = 0; p < 2; ++p) {
    const long double b[3] = {h[p], h[2 + p], h[4 + p]};
    long double q = 0;
    // Replacing column col of Sigma by h and dividing the determinants gives component col of x,
    // which is then weighted by h[col] to build q = h . x.
    for (int col = 0; col < 3; ++col) {
      long double m[3][3];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = (c == col) ? b[r] : a[r][c];
      q += b[col] * det3(m) / det3(a);
    }
    EXPECT_NEAR(out[p], std::sqrt(static_cast<double>(q)), 1e-14);
  }
}

TEST(Mahalanobis, WrittenOrderOfArithmetic) {
  // Many random matrices and difference vectors: regrouping any product or
  // sum, in the determinant, the cofactors or the quadratic form, changes
  // the rounding of some of them.
  const int nPairs = 20;
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> uniform(-3.0, 3.0);
  std::vector<double> h(3 * nPairs), out(nPairs);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    for (double &x : h) x = uniform(rng);
    // B B' + I is positive definite.
    double b[3][3];
    for (auto &row : b)
      for (double &x : row) x = uniform(rng);
    double a[3][3];
    // Adding the identity keeps every eigenvalue at 1 or more in exact arithmetic, so the
    // determinant stays far above the 1e-10 floor. The leading 2 x 2 block is positive definite
    // too, which is why the 2D case can reuse it.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        a[r][c] = b[r][0] * b[c][0] + b[r][1] * b[c][1] + b[r][2] * b[c][2] + (r == c);

    const Sigma2d s2{a[0][0], a[0][1], a[1][1]};
    ASSERT_EQ(mahal2d(s2, h, nPairs, out.data()), 0.0);
    const double det2 = s2.c11 * s2.c22 - s2.c12 * s2.c12;
    for (int p = 0; p < nPairs; ++p) {
      const double dx = h[p], dy = h[nPairs + p];
      // Multiplying by 1 / det2 rounds twice where a division would round once, so the two are not
      // interchangeable in a bit comparison.
      const double q = (s2.c11 * dy * dy - 2 * s2.c12 * dx * dy + s2.c22 * dx * dx) * (1 / det2);
      ASSERT_TRUE(sameBits(out[p], std::sqrt(q))) << "2d pair " << p;
    }

    const Sigma3d s{a[0][0], a[0][1], a[0][2], a[1][1], a[1][2], a[2][2]};
    ASSERT_EQ(mahal3d(s, h, nPairs, out.data()), 0.0);
    const double d3 = s.c11 * s.c22 * s.c33 - s.c12 * s.c12 * s.c33 - s.c11 * s.c23 * s.c23 +
                      2 * s.c12 * s.c13 * s.c23 - s.c13 * s.c13 * s.c22;
    // The off-diagonal cofactors already carry their signs, so the quadratic form below only adds
    // terms.
    const double c11 = s.c22 * s.c33 - s.c23 * s.c23, c12 = s.c23 * s.c13 - s.c33 * s.c12,
                 c13 = s.c23 * s.c12 - s.c22 * s.c13, c22 = s.c33 * s.c11 - s.c13 * s.c13,
                 c23 = s.c13 * s.c12 - s.c11 * s.c23, c33 = s.c11 * s.c22 - s.c12 * s.c12;
    for (int p = 0; p < nPairs; ++p) {
      const double u = h[p], v = h[nPairs + p], w = h[2 * nPairs + p];
      const double q = (c11 * u * u + 2 * c12 * u * v + 2 * c13 * u * w + c22 * v * v +
                        2 * c23 * v * w + c33 * w * w) *
                       (1 / d3);
      ASSERT_TRUE(sameBits(out[p], std::sqrt(q))) << "3d pair " << p;
    }
  }
}

TEST(Mahalanobis, NaNEntryPassesAndEmptyInputWritesNothing) {
  const double nan = kbtest::nan();
  std::vector<double> out = sentinels(1);
  // Comparisons with NaN are false, so a NaN entry triggers no penalty: the return value is 0.0
  // and the NaN shows up in the distances instead.
  EXPECT_EQ(mahal2d({nan, 0, 1}, {1, 1}, 1, out.data()), 0.0);
  EXPECT_TRUE(std::isnan(out[0]));
  out = sentinels(1);
  EXPECT_EQ(mahal3d({1, 0, 0, 1, nan, 1}, {1, 1, 1}, 1, out.data()), 0.0);
  EXPECT_TRUE(std::isnan(out[0]));

  for (int nPairs : {0, -1}) {
    out = sentinels(1);
    EXPECT_EQ(mahal2d({1, 0, 1}, {1, 1}, nPairs, out.data()), 0.0);
    EXPECT_EQ(mahal3d({1, 0, 0, 1, 0, 1}, {1, 1, 1}, nPairs, out.data()), 0.0);
    EXPECT_EQ(out, sentinels(1));
  }
}

}  // namespace
