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
 *  - NA is R's missing value (R_NaReal, recognised by R_IsNA). A routine
 *    that does not test for it treats it as the NaN it is: NaN arithmetic
 *    may or may not keep NA's payload, so such a routine gives "NaN", which
 *    R may print as NA or NaN.
 *  - Pairs of sites (first < second) are numbered 0 .. nPairs - 1 in the
 *    order (0,1), (0,2), ..., (0,n-1), (1,2), ...
 *  - Every routine's comment ends with its special cases, in this order:
 *    NaN and NA inputs, counts <= 0, a zero distance, other edges, what is
 *    left untouched, and the host calls made before the checks.
 *
 * Threads: the library keeps no state and takes no workspace from R's
 * allocator on its normal paths, so distinct calls may run on several native
 * threads at once. One limit is R's: its Bessel and gamma functions raise
 * an R warning where they lose precision or leave their domain (for
 * instance Bessel J at a large order and a tiny argument, or a negative
 * distance), and R's warning machinery may run only on R's main thread. So,
 * off R's main thread, the routines that reach R's gamma or Bessel functions
 * (whittleMatern and bessel, and geomCovariance and skriging with
 * KB_MODEL_WHITTLE_MATERN or KB_MODEL_BESSEL) may be called only with inputs
 * that raise no warning; a warning raised there can crash the process.
 * `bessel` with |smooth| >= 128, or a smooth that is not finite, uses R's
 * allocating Bessel function and must then be called from R's main thread.
 * Every other routine, and those with another model code, may be called
 * from any thread with any input.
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
 * (13 arguments) and switches off R's lookup of any other symbol.
 *
 * Special cases: none; dll is R's own descriptor of this library.
 */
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
 * The tested distance is dist[i] * (1 / range) for whittleMatern and bessel
 * and dist[i] itself for the others; where it is exactly 0 (+0 or -0)
 * cov[i] = sill + nugget; the nugget has no effect elsewhere. Checks: the
 * model's own bounds on smooth (and smooth2), then range > 0, sill > 0,
 * nugget >= 0. Powers are R_pow, which gives 1 for R_pow(1, y) and
 * R_pow(x, 0) whatever x and y are, NaN included: a NaN runs through the
 * formulas as NaN except through such a power, as the special cases say. */

/* Whittle-Matern: sill 2^(1-smooth)/Gamma(smooth) x^smooth K_smooth(x),
 * x = dist/range; 2^-52 <= smooth <= 100.
 *
 * Special cases:
 *   NaN parameter      passes the checks and runs through the formula; a
 *                      NaN nugget shows at tested zeros only, and a NaN
 *                      range leaves no tested zero
 *   NaN or NA dist[i]  NaN
 *   nDist <= 0         the checks alone; nothing written
 *   tested 0           sill + nugget, with no call to R
 *   dist[i] < 0        NaN, and R's Bessel K raises a warning
 *   failed check       cov untouched
 *   before the checks  R_pow(2, 1 - smooth) and Rf_gammafn(smooth), in the
 *                      written order, so R sees a smooth the checks reject
 */
KB_API double whittleMatern(const double *dist, int nDist, double nugget,
                            double sill, double range, double smooth,
                            double *cov) KB_NOEXCEPT;

/* Cauchy: sill (1 + (dist/range)^2)^-smooth; 0 <= smooth <= 100.
 *
 * Special cases:
 *   NaN parameter      passes the checks and runs through the formula; a
 *                      NaN nugget shows at zero distances only, and with
 *                      smooth 0 a NaN range gives sill
 *   NaN or NA dist[i]  NaN; sill where smooth is 0
 *   nDist <= 0         the checks alone; nothing written
 *   dist[i] == 0       sill + nugget
 *   dist[i] < 0        as -dist[i] (the distance enters squared)
 *   failed check       cov untouched
 */
KB_API double cauchy(const double *dist, int nDist, double nugget,
                     double sill, double range, double smooth,
                     double *cov) KB_NOEXCEPT;

/* Powered exponential: sill exp(-(dist/range)^smooth); 0 <= smooth <= 2.
 *
 * Special cases:
 *   NaN parameter      passes the checks and runs through the formula; a
 *                      NaN nugget shows at zero distances only, and with
 *                      smooth 0 a NaN range gives exp(-1) sill
 *   NaN or NA dist[i]  NaN; exp(-1) sill where smooth is 0
 *   nDist <= 0         the checks alone; nothing written
 *   dist[i] == 0       sill + nugget
 *   failed check       cov untouched
 */
