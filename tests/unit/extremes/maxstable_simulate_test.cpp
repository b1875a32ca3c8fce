// The simulator's generator against the published known answers of
// Philox4x32-10; its uniforms, normals and exponentials at the ends of their
// ranges and in their moments; fields that depend on the seed and the field
// index alone (not on the thread count, the batch size or the number of
// fields drawn with them); and the entry's refusals of bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "entry_call.h"
#include "extremes/random_streams.h"

namespace {

using kbx::PhiloxBlock;
using kbx::PhiloxKey;
using kbx::RandomStream;
using kbx::StreamTag;

// Known answers of Philox4x32 with 10 rounds: counter, key, output, from the
// test vectors distributed with Salmon et al. (2011).
struct PhiloxCase {
  PhiloxBlock counter;
  PhiloxKey key;
  PhiloxBlock expected;
};

TEST(Philox, KnownAnswers) {
  const PhiloxCase cases[] = {
      {{0u, 0u, 0u, 0u}, {0u, 0u}, {0x6627e8d5u, 0xe169c58du, 0xbc57ac4cu, 0x9b00dbd8u}},
      {{0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu},
       {0xffffffffu, 0xffffffffu},
       {0x408f276du, 0x41c83b0eu, 0xa20bc7c6u, 0x6d5451fdu}},
      {{0x243f6a88u, 0x85a308d3u, 0x13198a2eu, 0x03707344u},
       {0xa4093822u, 0x299f31d0u},
       {0xd16cfe09u, 0x94fdccebu, 0x5001e420u, 0x24126ea1u}},
  };
  for (const PhiloxCase &c : cases) {
    const PhiloxBlock got = kbx::philox4x32(c.counter, c.key);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(got[w], c.expected[w]) << "word " << w;
  }
}

// The uniforms' ends: (0, 1] never gives 0 (so no log of 0), [0, 1) never 1
// (so no angle of a full turn), and both step by 2^-53.
TEST(RandomStream, UniformEnds) {
  EXPECT_EQ(kbx::uniformOpen0(0u, 0u), 0x1p-53);
  EXPECT_EQ(kbx::uniformOpen0(0xffffffffu, 0xffffffffu), 1.0);
  EXPECT_EQ(kbx::uniformClosed0(0u, 0u), 0.0);
  EXPECT_EQ(kbx::uniformClosed0(0xffffffffu, 0xffffffffu), 1.0 - 0x1p-53);
  // The high word is the high one: one step of the low word's kept bits.
  EXPECT_EQ(kbx::uniformClosed0(0u, 0x800u), 0x1p-53);
  EXPECT_EQ(kbx::uniformClosed0(1u, 0u), 0x1p-32);
}

// A run of normals is the same normals however it starts and ends: a pair
// split between two runs, as between two candidates of odd length.
TEST(RandomStream, NormalRunsSplitAnywhere) {
  const RandomStream s({12345u, 678u}, 3u, StreamTag::normals);
  for (std::uint64_t first = 0; first < 6; ++first)
    for (std::uint64_t count = 0; count < 8; ++count) {
      std::vector<double> run(count + 1, -99.0);  // a sentinel after the run
      s.normals(first, count, run.data());
      for (std::uint64_t i = 0; i < count; ++i)
        EXPECT_EQ(run[i], s.normal(first + i)) << first << " " << count << " " << i;
      EXPECT_EQ(run[count], -99.0);
    }
}

// Moments over 200000 draws of one stream (standard errors about 0.0022 for
// the mean, 0.0032 for the variance), and correlations near 0 between the
// streams of neighbouring fields and between the tags of one field: the
// tolerances are five standard errors, the key fixed, so the test is exact.
TEST(RandomStream, MomentsAndSeparateStreams) {
  constexpr int kDraws = 200000;
  const PhiloxKey key{0x9e3779b9u, 42u};
  const RandomStream a(key, 0u, StreamTag::normals);
  const RandomStream b(key, 1u, StreamTag::normals);
  const RandomStream c(key, 0u, StreamTag::poisson);
  std::vector<double> x(kDraws), y(kDraws);
  a.normals(0, kDraws, x.data());
  b.normals(0, kDraws, y.data());
  double mean = 0, var = 0, cross = 0, crossTag = 0, expMean = 0, expVar = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double e = c.exponential(static_cast<std::uint64_t>(i));
    ASSERT_TRUE(std::isfinite(e) && e >= 0.0);
    mean += x[i];
    var += x[i] * x[i];
    cross += x[i] * y[i];
    crossTag += x[i] * (e - 1.0);
    expMean += e;
    expVar += (e - 1.0) * (e - 1.0);
  }
  EXPECT_NEAR(mean / kDraws, 0.0, 0.011);
  EXPECT_NEAR(var / kDraws, 1.0, 0.016);
  EXPECT_NEAR(cross / kDraws, 0.0, 0.011);
  EXPECT_NEAR(crossTag / kDraws, 0.0, 0.011);
  EXPECT_NEAR(expMean / kDraws, 1.0, 0.011);
  EXPECT_NEAR(expVar / kDraws, 1.0, 0.03);
}

