/*
 * kestrelbanner: the compiled core of an R package for spatial statistics,
 * mostly of spatial extremes.
 *
 * Every routine works on arrays that the caller owns: 64-bit doubles and
 * 32-bit signed ints, matrices stored by columns. No routine keeps state,
 * allocates beyond one call, starts threads or prints anything.
 *
 * Conventions shared by the whole library:
 *  - A validating routine returns a penalty value: 0.0 on success, otherwise
 *    x * x * -1e15 where x measures how far the first failing parameter lies
 *    outside its admissible region; the outputs are then left untouched.
 *    Routines whose admissibility depends on the data return exactly -1e15.
 *  - Checks are ordered comparisons, so a NaN parameter passes them.
 *  - NA is R's missing value (R_NaReal, recognised by R_IsNA).
 *  - Pairs of sites (first < second) are numbered 0 .. nPairs - 1 in the
 *    order (0,1), (0,2), ..., (0,n-1), (1,2), ...
 *
 * Threads: the library keeps no state and takes no workspace from R's
 * allocator on its normal paths, so distinct calls may run on several native
 * threads at once. One limit is R's: its Bessel and gamma functions raise
 * an R warning where they lose precision or leave their domain (for
 * instance Bessel J at a large order and a tiny argument, a negative
 * distance, a gamma overflow), and R's warning machinery may run only on R's
 * main thread. So, off R's main thread, the routines that reach R's gamma or
 * Bessel functions (whittleMatern and bessel, and geomCovariance and
 * skriging with model code 1 or 4) may be called only with inputs that raise
 * no warning; a warning raised there can crash the process. `bessel` with
 * |smooth| >= 128 uses R's allocating Bessel function and must then be called
 * from R's main thread. Every other routine, and those with another model
 * code, may be called from any thread with any input.
 */
#ifndef KESTRELBANNER_H
#define KESTRELBANNER_H

#if defined(KESTRELBANNER_BUILD)
#define KB_API __attribute__((visibility("default")))
#else
#define KB_API
#endif

