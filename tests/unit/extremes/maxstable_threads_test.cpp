// The pairwise log-likelihood entry on threads and with its gradient:
// - value, per-block values, gradient and scores are the same to the bit
//   for 1, 2, 3, 4 and 8 threads, on problems of many chunks, and the value
//   with the gradient is the value without it;
// - the gradient (margin coefficients, then the dependence parameters)
//   agrees with central differences of the entry's own value, for every
//   model and correlation, with GEV margins and temporal trends, missing
//   maxima and parameters near their bounds, to
//   1e-6 |g_cd| + 1e-10 |l| / max(|theta|, 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "entry_call.h"
#include "extremes/maxstable.h"
#include "kestrelbanner.h"

namespace {

using kbx::kBrownResnick;
using kbx::kGeometric;
using kbx::kSchlather;
using kbx::kSmith;

// Deterministic draws, the same on every platform.
struct Draws {
  unsigned long long state;
  double uniform() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 0.5) * 0x1p-53;
  }
};

// nSites sites in the unit square and nObs blocks of maxima: unit Frechet,
// or GEV with (loc, scale, shape) = (1, 0.5, 0.2); every 17th value missing.
// With GEV margins, the designs are loc ~ 1 + x, scale ~ 1 + y, shape ~ 1
// at the sites and loc, scale, shape ~ year over the blocks.
class Problem {
 public:
  Problem(int nSites, int nObs, bool gev, unsigned long long seed) : nObs_(nObs), gev_(gev) {
    Draws draws{seed};
    SEXP coords = keep(Rf_allocMatrix(REALSXP, nSites, 2));
    for (int e = 0; e < 2 * nSites; ++e) REAL(coords)[e] = draws.uniform();
    SEXP cutoff = keep(Rf_ScalarReal(INFINITY));
    SEXP lags = keep(Rf_ScalarLogical(1));
    const kbxtest::CallResult pairs = kbxtest::callEntry("sitePairs", coords, cutoff, R_NilValue, lags);
    EXPECT_EQ(pairs.error, "");
    pairs_ = keep(pairs.value);
    data_ = keep(Rf_allocMatrix(REALSXP, nObs, nSites));
    for (int e = 0; e < nObs * nSites; ++e) {
      const double z = -1.0 / std::log(draws.uniform());
      REAL(data_)[e] = e % 17 == 5 ? R_NaReal : gev ? 1.0 + 0.5 * (std::pow(z, 0.2) - 1.0) / 0.2 : z;
    }
    for (int k = 0; k < 6; ++k) design_[k] = R_NilValue;
    if (!gev) return;
    const int siteCols[3] = {2, 2, 1};
    for (int k = 0; k < 3; ++k) {
      design_[k] = keep(Rf_allocMatrix(REALSXP, nSites, siteCols[k]));
      for (int i = 0; i < nSites; ++i) {
        REAL(design_[k])[i] = 1.0;
        if (siteCols[k] == 2) REAL(design_[k])[i + nSites] = REAL(coords)[i + k * nSites];
      }
      design_[3 + k] = keep(Rf_allocMatrix(REALSXP, nObs, 1));
      for (int t = 0; t < nObs; ++t) REAL(design_[3 + k])[t] = (t + 1.0) / nObs - 0.5;
    }
  }
  ~Problem() { UNPROTECT(protected_); }
  Problem(const Problem &) = delete;
  Problem &operator=(const Problem &) = delete;

  // The margins' coefficients near the truth, in the designs' order.
  std::vector<double> coefficients() const {
    if (!gev_) return {};
    return {1.0, 0.05, 0.5, -0.02, 0.2, 0.03, 0.01, -0.02};
  }

  struct Result {
    std::string error;
    std::vector<double> value, gradient, scores;
  };

  Result call(int model, int code, const std::vector<double> &theta, bool perBlock,
              bool gradient, int threads, double sigma2Bound = 50.0) const {
    const std::size_t nCoeff = gev_ ? coefficients().size() : 0;
    int n = 0;
    SEXP coeff = R_NilValue;
    if (gev_) {
      coeff = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(nCoeff)));
      ++n;
      std::copy(theta.begin(), theta.begin() + nCoeff, REAL(coeff));
    }
    SEXP par = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(theta.size() - nCoeff)));
    std::copy(theta.begin() + nCoeff, theta.end(), REAL(par));
    SEXP args[16] = {data_,
                     pairs_,
                     PROTECT(Rf_ScalarInteger(model)),
                     PROTECT(Rf_ScalarInteger(code)),
                     par,
                     PROTECT(Rf_ScalarReal(sigma2Bound)),
                     design_[0],
                     design_[1],
                     design_[2],
                     design_[3],
                     design_[4],
                     design_[5],
                     coeff,
                     PROTECT(Rf_ScalarLogical(perBlock)),
                     PROTECT(Rf_ScalarLogical(gradient)),
                     PROTECT(Rf_ScalarInteger(threads))};
    n += 7;
    const kbxtest::CallResult r = kbxtest::callEntry("maxStableLogLik", args, 16);
    Result out;
    out.error = r.error;
    if (r.error.empty()) {
      out.value.assign(REAL(r.value), REAL(r.value) + XLENGTH(r.value));
      SEXP g = Rf_getAttrib(r.value, Rf_install("gradient"));
      if (g != R_NilValue) out.gradient.assign(REAL(g), REAL(g) + XLENGTH(g));
      SEXP s = Rf_getAttrib(r.value, Rf_install("scores"));
      if (s != R_NilValue) out.scores.assign(REAL(s), REAL(s) + XLENGTH(s));
    }
    UNPROTECT(n);
    return out;
  }

  int nObs() const { return nObs_; }

 private:
  SEXP keep(SEXP x) {
    ++protected_;
    return PROTECT(x);
  }
  int nObs_;
  bool gev_;
  SEXP pairs_ = R_NilValue, data_ = R_NilValue;
  SEXP design_[6];
  int protected_ = 0;
};

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

