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
// The third derivatives (for the derivative of the Laplace determinant,
// whose W moves with the trends) come from those of L in (w, xi):
//   L_w = iz, L_xi = -g, L_ww = -xi iz^2, L_wxi = -w iz^2, L_xixi = -h,
//   L_www = 2 xi^2 iz^3, L_wwxi = -(1 - u) iz^3, L_wxixi = 2 w^2 iz^3,
//   L_xixixi = -k,  k = dh/dxi = -(2 w^3 iz^3 + 3 h) / xi,
// k's series w^4 sum_j (-1)^j (j + 1)(j + 2)(j + 3) / (j + 4) u^j below
// kSeriesBound. With m = -(1 + xi) L - t (so l = -eta + m) and [x] = 1 for
// x = xi,
//   m_xyz = t L_x L_y L_z - t (L_xy L_z + L_xz L_y + L_yz L_x)
//           - ([x] L_yz + [y] L_xz + [z] L_xy) + (t - 1 - xi) L_xyz,
// taken to (mu, eta, xi) through w = (y - mu) exp(-eta) by the chain rule
// to third order (w_mueta = 1 / sigma, w_etaeta = w, w_muetaeta = -1 / sigma,
// w_etaetaeta = -w, the others 0).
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
  std::array<double, kSeriesTerms> log, g, h, k;
};

constexpr SeriesCoefficients seriesCoefficients() {
  SeriesCoefficients c{};
  for (int k = 0; k < kSeriesTerms; ++k) {
    const double sign = k % 2 == 0 ? 1.0 : -1.0;
    c.log[k] = sign / (k + 1.0);
    c.g[k] = sign * (k + 1.0) / (k + 2.0);
    c.h[k] = -sign * (k + 1.0) * (k + 2.0) / (k + 3.0);
    c.k[k] = sign * (k + 1.0) * (k + 2.0) * (k + 3.0) / (k + 4.0);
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

// Adds one maximum's third derivatives in (mu, eta, xi), the upper
// triangle (mu mu mu, mu mu eta, mu mu xi, mu eta eta, mu eta xi,
// mu xi xi, eta eta eta, eta eta xi, eta xi xi, xi xi xi); false where y
// lies outside its support.
inline bool addMaximumThird(double y, double mu, double eta, double xi, double iscale,
                            double *third) {
  const double w = (y - mu) * iscale;
  const double u = xi * w;
  if (!(u > -1.0)) return false;
  const double iz = 1.0 / (1.0 + u);
  const double iz2 = iz * iz;
  const double iz3 = iz2 * iz;
  double L, g, h, k;
  if (std::fabs(u) < kSeriesBound) {
    const double w2 = w * w;
    L = w * horner(kSeries.log, u);
    g = w2 * horner(kSeries.g, u);
    h = w2 * w * horner(kSeries.h, u);
    k = w2 * w2 * horner(kSeries.k, u);
  } else {
    const double logZ = std::log1p(u);
    L = logZ / xi;
    g = (logZ - u * iz) / (xi * xi);
    h = (w * w * iz2 - 2.0 * g) / xi;
    k = -(2.0 * w * w * w * iz3 + 3.0 * h) / xi;
  }
  const double t = std::exp(-L);
  // L's derivatives in (w, xi), index 0 for w and 1 for xi.
  const double L1[2] = {iz, -g};
  const double L2[2][2] = {{-xi * iz2, -w * iz2}, {-w * iz2, -h}};
  const double L3[2][2][2] = {{{2.0 * xi * xi * iz3, -(1.0 - u) * iz3},
                               {-(1.0 - u) * iz3, 2.0 * w * w * iz3}},
                              {{-(1.0 - u) * iz3, 2.0 * w * w * iz3},
                               {2.0 * w * w * iz3, -k}}};
  const double coefficient = t - 1.0 - xi;
  const double m1w = coefficient * L1[0];
  double m2w[2];
  for (int b = 0; b < 2; ++b) m2w[b] = -t * L1[0] * L1[b] - (b == 1 ? L1[0] : 0.0) + coefficient * L2[0][b];
  double m3[2][2][2];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) {
        const double pairs = L2[a][b] * L1[c] + L2[a][c] * L1[b] + L2[b][c] * L1[a];
        const double marks = (a == 1 ? L2[b][c] : 0.0) + (b == 1 ? L2[a][c] : 0.0) +
                             (c == 1 ? L2[a][b] : 0.0);
        m3[a][b][c] = t * L1[a] * L1[b] * L1[c] - t * pairs - marks + coefficient * L3[a][b][c];
      }
  // (w, xi) against (mu, eta, xi), and w's second and third derivatives.
  const double J[2][3] = {{-iscale, -w, 0.0}, {0.0, 0.0, 1.0}};
  const double W2[3][3] = {{0.0, iscale, 0.0}, {iscale, w, 0.0}, {0.0, 0.0, 0.0}};
  int slot = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = a; b < 3; ++b)
      for (int c = b; c < 3; ++c, ++slot) {
        double sum = 0.0;
        for (int x = 0; x < 2; ++x)
          for (int yy = 0; yy < 2; ++yy)
            for (int z = 0; z < 2; ++z) sum += m3[x][yy][z] * J[x][a] * J[yy][b] * J[z][c];
        for (int yy = 0; yy < 2; ++yy)
          sum += m2w[yy] * (W2[a][b] * J[yy][c] + W2[a][c] * J[yy][b] + W2[b][c] * J[yy][a]);
        // w's third derivatives: mu eta eta is -1 / sigma, eta eta eta is -w.
        if (a == 0 && b == 1 && c == 1) sum += m1w * -iscale;
        if (a == 1 && b == 1 && c == 1) sum += m1w * -w;
        third[slot] += sum;
      }
  return true;
}