#ifdef __cplusplus
#define KB_NOEXCEPT noexcept
extern "C" {
#else
#define KB_NOEXCEPT
#endif

/* Opaque descriptor of a loaded library, owned by R. */
struct _DllInfo;

/* ---- Host binding ------------------------------------------------------ */

/* Called by R once on load: registers skriging as the one .C routine
 * (13 arguments) and switches off R's lookup of any other symbol. */
KB_API void R_init_kestrelbanner(struct _DllInfo *dll) KB_NOEXCEPT;

/* ---- Model codes ------------------------------------------------------- */

/* The correlation model that geomCovariance and skriging select by code; any
 * other value selects none. Each code names the routine it runs. */
enum kbModelCode {
  KB_MODEL_WHITTLE_MATERN = 1, /* whittleMatern */
  KB_MODEL_CAUCHY = 2,         /* cauchy */
  KB_MODEL_POWER_EXP = 3,      /* powerExp */
  KB_MODEL_BESSEL = 4,         /* bessel */
  KB_MODEL_CAUGEN = 5          /* caugen */
};

/* ---- Correlation models ------------------------------------------------ */
/* Each writes cov[i], the covariance at dist[i], for i < nDist and returns
 * 0.0, or the penalty value of its first failing check and writes nothing.
 * At a tested distance of exactly 0 (+0 or -0) cov[i] = sill + nugget; the
 * nugget has no effect elsewhere. Checks: range > 0, sill > 0, nugget >= 0,
 * and the model's own bounds on smooth (and smooth2). */

/* Whittle-Matern: sill 2^(1-smooth)/Gamma(smooth) x^smooth K_smooth(x),
 * x = dist/range; 2^-52 <= smooth <= 100. */
KB_API double whittleMatern(const double *dist, int nDist, double nugget,
                            double sill, double range, double smooth,
                            double *cov) KB_NOEXCEPT;

/* Cauchy: sill (1 + (dist/range)^2)^-smooth; 0 <= smooth <= 100. */
KB_API double cauchy(const double *dist, int nDist, double nugget,
                     double sill, double range, double smooth,
                     double *cov) KB_NOEXCEPT;

/* Powered exponential: sill exp(-(dist/range)^smooth); 0 <= smooth <= 2. */
KB_API double powerExp(const double *dist, int nDist, double nugget,
                       double sill, double range, double smooth,
                       double *cov) KB_NOEXCEPT;

/* Bessel: sill 2^smooth Gamma(smooth+1) x^-smooth J_smooth(x), x = dist/range,
 * with J's leading asymptotic term for x > 100000;
 * smooth >= (nDims - 2) / 2. For |smooth| >= 128 it falls back to R's
 * allocating Bessel function (main thread only, see above). */
KB_API double bessel(const double *dist, int nDist, int nDims, double nugget,
                     double sill, double range, double smooth,
                     double *cov) KB_NOEXCEPT;

/* Generalized Cauchy: sill (1 + (dist/range)^smooth2)^(-smooth/smooth2);
 * smooth >= 0, 0 < smooth2 <= 2. */
KB_API double caugen(const double *dist, int nDist, double nugget,
                     double sill, double range, double smooth, double smooth2,
                     double *cov) KB_NOEXCEPT;

/* ---- Variogram-based dependence ---------------------------------------- */

/* cov[i] = sqrt(2 sigma2 (1 - rho(dist[i]))) where rho is the model of
 * modelCode (1..5) with nugget `nugget` and sill 1 - nugget; checks
 * 0 < sigma2 <= sigma2Bound, then the model's own. Another model code
 * transforms the values the caller left in cov. */
KB_API double geomCovariance(const double *dist, int nDist, int nDims,
                             int modelCode, double sigma2, double sigma2Bound,
                             double nugget, double range, double smooth,
                             double smooth2, double *cov) KB_NOEXCEPT;

/* cov[i] = sqrt(2) (dist[i]/range)^(smooth/2); 0 < smooth <= 2. */
KB_API double brownResnick(const double *dist, int nDist, double range,
                           double smooth, double *cov) KB_NOEXCEPT;

/* For every pair k = (first, second):
 * cov[k] = sill ((|s_first|/range)^smooth + (|s_second|/range)^smooth
 *                - (dist[k]/range)^smooth),
 * dist the pair distances in pair order; 2^-52 <= smooth <= 2, range > 0,
 * sill > 0. Powers are the C library's pow. Fewer than two sites (a negative
 * nSites included): no pairs, 0.0 after the checks, nothing written or
 * allocated. If its scratch of nSites doubles cannot be allocated it returns
 * NaN (neither success nor a penalty) and leaves cov untouched. */
KB_API double fbm(const double *coords, const double *dist, int nDims,
                  int nSites, double sill, double range, double smooth,
                  double *cov) KB_NOEXCEPT;

/* ---- Site geometry ----------------------------------------------------- */

/* Index of the pair (first, second), first < second, among nSites sites.
 * Where nSites (nSites - 1) does not fit in an int the exact value of the
 * formula is returned modulo 2^32 (no signed overflow). */
KB_API int getCurrentPair(int first, int second, int nSites) KB_NOEXCEPT;

/* The two sites of pair pairIndex among nSites sites; a negative pairIndex
 * gives (0, pairIndex + 1). Where no such pair exists beyond row 0
 * (pairIndex >= nPairs, or fewer than two sites with pairIndex > nSites - 2)
 * both outputs are set to -1. Always ends, in O(nSites). */
KB_API void getSiteIndex(int pairIndex, int nSites, int *first,
                         int *second) KB_NOEXCEPT;

/* Pair distances (*vecMode == 0, nPairs values) or per-dimension differences
 * of every pair (nPairs x nDims, higher site minus lower site), in pair
 * order, O(nSites^2). *nSites < 2 (negative included) writes nothing. */
KB_API void distance(const double *coords, const int *nDims, const int *nSites,
                     const int *vecMode, double *distOut) KB_NOEXCEPT;

/* Distance of every site to the origin; with grid non-zero, of every point
 * (x_i, y_j) of a grid, at origDist[j + i * nSites] (nDims not read).
 * nSites <= 0 writes nothing. */
KB_API void distance2orig(const double *coords, int nSites, int nDims,
                          double *origDist, int grid) KB_NOEXCEPT;

/* Mahalanobis distance of every pair's difference vector (2 x nPairs layout
 * of distance) under the symmetric matrix [[cov11, cov12], [cov12, cov22]].
 * Checks cov11 > 0, cov22 > 0, det > 0; nPairs <= 0 writes nothing. */
KB_API double mahalDistFct(const double *distVec, int nPairs,
                           const double *cov11, const double *cov12,
                           const double *cov22, double *mahalDist) KB_NOEXCEPT;

/* The same in three dimensions; the determinant must exceed 1e-10. */
KB_API double mahalDistFct3d(const double *distVec, int nPairs,
                             const double *cov11, const double *cov12,
                             const double *cov13, const double *cov22,
                             const double *cov23, const double *cov33,
                             double *mahalDist) KB_NOEXCEPT;

/* ---- Kriging ----------------------------------------------------------- */

/* Simple-kriging weights, R's .C style (every argument a pointer):
 * weights[j + i * nSites] = sum_l invCov(j, l) M(|site l - target i|), with
 * M the model of *modelCode (1..5) with nugget 0. Only the upper triangle of
 * invCov is read; obs is never read; smooth2 only for model 5.
 * Where no weights can be computed (a model code outside 1..5, a model that
 * rejects its parameters, scratch memory that cannot be had, or
 * nSites * nTargets above the largest int) every element of weights is set
 * to NA. *nTargets <= 0 or *nSites <= 0 writes nothing. */
KB_API void skriging(const int *nSites, const int *nTargets,
                     const int *modelCode, const int *nDims,
                     const double *invCov, const double *coords,
                     const double *targetCoords, const double *obs,
                     const double *sill, const double *range,
                     const double *smooth, const double *smooth2,
                     double *weights) KB_NOEXCEPT;

/* ---- Marginal transformations ------------------------------------------ */

/* GEV observations (nObs x nSites, observation j of site i at i*nObs + j)
 * to unit Frechet values, with the log-Jacobian of each; NA data give NA in
 * both outputs, other NaNs run through the formulas. Returns 0, or -1e15 at
 * the first element outside its GEV support (z <= 0): that element's frech
 * then holds z, its logJac and all later elements are left as they were. */
KB_API double gev2frech(const double *data, int nObs, int nSites,
                        const double *locs, const double *scales,
                        const double *shapes, double *logJac,
                        double *frech) KB_NOEXCEPT;

/* As gev2frech, with per-observation trends added to every site's
 * parameters: observation j of every site uses trend element j. */
KB_API double gev2frechTrend(const double *data, int nObs, int nSites,
                             const double *locs, const double *scales,
                             const double *shapes, const double *trendLocs,
                             const double *trendScales,
                             const double *trendShapes, double *logJac,
                             double *frech) KB_NOEXCEPT;

/* GEV observations to uniform values (the GEV distribution function), with
 * the GEV log-density of each, built on log(1/scale). No NA test: NA and NaN
 * data run through the formulas. Returns 0, or -1e15 at the first element
 * outside its support: that element's unif then holds z, its logDens and all
 * later elements are left as they were. Note the output order, the reverse
 * of gev2frech's. */
KB_API double gev2unif(const double *data, int nObs, int nSites,
                       const double *locs, const double *scales,
                       const double *shapes, double *unif,
                       double *logDens) KB_NOEXCEPT;

/* As gev2unif, with per-observation trends shared by all sites. */
KB_API double gev2unifTrend(const double *data, int nObs, int nSites,
                            const double *locs, const double *scales,
                            const double *shapes, const double *trendLocs,
                            const double *trendScales,
                            const double *trendShapes, double *unif,
                            double *logDens) KB_NOEXCEPT;

/* GEV quantiles at probability *prob for *n parameter triples, R's .C style;
 * an NA parameter or a scale <= 0 gives NA in that element. prob is not
 * checked. */
KB_API void gev(const double *prob, const int *n, const double *locs,
                const double *scales, const double *shapes,
                double *quantiles) KB_NOEXCEPT;

/* ---- Trend surfaces ---------------------------------------------------- */
/* The linear predictor s of row i of a column-major design matrix with R
 * rows and K coefficients, used by every routine here: summed from 0.0 in
 * coefficient order; K <= 0 gives 0.0 and reads neither array. */

/* Per-site GEV parameters as linear predictors of design matrices.
 * Returns 0.0, or -1e15 at the first site with scale <= 0 or shape <= -1.
 * Sites are finished one at a time; at a failing site i, locs[i] and
 * scales[i] hold their predictors, shapes[i] holds 0.0 after a scale failure
 * and its predictor after a shape failure, and later sites are untouched. */
KB_API double dsgnmat2Param(const double *locDsgnMat,
                            const double *scaleDsgnMat,
                            const double *shapeDsgnMat, const double *locCoeff,
                            const double *scaleCoeff, const double *shapeCoeff,
                            int nSites, int nLocCoeff, int nScaleCoeff,
                            int nShapeCoeff, double *locs, double *scales,
                            double *shapes) KB_NOEXCEPT;

/* Per-observation trends of location, scale and shape, each switched on by
 * its flag in useTempCov; a switched-off trend is 0.0 and its arrays are
 * never read. nSites is not read. */
KB_API void dsgnmat2temptrend(
    const double *tempLocDsgnMat, const double *tempScaleDsgnMat,
    const double *tempShapeDsgnMat, const double *tempLocCoeff,
    const double *tempScaleCoeff, const double *tempShapeCoeff, int nSites,
    int nObs, const int *useTempCov, int nTempLocCoeff, int nTempScaleCoeff,
    int nTempShapeCoeff, double *trendLocs, double *trendScales,
    double *trendShapes) KB_NOEXCEPT;

/* alpha[i] = exp(s) / (exp(s) + 1), s the linear predictor of site i;
 * unchecked, so exp overflow gives NaN. */
KB_API void dsgnmat2Alpha(const double *dsgnMat, const double *coeff,
                          int nSites, int nCoeff, double *alpha) KB_NOEXCEPT;

/* sigma2[i] = exp(s), s the linear predictor of site i. */
KB_API void dsgnmat2Sigma2(const double *dsgnMat, const double *coeff,
                           int nSites, int nCoeff, double *sigma2) KB_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KESTRELBANNER_H */
