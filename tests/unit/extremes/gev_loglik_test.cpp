// The layer's GEV log-likelihood, parameter and Frechet entries: values
// against the GEV log-density written out here (in long double at shapes
// near 0, and continuous through 0), -Inf (never NaN) outside
// the model's region, every site's parameters reported where the library's
// dsgnmat2Param would stop, and refusal of arguments of the wrong shape.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "entry_call.h"
#include "kestrelbanner.h"

namespace {

// Two sites, three blocks; site design: intercept and one covariate for the
// location, intercept for scale and shape; a location trend in time.
constexpr int kSites = 2;
constexpr int kObs = 3;
// Element 4 is NA, set once R has made its NA value.
double kMaxima[kObs * kSites] = {10.5, 12.0, 9.0, 14.0, 0.0, 11.0};
const double kCovariate[kSites] = {0.0, 1.0};
const double kYear[kObs] = {-1.0, 0.0, 1.0};

// The GEV log-density, written from its formula (log1p keeps log z exact
// for small shapes, where the library's log(z) / shape loses digits).
double refLogDensity(double y, double loc, double scale, double shape) {
  const double w = (y - loc) / scale;
  if (shape == 0.0) return -std::log(scale) - w - std::exp(-w);
  const double logZ = std::log1p(shape * w);
  return -std::log(scale) - (1.0 / shape + 1.0) * logZ - std::exp(-logZ / shape);
}

// theta = (loc0, loc1, scale0, shape0, trend)
double refLogLik(const double *theta) {
  double total = 0.0;
  for (int i = 0; i < kSites; ++i)
    for (int j = 0; j < kObs; ++j) {
      const double y = kMaxima[i * kObs + j];
      if (R_IsNA(y)) continue;
      const double loc = theta[0] + theta[1] * kCovariate[i] + theta[4] * kYear[j];
      total += refLogDensity(y, loc, theta[2], theta[3]);
    }
  return total;
}

SEXP matrixOf(const double *values, int rows, int cols) {
  SEXP x = Rf_allocMatrix(REALSXP, rows, cols);
  for (int k = 0; k < rows * cols; ++k) REAL(x)[k] = values[k];
  return x;
}

struct LogLikArgs {
  SEXP args[10];
};

kbxtest::CallResult callLogLik(const LogLikArgs &a) {
  return kbxtest::callEntry("gevLogLik", a.args, 10);
}

// The fixture's ten arguments, protected in a list that the caller
// unprotects.
SEXP fixture(LogLikArgs &a, const double *theta, bool gradient) {
  kMaxima[4] = NA_REAL;
  SEXP keep = PROTECT(Rf_allocVector(VECSXP, 10));
  const double locDesign[kSites * 2] = {1.0, 1.0, kCovariate[0], kCovariate[1]};
  const double ones[kSites] = {1.0, 1.0};
  SET_VECTOR_ELT(keep, 0, matrixOf(kMaxima, kObs, kSites));
  SET_VECTOR_ELT(keep, 1, matrixOf(locDesign, kSites, 2));
  SET_VECTOR_ELT(keep, 2, matrixOf(ones, kSites, 1));
  SET_VECTOR_ELT(keep, 3, matrixOf(ones, kSites, 1));
  SET_VECTOR_ELT(keep, 4, matrixOf(kYear, kObs, 1));
  SET_VECTOR_ELT(keep, 5, Rf_allocMatrix(REALSXP, kObs, 0));
  SET_VECTOR_ELT(keep, 6, Rf_allocMatrix(REALSXP, kObs, 0));
  SET_VECTOR_ELT(keep, 7, matrixOf(theta, 5, 1));
  SET_VECTOR_ELT(keep, 8, Rf_ScalarLogical(gradient));
  SET_VECTOR_ELT(keep, 9, Rf_ScalarLogical(gradient));
  for (int k = 0; k < 10; ++k) a.args[k] = VECTOR_ELT(keep, k);
  return keep;
}

TEST(GevLogLikEntry, EqualsTheWrittenOutDensityWithItsDerivatives) {
  struct Case {
    const char *name;
    double theta[5];
  };
  const Case cases[] = {
      {"general shape (log z from the log-Jacobian)", {10.0, 2.0, 1.5, 0.2, 0.3}},
      {"shape above 1/3 (log z from log1p)", {10.0, 2.0, 1.5, 0.6, 0.3}},
      {"negative shape", {10.0, 2.0, 2.5, -0.2, 0.3}},
      {"Gumbel (shape exactly 0)", {10.0, 2.0, 1.5, 0.0, 0.3}},
      {"shape -0", {10.0, 2.0, 1.5, -0.0, 0.3}},
      {"small shape (series of the shape derivative)", {10.0, 2.0, 1.5, 1e-5, 0.3}},
  };
  for (const Case &c : cases) {
    LogLikArgs a;
    fixture(a, c.theta, true);
    const kbxtest::CallResult r = callLogLik(a);
    ASSERT_EQ(r.error, "") << c.name;
    const double value = REAL(VECTOR_ELT(r.value, 0))[0];
    EXPECT_NEAR(value, refLogLik(c.theta), 1e-10 * std::fabs(value)) << c.name;
    SEXP gradient = VECTOR_ELT(r.value, 1);
    SEXP scores = VECTOR_ELT(r.value, 2);
    ASSERT_EQ(XLENGTH(gradient), 5) << c.name;
    ASSERT_EQ(Rf_nrows(scores), kObs) << c.name;
    ASSERT_EQ(Rf_ncols(scores), 5) << c.name;
    for (int k = 0; k < 5; ++k) {
      // Central differences, extrapolated from h and h/2.
      const double h = 1e-3;
      auto central = [&](double step) {
        double up[5], down[5];
        for (int m = 0; m < 5; ++m) up[m] = down[m] = c.theta[m];
        up[k] += step;
        down[k] -= step;
        return (refLogLik(up) - refLogLik(down)) / (2 * step);
      };
      const double numeric = (4 * central(h / 2) - central(h)) / 3;
      EXPECT_NEAR(REAL(gradient)[k], numeric, 1e-7 * (1 + std::fabs(numeric)))
          << c.name << ", coefficient " << k;
      double sum = 0.0;
      for (int j = 0; j < kObs; ++j) sum += REAL(scores)[j + k * kObs];
      EXPECT_NEAR(sum, REAL(gradient)[k], 1e-12 * (1 + std::fabs(sum))) << c.name;
    }
    UNPROTECT(1);
  }
}

// The log-likelihood of the fixture in long double, from log1p: a
// reference at shapes near 0, where doubles' log1p(shape w) / shape keeps
// its digits too but long double leaves room for the differences below.
long double refLogLikLong(const long double *theta) {
  long double total = 0.0L;
  for (int i = 0; i < kSites; ++i)
    for (int j = 0; j < kObs; ++j) {
      const double y = kMaxima[i * kObs + j];
      if (R_IsNA(y)) continue;
      const long double loc = theta[0] + theta[1] * kCovariate[i] + theta[4] * kYear[j];
      const long double w = (y - loc) / theta[2];
      const long double shape = theta[3];
      const long double logZ = shape == 0 ? 0.0L : log1pl(shape * w);
      const long double logFrech = shape == 0 ? w : logZ / shape;
      total += -logl(theta[2]) - logFrech - logZ - expl(-logFrech);
    }
  return total;
}

struct LogLikValue {
  double value;
  double gradient[5];
};

LogLikValue logLikAt(const double *theta) {
  LogLikArgs a;
  fixture(a, theta, true);
  const kbxtest::CallResult r = callLogLik(a);
  LogLikValue out{R_NaReal, {0, 0, 0, 0, 0}};
  if (r.error.empty()) {
    out.value = REAL(VECTOR_ELT(r.value, 0))[0];
    SEXP g = VECTOR_ELT(r.value, 1);
    for (int k = 0; k < 5 && g != R_NilValue; ++k) out.gradient[k] = REAL(g)[k];
  }
  UNPROTECT(1);
  return out;
}

TEST(GevLogLikEntry, NearZeroShapesAgainstALongDoubleReference) {
  // The library's transformation lost the digits of z below a shape of
  // about 1e-8 (every maximum mapped to 1); value and gradient are now
  // accurate at every shape, both signs.
  const double shapes[] = {1e-300, 0x1p-52, 1e-17, 1e-13, 1e-10, 1e-8, 1e-5};
  for (double magnitude : shapes) {
    for (double shape : {magnitude, -magnitude}) {
      const double theta[5] = {10.0, 2.0, 1.5, shape, 0.3};
      const long double thetaLong[5] = {10.0L, 2.0L, 1.5L, shape, 0.3L};
      const LogLikValue r = logLikAt(theta);
      const long double ref = refLogLikLong(thetaLong);
      EXPECT_LT(static_cast<double>(fabsl(r.value - ref) / fabsl(ref)), 1e-14)
          << "shape " << shape << ": " << r.value;
      for (int k = 0; k < 5; ++k) {
        // Central differences in long double, extrapolated from h and h/2.
        const long double h = 1e-3L;
        auto central = [&](long double step) {
          long double up[5], down[5];
          for (int m = 0; m < 5; ++m) up[m] = down[m] = thetaLong[m];
          up[k] += step;
          down[k] -= step;
          return (refLogLikLong(up) - refLogLikLong(down)) / (2 * step);
        };
        const double numeric = static_cast<double>((4 * central(h / 2) - central(h)) / 3);
        EXPECT_NEAR(r.gradient[k], numeric, 1e-9 * (1 + std::fabs(numeric)))
            << "shape " << shape << ", coefficient " << k;
      }
    }
  }
}

TEST(GevLogLikEntry, ContinuousThroughShapeZero) {
  // At a shape of 1e-300 the value and the gradient are those of shape 0 to
  // the bit; nearer 1e-5 they move away as the shape derivative says.
  const double gumbelTheta[5] = {10.0, 2.0, 1.5, 0.0, 0.3};
  const LogLikValue gumbel = logLikAt(gumbelTheta);
  for (double shape : {1e-300, -1e-300, 1e-310, -1e-310}) {
    const double theta[5] = {10.0, 2.0, 1.5, shape, 0.3};
    const LogLikValue r = logLikAt(theta);
    EXPECT_EQ(r.value, gumbel.value) << shape;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(r.gradient[k], gumbel.gradient[k]) << shape << " " << k;
  }
  for (int e = 5; e <= 300; e += (e < 20 ? 1 : 20)) {
    for (double shape : {std::pow(10.0, -e), -std::pow(10.0, -e)}) {
      const double theta[5] = {10.0, 2.0, 1.5, shape, 0.3};
      const LogLikValue r = logLikAt(theta);
      const double linear = gumbel.value + shape * gumbel.gradient[3];
      const double slope = std::fabs(gumbel.gradient[3]);
      EXPECT_LE(std::fabs(r.value - linear),
                1e-3 * std::fabs(shape) * slope + 1e-15 * std::fabs(gumbel.value))
          << shape;
      for (int k = 0; k < 5; ++k)
        EXPECT_LE(std::fabs(r.gradient[k] - gumbel.gradient[k]),
                  1e3 * std::fabs(shape) + 1e-14 * (1 + std::fabs(gumbel.gradient[k])))
            << shape << " " << k;
    }
  }
}

TEST(GevLogLikEntry, IsMinusInfinityOutsideTheRegionAndNeverNaN) {
  struct Case {
    const char *name;
    double theta[5];
  };
  const Case cases[] = {
      {"scale 0", {10.0, 2.0, 0.0, 0.2, 0.3}},
      {"negative scale", {10.0, 2.0, -1.0, 0.2, 0.3}},
      {"shape -1", {10.0, 2.0, 1.5, -1.0, 0.3}},
      {"NaN shape (passes the library's checks)", {10.0, 2.0, 1.5, NAN, 0.3}},
      {"NA trend coefficient", {10.0, 2.0, 1.5, 0.2, NA_REAL}},
      {"infinite location", {INFINITY, 2.0, 1.5, 0.2, 0.3}},
      {"maximum outside the support", {10.0, 2.0, 1.0, -0.5, 0.3}},
  };
  for (const Case &c : cases) {
    LogLikArgs a;
    fixture(a, c.theta, true);
    const kbxtest::CallResult r = callLogLik(a);
    ASSERT_EQ(r.error, "") << c.name;
    EXPECT_EQ(REAL(VECTOR_ELT(r.value, 0))[0], -INFINITY) << c.name;
    EXPECT_EQ(VECTOR_ELT(r.value, 1), R_NilValue) << c.name;
    EXPECT_EQ(VECTOR_ELT(r.value, 2), R_NilValue) << c.name;
    UNPROTECT(1);
  }
}

TEST(GevLogLikEntry, RefusesArgumentsOfTheWrongShape) {
  const double theta[5] = {10.0, 2.0, 1.5, 0.2, 0.3};
  struct Case {
    const char *name;
    int argument;
    SEXP value;
    const char *error;
  };
  SEXP keep = PROTECT(Rf_allocVector(VECSXP, 6));
  SET_VECTOR_ELT(keep, 0, Rf_allocVector(REALSXP, 6));
  SET_VECTOR_ELT(keep, 1, Rf_allocMatrix(REALSXP, 3, 2));
  SET_VECTOR_ELT(keep, 2, Rf_allocMatrix(REALSXP, 2, 1));
  SET_VECTOR_ELT(keep, 3, Rf_allocVector(REALSXP, 4));
  SET_VECTOR_ELT(keep, 4, Rf_ScalarInteger(1));
  SET_VECTOR_ELT(keep, 5, Rf_allocMatrix(INTSXP, 3, 2));
  const Case cases[] = {
      {"maxima without dimensions", 0, VECTOR_ELT(keep, 0), "'maxima' must be a double matrix"},
      {"integer maxima", 0, VECTOR_ELT(keep, 5), "'maxima' must be a double matrix"},
      {"site design with a row per block", 1, VECTOR_ELT(keep, 1),
       "'siteLoc' has 3 rows, not one per site (2)"},
      {"temporal design with a row per site", 4, VECTOR_ELT(keep, 2),
       "'tempLoc' has 2 rows, not one per observation (3)"},
      {"too few coefficients", 7, VECTOR_ELT(keep, 3), "'coeff' must have 5 elements, not 4"},
      {"integer flag", 8, VECTOR_ELT(keep, 4), "'gradient' must be TRUE or FALSE"},
  };
  for (const Case &c : cases) {
    LogLikArgs a;
    fixture(a, theta, false);
    a.args[c.argument] = c.value;
    const kbxtest::CallResult r = callLogLik(a);
    EXPECT_EQ(r.error, c.error) << c.name;
    UNPROTECT(1);
  }
  UNPROTECT(1);
}

struct ParameterArgs {
  SEXP args[7];
};

TEST(GevParametersEntry, ReportsEverySiteWhereTheLibraryWouldStop) {
  // Three sites; the scale is 1 - x, so 0 at site 1 and -1 at site 2,
  // where dsgnmat2Param stops; shapes 0.1, -1.1, 0.1.
  const double x[3] = {0.0, 1.0, 2.0};
  const double ones[3] = {1.0, 1.0, 1.0};
  const double scaleDesign[6] = {1.0, 1.0, 1.0, 0.0, 1.0, 2.0};
  const double shapeDesign[3] = {0.0, 1.0, 0.0};
  const double theta[6] = {5.0, 2.0, 1.0, -1.0, 0.1, -1.2};
  SEXP keep = PROTECT(Rf_allocVector(VECSXP, 7));
  const double locDesign[6] = {ones[0], ones[1], ones[2], x[0], x[1], x[2]};
  const double shapeDesign2[6] = {1.0, 1.0, 1.0, shapeDesign[0], shapeDesign[1], shapeDesign[2]};
  SET_VECTOR_ELT(keep, 0, matrixOf(locDesign, 3, 2));
  SET_VECTOR_ELT(keep, 1, matrixOf(scaleDesign, 3, 2));
  SET_VECTOR_ELT(keep, 2, matrixOf(shapeDesign2, 3, 2));
  for (int k = 3; k < 6; ++k) SET_VECTOR_ELT(keep, k, Rf_allocMatrix(REALSXP, 4, 0));
  const double coeff[8] = {theta[0], theta[1], theta[2], theta[3], theta[4], theta[5], 0, 0};
  SET_VECTOR_ELT(keep, 6, matrixOf(coeff, 6, 1));
  ParameterArgs a;
  for (int k = 0; k < 7; ++k) a.args[k] = VECTOR_ELT(keep, k);
  const kbxtest::CallResult r = kbxtest::callEntry("gevParameters", a.args, 7);
  ASSERT_EQ(r.error, "");
  SEXP site = VECTOR_ELT(r.value, 0);
  SEXP trend = VECTOR_ELT(r.value, 1);
  ASSERT_EQ(Rf_nrows(site), 3);
  ASSERT_EQ(Rf_nrows(trend), 4);
  // Linear predictors summed from 0.0 in coefficient order, as the library
  // sums them.
  double expected[9];
  for (int i = 0; i < 3; ++i) {
    expected[i] = 0.0 + theta[0] * locDesign[i] + theta[1] * locDesign[i + 3];
    expected[3 + i] = 0.0 + theta[2] * scaleDesign[i] + theta[3] * scaleDesign[i + 3];
    expected[6 + i] = 0.0 + theta[4] * shapeDesign2[i] + theta[5] * shapeDesign2[i + 3];
  }
  EXPECT_EQ(expected[4], 0.0);
  EXPECT_EQ(expected[5], -1.0);
  // Sites 1 and 2 are refused for their scales: their locations and scales
  // are the library's, their shapes, never formed, NA.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(REAL(site)[k], expected[k]) << "element " << k;
  EXPECT_TRUE(ISNA(REAL(site)[7]));
  EXPECT_TRUE(ISNA(REAL(site)[8]));
  SEXP admissible = Rf_getAttrib(site, Rf_install("admissible"));
  ASSERT_EQ(TYPEOF(admissible), LGLSXP);
  ASSERT_EQ(XLENGTH(admissible), 3);
  EXPECT_EQ(LOGICAL(admissible)[0], 1);
  EXPECT_EQ(LOGICAL(admissible)[1], 0);
  EXPECT_EQ(LOGICAL(admissible)[2], 0);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(REAL(trend)[k], 0.0) << "trend element " << k;
  // The library itself stops at site 1 (scale 0): its own predictors agree
  // with the entry's where it gets that far.
  double locs[3] = {-7, -7, -7}, scales[3] = {-7, -7, -7}, shapes[3] = {-7, -7, -7};
  EXPECT_EQ(dsgnmat2Param(locDesign, scaleDesign, shapeDesign2, coeff, coeff + 2, coeff + 4, 3, 2,
                          2, 2, locs, scales, shapes),
            -1e15);
  EXPECT_EQ(locs[0], REAL(site)[0]);
  EXPECT_EQ(locs[1], REAL(site)[1]);
  EXPECT_EQ(scales[1], REAL(site)[4]);
  EXPECT_EQ(locs[2], -7.0);
  UNPROTECT(1);
}

}  // namespace