struct ModelCase {
  const char *what;
  int model, code;
  std::vector<double> par;  // in the native order
};

const ModelCase kModels[] = {
    {"Brown-Resnick", kBrownResnick, KB_MODEL_WHITTLE_MATERN, {0.6, 1.2}},
    {"Smith", kSmith, KB_MODEL_WHITTLE_MATERN, {0.08, 0.01, 0.05}},
    {"Schlather, Whittle-Matern", kSchlather, KB_MODEL_WHITTLE_MATERN, {0.1, 0.4, 0.9, 0.0}},
    {"Schlather, Cauchy", kSchlather, KB_MODEL_CAUCHY, {0.1, 0.4, 1.5, 0.0}},
    {"Schlather, powered exponential", kSchlather, KB_MODEL_POWER_EXP, {0.2, 0.5, 1.1, 0.0}},
    {"Schlather, Bessel", kSchlather, KB_MODEL_BESSEL, {0.1, 0.3, 1.2, 0.0}},
    {"Schlather, generalized Cauchy", kSchlather, KB_MODEL_CAUGEN, {0.1, 0.4, 1.3, 1.4}},
    {"geometric, Whittle-Matern", kGeometric, KB_MODEL_WHITTLE_MATERN, {3.0, 0.1, 0.4, 0.8, 0.0}},
    {"geometric, powered exponential", kGeometric, KB_MODEL_POWER_EXP, {2.0, 0.05, 0.5, 1.5, 0.0}},
};

std::vector<double> withCoefficients(const Problem &p, const std::vector<double> &par) {
  std::vector<double> theta = p.coefficients();
  theta.insert(theta.end(), par.begin(), par.end());
  return theta;
}

// 150 sites x 40 blocks: 11,175 pairs in 7 chunks of 1,638, so that every
// thread count of the table splits the rounds differently.
TEST(MaxStableThreads, EveryThreadCountGivesTheSameBits) {
  for (const bool gev : {false, true}) {
    const Problem p(150, 40, gev, 7);
    for (const ModelCase &m : {kModels[0], kModels[2], kModels[7]}) {
      const std::vector<double> theta = withCoefficients(p, m.par);
      for (const bool perBlock : {false, true}) {
        const Problem::Result one = p.call(m.model, m.code, theta, perBlock, true, 1);
        ASSERT_EQ(one.error, "") << m.what;
        ASSERT_TRUE(std::isfinite(one.value[0])) << m.what;
        ASSERT_EQ(one.gradient.size(), theta.size());
        ASSERT_EQ(one.scores.size(), perBlock ? theta.size() * p.nObs() : 0u);
        const Problem::Result plain = p.call(m.model, m.code, theta, perBlock, false, 1);
        EXPECT_TRUE(sameBits(plain.value, one.value)) << m.what << ": the gradient moved the value";
        for (const int threads : {2, 3, 4, 8}) {
          const Problem::Result r = p.call(m.model, m.code, theta, perBlock, true, threads);
          ASSERT_EQ(r.error, "");
          const std::string where = std::string(m.what) + (gev ? ", GEV" : ", Frechet") +
                                    (perBlock ? ", by block, " : ", total, ") +
                                    std::to_string(threads) + " threads";
          EXPECT_TRUE(sameBits(r.value, one.value)) << where;
          EXPECT_TRUE(sameBits(r.gradient, one.gradient)) << where;
          EXPECT_TRUE(sameBits(r.scores, one.scores)) << where;
        }
      }
      // The scores sum to the gradient over the blocks.
      const Problem::Result byBlock = p.call(m.model, m.code, theta, true, true, 3);
      for (std::size_t j = 0; j < theta.size(); ++j) {
        double sum = 0.0;
        for (int t = 0; t < p.nObs(); ++t) sum += byBlock.scores[t + j * p.nObs()];
        EXPECT_NEAR(sum, byBlock.gradient[j], 1e-12 * (1.0 + std::fabs(sum))) << m.what << j;
      }
    }
  }
}