KB_API double powerExp(const double *dist, int nDist, double nugget,
                       double sill, double range, double smooth,
                       double *cov) KB_NOEXCEPT;

/* Bessel: sill 2^smooth Gamma(smooth+1) x^-smooth J_smooth(x), x = dist/range,
 * with J's leading asymptotic term for x > 100000;
 * smooth >= (nDims - 2) / 2. For |smooth| >= 128 it falls back to R's
 * allocating Bessel function (main thread only, see above).
 *
 * Special cases:
 *   NaN parameter      passes the checks and runs through the formula; a
 *                      NaN nugget shows at tested zeros only, and a NaN
 *                      range leaves no tested zero
 *   NaN or NA dist[i]  NaN (through the asymptotic term)
 *   nDist <= 0         the checks alone; nothing written
 *   tested 0           sill + nugget, with no call to R
 *   x > 100000         the asymptotic term; R's Bessel J is not called
 *   dist[i] < 0        NaN, and R's Bessel J raises a warning
 *   failed check       cov untouched
 *   before the checks  R_pow(2, smooth) and Rf_gammafn(smooth + 1), in the
 *                      written order, so R sees a smooth the checks reject
 */
KB_API double bessel(const double *dist, int nDist, int nDims, double nugget,
                     double sill, double range, double smooth,
                     double *cov) KB_NOEXCEPT;

/* Generalized Cauchy: sill (1 + (dist/range)^smooth2)^(-smooth/smooth2);
 * smooth >= 0, 0 < smooth2 <= 2.
 *
 * Special cases:
 *   NaN parameter      passes the checks and runs through the formula; a
 *                      NaN nugget shows at zero distances only, and with
 *                      smooth 0 a NaN range gives sill
 *   NaN or NA dist[i]  NaN; sill where smooth is 0
 *   nDist <= 0         the checks alone; nothing written
 *   dist[i] == 0       sill + nugget
 *   failed check       cov untouched
 */
KB_API double caugen(const double *dist, int nDist, double nugget,
                     double sill, double range, double smooth, double smooth2,
                     double *cov) KB_NOEXCEPT;

/* ---- Variogram-based dependence ---------------------------------------- */

/* cov[i] = sqrt(2 sigma2 (1 - rho(dist[i]))) where rho is the model of
 * modelCode (KB_MODEL_*) with nugget `nugget` and sill 1 - nugget; checks
 * 0 < sigma2 <= sigma2Bound, then the model's own. Another model code
 * transforms the values the caller left in cov.
 *
 * Special cases:
 *   NaN parameter      passes the checks (a NaN sigma2Bound included) and
 *                      runs through the model and the transformation
 *   NaN or NA dist[i]  what the model gives there, transformed
 *   nDist <= 0         the checks, the model's included; nothing written
 *   zero distance      the model's sill + nugget, (1 - nugget) + nugget,
 *                      so 0 wherever that rounds to 1
 *   another code       no model runs and no model check: cov[i] is replaced
 *                      by sqrt((1 - cov[i]) 2 sigma2), NaN where cov[i] > 1
 *   failed check       its penalty; cov untouched
 *   before the checks  the model's own host calls, as whittleMatern and
 *                      bessel make them; the sigma2 checks come first
 */
KB_API double geomCovariance(const double *dist, int nDist, int nDims,
                             int modelCode, double sigma2, double sigma2Bound,
                             double nugget, double range, double smooth,
                             double smooth2, double *cov) KB_NOEXCEPT;

/* cov[i] = sqrt(2) (dist[i]/range)^(smooth/2); 0 < smooth <= 2. The power
 * is R_pow.
 *
 * Special cases:
 *   NaN smooth         passes the check; NaN, except sqrt(2) where
 *                      dist[i] / range is 1
 *   NaN or NA dist[i]  NaN
 *   nDist <= 0         the check alone; nothing written
 *   dist[i] == 0       0, by the formula
 *   range              not checked: at 0 or below it runs through the
 *                      formula (range 0 makes dist 0 give NaN)
 *   failed check       cov untouched
 */
KB_API double brownResnick(const double *dist, int nDist, double range,
                           double smooth, double *cov) KB_NOEXCEPT;

