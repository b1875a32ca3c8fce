// The layer's quantile entry against the library's gev, which it calls, and
// its refusal of arguments of the wrong type or length.
#include <gtest/gtest.h>

#include <cmath>

#include "entry_call.h"
#include "kestrelbanner.h"

namespace {

struct QuantileArgs {
  SEXP prob, loc, scale, shape;
};

kbxtest::CallResult callQuantiles(const QuantileArgs &a) {
  return kbxtest::callEntry("gevQuantiles", a.prob, a.loc, a.scale, a.shape);
}

TEST(GevQuantilesEntry, EqualsTheLibrarysQuantilesColumnByColumn) {
  QuantileArgs args{PROTECT(kbxtest::doubles({0.5, 0.99})), PROTECT(kbxtest::doubles({10, 0, 1})),
                    PROTECT(kbxtest::doubles({2, 1, -1})), PROTECT(kbxtest::doubles({0.2, 0, 0}))};
  const kbxtest::CallResult r = callQuantiles(args);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(Rf_nrows(r.value), 3);
  ASSERT_EQ(Rf_ncols(r.value), 2);
  const int n = 3;
  for (int j = 0; j < 2; ++j) {
    double expected[3];
    gev(REAL(args.prob) + j, &n, REAL(args.loc), REAL(args.scale), REAL(args.shape), expected);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(REAL(r.value)[i + 3 * j], expected[i]);
    // The library's NA for a scale <= 0 is passed on.
    EXPECT_TRUE(R_IsNA(REAL(r.value)[2 + 3 * j]));
  }
  UNPROTECT(4);
}

TEST(GevQuantilesEntry, ContinuousThroughShapeZero) {
  // The library's general form gave the location itself at a shape of
  // 1e-17 ((-log prob)^-1e-17 is 1); near 0 the levels are the zero-shape
  // ones, to the bit at 1e-300 and to about |shape| (log y)^2 / 2 beyond.
  SEXP prob = PROTECT(kbxtest::doubles({0.5, 0.9, 0.99}));
  SEXP loc = PROTECT(kbxtest::doubles({20, 20, 20, 20, 20, 20, 20}));
  SEXP scale = PROTECT(kbxtest::doubles({3, 3, 3, 3, 3, 3, 3}));
  SEXP shape = PROTECT(kbxtest::doubles({0, 1e-300, -1e-300, 1e-17, -1e-17, 1e-13, -1e-10}));
  const kbxtest::CallResult r = callQuantiles({prob, loc, scale, shape});
  ASSERT_EQ(r.error, "");
  for (int j = 0; j < 3; ++j) {
    const double *level = REAL(r.value) + 7 * j;
    const double logY = std::log(-std::log(REAL(prob)[j]));
    EXPECT_EQ(level[0], 20 - 3 * logY);
    EXPECT_EQ(level[1], level[0]);
    EXPECT_EQ(level[2], level[0]);
    for (int i = 3; i < 7; ++i) {
      const double bound = 3 * std::fabs(REAL(shape)[i]) * logY * logY / 2 * 1.01;
      EXPECT_LE(std::fabs(level[i] - level[0]), bound + 1e-15 * level[0]) << i << " " << j;
    }
  }
  UNPROTECT(4);
}

TEST(GevQuantilesEntry, RefusesWrongTypesAndLengths) {
  struct Case {
    const char *name;
    QuantileArgs args;
    const char *error;
  };
  SEXP one = PROTECT(kbxtest::doubles({1}));
  SEXP two = PROTECT(kbxtest::doubles({1, 2}));
  SEXP integer = PROTECT(Rf_ScalarInteger(1));
  const Case cases[] = {
      {"integer loc", {one, integer, one, one}, "'loc' must be a double vector"},
      {"short scale", {one, two, one, two}, "'scale' must have 2 elements, not 1"},
      {"short shape", {one, two, two, one}, "'shape' must have 2 elements, not 1"},
      {"string prob", {Rf_mkString("0.5"), one, one, one}, "'prob' must be a double vector"},
  };
  for (const Case &c : cases) {
    QuantileArgs args = c.args;
    const kbxtest::CallResult r = callQuantiles(args);
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  UNPROTECT(3);
}

}  // namespace