// ---- The entry --------------------------------------------------------------

bool sameBits(SEXP a, SEXP b) {
  return XLENGTH(a) == XLENGTH(b) &&
         std::memcmp(REAL(a), REAL(b), sizeof(double) * static_cast<std::size_t>(XLENGTH(a))) == 0;
}

SEXP matrixOf(const std::vector<double> &v, int rows, int cols) {
  SEXP m = Rf_allocMatrix(REALSXP, rows, cols);
  std::memcpy(REAL(m), v.data(), sizeof(double) * v.size());
  return m;
}

// The upper Cholesky factor U (A = U'U) of a small positive definite matrix.
std::vector<double> upperCholesky(const std::vector<double> &a, int n) {
  std::vector<double> u(static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i <= j; ++i) {
      double s = a[i + j * n];
      for (int k = 0; k < i; ++k) s -= u[k + i * n] * u[k + j * n];
      u[i + j * n] = i == j ? std::sqrt(s) : s / u[i + i * n];
    }
  }
  return u;
}

// Five sites on a line and each model's factor and dependence matrix, as
// R/maxstable-simulate.R forms them: semivariogram |h| / 0.5 (Brown-Resnick),
// correlation exp(-|h| / 0.5) (Schlather; geometric with sigma2 = 2), and the
// one-dimensional Smith field of variance 1 / 0.3 per unit.
struct Fixture {
  const char *model;
  std::vector<double> factor;
  int factorRows, factorCols;
  std::vector<double> dependence;
};

Fixture fixtureOf(const std::string &model) {
  const std::vector<double> x = {0.0, 0.3, 0.7, 1.5, 2.0};
  const int n = 5;
  std::vector<double> dep(n * n), rho(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double h = std::fabs(x[i] - x[j]);
      rho[i + j * n] = std::exp(-h / 0.5);
      dep[i + j * n] = model == "schlather"   ? rho[i + j * n]
                       : model == "geometric" ? 2.0 * (1.0 - rho[i + j * n])
                       : model == "smith"     ? h * h / (2.0 * 0.3)
                                              : h / 0.5;
    }
  if (model == "brownResnick") {
    std::vector<double> c((n - 1) * (n - 1));
    for (int i = 1; i < n; ++i)
      for (int j = 1; j < n; ++j)
        c[(i - 1) + (j - 1) * (n - 1)] = dep[i] + dep[j] - dep[i + j * n];
    return {"brownResnick", upperCholesky(c, n - 1), n - 1, n - 1, dep};
  }
  if (model == "smith") {
    std::vector<double> p(n);
    for (int i = 0; i < n; ++i) p[i] = x[i] / std::sqrt(0.3);
    return {"smith", p, n, 1, dep};
  }
  std::vector<double> u = upperCholesky(rho, n);
  if (model == "geometric")
    for (double &v : u) v *= std::sqrt(2.0);
  return {model == "geometric" ? "geometric" : "schlather", u, n, n, dep};
}

struct Args {
  SEXP v[7];
};

// The entry's arguments for `fields` fields of a fixture; protected (7).
Args argsOf(const Fixture &f, int fields, double seed0, int batch, int threads) {
  Args a;
  a.v[0] = PROTECT(Rf_ScalarInteger(fields));
  a.v[1] = PROTECT(Rf_mkString(f.model));
  a.v[2] = PROTECT(matrixOf(f.factor, f.factorRows, f.factorCols));
  a.v[3] = PROTECT(matrixOf(f.dependence, 5, 5));
  a.v[4] = PROTECT(kbxtest::doubles({seed0, 4294967295.0}));
  a.v[5] = PROTECT(Rf_ScalarInteger(batch));
  a.v[6] = PROTECT(Rf_ScalarInteger(threads));
  return a;
}

SEXP simulate(const Args &a) {
  const kbxtest::CallResult r = kbxtest::callEntry("maxStableSimulate", a.v, 7);
  EXPECT_EQ(r.error, "");
  return r.value;
}