/* For every pair k = (first, second):
 * cov[k] = sill ((|s_first|/range)^smooth + (|s_second|/range)^smooth
 *                - (dist[k]/range)^smooth),
 * dist the pair distances in pair order; 2^-52 <= smooth <= 2, range > 0,
 * sill > 0. Powers are the C library's pow.
 *
 * Special cases:
 *   NaN parameter      passes the checks and runs through the formula (C's
 *                      pow(1, y) is 1 for a NaN y too)
 *   NaN or NA input    NaN in every pair it enters: a coordinate in its
 *                      site's pairs, dist[k] in pair k
 *   nSites < 2         no pairs: 0.0 after the checks, nothing written or
 *                      allocated (a negative nSites included)
 *   dist[k] == 0       its term is 0, by the formula
 *   no scratch         the nSites doubles cannot be allocated: NaN
 *                      (neither success nor a penalty), cov untouched
 *   failed check       cov untouched, nothing allocated
 */
KB_API double fbm(const double *coords, const double *dist, int nDims,
                  int nSites, double sill, double range, double smooth,
                  double *cov) KB_NOEXCEPT;

/* ---- Site geometry ----------------------------------------------------- */

/* Index of the pair (first, second), first < second, among nSites sites:
 * first nSites - first (first + 1) / 2 + second - first - 1.
 *
 * Special cases:
 *   any arguments      none is checked: first >= second or an index outside
 *                      0 .. nSites - 1 gives the formula's value
 *   int overflow       where nSites (nSites - 1) does not fit in an int, the
 *                      exact value of the formula modulo 2^32 (no signed
 *                      overflow)
 */
KB_API int getCurrentPair(int first, int second, int nSites) KB_NOEXCEPT;

/* The two sites of pair pairIndex among nSites sites. Always ends, in
 * O(nSites).
 *
 * Special cases:
 *   pairIndex <= nSites - 2   row 0: (0, pairIndex + 1), a negative
 *                             pairIndex included
 *   no such pair              (-1, -1): beyond row 0, pairIndex >= nPairs
 *                             or fewer than two sites
 */
KB_API void getSiteIndex(int pairIndex, int nSites, int *first,
                         int *second) KB_NOEXCEPT;

/* Pair distances (*vecMode == 0, nPairs values) or per-dimension differences
 * of every pair (nPairs x nDims, higher site minus lower site), in pair
 * order, O(nSites^2).
 *
 * Special cases:
 *   NaN or NA coords   no NA test: NaN in the pairs of that site (in that
 *                      dimension, for the differences)
 *   *nSites < 2        no pairs: nothing written (a negative count included)
 *   *nDims <= 0        distances all 0; differences: nothing written
 */
KB_API void distance(const double *coords, const int *nDims, const int *nSites,
                     const int *vecMode, double *distOut) KB_NOEXCEPT;

/* Distance of every site to the origin; with grid non-zero, of every point
 * (x_i, y_j) of a grid, at origDist[j + i * nSites], x the first nSites
 * elements of coords and y the next nSites (nDims not read).
 *
 * Special cases:
 *   NaN or NA coords   no NA test: NaN for that site (grid: that row and
 *                      column)
 *   nSites <= 0        nothing written
 *   nDims <= 0         every distance 0 (grid zero)
 */
KB_API void distance2orig(const double *coords, int nSites, int nDims,
                          double *origDist, int grid) KB_NOEXCEPT;

/* Mahalanobis distance of every pair's difference vector (2 x nPairs layout
 * of distance) under the symmetric matrix [[cov11, cov12], [cov12, cov22]].
 * Checks cov11 > 0, cov22 > 0, det > 0.
 *
 * Special cases:
 *   NaN parameter      passes the checks; NaN outputs
 *   NaN or NA distVec  no NA test: NaN for that pair
 *   nPairs <= 0        the checks alone; nothing written
 *   zero difference    0, by the formula (finite parameters)
 *   failed check       mahalDist untouched
 */
KB_API double mahalDistFct(const double *distVec, int nPairs,
                           const double *cov11, const double *cov12,
                           const double *cov22, double *mahalDist) KB_NOEXCEPT;

/* The same in three dimensions; checks det > 1e-10, cov11 > 0, then the
 * leading 2 x 2 minor > 0.
 *
 * Special cases: as mahalDistFct.
 */
KB_API double mahalDistFct3d(const double *distVec, int nPairs,
                             const double *cov11, const double *cov12,
                             const double *cov13, const double *cov22,
                             const double *cov23, const double *cov33,
                             double *mahalDist) KB_NOEXCEPT;

/* ---- Kriging ----------------------------------------------------------- */

