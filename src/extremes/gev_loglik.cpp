// The independence log-likelihood of GEV maxima under a trend surface, the
// sum over every non-missing maximum y of its GEV log-density, with its
// gradient and the per-block scores.
//
// For an element with parameters (mu, sigma, xi), w = (y - mu) / sigma,
// u = xi w and z = 1 + u, the library's gev2frechTrend gives the unit
// Frechet value f = z^(1/xi) (exp(w) for xi = 0) and the log-Jacobian
// logJac = (1/xi - 1) log z - log sigma (w - log sigma). The GEV density is
// the unit Frechet density f^-2 exp(-1/f) times the Jacobian, so
//   l = logJac - 2 log f - 1/f,   log f = log1p(u) / xi  (w for xi = 0).
// With t = 1/f and a = (xi + 1 - t) / z:
//   dl/dmu    = a / sigma
//   dl/dsigma = (w a - 1) / sigma
//   dl/dxi    = (1 - t) g - w / z,   g = (log z - u / z) / xi^2,
// where g, a difference that cancels for small |u|, is taken from its series
// w^2 (1/2 - 2u/3 + 3u^2/4 - ...), and is w^2 / 2 at xi = 0.
//
// Near xi = 0 (0 < |xi| < 2^-13, the library's threshold, derived in
// src/margins/transform.h) the library's f and logJac take log1p forms,
// and log f here is taken as w log1p(u) / u, that ratio from its series for
// |u| < 2^-13 (log1p(u) / xi beyond): 1/xi is never formed where it could
// overflow, and at xi = 1e-300 the value and its derivatives are those of
// xi = 0 to the bit. Elsewhere the formulas are as they were.
//
// The element derivatives add up to the coefficients' through the design
// rows: a site coefficient collects its site's elements, a temporal one its
// block's. Block t's score is the part of the gradient from the maxima of
// block t (the blocks are the independent replicates of a composite
// likelihood; the sites within one are not independent).
#include <cmath>

#include "extremes/entries.h"
#include "extremes/gev_model.h"