// The entry's own value, to be differenced.
double valueAt(const Problem &p, const ModelCase &m, const std::vector<double> &theta,
               double sigma2Bound) {
  const Problem::Result r = p.call(m.model, m.code, theta, false, false, 2, sigma2Bound);
  EXPECT_EQ(r.error, "");
  return r.value.empty() ? NAN : r.value[0];
}

// Central difference of fourth order, with a step of 2^-14 max(|theta|, 1)
// held within the room to the nearest bound.
double centralDifference(const Problem &p, const ModelCase &m, std::vector<double> theta,
                         std::size_t j, double room, double sigma2Bound) {
  double h = 0x1p-14 * std::max(std::fabs(theta[j]), 1.0);
  h = std::min(h, room / 4.0);
  const double x = theta[j];
  const auto at = [&](double v) {
    theta[j] = v;
    return valueAt(p, m, theta, sigma2Bound);
  };
  return (at(x - 2 * h) - 8 * at(x - h) + 8 * at(x + h) - at(x + 2 * h)) / (12 * h);
}

struct GradientCase {
  const char *what;
  ModelCase model;
  bool gev;
  // Distance to the nearest bound of each dependence parameter (Inf: none
  // near), for the differences' steps.
  std::vector<double> room;
  double sigma2Bound;
};

void checkGradient(const GradientCase &c) {
  const Problem p(9, 6, c.gev, 11);
  const std::vector<double> theta = withCoefficients(p, c.model.par);
  const Problem::Result r = p.call(c.model.model, c.model.code, theta, true, true, 3,
                                   c.sigma2Bound);
  ASSERT_EQ(r.error, "") << c.what;
  double l = 0.0;
  for (double v : r.value) l += v;
  ASSERT_TRUE(std::isfinite(l)) << c.what;
  const std::size_t nCoeff = p.coefficients().size();
  for (std::size_t j = 0; j < theta.size(); ++j) {
    const bool unread = c.model.model == kSchlather && c.model.code != KB_MODEL_CAUGEN &&
                        j == theta.size() - 1;
    const bool unreadGeometric = c.model.model == kGeometric &&
                                 c.model.code != KB_MODEL_CAUGEN && j == theta.size() - 1;
    if (unread || unreadGeometric) {
      EXPECT_EQ(r.gradient[j], 0.0) << c.what << ": smooth2, which the model does not read";
      continue;
    }
    const double room = j < nCoeff ? INFINITY : c.room[j - nCoeff];
    const double cd = centralDifference(p, c.model, theta, j, room, c.sigma2Bound);
    const double tolerance =
        1e-6 * std::fabs(cd) + 1e-10 * std::fabs(l) / std::max(std::fabs(theta[j]), 1.0);
    EXPECT_NEAR(r.gradient[j], cd, tolerance) << c.what << ", component " << j;
  }
}

TEST(MaxStableGradient, AgreesWithCentralDifferences) {
  const double inf = INFINITY;
  std::vector<GradientCase> cases;
  for (const ModelCase &m : kModels) {
    std::vector<double> room(m.par.size(), inf);
    cases.push_back({m.what, m, false, room, 50.0});
    cases.push_back({m.what, m, true, room, 50.0});
  }
  // Near the bounds: Brown-Resnick's smooth at 2, a nugget near 0 with a
  // powered exponential smooth near 2, sigma2 just below its bound.
  const ModelCase smoothNearTwo{"", kBrownResnick, 0, {0.6, 1.999}};
  const ModelCase nuggetNearZero{"", kSchlather, KB_MODEL_POWER_EXP, {1e-4, 0.5, 1.9999, 0.0}};
  const ModelCase sigma2NearBound{"", kGeometric, KB_MODEL_CAUCHY, {9.999, 0.1, 0.4, 1.0, 0.0}};
  cases.push_back({"Brown-Resnick, smooth near 2", smoothNearTwo, true, {inf, 0.001}, 50.0});
  cases.push_back({"Schlather, nugget near 0", nuggetNearZero, true, {1e-4, inf, 1e-4, inf}, 50.0});
  cases.push_back({"geometric, sigma2 near its bound", sigma2NearBound, false,
                   {0.001, inf, inf, inf, inf}, 10.0});
  for (const GradientCase &c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.gev ? ", GEV margins" : ", unit Frechet"));
    checkGradient(c);
  }
}

// Inadmissible parameters: -Inf, with NaN derivatives of the right length.
TEST(MaxStableGradient, InadmissibleParametersHaveNaNDerivatives) {
  const Problem p(6, 4, true, 3);
  const std::vector<double> theta = withCoefficients(p, {0.6, 2.5});
  const Problem::Result r = p.call(kBrownResnick, 0, theta, true, true, 2);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.gradient.size(), theta.size());
  ASSERT_EQ(r.scores.size(), theta.size() * 4);
  for (double v : r.value) EXPECT_EQ(v, -INFINITY);
  for (double g : r.gradient) EXPECT_TRUE(std::isnan(g));
  for (double s : r.scores) EXPECT_TRUE(std::isnan(s));
}

}  // namespace
