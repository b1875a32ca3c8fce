// Pairwise log-likelihood of a max-stable model:
//   l = sum over pairs i < j with distance <= cutoff, and over the blocks t
//       where both values are present, of log g(z_ti, z_tj),
// plus, with GEV margins, the log-Jacobians of both sites in each term.
// The blocks' contributions are kept apart (block t's sum over its pairs),
// so the same pass gives the per-block scores of a sandwich variance.
//
// Cost: O(nPairs) for the geometry and the dependence, O(nKept x nObs) for
// the densities; memory O(nSites x nObs + nPairs), all of it R_alloc'd so
// that an error, a warning turned into one or an interrupt leaks nothing.
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "kestrelbanner.h"
#include "extremes/entries.h"
#include "extremes/gev_model.h"
#include "extremes/maxstable.h"
#include "extremes/sexp_checks.h"
#include "extremes/site_pairs.h"

namespace kbx {
namespace {

// An interrupt is looked for after about this many pair-blocks.
constexpr long kInterruptWork = 1L << 20;

// Everything the densities read: per-element log z and 1/z (NaN where the
// value is missing) and, with GEV margins, the log-Jacobians.
struct Values {
  int nObs;
  int nSites;
  const double *z;
  double *lz;
  double *iz;
  const double *logJac;  // nullptr for unit Frechet data
};

// The number of dependence parameters each model reads from `par`.
int parLength(int model, int nDims) {
  switch (model) {
    case kSmith: return nDims == 2 ? 3 : 6;
    case kSchlather: return 4;    // nugget, range, smooth, smooth2
    case kGeometric: return 5;    // sigma2, nugget, range, smooth, smooth2
    case kBrownResnick: return 2; // range, smooth
    default: return -1;
  }
}

// geomCovariance with a code outside KB_MODEL_* would transform whatever
// its output held, so the code is checked for the models that read it.
void checkCorrelationCode(int model, int code) {
  if ((model == kSchlather || model == kGeometric) &&
      !(code >= KB_MODEL_WHITTLE_MATERN && code <= KB_MODEL_CAUGEN))
    Rf_error("unknown correlation code %d", code);
}

// Smith's a = sqrt(h' Sigma^-1 h). The library bounds the 3-D determinant
// by 1e-10 in absolute terms; with h / s and Sigma / s^2, s^2 the mean of
// Sigma's diagonal, a is unchanged and the bound becomes one on Sigma's shape
// (det / (trace / 3)^3), the same in metres as in kilometres.
bool smithDependence(const Pairs &p, int nDims, const double *par,
                     double *a) {
  const double trace = nDims == 2 ? par[0] + par[2] : par[0] + par[3] + par[5];
  if (!(trace > 0.0)) return false;
  const double s2 = trace / nDims;
  const double s = std::sqrt(s2);
  double *h = reinterpret_cast<double *>(
      R_alloc(static_cast<std::size_t>(p.n) * nDims, sizeof(double)));
  for (std::size_t e = 0; e < static_cast<std::size_t>(p.n) * nDims; ++e)
    h[e] = p.diff[e] / s;
  double cov[6];
  for (int e = 0; e < parLength(kSmith, nDims); ++e) cov[e] = par[e] / s2;
  const double status =
      nDims == 2
          ? mahalDistFct(h, p.n, &cov[0], &cov[1], &cov[2], a)
          : mahalDistFct3d(h, p.n, &cov[0], &cov[1], &cov[2], &cov[3],
                           &cov[4], &cov[5], a);
  return status == 0.0;
}

// Schlather's correlation: the chosen model with nugget `nugget` and sill
// 1 - nugget, so rho = (1 - nugget) rho0 away from zero distance.
bool correlation(const Pairs &p, int nDims, int code, const double *par,
                 double *rho) {
  const double nugget = par[0], range = par[1], smooth = par[2],
               smooth2 = par[3];
  const double sill = 1.0 - nugget;
  double status = 0.0;
  switch (code) {
    case KB_MODEL_WHITTLE_MATERN:
      status = whittleMatern(p.dist, p.n, nugget, sill, range, smooth, rho);
      break;
    case KB_MODEL_CAUCHY:
      status = cauchy(p.dist, p.n, nugget, sill, range, smooth, rho);
      break;
    case KB_MODEL_POWER_EXP:
      status = powerExp(p.dist, p.n, nugget, sill, range, smooth, rho);
      break;
    case KB_MODEL_BESSEL:
      status = bessel(p.dist, p.n, nDims, nugget, sill, range, smooth, rho);
      break;
    case KB_MODEL_CAUGEN:
      status =
          caugen(p.dist, p.n, nugget, sill, range, smooth, smooth2, rho);
      break;
    default:
      Rf_error("unknown correlation code %d", code);
  }
  return status == 0.0;
}

// The Husler-Reiss constants of every kept pair, or false where the
// parameters are infeasible (a library penalty, or an a of 0 or NaN).
bool hrDependence(const Pairs &p, int model, int nDims, int code,
                  const double *par, double sigma2Bound, HrPair *out) {
  double *a = reinterpret_cast<double *>(R_alloc(p.n, sizeof(double)));
  bool ok = false;
  switch (model) {
    case kSmith:
      ok = smithDependence(p, nDims, par, a);
      break;
    case kGeometric:
      ok = geomCovariance(p.dist, p.n, nDims, code, par[0], sigma2Bound,
                          par[1], par[2], par[3], par[4], a) == 0.0;
      break;
    case kBrownResnick:
      // brownResnick leaves the range to its caller.
      ok = par[0] > 0.0 &&
           brownResnick(p.dist, p.n, par[0], par[1], a) == 0.0;
      break;
    default:
      Rf_error("model %d is not of the Husler-Reiss form", model);
  }
  if (!ok) return false;
  for (int k = 0; k < p.n; ++k) {
    const double inva = 1.0 / a[k];
    // a = 0 (or so small that 1/a overflows) is complete dependence.
    if (!(a[k] > 0.0) || !(inva < INFINITY)) return false;
    out[k] = HrPair{a[k], inva, std::log(a[k])};
  }
  return true;
}

bool schlatherDependence(const Pairs &p, int nDims, int code,
                         const double *par, SchlatherPair *out) {
  double *rho = reinterpret_cast<double *>(R_alloc(p.n, sizeof(double)));
  if (!correlation(p, nDims, code, par, rho)) return false;
  for (int k = 0; k < p.n; ++k) {
    const double r = rho[k];
    // rho = 1 away from zero distance (a range so large that the model
    // rounds to 1) leaves the pair without a density.
    if (!(r < 1.0 && r > -1.0)) return false;
    const double omr = 1.0 - r;
    const double omr2 = omr * (1.0 + r);
    out[k] = SchlatherPair{r, omr, omr2, std::log(0.5 * omr2)};
  }
  return true;
}

// Unit Frechet values of GEV data through the design's margins, with their
// log-Jacobians; false outside the model's region (checkRegion) or where the
// transformation takes a value to 0 or infinity, where the pair densities
// are not defined.
bool gevMargins(const GevDesign &d, const double *data, double *frech, double *logJac) {
  const GevParameters p = allocateParameters(d);
  if (!checkRegion(d, p, data, logJac, frech)) return false;
  const std::size_t n = static_cast<std::size_t>(d.nObs) * d.nSites;
  for (std::size_t e = 0; e < n; ++e) {
    if (R_IsNA(data[e])) continue;
    if (!(frech[e] > 0.0 && frech[e] < INFINITY) || !std::isfinite(logJac[e]))
      return false;
  }
  return true;
}

// Sums the densities of every kept pair into the blocks' totals.
void accumulate(const Values &x, const Pairs &p, int model,
                const HrPair *hr, const SchlatherPair *sch, double *block) {
  const bool jac = x.logJac != nullptr;
  long work = 0;
  for (int k = 0; k < p.n; ++k) {
    const std::size_t ci = static_cast<std::size_t>(p.first[k]) * x.nObs;
    const std::size_t cj = static_cast<std::size_t>(p.second[k]) * x.nObs;
    for (int t = 0; t < x.nObs; ++t) {
      const double lz1 = x.lz[ci + t];
      const double lz2 = x.lz[cj + t];
      if (std::isnan(lz1) || std::isnan(lz2)) continue;
      double term =
          model == kSchlather
              ? schlatherLogDensity(x.z[ci + t], x.z[cj + t], lz1, lz2,
                                    x.iz[ci + t], x.iz[cj + t], sch[k])
              : hrLogDensity(lz1, lz2, x.iz[ci + t], x.iz[cj + t], hr[k]);
      if (jac) {
        term += x.logJac[ci + t];
        term += x.logJac[cj + t];
      }
      block[t] += term;
    }
    work += x.nObs;
    if (work >= kInterruptWork) {
      work = 0;
      R_CheckUserInterrupt();
    }
  }
}

SEXP infeasible(bool perBlock, int nObs) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, perBlock ? nObs : 1));
  for (R_xlen_t t = 0; t < XLENGTH(out); ++t) REAL(out)[t] = R_NegInf;
  UNPROTECT(1);
  return out;
}

}  // namespace
}  // namespace kbx

