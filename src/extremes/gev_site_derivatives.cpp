// Each site's GEV log-likelihood over its blocks, with its gradient and
// Hessian in theta = (loc, log scale, shape) = (mu, eta, xi), for the inner
// Newton of a latent-process model, where every site has parameters of its
// own.
//
// For a maximum y, sigma = exp(eta), w = (y - mu) / sigma, u = xi w,
// z = 1 + u > 0 and
//   L = log(z) / xi  (w at xi = 0),   t = exp(-L),
//   l = -eta - (1 + xi) L - t.
// Derivatives in (w, xi), with iz = 1 / z,
//   g = -dL/dxi = (log z - u iz) / xi^2,   h = dg/dxi = (w^2 iz^2 - 2 g) / xi,
//   l_w    = (t - 1 - xi) iz,            l_ww   = (1 + xi)(xi - t) iz^2,
//   l_xi   = (1 - t) g - w iz,           l_xiw  = t g iz + ((1 - t) w - 1) iz^2,
//   l_xixi = w^2 iz^2 + (1 - t) h - t g^2,
// and dw/dmu = -1 / sigma, dw/deta = -w give
//   l_mu = -l_w / sigma,  l_eta = -1 - w l_w,
//   l_mumu = l_ww / sigma^2,  l_mueta = (l_w + w l_ww) / sigma,  l_muxi = -l_xiw / sigma,
//   l_etaeta = w (l_w + w l_ww),  l_etaxi = -w l_xiw,  l_xixi.
// L, g and h are ratios that cancel as u nears 0 (h loses about eps / u^2
// of its value in the direct form), so for |u| < kSeriesBound they come from
// their series in u:
//   L = w sum_k (-1)^k u^k / (k + 1),
//   g = w^2 sum_k (-1)^k (k + 1) / (k + 2) u^k,
//   h = w^3 sum_k (-1)^(k + 1) (k + 1)(k + 2) / (k + 3) u^k,
// which hold at xi = 0 too (u = 0): the Gumbel case is no branch of its own.
//
// No routine of the library computes these: its gev2frech forms z^(1/xi)
// from the rounded z, which keeps only about eps / |u| of log z's digits
// near xi = 0, and it has no derivatives.
#include <array>
#include <cmath>

#include "extremes/entries.h"
#include "extremes/sexp_checks.h"

