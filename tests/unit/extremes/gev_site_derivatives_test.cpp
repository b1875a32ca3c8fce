// The per-site GEV derivatives entry: the value against the GEV log-density
// written out, the gradient and Hessian against central differences, the
// shapes near 0 against a quadruple-precision evaluation of the direct
// forms and against the Gumbel limit, NA maxima skipped, -Inf outside the
// model, and refusal of malformed arguments; the third-derivative entry
// against central differences of the Hessian, through shape 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "entry_call.h"

namespace {

constexpr int kObs = 5;
const double kMaxima[kObs] = {9.1, 11.7, 10.2, 14.9, 8.4};

struct Site {
  double loc, logScale, shape;
};

struct Result {
  std::vector<double> value, gradient, hessian;  // as R stores them
  std::string error;
};

SEXP doubles(const std::vector<double> &v) {
  SEXP x = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
  std::copy(v.begin(), v.end(), REAL(x));
  return x;
}

// The entry at `sites`, each with the columns of `maxima` (nObs x nSites).
Result call(const std::vector<double> &maxima, int nObs, const std::vector<Site> &sites) {
  const int n = static_cast<int>(sites.size());
  std::vector<double> loc, logScale, shape;
  for (const Site &s : sites) {
    loc.push_back(s.loc);
    logScale.push_back(s.logScale);
    shape.push_back(s.shape);
  }
  SEXP y = PROTECT(Rf_allocMatrix(REALSXP, nObs, n));
  std::copy(maxima.begin(), maxima.end(), REAL(y));
  SEXP a = PROTECT(doubles(loc));
  SEXP b = PROTECT(doubles(logScale));
  SEXP c = PROTECT(doubles(shape));
  const kbxtest::CallResult r = kbxtest::callEntry("gevSiteDerivatives", y, a, b, c);
  Result out;
  out.error = r.error;
  if (r.error.empty()) {
    auto read = [](SEXP x) { return std::vector<double>(REAL(x), REAL(x) + XLENGTH(x)); };
    out.value = read(VECTOR_ELT(r.value, 0));
    out.gradient = read(VECTOR_ELT(r.value, 1));
    out.hessian = read(VECTOR_ELT(r.value, 2));
  }
  UNPROTECT(4);
  return out;
}

Result callOne(const Site &s, const double *maxima = kMaxima, int nObs = kObs) {
  return call(std::vector<double>(maxima, maxima + nObs), nObs, {s});
}

// The GEV log-density from its formula.
double refLogDensity(double y, double loc, double scale, double shape) {
  const double w = (y - loc) / scale;
  if (shape == 0.0) return -std::log(scale) - w - std::exp(-w);
  const double logZ = std::log1p(shape * w);
  return -std::log(scale) - (1.0 / shape + 1.0) * logZ - std::exp(-logZ / shape);
}

const Site kModerate[] = {
    {10.0, std::log(2.0), 0.2},  {10.5, std::log(1.5), -0.3}, {9.5, 0.1, 0.45},
    {10.0, std::log(3.0), -0.05}, {12.0, 0.5, 0.0},           {10.0, 0.3, 0.7},
};

TEST(GevSiteDerivativesEntry, ValueIsTheSumOfTheWrittenOutDensities) {
  const std::vector<Site> sites(std::begin(kModerate), std::end(kModerate));
  std::vector<double> maxima;
  for (std::size_t i = 0; i < sites.size(); ++i) maxima.insert(maxima.end(), kMaxima, kMaxima + kObs);
  const Result r = call(maxima, kObs, sites);
  ASSERT_EQ(r.error, "");
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const Site &s = sites[i];
    double ref = 0.0;
    for (double y : kMaxima) ref += refLogDensity(y, s.loc, std::exp(s.logScale), s.shape);
    EXPECT_NEAR(r.value[i], ref, 1e-13 * std::fabs(ref)) << "site " << i;
  }
}