// .Call entry. data: nObs x nSites doubles (NA missing), unit Frechet or,
// with margins, GEV; pairs: the pair object of sitePairs (site_pairs.h);
// model 1 Smith, 2 Schlather, 3 geometric Gaussian, 4 Brown-Resnick; code:
// the correlation model; par: the model's parameters in the order of
// parLength; siteLoc .. coeff: the GEV margins as gevLogLik takes them, all
// seven NULL for unit Frechet data. Returns the log-likelihood, or with
// perBlock the nObs blocks' contributions; -Inf (everywhere) for
// inadmissible parameters.
extern "C" SEXP kbx_maxStableLogLik(SEXP data, SEXP pairs, SEXP model, SEXP code, SEXP par,
                                    SEXP sigma2Bound, SEXP siteLoc, SEXP siteScale,
                                    SEXP siteShape, SEXP tempLoc, SEXP tempScale,
                                    SEXP tempShape, SEXP coeff, SEXP perBlock) {
  using namespace kbx;
  const MatrixShape dataShape = realMatrix(data, "data");
  const int nObs = dataShape.rows;
  const int nSites = dataShape.cols;
  if (nObs < 1) Rf_error("at least one block is needed");
  const int m = intScalar(model, "model");
  const int corr = intScalar(code, "code");
  const Pairs kept = pairObject(pairs, m == kSmith);
  if (kept.nSites != nSites)
    Rf_error("'pairs' is for %d sites, 'data' has %d", kept.nSites, nSites);
  const int nDims = kept.nDims;
  const int want = parLength(m, nDims);
  if (want < 0) Rf_error("unknown model code %d", m);
  checkCorrelationCode(m, corr);
  if (m == kSmith && nDims != 2 && nDims != 3)
    Rf_error("Smith's model needs 2 or 3 dimensions, not %d", nDims);
  realVector(par, "par", want);
  for (int e = 0; e < want; ++e)
    if (ISNAN(REAL(par)[e])) Rf_error("'par' holds NaN or NA");
  const double bound = realScalar(sigma2Bound, "sigma2Bound");
  if (ISNAN(bound)) Rf_error("'sigma2Bound' must not be NaN");
  const bool byBlock = logicalFlag(perBlock, "perBlock");
  const bool gev = !Rf_isNull(coeff);
  GevDesign margins{};
  if (gev) {
    margins = gevDesign(siteLoc, siteScale, siteShape, tempLoc, tempScale, tempShape, coeff,
                        nSites, nObs);
  } else {
    const SEXP designs[6] = {siteLoc, siteScale, siteShape, tempLoc, tempScale, tempShape};
    for (const SEXP x : designs)
      if (!Rf_isNull(x)) Rf_error("without 'coeff' (unit Frechet data) the designs must be NULL");
  }

  const double *y = REAL(data);
  const std::size_t nElem = static_cast<std::size_t>(nObs) * nSites;
  for (std::size_t e = 0; e < nElem; ++e) {
    if (R_IsNA(y[e])) continue;
    if (ISNAN(y[e]) || (!gev && !(y[e] > 0.0 && y[e] < INFINITY)))
      Rf_error("block %d of site %d: %s", static_cast<int>(e % nObs) + 1,
               static_cast<int>(e / nObs) + 1,
               gev ? "NaN data" : "unit Frechet data must be finite and > 0");
  }

  HrPair *hr = nullptr;
  SchlatherPair *sch = nullptr;
  bool ok;
  if (m == kSchlather) {
    sch = reinterpret_cast<SchlatherPair *>(R_alloc(kept.n, sizeof(SchlatherPair)));
    ok = schlatherDependence(kept, nDims, corr, REAL(par), sch);
  } else {
    hr = reinterpret_cast<HrPair *>(R_alloc(kept.n, sizeof(HrPair)));
    ok = hrDependence(kept, m, nDims, corr, REAL(par), bound, hr);
  }
  if (!ok) return infeasible(byBlock, nObs);

  Values x{nObs, nSites, y,
           reinterpret_cast<double *>(R_alloc(nElem, sizeof(double))),
           reinterpret_cast<double *>(R_alloc(nElem, sizeof(double))),
           nullptr};
  if (gev) {
    double *frech = reinterpret_cast<double *>(R_alloc(nElem, sizeof(double)));
    double *logJac = reinterpret_cast<double *>(R_alloc(nElem, sizeof(double)));
    if (!gevMargins(margins, y, frech, logJac)) return infeasible(byBlock, nObs);
    x.z = frech;
    x.logJac = logJac;
  }
  for (std::size_t e = 0; e < nElem; ++e) {
    if (R_IsNA(y[e])) {
      x.lz[e] = NAN;
      x.iz[e] = NAN;
      continue;
    }
    x.lz[e] = std::log(x.z[e]);
    x.iz[e] = 1.0 / x.z[e];
  }

  SEXP out = PROTECT(Rf_allocVector(REALSXP, byBlock ? nObs : 1));
  double *block = reinterpret_cast<double *>(R_alloc(nObs, sizeof(double)));
  for (int t = 0; t < nObs; ++t) block[t] = 0.0;
  accumulate(x, kept, m, hr, sch, block);
  if (byBlock) {
    for (int t = 0; t < nObs; ++t) REAL(out)[t] = block[t];
  } else {
    double total = 0.0;
    for (int t = 0; t < nObs; ++t) total += block[t];
    REAL(out)[0] = total;
  }
  // Only -Inf terms can be left non-finite (a density that underflows);
  // NaN cannot arise from finite feasible inputs, but is never returned.
  for (R_xlen_t t = 0; t < XLENGTH(out); ++t)
    if (std::isnan(REAL(out)[t])) REAL(out)[t] = R_NegInf;
  UNPROTECT(1);
  return out;
}