// The arguments both entries take, checked: maxima a blocks x sites matrix
// of finite values or NA, and each site's loc, log scale and shape.
struct SiteArguments {
  kbx::MatrixShape m;
  const double *y;
  const double *mu;
  const double *eta;
  const double *xi;
};

SiteArguments siteArguments(SEXP maxima, SEXP loc, SEXP logScale, SEXP shape) {
  const kbx::MatrixShape m = kbx::realMatrix(maxima, "maxima");
  const SiteArguments args{m, REAL(maxima), kbx::realVector(loc, "loc", m.cols),
                           kbx::realVector(logScale, "logScale", m.cols),
                           kbx::realVector(shape, "shape", m.cols)};
  const R_xlen_t n = static_cast<R_xlen_t>(m.rows) * m.cols;
  for (R_xlen_t idx = 0; idx < n; ++idx)
    if (!ISNAN(args.y[idx]) && !R_FINITE(args.y[idx]))
      Rf_error("'maxima' must be finite or NA; element %.0f is infinite", static_cast<double>(idx + 1));
  return args;
}

}  // namespace

extern "C" SEXP kbx_gevSiteThirdDerivatives(SEXP maxima, SEXP loc, SEXP logScale, SEXP shape) {
  const auto [m, y, mu, eta, xi] = siteArguments(maxima, loc, logScale, shape);

  constexpr int kThird = 10;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m.cols, kThird));
  const R_xlen_t nSites = m.cols;
  for (int i = 0; i < m.cols; ++i) {
    if ((i + 1) % kSitesPerInterruptCheck == 0) R_CheckUserInterrupt();
    double third[kThird] = {};
    const double *column = y + static_cast<R_xlen_t>(i) * m.rows;
    bool admissible = R_FINITE(mu[i]) && R_FINITE(eta[i]) && R_FINITE(xi[i]) && xi[i] > -1.0;
    const double iscale = std::exp(-eta[i]);
    for (int j = 0; admissible && j < m.rows; ++j)
      if (!ISNAN(column[j])) admissible = addMaximumThird(column[j], mu[i], eta[i], xi[i], iscale, third);
    for (double d : third) admissible = admissible && std::isfinite(d);
    for (int k = 0; k < kThird; ++k) REAL(out)[i + k * nSites] = admissible ? third[k] : R_NaN;
  }
  UNPROTECT(1);
  return out;
}

extern "C" SEXP kbx_gevSiteDerivatives(SEXP maxima, SEXP loc, SEXP logScale, SEXP shape) {
  const auto [m, y, mu, eta, xi] = siteArguments(maxima, loc, logScale, shape);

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