// Central differences of the value give the gradient, of the gradient the
// Hessian; the steps are small against the parameters' effect, so the
// differences are good to about 1e-8 relative.
TEST(GevSiteDerivativesEntry, DerivativesAreTheCentralDifferences) {
  const int upper[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  const double step = 1e-5;
  for (const Site &s : kModerate) {
    const Result r = callOne(s);
    ASSERT_TRUE(std::isfinite(r.value[0]));
    for (int a = 0; a < 3; ++a) {
      Site plus = s, minus = s;
      double *p = a == 0 ? &plus.loc : a == 1 ? &plus.logScale : &plus.shape;
      double *m = a == 0 ? &minus.loc : a == 1 ? &minus.logScale : &minus.shape;
      *p += step;
      *m -= step;
      const Result rp = callOne(plus), rm = callOne(minus);
      const double dValue = (rp.value[0] - rm.value[0]) / (2 * step);
      EXPECT_NEAR(r.gradient[a], dValue, 1e-7 * std::max(1.0, std::fabs(dValue)))
          << "shape " << s.shape << ", parameter " << a;
      for (int b = 0; b < 3; ++b) {
        const double dGradient = (rp.gradient[b] - rm.gradient[b]) / (2 * step);
        EXPECT_NEAR(r.hessian[upper[a][b]], dGradient, 1e-7 * std::max(1.0, std::fabs(dGradient)))
            << "shape " << s.shape << ", parameters " << a << ", " << b;
      }
    }
  }
}

// ---- Third derivatives ----------------------------------------------------

std::vector<double> thirdOne(const Site &s, const double *maxima = kMaxima, int nObs = kObs) {
  SEXP y = PROTECT(Rf_allocMatrix(REALSXP, nObs, 1));
  std::copy(maxima, maxima + nObs, REAL(y));
  SEXP a = PROTECT(kbxtest::doubles({s.loc}));
  SEXP b = PROTECT(kbxtest::doubles({s.logScale}));
  SEXP c = PROTECT(kbxtest::doubles({s.shape}));
  const kbxtest::CallResult r = kbxtest::callEntry("gevSiteThirdDerivatives", y, a, b, c);
  std::vector<double> out;
  if (r.error.empty()) out.assign(REAL(r.value), REAL(r.value) + XLENGTH(r.value));
  UNPROTECT(4);
  return out;
}

// Slot of the third derivative (a, b, c) in the entry's upper-triangle order.
int thirdSlot(int a, int b, int c) {
  int idx[3] = {a, b, c};
  std::sort(idx, idx + 3);
  int slot = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j)
      for (int k = j; k < 3; ++k, ++slot)
        if (i == idx[0] && j == idx[1] && k == idx[2]) return slot;
  return -1;
}

// Every third derivative is the central difference of the Hessian entry in
// each of the three parameters (all three orders of a mixed one), at
// shapes of both signs, on both sides of the series' bound (a maximum far
// in the tail at shape 0.7 has u above 1), and through 0, where the
// series alone is taken: the step 1e-5 leaves about 1e-9 relative.
TEST(GevSiteThirdDerivativesEntry, AreTheCentralDifferencesOfTheHessian) {
  const int upper[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  const double step = 1e-5;
  std::vector<Site> sites(std::begin(kModerate), std::end(kModerate));
  for (double shape : {1e-9, -1e-9, 0.0, 2e-5}) sites.push_back({10.0, std::log(2.0), shape});
  sites.push_back({11.0, std::log(2.0), -0.45});  // support to 15.4, the largest maximum near its end
  for (const Site &s : sites) {
    const std::vector<double> third = thirdOne(s);
    ASSERT_EQ(third.size(), 10u);
    for (int c = 0; c < 3; ++c) {
      Site plus = s, minus = s;
      double *p = c == 0 ? &plus.loc : c == 1 ? &plus.logScale : &plus.shape;
      double *m = c == 0 ? &minus.loc : c == 1 ? &minus.logScale : &minus.shape;
      *p += step;
      *m -= step;
      const Result rp = callOne(plus), rm = callOne(minus);
      for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b) {
          const double diff = (rp.hessian[upper[a][b]] - rm.hessian[upper[a][b]]) / (2 * step);
          EXPECT_NEAR(third[thirdSlot(a, b, c)], diff, 2e-7 * std::max(1.0, std::fabs(diff)))
              << "shape " << s.shape << ", loc " << s.loc << ", parameters " << a << b << c;
        }
    }
  }
}

