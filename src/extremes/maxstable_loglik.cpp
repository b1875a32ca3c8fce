// Pairwise log-likelihood of a max-stable model:
//   l = sum over pairs i < j with distance <= cutoff, and over the blocks t
//       where both values are present, of log g(z_ti, z_tj),
// plus, with GEV margins, the log-Jacobians of both sites in each term.
// The blocks' contributions are kept apart (block t's sum over its pairs),
// so the same pass gives the per-block scores of a sandwich variance, and,
// asked for, the gradient in the free parameters by the chain rule:
//   dl/dtheta_dep = sum dl/da x da/dtheta_dep          (a, or rho)
//   dl/dbeta      = sum (dl/dlog z_e x dlog z_e/dphi_e + dlogJac_e/dphi_e)
//                   x dphi_e/dbeta
// over both elements e of each term, phi = (loc, scale, shape) of the
// element and beta a margin coefficient, dphi/dbeta a column of the site or
// the temporal design.
//
// Threads with fixed sums (fixed_chunks.h): the pairs are cut into chunks of
// kChunkWork pair-blocks (a length set by the number of blocks alone), each
// chunk's per-block sums are formed pair by pair in order, and the chunks
// are added in chunk order on the main thread, so value, gradient and
// scores are the same to the bit for any thread count. Everything that
// calls R runs on the main thread before the threaded loop: the margins
// (gev2frechTrend uses R_pow and R_IsNA), the per-pair dependence and its
// derivatives (R's Bessel and gamma functions can warn), the per-element
// log z, 1/z and the margins' derivatives. The densities call Rf_pnorm5 on
// the workers: R's pnorm (nmath/pnorm.c) reads no global state, allocates
// nothing and, with sd = 1, never reaches its one warning (sd < 0, which
// R's nmath.h leaves silent for ME_DOMAIN in any case); Rmath.h declares it
// as a plain function of its arguments.
//
// Cost: O(nPairs x nDep) for the geometry and the dependence, O(nKept x
// nObs) density evaluations, times (1 + nGrad) with the gradient; memory
// O(nSites x nObs + nPairs x nDep) and, per thread, the partial sums of the
// kChunksPerThread chunks of a round (fixed_chunks.h), nObs x (1 + nGrad)
// doubles each. All of it is R_alloc'd, so that an
// error, a warning turned into one or an interrupt leaks nothing.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "kestrelbanner.h"
#include "extremes/dependence_gradient.h"
#include "extremes/entries.h"
#include "extremes/fixed_chunks.h"
#include "extremes/gev_model.h"
#include "extremes/maxstable.h"
#include "extremes/maxstable_gradient.h"
#include "extremes/sexp_checks.h"
#include "extremes/site_pairs.h"