/* Simple-kriging weights, R's .C style (every argument a pointer):
 * weights[j + i * nSites] = sum_l invCov(j, l) M(|site l - target i|), with
 * M the model of *modelCode (KB_MODEL_*) with nugget 0. Only the upper
 * triangle of invCov is read; obs is never read; smooth2 only for
 * KB_MODEL_CAUGEN.
 *
 * Special cases:
 *   NaN parameter      passes the model's checks; runs through the model
 *                      and dsymm
 *   NaN or NA input    no NA test: NaN through the model and dsymm
 *   count <= 0         *nSites <= 0 or *nTargets <= 0: nothing written
 *   zero distance      a target on a site: the model's sill + 0
 *   *nDims <= 0        every distance is 0
 *   no weights         every element of weights NA: a model code outside
 *                      KB_MODEL_*, a model that rejects its parameters,
 *                      scratch memory that cannot be had, or
 *                      nSites * nTargets above the largest int
 *   before the checks  the model's own host calls (whittleMatern, bessel),
 *                      once, when its parameters are checked before any
 *                      distance is formed
 */
KB_API void skriging(const int *nSites, const int *nTargets,
                     const int *modelCode, const int *nDims,
                     const double *invCov, const double *coords,
                     const double *targetCoords, const double *obs,
                     const double *sill, const double *range,
                     const double *smooth, const double *smooth2,
                     double *weights) KB_NOEXCEPT;

/* ---- Marginal transformations ------------------------------------------ */

/* GEV observations (nObs x nSites, observation j of site i at i*nObs + j)
 * to unit Frechet values, with the log-Jacobian of each. Returns 0, or
 * -1e15 at the first element outside its GEV support (z <= 0).
 *
 * Special cases:
 *   NA data            NA in both outputs; no failure
 *   NaN data or param  any other NaN runs through the formulas: NaN, and no
 *                      failure (NaN <= 0 is false)
 *   count <= 0         nObs <= 0 or nSites <= 0: nothing written, 0
 *   shape +0 or -0     the Gumbel form; no support test
 *   shape near 0       0 < |shape| < 2^-13 (1.2e-4), where z^(1/shape) loses
 *                      the digits of z: an element inside its support with
 *                      a finite z takes log frech = log1p(s) / shape,
 *                      s = shape (y - loc) / scale, accurate at every shape
 *                      and the Gumbel form's value in the limit (to the bit
 *                      at 1e-300); the support test and its partial writes
 *                      as at any non-zero shape. At every other shape the
 *                      results are as before, to the bit.
 *   scale              not checked: a scale <= 0 runs through the formulas
 *   support failure    that element's frech holds z; its logJac and every
 *                      later element untouched
 */
KB_API double gev2frech(const double *data, int nObs, int nSites,
                        const double *locs, const double *scales,
                        const double *shapes, double *logJac,
                        double *frech) KB_NOEXCEPT;

/* As gev2frech, with per-observation trends added to every site's
 * parameters: observation j of every site uses trend element j.
 *
 * Special cases: as gev2frech, with each element's summed parameters; an
 * element's shape decides its form on its own.
 */
KB_API double gev2frechTrend(const double *data, int nObs, int nSites,
                             const double *locs, const double *scales,
                             const double *shapes, const double *trendLocs,
                             const double *trendScales,
                             const double *trendShapes, double *logJac,
                             double *frech) KB_NOEXCEPT;

/* GEV observations to uniform values (the GEV distribution function), with
 * the GEV log-density of each, built on log(1/scale). Returns 0, or -1e15
 * at the first element outside its support. Note the output order, the
 * reverse of gev2frech's.
 *
 * Special cases:
 *   NaN or NA data     no NA test: they run through the formulas, NaN in
 *                      both outputs (with finite parameters), no failure
 *   NaN parameter      runs through the formulas; no failure
 *   count <= 0         nObs <= 0 or nSites <= 0: nothing written, 0
 *   shape +0 or -0     the Gumbel form; no support test
 *   shape near 0       0 < |shape| < 2^-13: as gev2frech, through
 *                      log1p(s) / shape; the Gumbel form in the limit
 *   scale              not checked: a scale <= 0 runs through the formulas
 *   support failure    that element's unif holds z; its logDens and every
 *                      later element untouched
 */
KB_API double gev2unif(const double *data, int nObs, int nSites,
                       const double *locs, const double *scales,
                       const double *shapes, double *unif,
                       double *logDens) KB_NOEXCEPT;

/* As gev2unif, with per-observation trends shared by all sites.
 *
 * Special cases: as gev2unif, with each element's summed parameters; an
 * element's shape decides its form on its own.
 */