// Across the series' bound |u| = 1/2 and across shape 0 the third
// derivatives are continuous: the two forms agree where they meet.
TEST(GevSiteThirdDerivativesEntry, AreContinuousAcrossTheSeriesBoundAndShapeZero) {
  const double y[1] = {15.0};  // w = 2.5 at loc 10, scale 2: u = 1/2 at shape 0.2
  const std::vector<double> below = thirdOne({10.0, std::log(2.0), 0.2 * (1 - 1e-12)}, y, 1);
  const std::vector<double> above = thirdOne({10.0, std::log(2.0), 0.2 * (1 + 1e-12)}, y, 1);
  const std::vector<double> zero = thirdOne({10.0, std::log(2.0), 0.0});
  const std::vector<double> tiny = thirdOne({10.0, std::log(2.0), 1e-13});
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(below[k], above[k], 1e-10 * std::max(1.0, std::fabs(above[k]))) << "slot " << k;
    EXPECT_NEAR(zero[k], tiny[k], 1e-10 * std::max(1.0, std::fabs(zero[k]))) << "slot " << k;
  }
}

TEST(GevSiteThirdDerivativesEntry, IsNaNOutsideTheModelAndSkipsMissingMaxima) {
  // Shape -0.5 at loc 10 and scale 2 ends the support at 14: 14.9 is beyond.
  for (double d : thirdOne({10.0, std::log(2.0), -0.5})) EXPECT_TRUE(std::isnan(d));
  for (double d : thirdOne({10.0, std::log(2.0), -1.0})) EXPECT_TRUE(std::isnan(d));
  const double withMissing[kObs + 1] = {kMaxima[0], kMaxima[1], NA_REAL, kMaxima[2], kMaxima[3], kMaxima[4]};
  const Site s{10.0, std::log(2.0), 0.1};
  EXPECT_EQ(thirdOne(s, withMissing, kObs + 1), thirdOne(s));
}

// ---- Shapes near 0 ---------------------------------------------------------
// The reference evaluates the direct forms (those of the entry outside its
// series) in binary128, whose 113 bits leave about 2^-113 / u^2 of h after
// its cancellation: 1e-24 at u near 1e-5, 1e-14 at 1e-10. log1p and exp are
// written here from their series, as binary128 has no library functions
// without libquadmath.
using Quad = __float128;

Quad quadLog1p(Quad u) {
  // log(1 + u) = 2 atanh(s), s = u / (2 + u); |s| <= 0.6 for the
  // |u| <= 0.75 used, where 120 terms leave less than 2^-113.
  const Quad s = u / (2 + u);
  const Quad s2 = s * s;
  Quad term = s, sum = 0;
  for (int k = 0; k < 120; ++k, term *= s2) sum += term / (2 * k + 1);
  return 2 * sum;
}

Quad quadExp(Quad x) {
  // exp(x) = exp(x / 2^20)^(2^20), the Taylor series at the small argument.
  Quad r = x / 1048576.0;
  Quad term = 1, sum = 1;
  for (int k = 1; k < 20; ++k) {
    term *= r / k;
    sum += term;
  }
  for (int k = 0; k < 20; ++k) sum *= sum;
  return sum;
}

// value, gradient (3), Hessian (6) of one site in binary128.
std::vector<double> quadReference(const Site &s, const double *maxima, int nObs) {
  Quad out[10] = {};
  const Quad xi = s.shape;
  const Quad sigma = quadExp(Quad(s.logScale));
  for (int j = 0; j < nObs; ++j) {
    const Quad w = (Quad(maxima[j]) - Quad(s.loc)) / sigma;
    const Quad u = xi * w;
    const Quad iz = 1 / (1 + u);
    const Quad logZ = quadLog1p(u);
    const Quad L = logZ / xi;
    const Quad g = (logZ - u * iz) / (xi * xi);
    const Quad h = (w * w * iz * iz - 2 * g) / xi;
    const Quad t = quadExp(-L);
    const Quad lw = (t - 1 - xi) * iz;
    const Quad lww = (1 + xi) * (xi - t) * iz * iz;
    const Quad lxiw = t * g * iz + ((1 - t) * w - 1) * iz * iz;
    out[0] += -Quad(s.logScale) - (1 + xi) * L - t;
    out[1] += -lw / sigma;
    out[2] += -1 - w * lw;
    out[3] += (1 - t) * g - w * iz;
    out[4] += lww / (sigma * sigma);
    out[5] += (lw + w * lww) / sigma;
    out[6] += -lxiw / sigma;
    out[7] += w * (lw + w * lww);
    out[8] += -w * lxiw;
    out[9] += w * w * iz * iz + (1 - t) * h - t * g * g;
  }
  return std::vector<double>(out, out + 10);
}