// Every model: the same bits for 1 to 4 threads and batches of 1 to 64, and
// the first fields of a call are the fields of a shorter call with the same
// seed; another seed gives other fields. All values positive and finite.
TEST(MaxStableSimulate, FieldsDependOnSeedAndIndexAlone) {
  for (const char *model : {"brownResnick", "geometric", "smith", "schlather"}) {
    SCOPED_TRACE(model);
    const Fixture f = fixtureOf(model);
    Args ref = argsOf(f, 9, 17.0, 64, 1);
    SEXP want = PROTECT(simulate(ref));
    ASSERT_EQ(XLENGTH(want), 9 * 5);
    for (R_xlen_t e = 0; e < XLENGTH(want); ++e)
      EXPECT_TRUE(std::isfinite(REAL(want)[e]) && REAL(want)[e] > 0.0);
    const int variants[][2] = {{1, 2}, {7, 3}, {64, 4}, {3, 9}, {64, 16}};
    for (const auto &v : variants) {
      Args other = argsOf(f, 9, 17.0, v[0], v[1]);
      SEXP got = PROTECT(simulate(other));
      EXPECT_TRUE(sameBits(got, want)) << "batch " << v[0] << ", threads " << v[1];
      UNPROTECT(8);
    }
    Args fewer = argsOf(f, 4, 17.0, 5, 2);
    SEXP head = PROTECT(simulate(fewer));
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 5; ++i) EXPECT_EQ(REAL(head)[k + 4 * i], REAL(want)[k + 9 * i]);
    Args reseeded = argsOf(f, 9, 18.0, 64, 1);
    SEXP elsewhere = PROTECT(simulate(reseeded));
    int same = 0;
    for (R_xlen_t e = 0; e < XLENGTH(want); ++e) same += REAL(elsewhere)[e] == REAL(want)[e];
    EXPECT_EQ(same, 0);
    UNPROTECT(7 + 1 + 8 + 8);
  }
}

// Each argument corrupted in turn, the others valid.
TEST(MaxStableSimulate, RefusesBadArguments) {
  struct Case {
    int arg;
    SEXP (*make)();
    const char *message;
  };
  const Case cases[] = {
      {0, [] { return Rf_ScalarReal(3.0); }, "'n' must be one integer"},
      {0, [] { return Rf_ScalarInteger(NA_INTEGER); }, "'n' must be one integer"},
      {0, [] { return Rf_ScalarInteger(0); }, "'n' must be at least 1"},
      {1, [] { return Rf_ScalarInteger(1); }, "'model' must be one model name"},
      {1, [] { return Rf_ScalarString(NA_STRING); }, "'model' must be one model name"},
      {1, [] { return Rf_mkString("husler"); }, "unknown model 'husler'"},
      {2, [] { return Rf_allocMatrix(INTSXP, 4, 4); }, "'factor' must be a double matrix"},
      {2, [] { return Rf_allocVector(REALSXP, 16); }, "'factor' must be a double matrix"},
      {2, [] { return matrixOf(std::vector<double>(25, 1.0), 5, 5); },
       "'factor' must be 4 x 4 for model 'brownResnick'"},
      {2, [] { return matrixOf({1, 0, 0, NAN, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, 4, 4); },
       "'factor' must hold finite values only"},
      {3, [] { return matrixOf(std::vector<double>(20, 0.0), 5, 4); },
       "'dependence' must be a square matrix"},
      {3, [] { return matrixOf({0.0}, 1, 1); }, "'dependence' must be a square matrix"},
      {3, [] { return Rf_allocMatrix(LGLSXP, 5, 5); }, "'dependence' must be a double matrix"},
      {4, [] { return kbxtest::doubles({1.0}); }, "'seed' must have 2 elements"},
      {4, [] { return kbxtest::doubles({-1.0, 0.0}); }, "'seed' must hold two whole numbers"},
      {4, [] { return kbxtest::doubles({0.0, 4294967296.0}); }, "'seed' must hold two whole"},
      {4, [] { return kbxtest::doubles({0.5, 0.0}); }, "'seed' must hold two whole numbers"},
      {4, [] { return kbxtest::doubles({NAN, 0.0}); }, "'seed' must hold two whole numbers"},
      {5, [] { return Rf_ScalarInteger(0); }, "'batch' must lie in 1 to 4096"},
      {5, [] { return Rf_ScalarInteger(4097); }, "'batch' must lie in 1 to 4096"},
      {5, [] { return Rf_ScalarReal(8.0); }, "'batch' must be one integer"},
      {6, [] { return Rf_ScalarInteger(0); }, "'threads' must be at least 1"},
      {6, [] { return Rf_ScalarLogical(TRUE); }, "'threads' must be one integer"},
  };
  const Fixture f = fixtureOf("brownResnick");
  for (const Case &c : cases) {
    Args a = argsOf(f, 2, 1.0, 8, 2);
    a.v[c.arg] = PROTECT(c.make());
    const kbxtest::CallResult r = kbxtest::callEntry("maxStableSimulate", a.v, 7);
    EXPECT_NE(r.error.find(c.message), std::string::npos)
        << "argument " << c.arg << ": got '" << r.error << "', wanted '" << c.message << "'";
    UNPROTECT(8);
  }
  // A dependence matrix with an Inf, where a factor of the right size is given.
  Args a = argsOf(f, 2, 1.0, 8, 2);
  std::vector<double> dep = f.dependence;
  dep[7] = INFINITY;
  a.v[3] = PROTECT(matrixOf(dep, 5, 5));
  EXPECT_NE(kbxtest::callEntry("maxStableSimulate", a.v, 7)
                .error.find("'dependence' must hold finite values only"),
            std::string::npos);
  UNPROTECT(8);
}

}  // namespace