KB_API double gev2unifTrend(const double *data, int nObs, int nSites,
                            const double *locs, const double *scales,
                            const double *shapes, const double *trendLocs,
                            const double *trendScales,
                            const double *trendShapes, double *unif,
                            double *logDens) KB_NOEXCEPT;

/* GEV quantiles at probability *prob for *n parameter triples, R's .C
 * style.
 *
 * Special cases:
 *   NA parameter       NA in that element; the others go on
 *   NaN parameter      any other NaN passes the tests: NaN in that element
 *   scale <= 0         NA in that element
 *   *n <= 0            nothing written
 *   shape +0 or -0     the Gumbel form, loc - scale log(-log prob)
 *   shape near 0       |shape| < 2^-13 and |shape log y| < 2^-13,
 *                      y = -log prob, where y^-shape loses the digits of the
 *                      level: loc - scale log(y) expm1(v) / v, v = -shape
 *                      log y, accurate at every shape and the Gumbel level
 *                      in the limit (to the bit at 1e-300). At every other
 *                      shape and prob the level is as before, to the bit.
 *   prob               not checked: -log(prob) is used as it comes out
 *                      (prob 1 with shape 0 gives +Inf, prob 0 -Inf)
 */
KB_API void gev(const double *prob, const int *n, const double *locs,
                const double *scales, const double *shapes,
                double *quantiles) KB_NOEXCEPT;

/* ---- Trend surfaces ---------------------------------------------------- */
/* The linear predictor s of row i of a column-major design matrix with R
 * rows and K coefficients, used by every routine here: summed from 0.0 in
 * coefficient order; K <= 0 gives 0.0 and reads neither array. */

/* Per-site GEV parameters as linear predictors of design matrices.
 * Returns 0.0, or -1e15 at the first site with scale <= 0 or shape <= -1.
 *
 * Special cases:
 *   NaN or NA input    no NA test: NaN predictors pass both tests
 *   nSites <= 0        nothing written, 0.0
 *   nScaleCoeff <= 0   every scale is 0.0, so site 0 fails at once
 *   failing site i     locs[i] and scales[i] hold their predictors,
 *                      shapes[i] 0.0 after a scale failure and its
 *                      predictor after a shape failure; earlier sites
 *                      complete, later sites untouched
 */
KB_API double dsgnmat2Param(const double *locDsgnMat,
                            const double *scaleDsgnMat,
                            const double *shapeDsgnMat, const double *locCoeff,
                            const double *scaleCoeff, const double *shapeCoeff,
                            int nSites, int nLocCoeff, int nScaleCoeff,
                            int nShapeCoeff, double *locs, double *scales,
                            double *shapes) KB_NOEXCEPT;

/* Per-observation trends of location, scale and shape, each switched on by
 * its flag in useTempCov; nSites is not read.
 *
 * Special cases:
 *   NaN or NA input    no NA test: NaN in the trends it enters
 *   nObs <= 0          nothing written or read, useTempCov included
 *   flag 0             that trend is 0.0 and its arrays are never read
 */
KB_API void dsgnmat2temptrend(
    const double *tempLocDsgnMat, const double *tempScaleDsgnMat,
    const double *tempShapeDsgnMat, const double *tempLocCoeff,
    const double *tempScaleCoeff, const double *tempShapeCoeff, int nSites,
    int nObs, const int *useTempCov, int nTempLocCoeff, int nTempScaleCoeff,
    int nTempShapeCoeff, double *trendLocs, double *trendScales,
    double *trendShapes) KB_NOEXCEPT;

/* alpha[i] = exp(s) / (exp(s) + 1), s the linear predictor of site i;
 * unchecked.
 *
 * Special cases:
 *   NaN or NA input    NaN for that site
 *   nSites <= 0        nothing written
 *   exp overflows      NaN (Inf / Inf); where it underflows, 0
 */
KB_API void dsgnmat2Alpha(const double *dsgnMat, const double *coeff,
                          int nSites, int nCoeff, double *alpha) KB_NOEXCEPT;

/* sigma2[i] = exp(s), s the linear predictor of site i.
 *
 * Special cases:
 *   NaN or NA input    NaN for that site
 *   nSites <= 0        nothing written
 *   exp overflows      +Inf; where it underflows, 0
 */
KB_API void dsgnmat2Sigma2(const double *dsgnMat, const double *coeff,
                           int nSites, int nCoeff, double *sigma2) KB_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KESTRELBANNER_H */