// The same at shape 0 from the Gumbel density and the expansion
// L = w - xi w^2 / 2 + xi^2 w^3 / 3 + O(xi^3) of log(1 + xi w) / xi.
std::vector<double> gumbelReference(const Site &s, const double *maxima, int nObs) {
  std::vector<double> out(10, 0.0);
  const double sigma = std::exp(s.logScale);
  for (int j = 0; j < nObs; ++j) {
    const double w = (maxima[j] - s.loc) / sigma;
    const double e = std::exp(-w);
    const double lw = e - 1;
    const double lww = -e;
    // l_xi = (w^2 / 2)(1 - e) - w, and its derivative in w.
    const double lxiw = w * (1 - e) + w * w / 2 * e - 1;
    out[0] += -s.logScale - w - e;
    out[1] += -lw / sigma;
    out[2] += -1 - w * lw;
    out[3] += w * w / 2 * (1 - e) - w;
    out[4] += lww / (sigma * sigma);
    out[5] += (lw + w * lww) / sigma;
    out[6] += -lxiw / sigma;
    out[7] += w * (lw + w * lww);
    out[8] += -w * lxiw;
    out[9] += w * w - 2 * w * w * w / 3 * (1 - e) - e * w * w * w * w / 4;
  }
  return out;
}

TEST(GevSiteDerivativesEntry, IsAccurateThroughShapeZero) {
  struct Case {
    double shape;
    bool gumbel;       // the reference is the limit at 0, off by O(shape)
    double tolerance;  // relative to max(1, |reference|)
  };
  const Case cases[] = {
      {1e-5, false, 2e-15},  {-1e-5, false, 2e-15}, {1e-10, false, 1e-13},
      {-1e-10, false, 1e-13}, {1e-17, true, 2e-15},  {-1e-17, true, 2e-15},
      {0.0, true, 2e-15},     {0.3, false, 2e-15},   {-0.15, false, 2e-15},
      {5e-3, false, 2e-15},
  };
  for (const Site &base : {Site{10.0, std::log(2.0), 0}, Site{11.0, std::log(1.6), 0}}) {
    for (const Case &c : cases) {
      Site s = base;
      s.shape = c.shape;
      const Result r = callOne(s);
      ASSERT_EQ(r.error, "");
      const std::vector<double> ref =
          c.gumbel ? gumbelReference(s, kMaxima, kObs) : quadReference(s, kMaxima, kObs);
      std::vector<double> got{r.value[0]};
      got.insert(got.end(), r.gradient.begin(), r.gradient.end());
      got.insert(got.end(), r.hessian.begin(), r.hessian.end());
      for (int k = 0; k < 10; ++k)
        EXPECT_NEAR(got[k], ref[k], c.tolerance * std::max(1.0, std::fabs(ref[k])))
            << "shape " << c.shape << ", loc " << s.loc << ", element " << k;
    }
  }
}

// ---- Missing maxima, the model's region, malformed input ------------------