namespace {

// Below this |u| the series of g is used: the direct form loses about
// 2 eps / |u| of its value, the truncated series |u|^7.
constexpr double kSeriesBound = 1e-2;

// Sites between two checks for Ctrl-C.
constexpr int kSitesPerInterruptCheck = 64;

// g / w^2 = sum over k >= 2 of (-1)^k (k - 1) / k u^(k - 2), to u^6.
inline double gSeries(double u) {
  return 0.5 + u * (-2.0 / 3.0 + u * (0.75 + u * (-0.8 + u * (5.0 / 6.0 + u * (-6.0 / 7.0 + u * 0.875)))));
}

// Below this |xi| the library's transformation takes its log1p form, and so
// does log f here; below this |u| log1p(u) / u is taken from its series.
constexpr double kNearZeroShape = 0x1p-13;

// log1p(u) / u = 1 - u/2 + u^2/3 - u^3/4 + u^4/5 for |u| < 2^-13, the first
// term left out below 2^-67.
inline double log1pRatio(double u) {
  return 1.0 + u * (-0.5 + u * (1.0 / 3.0 + u * (-0.25 + u * 0.2)));
}

struct Element {
  double value;
  double dLoc, dScale, dShape;
};

// What an element's formulas need of its scale and shape: their
// reciprocals and, where the scale is a site's own (no scale trend), the
// library's log(scale), from which log z follows from the log-Jacobian
// without a logarithm: log z = (logJac + log scale) / (1/shape - 1). That
// division loses digits as the shape nears 1, so from a shape of 1/3 on
// log z is log1p(u) as everywhere else; near a shape of 0 (nearZero) log z
// and log f come from the series of log1p(u) / u instead, or from log1p(u).
struct Margin {
  double scale, shape, iscale, ishape;
  double logScale;
  double jacobianFactor;  // 1 / (1/shape - 1), or 0 for log1p
  bool nearZero;          // 0 < |shape| < 2^-13: log f from w log1p(u) / u
};

constexpr double kLargestShapeFromJacobian = 1.0 / 3.0;

inline Margin margin(double scale, double shape, bool siteScale) {
  Margin m{scale, shape, 1.0 / scale, 0.0, 0.0, 0.0, false};
  if (shape == 0.0) return m;
  m.ishape = 1.0 / shape;
  m.nearZero = std::fabs(shape) < kNearZeroShape;
  if (siteScale && shape < kLargestShapeFromJacobian && !m.nearZero) {
    m.logScale = std::log(scale);
    m.jacobianFactor = 1.0 / (m.ishape - 1.0);
  }
  return m;
}

// One element's log-density and, if asked, its derivatives; value -Inf where
// rounding puts an observation the library accepted at the edge of the
// support.
inline Element element(double y, double loc, const Margin &m, double logJac, double frech,
                       bool derivatives) {
  Element e{0.0, 0.0, 0.0, 0.0};
  const double t = 1.0 / frech;
  const double w = (y - loc) * m.iscale;
  if (m.shape == 0.0) {
    e.value = logJac - 2.0 * w - t;
    if (derivatives) {
      const double a = 1.0 - t;
      e.dLoc = a * m.iscale;
      e.dScale = (w * a - 1.0) * m.iscale;
      e.dShape = (1.0 - t) * (w * w * 0.5) - w;
    }
    return e;
  }
  const double u = w * m.shape;
  if (!(u > -1.0)) {
    e.value = R_NegInf;
    return e;
  }
  double logZ, logFrech;
  if (m.nearZero && std::fabs(u) < kNearZeroShape) {
    const double ratio = log1pRatio(u);
    logZ = u * ratio;
    logFrech = w * ratio;
  } else {
    logZ = m.jacobianFactor != 0.0 ? (logJac + m.logScale) * m.jacobianFactor : std::log1p(u);
    logFrech = logZ * m.ishape;
  }
  e.value = logJac - 2.0 * logFrech - t;
  if (derivatives) {
    const double iz = 1.0 / (1.0 + u);
    const double a = (m.shape + 1.0 - t) * iz;
    e.dLoc = a * m.iscale;
    e.dScale = (w * a - 1.0) * m.iscale;
    const double g = std::fabs(u) < kSeriesBound ? w * w * gSeries(u)
                                                 : (logZ - u * iz) * (m.ishape * m.ishape);
    e.dShape = (1.0 - t) * g - w * iz;
  }
  return e;
}

// Where the element derivatives go: per-site and per-block sums, and with
// scores every element's (nObs x nSites each, observation j of site i at
// i nObs + j).
struct Sums {
  double *site[3];
  double *block[3];
  double *elements[3];  // null without scores
};

// The log-likelihood over the elements the library transformed, filling
// the sums where derivatives are asked; -Inf where an element's density is
// not finite.
double accumulate(const kbx::GevDesign &d, const kbx::GevParameters &p, const double *y,
                  const double *logJac, const double *frech, bool derivatives, const Sums &s) {
  // Without scale and shape trends, every element of a site shares its
  // scale and shape (the trends are exactly 0.0).
  const bool siteMargins = d.nTempCoeff[1] == 0 && d.nTempCoeff[2] == 0;
  double total = 0.0;
  for (int i = 0; i < d.nSites; ++i) {
    if ((i + 1) % kSitesPerInterruptCheck == 0) R_CheckUserInterrupt();
    const R_xlen_t offset = static_cast<R_xlen_t>(i) * d.nObs;
    const Margin site = margin(p.scales[i] + 0.0, p.shapes[i] + 0.0, siteMargins);
    for (int j = 0; j < d.nObs; ++j) {
      const R_xlen_t idx = offset + j;
      if (ISNAN(y[idx])) continue;
      const double loc = p.locs[i] + p.trendLocs[j];
      const Margin m = siteMargins ? site
                                   : margin(p.scales[i] + p.trendScales[j],
                                            p.shapes[i] + p.trendShapes[j], false);
      const Element e = element(y[idx], loc, m, logJac[idx], frech[idx], derivatives);
      total += e.value;
      if (!derivatives) continue;
      const double dk[3] = {e.dLoc, e.dScale, e.dShape};
      for (int k = 0; k < 3; ++k) {
        s.site[k][i] += dk[k];
        s.block[k][j] += dk[k];
        if (s.elements[k] != nullptr) s.elements[k][idx] = dk[k];
      }
    }
  }
  return std::isfinite(total) ? total : R_NegInf;
}

// Gradient of the coefficients from the sums; false where it is not finite.
bool gradient(const kbx::GevDesign &d, const Sums &s, double *grad) {
  bool finite = true;
  for (int k = 0; k < 3; ++k) {
    const int siteOffset = kbx::coeffOffset(d, k);
    for (int c = 0; c < d.nSiteCoeff[k]; ++c) {
      const double *column = d.site[k] + static_cast<R_xlen_t>(c) * d.nSites;
      double sum = 0.0;
      for (int i = 0; i < d.nSites; ++i) sum += column[i] * s.site[k][i];
      grad[siteOffset + c] = sum;
      finite = finite && std::isfinite(sum);
    }
    const int tempOffset = kbx::coeffOffset(d, k + 3);
    for (int c = 0; c < d.nTempCoeff[k]; ++c) {
      const double *column = d.temporal[k] + static_cast<R_xlen_t>(c) * d.nObs;
      double sum = 0.0;
      for (int j = 0; j < d.nObs; ++j) sum += column[j] * s.block[k][j];
      grad[tempOffset + c] = sum;
      finite = finite && std::isfinite(sum);
    }
  }
  return finite;
}

// scores[j + c nObs]: block j's part of gradient element c.
void scores(const kbx::GevDesign &d, const Sums &s, double *out) {
  const R_xlen_t nObs = d.nObs;
  for (int k = 0; k < 3; ++k) {
    const int siteOffset = kbx::coeffOffset(d, k);
    for (int c = 0; c < d.nSiteCoeff[k]; ++c) {
      double *score = out + (siteOffset + c) * nObs;
      for (R_xlen_t j = 0; j < nObs; ++j) score[j] = 0.0;
      const double *column = d.site[k] + static_cast<R_xlen_t>(c) * d.nSites;
      for (int i = 0; i < d.nSites; ++i) {
        const double x = column[i];
        const double *elements = s.elements[k] + i * nObs;
        for (R_xlen_t j = 0; j < nObs; ++j) score[j] += elements[j] * x;
      }
    }
    const int tempOffset = kbx::coeffOffset(d, k + 3);
    for (int c = 0; c < d.nTempCoeff[k]; ++c) {
      double *score = out + (tempOffset + c) * nObs;
      const double *column = d.temporal[k] + static_cast<R_xlen_t>(c) * nObs;
      for (R_xlen_t j = 0; j < nObs; ++j) score[j] = column[j] * s.block[k][j];
    }
    R_CheckUserInterrupt();
  }
}

double *zeros(R_xlen_t n) {
  double *x = kbx::scratch(n);
  for (R_xlen_t i = 0; i < n; ++i) x[i] = 0.0;
  return x;
}

}  // namespace