// .Call entry: the dependence quantity of the model at given separations,
// through the same library routines as the likelihood: a(h) for the
// Husler-Reiss models, rho(h) for Schlather's. sep: distances, or for Smith
// an n x nDims matrix of lag vectors. For inadmissible parameters every
// value is NA and the "admissible" attribute FALSE.
extern "C" SEXP kbx_maxStableDependence(SEXP sep, SEXP model, SEXP code,
                                        SEXP par, SEXP nDims,
                                        SEXP sigma2Bound) {
  using namespace kbx;
  const int m = intScalar(model, "model");
  const int corr = intScalar(code, "code");
  const int d = intScalar(nDims, "nDims");
  if (d < 1 || d > 3) Rf_error("'nDims' must be 1, 2 or 3");
  const int want = parLength(m, d);
  if (want < 0) Rf_error("unknown model code %d", m);
  checkCorrelationCode(m, corr);
  if (m == kSmith && d == 1) Rf_error("Smith's model needs 2 or 3 dimensions");
  realVector(par, "par", want);
  for (int e = 0; e < want; ++e)
    if (ISNAN(REAL(par)[e])) Rf_error("'par' holds NaN or NA");
  const double bound = realScalar(sigma2Bound, "sigma2Bound");
  Pairs p{};
  if (m == kSmith) {
    const MatrixShape s = realMatrix(sep, "sep");
    if (s.cols != d) Rf_error("'sep' must have %d columns", d);
    p.n = s.rows;
    p.diff = REAL(sep);
  } else {
    p.dist = realVector(sep, "sep");
    p.n = count32(XLENGTH(sep), "sep");
    for (int k = 0; k < p.n; ++k)
      if (!(p.dist[k] >= 0.0)) Rf_error("'sep' must hold distances >= 0");
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, p.n));
  bool ok;
  if (m == kSchlather) {
    ok = correlation(p, d, corr, REAL(par), REAL(out));
  } else if (m == kSmith) {
    ok = p.n == 0 ? true : smithDependence(p, d, REAL(par), REAL(out));
  } else if (m == kGeometric) {
    ok = geomCovariance(p.dist, p.n, d, corr, REAL(par)[0], bound,
                        REAL(par)[1], REAL(par)[2], REAL(par)[3],
                        REAL(par)[4], REAL(out)) == 0.0;
  } else {
    ok = REAL(par)[0] > 0.0 &&
         brownResnick(p.dist, p.n, REAL(par)[0], REAL(par)[1], REAL(out)) ==
             0.0;
  }
  if (!ok)
    for (int k = 0; k < p.n; ++k) REAL(out)[k] = NA_REAL;
  Rf_setAttrib(out, Rf_install("admissible"), Rf_ScalarLogical(ok ? 1 : 0));
  UNPROTECT(1);
  return out;
}