TEST(GevSiteDerivativesEntry, SkipsMissingMaxima) {
  const Site s{10.0, std::log(2.0), 0.1};
  const std::vector<double> withNA = {9.1, NA_REAL, 10.2, R_NaN, 8.4};
  const double observed[3] = {9.1, 10.2, 8.4};
  const std::vector<double> allNA(kObs, NA_REAL);
  std::vector<double> both = withNA;
  both.insert(both.end(), allNA.begin(), allNA.end());
  const Result r = call(both, kObs, {s, s});
  const Result ref = callOne(s, observed, 3);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.value[0], ref.value[0]);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(r.gradient[2 * k], ref.gradient[k]);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(r.hessian[2 * k], ref.hessian[k]);
  // A site with no maximum carries nothing.
  EXPECT_EQ(r.value[1], 0.0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(r.gradient[2 * k + 1], 0.0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(r.hessian[2 * k + 1], 0.0);
}

TEST(GevSiteDerivativesEntry, IsMinusInfinityOutsideTheModelAndLeavesOtherSitesAlone) {
  const Site good{10.0, std::log(2.0), 0.1};
  const struct {
    const char *name;
    Site site;
  } cases[] = {
      // 1 + 0.5 (8.4 - 14) / 2 < 0: the smallest maximum below the lower end.
      {"maximum below the support", {14.0, std::log(2.0), 0.5}},
      // 1 - 0.5 (14.9 - 10) / 2 < 0: the largest above the upper end.
      {"maximum above the support", {10.0, std::log(2.0), -0.5}},
      {"shape -1", {10.0, std::log(2.0), -1.0}},
      {"shape -2", {10.0, std::log(2.0), -2.0}},
      {"NaN shape", {10.0, std::log(2.0), R_NaN}},
      {"NA location", {NA_REAL, std::log(2.0), 0.1}},
      {"infinite log scale", {10.0, R_PosInf, 0.1}},
      // exp(-eta) overflows: w is infinite.
      {"log scale of -800", {10.0, -800.0, 0.1}},
  };
  const Result ok = callOne(good);
  for (const auto &c : cases) {
    std::vector<double> maxima(kMaxima, kMaxima + kObs);
    maxima.insert(maxima.end(), kMaxima, kMaxima + kObs);
    const Result r = call(maxima, kObs, {c.site, good});
    ASSERT_EQ(r.error, "") << c.name;
    EXPECT_EQ(r.value[0], R_NegInf) << c.name;
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isnan(r.gradient[2 * k])) << c.name;
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(std::isnan(r.hessian[2 * k])) << c.name;
    EXPECT_EQ(r.value[1], ok.value[0]) << c.name;
    EXPECT_EQ(r.hessian[11], ok.hessian[5]) << c.name;
  }
}

TEST(GevSiteDerivativesEntry, RefusesMalformedArguments) {
  SEXP keep = PROTECT(Rf_allocVector(VECSXP, 8));
  SEXP y = Rf_allocMatrix(REALSXP, 2, 2);
  SET_VECTOR_ELT(keep, 0, y);
  REAL(y)[0] = 1.0;
  REAL(y)[1] = 2.0;
  REAL(y)[2] = 3.0;
  REAL(y)[3] = 4.0;
  SEXP yInf = Rf_duplicate(y);
  SET_VECTOR_ELT(keep, 1, yInf);
  REAL(yInf)[2] = R_NegInf;
  SET_VECTOR_ELT(keep, 2, kbxtest::doubles({1.0, 1.0}));
  SET_VECTOR_ELT(keep, 3, kbxtest::doubles({1.0}));
  SET_VECTOR_ELT(keep, 4, Rf_allocMatrix(INTSXP, 2, 2));
  SET_VECTOR_ELT(keep, 5, kbxtest::doubles({1.0, 2.0, 3.0, 4.0}));
  SET_VECTOR_ELT(keep, 6, Rf_ScalarInteger(0));
  SEXP two = VECTOR_ELT(keep, 2);
  const struct {
    const char *name;
    SEXP args[4];
    const char *error;
  } cases[] = {
      {"maxima without dimensions", {VECTOR_ELT(keep, 5), two, two, two}, "'maxima' must be a double matrix"},
      {"integer maxima", {VECTOR_ELT(keep, 4), two, two, two}, "'maxima' must be a double matrix"},
      {"infinite maximum", {yInf, two, two, two}, "'maxima' must be finite or NA; element 3 is infinite"},
      {"short loc", {y, VECTOR_ELT(keep, 3), two, two}, "'loc' must have 2 elements, not 1"},
      {"integer log scale", {y, two, VECTOR_ELT(keep, 6), two}, "'logScale' must be a double vector"},
      {"short shape", {y, two, two, VECTOR_ELT(keep, 3)}, "'shape' must have 2 elements, not 1"},
  };
  for (const char *entry : {"gevSiteDerivatives", "gevSiteThirdDerivatives"})
    for (const auto &c : cases) {
      const kbxtest::CallResult r = kbxtest::callEntry(entry, c.args, 4);
      EXPECT_EQ(r.error, c.error) << entry << ": " << c.name;
    }
  UNPROTECT(1);
}

}  // namespace