namespace {

// Below this |u| the series, whose first omitted term is then below 2^-57
// of its sum; from it on the direct forms, where h loses at most about
// 30 eps of its value to the two cancellations.
constexpr double kSeriesBound = 0.5;
constexpr int kSeriesTerms = 64;

// Sites between two checks for Ctrl-C.
constexpr int kSitesPerInterruptCheck = 64;

struct SeriesCoefficients {
  std::array<double, kSeriesTerms> log, g, h;
};

constexpr SeriesCoefficients seriesCoefficients() {
  SeriesCoefficients c{};
  for (int k = 0; k < kSeriesTerms; ++k) {
    const double sign = k % 2 == 0 ? 1.0 : -1.0;
    c.log[k] = sign / (k + 1.0);
    c.g[k] = sign * (k + 1.0) / (k + 2.0);
    c.h[k] = -sign * (k + 1.0) * (k + 2.0) / (k + 3.0);
  }
  return c;
}

constexpr SeriesCoefficients kSeries = seriesCoefficients();

inline double horner(const std::array<double, kSeriesTerms> &c, double u) {
  double sum = 0.0;
  for (int k = kSeriesTerms - 1; k >= 0; --k) sum = c[k] + u * sum;
  return sum;
}

// One site's sums: the value, then the gradient and the upper triangle of
// the Hessian in the order (mu mu, mu eta, mu xi, eta eta, eta xi, xi xi).
struct SiteSums {
  double value;
  double gradient[3];
  double hessian[6];
};

// Adds one maximum's terms; false where y lies outside its support.
inline bool addMaximum(double y, double mu, double eta, double xi, double iscale, SiteSums &s) {
  const double w = (y - mu) * iscale;
  const double u = xi * w;
  if (!(u > -1.0)) return false;
  const double iz = 1.0 / (1.0 + u);
  double L, g, h;
  if (std::fabs(u) < kSeriesBound) {
    const double w2 = w * w;
    L = w * horner(kSeries.log, u);
    g = w2 * horner(kSeries.g, u);
    h = w2 * w * horner(kSeries.h, u);
  } else {
    const double logZ = std::log1p(u);
    L = logZ / xi;
    g = (logZ - u * iz) / (xi * xi);
    h = (w * w * iz * iz - 2.0 * g) / xi;
  }
  const double t = std::exp(-L);
  const double lw = (t - 1.0 - xi) * iz;
  const double lww = (1.0 + xi) * (xi - t) * iz * iz;
  const double lxi = (1.0 - t) * g - w * iz;
  const double lxiw = t * g * iz + ((1.0 - t) * w - 1.0) * iz * iz;
  const double lxixi = w * w * iz * iz + (1.0 - t) * h - t * g * g;
  const double lwPlus = lw + w * lww;

  s.value += -eta - (1.0 + xi) * L - t;
  s.gradient[0] += -lw * iscale;
  s.gradient[1] += -1.0 - w * lw;
  s.gradient[2] += lxi;
  s.hessian[0] += lww * iscale * iscale;
  s.hessian[1] += lwPlus * iscale;
  s.hessian[2] += -lxiw * iscale;
  s.hessian[3] += w * lwPlus;
  s.hessian[4] += -w * lxiw;
  s.hessian[5] += lxixi;
  return true;
}

// A site's sums over its non-missing maxima; value -Inf where a parameter
// is not finite, the shape is <= -1, a maximum lies outside the support or
// a sum overflows.
SiteSums siteSums(const double *y, int nObs, double mu, double eta, double xi) {
  SiteSums s{};
  bool admissible = R_FINITE(mu) && R_FINITE(eta) && R_FINITE(xi) && xi > -1.0;
  const double iscale = std::exp(-eta);
  for (int j = 0; admissible && j < nObs; ++j)
    if (!ISNAN(y[j])) admissible = addMaximum(y[j], mu, eta, xi, iscale, s);
  bool finite = std::isfinite(s.value);
  for (double d : s.gradient) finite = finite && std::isfinite(d);
  for (double d : s.hessian) finite = finite && std::isfinite(d);
  if (admissible && finite) return s;
  s.value = R_NegInf;
  for (double &d : s.gradient) d = R_NaN;
  for (double &d : s.hessian) d = R_NaN;
  return s;
}

}  // namespace

extern "C" SEXP kbx_gevSiteDerivatives(SEXP maxima, SEXP loc, SEXP logScale, SEXP shape) {
  const kbx::MatrixShape m = kbx::realMatrix(maxima, "maxima");
  const double *mu = kbx::realVector(loc, "loc", m.cols);
  const double *eta = kbx::realVector(logScale, "logScale", m.cols);
  const double *xi = kbx::realVector(shape, "shape", m.cols);
  const double *y = REAL(maxima);
  const R_xlen_t n = static_cast<R_xlen_t>(m.rows) * m.cols;
  for (R_xlen_t idx = 0; idx < n; ++idx)
    if (!ISNAN(y[idx]) && !R_FINITE(y[idx]))
      Rf_error("'maxima' must be finite or NA; element %.0f is infinite", static_cast<double>(idx + 1));

  const char *names[] = {"value", "gradient", "hessian", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP value = Rf_allocVector(REALSXP, m.cols);
  SET_VECTOR_ELT(out, 0, value);
  SEXP gradient = Rf_allocMatrix(REALSXP, m.cols, 3);
  SET_VECTOR_ELT(out, 1, gradient);
  SEXP hessian = Rf_allocMatrix(REALSXP, m.cols, 6);
  SET_VECTOR_ELT(out, 2, hessian);
  const R_xlen_t nSites = m.cols;
  for (int i = 0; i < m.cols; ++i) {
    if ((i + 1) % kSitesPerInterruptCheck == 0) R_CheckUserInterrupt();
    const SiteSums s = siteSums(y + static_cast<R_xlen_t>(i) * m.rows, m.rows, mu[i], eta[i], xi[i]);
    REAL(value)[i] = s.value;
    for (int k = 0; k < 3; ++k) REAL(gradient)[i + k * nSites] = s.gradient[k];
    for (int k = 0; k < 6; ++k) REAL(hessian)[i + k * nSites] = s.hessian[k];
  }
  UNPROTECT(1);
  return out;
}