namespace kbx {
namespace {

// Pair-blocks per chunk: about a millisecond of densities, small enough for
// a prompt interrupt (polled between rounds of chunks) and for the balance
// of the threads, large enough that starting threads costs little.
constexpr long kChunkWork = 1L << 16;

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


// a (Husler-Reiss form) or rho (Schlather) of every pair and, with `slopes`,
// its derivatives in the dependence parameters (slopes[k + j n]); false
// where the library refuses the parameters.
bool dependenceValues(const Pairs &p, int model, int nDims, int code, const double *par,
                      double sigma2Bound, double *dep, double *slopes) {
  const bool grad = slopes != nullptr;
  switch (model) {
    case kSmith:
      return grad ? smithGradient(p.diff, p.n, nDims, par, dep, slopes) == 0.0
                  : smithDependence(p, nDims, par, dep);
    case kGeometric:
      return grad ? geometricGradient(p.dist, p.n, nDims, code, par, sigma2Bound, dep,
                                      slopes) == 0.0
                  : geomCovariance(p.dist, p.n, nDims, code, par[0], sigma2Bound, par[1],
                                   par[2], par[3], par[4], dep) == 0.0;
    case kBrownResnick:
      // brownResnick leaves the range to its caller.
      if (!(par[0] > 0.0)) return false;
      return grad ? brownResnickGradient(p.dist, p.n, par[0], par[1], dep, slopes) == 0.0
                  : brownResnick(p.dist, p.n, par[0], par[1], dep) == 0.0;
    case kSchlather:
      return grad ? correlationGradient(p.dist, p.n, nDims, code, par, dep, slopes) == 0.0
                  : correlation(p, nDims, code, par, dep);
    default:
      Rf_error("unknown model code %d", model);
  }
}

double *doubles(std::size_t n) {
  return reinterpret_cast<double *>(R_alloc(n > 0 ? n : 1, sizeof(double)));
}

// Pairs per slice of the dependence on the main thread. A slice of
// Whittle-Matern's Bessel K with its derivatives takes about ten milliseconds,
// and an interrupt is polled before each: 499,500 pairs (1000 sites) in one
// call would hold it up for a few tenths of a second.
constexpr int kDependenceSlice = 1 << 14;

// dependenceValues over the pairs slice by slice, polling an interrupt
// before each slice (R_CheckUserInterrupt: everything here is R_alloc'd),
// with the slopes pair-major (byPair[k nDep + j]) when byPair is given.
// Each pair's values are formed as in one call over all of them. Smith's
// lag vectors are a column-major matrix that does not slice, and its
// dependence is cheap: one call.
bool slicedDependence(const Pairs &p, int model, int nDims, int code, const double *par,
                      double sigma2Bound, double *dep, double *byPair, int nDep) {
  const int width = model == kSmith ? std::max(p.n, 1) : kDependenceSlice;
  double *slopes = byPair == nullptr
                       ? nullptr
                       : doubles(static_cast<std::size_t>(std::min(width, p.n)) * nDep);
  int k0 = 0;
  do {
    R_CheckUserInterrupt();
    // The dependence reads the distances (or Smith's lags) alone.
    Pairs slice = p;
    slice.n = std::min(width, p.n - k0);
    slice.first = nullptr;
    slice.second = nullptr;
    if (model != kSmith) slice.dist = p.dist + k0;
    if (!dependenceValues(slice, model, nDims, code, par, sigma2Bound, dep + k0, slopes))
      return false;
    if (byPair != nullptr)
      for (int k = 0; k < slice.n; ++k)
        for (int j = 0; j < nDep; ++j)
          byPair[static_cast<std::size_t>(k0 + k) * nDep + j] =
              slopes[k + static_cast<std::size_t>(j) * slice.n];
    k0 += slice.n;
  } while (k0 < p.n);
  return true;
}

// The Husler-Reiss constants of every pair; false where an a of 0 or NaN
// makes the parameters infeasible.
bool hrPairs(const double *a, int n, HrPair *out) {
  for (int k = 0; k < n; ++k) {
    const double inva = 1.0 / a[k];
    // a = 0 (or so small that 1/a overflows) is complete dependence.
    if (!(a[k] > 0.0) || !(inva < INFINITY)) return false;
    out[k] = HrPair{a[k], inva, std::log(a[k])};
  }
  return true;
}

bool schlatherPairs(const double *rho, int n, SchlatherPair *out) {
  for (int k = 0; k < n; ++k) {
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
bool gevMargins(const GevDesign &d, const GevParameters &p, const double *data, double *frech,
                double *logJac) {
  if (!checkRegion(d, p, data, logJac, frech)) return false;
  const std::size_t n = static_cast<std::size_t>(d.nObs) * d.nSites;
  for (std::size_t e = 0; e < n; ++e) {
    if (R_IsNA(data[e])) continue;
    if (!(frech[e] > 0.0 && frech[e] < INFINITY) || !std::isfinite(logJac[e]))
      return false;
  }
  return true;
}

// One element's derivatives of L = log z (z its unit Frechet value) and of
// its log-Jacobian J in its own loc, scale and shape.
struct MarginSlopes {
  double lLoc, lScale, lShape;
  double jLoc, jScale, jShape;
};

// With w = (y - loc)/scale, u = shape w, L = log(1 + u)/shape (w at shape 0)
// and J = (1 - shape) L - log(scale):
//   dL/dloc = -1/(scale (1 + u)),  dL/dscale = w dL/dloc,
//   dL/dshape = -g,  g = (log(1 + u) - u/(1 + u)) / shape^2,
//   dJ/dloc = (1 - shape) dL/dloc, dJ/dscale = (1 - shape) dL/dscale - 1/scale,
//   dJ/dshape = (1 - shape) dL/dshape - L.
// g cancels as u nears 0 (and is 0/0 at the Gumbel shape): below |u| = 1/2
// it is the series w^2 sum_k (-1)^k (k + 1)/(k + 2) u^k, whose first omitted
// term after 64 is below 2^-64 of its sum.
constexpr int kSlopeSeriesTerms = 64;

double shapeRatio(double w, double u, double shape) {
  if (std::fabs(u) < 0.5) {
    double sum = 0.0;
    for (int k = kSlopeSeriesTerms - 1; k >= 0; --k) {
      const double c = (k % 2 == 0 ? 1.0 : -1.0) * (k + 1.0) / (k + 2.0);
      sum = c + u * sum;
    }
    return w * w * sum;
  }
  return (std::log1p(u) - u / (1.0 + u)) / (shape * shape);
}

void marginSlopes(const GevDesign &d, const GevParameters &p, const double *y,
                  const double *lz, MarginSlopes *out) {
  for (int i = 0; i < d.nSites; ++i)
    for (int t = 0; t < d.nObs; ++t) {
      const std::size_t e = static_cast<std::size_t>(i) * d.nObs + t;
      if (std::isnan(lz[e])) {
        out[e] = MarginSlopes{NAN, NAN, NAN, NAN, NAN, NAN};
        continue;
      }
      // The element's parameters as the library's transformation sums them.
      const double loc = p.locs[i] + p.trendLocs[t];
      const double scale = p.scales[i] + p.trendScales[t];
      const double shape = p.shapes[i] + p.trendShapes[t];
      const double w = (y[e] - loc) / scale;
      const double u = shape * w;
      const double lLoc = -1.0 / (scale * (1.0 + u));
      const double lScale = w * lLoc;
      const double lShape = -shapeRatio(w, u, shape);
      const double keep = 1.0 - shape;
      out[e] = MarginSlopes{lLoc,        lScale,
                            lShape,      keep * lLoc,
                            keep * lScale - 1.0 / scale, keep * lShape - lz[e]};
    }
}

// Everything a chunk reads; set up on the main thread, read-only after.
struct Problem {
  int nObs;
  int nSites;
  const Pairs *pairs;
  bool schlather;
  const HrPair *hr;
  const SchlatherPair *sch;
  // Per element (site-major, as the data): z, log z and 1/z (NaN where the
  // value is missing) and, with GEV margins, the log-Jacobians.
  const double *z;
  const double *lz;
  const double *iz;
  const double *logJac;  // nullptr for unit Frechet data
  // The gradient: nGrad = nCoeff + nDep components, margins first.
  bool gradient;
  int nCoeff;
  int nDep;
  int nGrad;
  const double *depSlopes;       // per pair, nDep contiguous
  const MarginSlopes *slopes;    // per element, with GEV margins
  const GevDesign *design;       // with GEV margins
  int offset[6];                 // of each design's coefficients
};

// The margins' part of one term's gradient: the element's loc, scale and
// shape weights through the two sites' rows of the site designs and the
// block's row of the temporal designs.
inline void marginChain(const Problem &q, int site1, int site2, int t, double dlz1,
                        double dlz2, const MarginSlopes &s1, const MarginSlopes &s2,
                        double *row) {
  const double w1[3] = {dlz1 * s1.lLoc + s1.jLoc, dlz1 * s1.lScale + s1.jScale,
                        dlz1 * s1.lShape + s1.jShape};
  const double w2[3] = {dlz2 * s2.lLoc + s2.jLoc, dlz2 * s2.lScale + s2.jScale,
                        dlz2 * s2.lShape + s2.jShape};
  const GevDesign &d = *q.design;
  for (int part = 0; part < 3; ++part) {
    const double *x = d.site[part];
    double *g = row + q.offset[part];
    for (int c = 0; c < d.nSiteCoeff[part]; ++c) {
      const std::size_t col = static_cast<std::size_t>(c) * d.nSites;
      g[c] += w1[part] * x[col + site1] + w2[part] * x[col + site2];
    }
    const double both = w1[part] + w2[part];
    const double *tx = d.temporal[part];
    double *gt = row + q.offset[3 + part];
    for (int c = 0; c < d.nTempCoeff[part]; ++c)
      gt[c] += both * tx[static_cast<std::size_t>(c) * d.nObs + t];
  }
}

// Pairs k0 .. k1 - 1 into block (nObs sums) and, with the gradient, grad
// (nObs rows of nGrad), both zeroed here: pair by pair, block by block.
template <bool kGradient>
void chunkSums(const Problem &q, int k0, int k1, double *block, double *grad) {
  const int nObs = q.nObs;
  for (int t = 0; t < nObs; ++t) block[t] = 0.0;
  if (kGradient)
    for (std::size_t e = 0; e < static_cast<std::size_t>(nObs) * q.nGrad; ++e) grad[e] = 0.0;
  const Pairs &p = *q.pairs;
  const bool jac = q.logJac != nullptr;
  for (int k = k0; k < k1; ++k) {
    const std::size_t ci = static_cast<std::size_t>(p.first[k]) * nObs;
    const std::size_t cj = static_cast<std::size_t>(p.second[k]) * nObs;
    for (int t = 0; t < nObs; ++t) {
      const double lz1 = q.lz[ci + t];
      const double lz2 = q.lz[cj + t];
      if (std::isnan(lz1) || std::isnan(lz2)) continue;
      LogDensityGradient g;
      double term;
      if (kGradient) {
        term = q.schlather ? schlatherLogDensityGradient(q.z[ci + t], q.z[cj + t], lz1, lz2,
                                                         q.iz[ci + t], q.iz[cj + t], q.sch[k], &g)
                           : hrLogDensityGradient(lz1, lz2, q.iz[ci + t], q.iz[cj + t], q.hr[k],
                                                  &g);
      } else {
        term = q.schlather ? schlatherLogDensity(q.z[ci + t], q.z[cj + t], lz1, lz2,
                                                 q.iz[ci + t], q.iz[cj + t], q.sch[k])
                           : hrLogDensity(lz1, lz2, q.iz[ci + t], q.iz[cj + t], q.hr[k]);
      }
      if (jac) {
        term += q.logJac[ci + t];
        term += q.logJac[cj + t];
      }
      block[t] += term;
      if (kGradient) {
        double *row = grad + static_cast<std::size_t>(t) * q.nGrad;
        const double *ds = q.depSlopes + static_cast<std::size_t>(k) * q.nDep;
        double *gd = row + q.nCoeff;
        for (int j = 0; j < q.nDep; ++j) gd[j] += g.dDependence * ds[j];
        if (q.nCoeff > 0)
          marginChain(q, p.first[k], p.second[k], t, g.dLogZ1, g.dLogZ2, q.slopes[ci + t],
                      q.slopes[cj + t], row);
      }
    }
  }
}

// The per-block sums over every pair (blockSums, nObs) and, with the
// gradient, per block per component (gradSums, nObs x nGrad by rows), by
// fixed chunks on up to nThreads threads. False if a worker failed.
bool pairSums(const Problem &q, int nThreads, double *blockSums, double *gradSums) {
  const int nPairs = q.pairs->n;
  const long perChunk = std::max(1L, kChunkWork / q.nObs);
  const int chunkPairs = static_cast<int>(std::min<long>(perChunk, nPairs));
  const int nChunks = nPairs / chunkPairs + (nPairs % chunkPairs != 0);
  const int slots = chunkSlots(nChunks, nThreads);
  const std::size_t gradCells = q.gradient ? static_cast<std::size_t>(q.nObs) * q.nGrad : 0;
  double *slotBlock = doubles(static_cast<std::size_t>(slots) * q.nObs);
  double *slotGrad = doubles(static_cast<std::size_t>(slots) * gradCells);
  for (int t = 0; t < q.nObs; ++t) blockSums[t] = 0.0;
  for (std::size_t e = 0; e < gradCells; ++e) gradSums[e] = 0.0;
  const auto work = [&](int chunk, int slot) {
    const int k0 = chunk * chunkPairs;
    const int k1 = std::min(nPairs, k0 + chunkPairs);
    double *block = slotBlock + static_cast<std::size_t>(slot) * q.nObs;
    double *grad = slotGrad + static_cast<std::size_t>(slot) * gradCells;
    if (q.gradient)
      chunkSums<true>(q, k0, k1, block, grad);
    else
      chunkSums<false>(q, k0, k1, block, grad);
  };
  const auto merge = [&](int, int slot) {
    const double *block = slotBlock + static_cast<std::size_t>(slot) * q.nObs;
    const double *grad = slotGrad + static_cast<std::size_t>(slot) * gradCells;
    for (int t = 0; t < q.nObs; ++t) blockSums[t] += block[t];
    for (std::size_t e = 0; e < gradCells; ++e) gradSums[e] += grad[e];
  };
  return runFixedChunks(nChunks, nThreads, work, merge);
}

// -Inf (everywhere) for inadmissible parameters, with NaN derivatives.
SEXP infeasible(bool perBlock, int nObs, bool gradient, int nGrad) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, perBlock ? nObs : 1));
  for (R_xlen_t t = 0; t < XLENGTH(out); ++t) REAL(out)[t] = R_NegInf;
  if (gradient) {
    SEXP g = PROTECT(Rf_allocVector(REALSXP, nGrad));
    for (int j = 0; j < nGrad; ++j) REAL(g)[j] = R_NaN;
    Rf_setAttrib(out, Rf_install("gradient"), g);
    UNPROTECT(1);
    if (perBlock) {
      SEXP s = PROTECT(Rf_allocMatrix(REALSXP, nObs, nGrad));
      for (R_xlen_t e = 0; e < XLENGTH(s); ++e) REAL(s)[e] = R_NaN;
      Rf_setAttrib(out, Rf_install("scores"), s);
      UNPROTECT(1);
    }
  }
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
// seven NULL for unit Frechet data; gradient: whether to add the
// derivatives; threads: the number of threads (a positive count; results do
// not depend on it). Returns the log-likelihood, or with perBlock the nObs
// blocks' contributions; -Inf (everywhere) for inadmissible parameters.
// With gradient, the attribute "gradient" holds the derivatives of the
// log-likelihood in c(coeff, par) (margin coefficients first, each
// dependence parameter in par's order, 0 for a parameter the model does not
// read), and with perBlock too, "scores" the nObs x length(gradient) matrix
// of the blocks' derivatives; NaN where the value is -Inf.
//
// Memory beyond the data: about 4 x nSites x nObs doubles (10 with GEV
// margins and the gradient), (2 + nDep) x nPairs doubles, and per thread
// kChunksPerThread x nObs x (1 + nGrad) doubles of partial sums.
extern "C" SEXP kbx_maxStableLogLik(SEXP data, SEXP pairs, SEXP model, SEXP code, SEXP par,
                                    SEXP sigma2Bound, SEXP siteLoc, SEXP siteScale,
                                    SEXP siteShape, SEXP tempLoc, SEXP tempScale,
                                    SEXP tempShape, SEXP coeff, SEXP perBlock, SEXP gradient,
                                    SEXP threads) {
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
  const bool withGradient = logicalFlag(gradient, "gradient");
  const int nThreads = intScalar(threads, "threads");
  if (nThreads < 1) Rf_error("'threads' must be a positive whole number, not %d", nThreads);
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
  const int nCoeff = gev ? margins.nCoeff : 0;
  const int nGrad = nCoeff + want;

  const double *y = REAL(data);
  const std::size_t nElem = static_cast<std::size_t>(nObs) * nSites;
  for (std::size_t e = 0; e < nElem; ++e) {
    if (R_IsNA(y[e])) continue;
    if (ISNAN(y[e]) || (!gev && !(y[e] > 0.0 && y[e] < INFINITY)))
      Rf_error("block %d of site %d: %s", static_cast<int>(e % nObs) + 1,
               static_cast<int>(e / nObs) + 1,
               gev ? "NaN data" : "unit Frechet data must be finite and > 0");
  }

  // The dependence, per pair, on the main thread, with its slopes
  // pair-major, so that a pair's derivatives are read together.
  double *dep = doubles(kept.n);
  double *depSlopes = withGradient ? doubles(static_cast<std::size_t>(kept.n) * want) : nullptr;
  if (!slicedDependence(kept, m, nDims, corr, REAL(par), bound, dep, depSlopes, want))
    return infeasible(byBlock, nObs, withGradient, nGrad);
  Problem q{};
  q.schlather = m == kSchlather;
  if (q.schlather) {
    SchlatherPair *sch = reinterpret_cast<SchlatherPair *>(R_alloc(kept.n, sizeof(SchlatherPair)));
    if (!schlatherPairs(dep, kept.n, sch)) return infeasible(byBlock, nObs, withGradient, nGrad);
    q.sch = sch;
  } else {
    HrPair *hr = reinterpret_cast<HrPair *>(R_alloc(kept.n, sizeof(HrPair)));
    if (!hrPairs(dep, kept.n, hr)) return infeasible(byBlock, nObs, withGradient, nGrad);
    q.hr = hr;
  }
  q.depSlopes = depSlopes;

  // The values, on the main thread.
  const double *z = y;
  const double *logJac = nullptr;
  GevParameters gevPar{};
  if (gev) {
    gevPar = allocateParameters(margins);
    double *frech = doubles(nElem);
    double *jac = doubles(nElem);
    if (!gevMargins(margins, gevPar, y, frech, jac))
      return infeasible(byBlock, nObs, withGradient, nGrad);
    z = frech;
    logJac = jac;
  }
  double *lz = doubles(nElem);
  double *iz = doubles(nElem);
  for (std::size_t e = 0; e < nElem; ++e) {
    if (R_IsNA(y[e])) {
      lz[e] = NAN;
      iz[e] = NAN;
      continue;
    }
    lz[e] = std::log(z[e]);
    iz[e] = 1.0 / z[e];
  }
  q.nObs = nObs;
  q.nSites = nSites;
  q.pairs = &kept;
  q.z = z;
  q.lz = lz;
  q.iz = iz;
  q.logJac = logJac;
  q.gradient = withGradient;
  q.nCoeff = withGradient ? nCoeff : 0;
  q.nDep = want;
  q.nGrad = nGrad;
  if (withGradient && gev) {
    MarginSlopes *slopes =
        reinterpret_cast<MarginSlopes *>(R_alloc(nElem, sizeof(MarginSlopes)));
    marginSlopes(margins, gevPar, y, lz, slopes);
    q.slopes = slopes;
    q.design = &margins;
    for (int part = 0; part < 6; ++part) q.offset[part] = coeffOffset(margins, part);
  }

  double *blockSums = doubles(nObs);
  double *gradSums = doubles(withGradient ? static_cast<std::size_t>(nObs) * nGrad : 0);
  if (!pairSums(q, nThreads, blockSums, gradSums))
    Rf_error("a thread of the pairwise likelihood failed");

  SEXP out = PROTECT(Rf_allocVector(REALSXP, byBlock ? nObs : 1));
  if (byBlock) {
    for (int t = 0; t < nObs; ++t) REAL(out)[t] = blockSums[t];
  } else {
    double total = 0.0;
    for (int t = 0; t < nObs; ++t) total += blockSums[t];
    REAL(out)[0] = total;
  }
  // Only -Inf terms can be left non-finite (a density that underflows);
  // NaN cannot arise from finite feasible inputs, but is never returned.
  for (R_xlen_t t = 0; t < XLENGTH(out); ++t)
    if (std::isnan(REAL(out)[t])) REAL(out)[t] = R_NegInf;
  if (withGradient) {
    SEXP g = PROTECT(Rf_allocVector(REALSXP, nGrad));
    for (int j = 0; j < nGrad; ++j) {
      double sum = 0.0;
      for (int t = 0; t < nObs; ++t) sum += gradSums[static_cast<std::size_t>(t) * nGrad + j];
      REAL(g)[j] = sum;
    }
    Rf_setAttrib(out, Rf_install("gradient"), g);
    UNPROTECT(1);
    if (byBlock) {
      SEXP s = PROTECT(Rf_allocMatrix(REALSXP, nObs, nGrad));
      for (int t = 0; t < nObs; ++t)
        for (int j = 0; j < nGrad; ++j)
          REAL(s)[t + static_cast<R_xlen_t>(j) * nObs] =
              gradSums[static_cast<std::size_t>(t) * nGrad + j];
      Rf_setAttrib(out, Rf_install("scores"), s);
      UNPROTECT(1);
    }
  }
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
  const bool ok = m == kSmith
                      ? p.n == 0 || smithDependence(p, d, REAL(par), REAL(out))
                      : slicedDependence(p, m, d, corr, REAL(par), bound, REAL(out), nullptr, 0);
  if (!ok)
    for (int k = 0; k < p.n; ++k) REAL(out)[k] = NA_REAL;
  Rf_setAttrib(out, Rf_install("admissible"), Rf_ScalarLogical(ok ? 1 : 0));
  UNPROTECT(1);
  return out;
}