extern "C" SEXP kbx_gevLogLik(SEXP maxima, SEXP siteLoc, SEXP siteScale, SEXP siteShape,
                              SEXP tempLoc, SEXP tempScale, SEXP tempShape, SEXP coeff,
                              SEXP wantGradient, SEXP wantScores) {
  const kbx::MatrixShape m = kbx::realMatrix(maxima, "maxima");
  const kbx::GevDesign d =
      kbx::gevDesign(siteLoc, siteScale, siteShape, tempLoc, tempScale, tempShape, coeff, m.cols, m.rows);
  const bool withScores = kbx::logicalFlag(wantScores, "scores");
  const bool withGradient = kbx::logicalFlag(wantGradient, "gradient") || withScores;
  const double *y = REAL(maxima);
  const R_xlen_t n = static_cast<R_xlen_t>(d.nObs) * d.nSites;
  for (R_xlen_t idx = 0; idx < n; ++idx)
    if (!ISNAN(y[idx]) && !R_FINITE(y[idx]))
      Rf_error("'maxima' must be finite or NA; element %.0f is infinite", static_cast<double>(idx + 1));

  const char *names[] = {"value", "gradient", "scores", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  double value = R_NegInf;
  const kbx::GevParameters p = kbx::allocateParameters(d);
  double *logJac = kbx::scratch(n);
  double *frech = kbx::scratch(n);
  if (kbx::checkRegion(d, p, y, logJac, frech)) {
    Sums s{};
    if (withGradient) {
      for (int k = 0; k < 3; ++k) {
        s.site[k] = zeros(d.nSites);
        s.block[k] = zeros(d.nObs);
        s.elements[k] = withScores ? zeros(n) : nullptr;
      }
    }
    value = accumulate(d, p, y, logJac, frech, withGradient, s);
    if (withGradient && value != R_NegInf) {
      SEXP grad = PROTECT(Rf_allocVector(REALSXP, d.nCoeff));
      if (gradient(d, s, REAL(grad))) {
        SET_VECTOR_ELT(out, 1, grad);
        if (withScores) {
          SEXP sc = PROTECT(Rf_allocMatrix(REALSXP, d.nObs, d.nCoeff));
          scores(d, s, REAL(sc));
          SET_VECTOR_ELT(out, 2, sc);
          UNPROTECT(1);
        }
      } else {
        value = R_NegInf;
      }
      UNPROTECT(1);
    }
  }
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(value));
  UNPROTECT(1);
  return out;
}
