// The extremes layer's .Call entry points, one block per family file. Each is
// registered under its name without the kbx_ prefix (registration.cpp); none
// shares a name with a routine of the library.
//
// GEV margins cross into every entry that takes them in one form: the six
// design matrices and the coefficients (siteLoc, siteScale, siteShape,
// tempLoc, tempScale, tempShape, coeff; gev_model.h), from which the entry
// forms the parameters through the library's dsgnmat2Param and
// dsgnmat2temptrend.
//
// Inadmissible parameters (outside the model's region, or where the
// library's routines refuse them) are never an R error:
//   - a log-likelihood is -Inf: the total, or every block's value, with no
//     gradient or scores;
//   - an entry that returns values of the parameters (gevParameters,
//     gevFrechet, maxStableDependence, brownResnickCovariance) returns NA in
//     every value it could not form and FALSE in the logical attribute
//     "admissible" of its result (gevParameters: of the site matrix, one
//     element per site, its trends being always formed).
// An R error is for malformed input only: a wrong type, length, size or
// code, NaN where a number is needed, sites at the same place, a pair
// object that does not hold together.
#ifndef KESTRELBANNER_EXTREMES_ENTRIES_H
#define KESTRELBANNER_EXTREMES_ENTRIES_H

#include "extremes/r_call.h"

extern "C" {

// gev_quantile.cpp: GEV quantiles of every parameter triple at each
// probability, through the library's gev.
SEXP kbx_gevQuantiles(SEXP prob, SEXP loc, SEXP scale, SEXP shape);

// gev_loglik.cpp: the independence GEV log-likelihood of all non-missing
// maxima under a trend surface, with its gradient and per-block scores.
SEXP kbx_gevLogLik(SEXP maxima, SEXP siteLoc, SEXP siteScale, SEXP siteShape, SEXP tempLoc,
                   SEXP tempScale, SEXP tempShape, SEXP coeff, SEXP gradient, SEXP scores);

// gev_site_derivatives.cpp: each site's GEV log-likelihood over its non-NA
// maxima (a blocks x sites matrix) at its own loc, log scale and shape, with
// gradient (sites x 3) and Hessian (sites x 6: upper triangle by rows) in
// those three. A site's value is -Inf, its derivatives NaN, where a
// parameter is not finite, the shape <= -1, a maximum lies outside the
// support or a sum overflows; only malformed arguments are errors.
SEXP kbx_gevSiteDerivatives(SEXP maxima, SEXP loc, SEXP logScale, SEXP shape);
// Its third derivatives in the three (sites x 10: mu mu mu, mu mu eta,
// mu mu xi, mu eta eta, mu eta xi, mu xi xi, eta eta eta, eta eta xi,
// eta xi xi, xi xi xi), NaN where the site's value would be -Inf.
SEXP kbx_gevSiteThirdDerivatives(SEXP maxima, SEXP loc, SEXP logScale, SEXP shape);

// gev_parameters.cpp: per-site parameters and per-block trends of a trend
// surface; the maxima to unit Frechet through them; the first place where
// a trend surface leaves the model's region.
SEXP kbx_gevParameters(SEXP siteLoc, SEXP siteScale, SEXP siteShape, SEXP tempLoc,
                       SEXP tempScale, SEXP tempShape, SEXP coeff);
SEXP kbx_gevFrechet(SEXP maxima, SEXP siteLoc, SEXP siteScale, SEXP siteShape, SEXP tempLoc,
                    SEXP tempScale, SEXP tempShape, SEXP coeff);
SEXP kbx_gevRegion(SEXP maxima, SEXP siteLoc, SEXP siteScale, SEXP siteShape, SEXP tempLoc,
                   SEXP tempScale, SEXP tempShape, SEXP coeff);

// site_pairs.cpp: the pairs of sites within a cutoff (or each site's k
// nearest, NULL cutoff), with their distances and lag vectors, built once per
// fit (site_pairs.h); twin sites refused.
SEXP kbx_sitePairs(SEXP coords, SEXP cutoff, SEXP neighbours, SEXP lags);

// maxstable_loglik.cpp: the pairwise log-likelihood of a max-stable model
// over the pairs of a pair object, in total or by block, on unit Frechet
// data or with GEV margins, optionally with its gradient (and the blocks'
// scores) in the margin coefficients and the dependence parameters; on
// `threads` threads, with results identical for any count.
SEXP kbx_maxStableLogLik(SEXP data, SEXP pairs, SEXP model, SEXP code, SEXP par,
                         SEXP sigma2Bound, SEXP siteLoc, SEXP siteScale, SEXP siteShape,
                         SEXP tempLoc, SEXP tempScale, SEXP tempShape, SEXP coeff,
                         SEXP perBlock, SEXP gradient, SEXP threads);
// The model's a(h) (Husler-Reiss models) or rho(h) (Schlather) at given
// distances or lag vectors.
SEXP kbx_maxStableDependence(SEXP sep, SEXP model, SEXP code, SEXP par,
                             SEXP nDims, SEXP sigma2Bound);

// brown_resnick.cpp: the covariance of a Brown-Resnick field's Gaussian part
// relative to site 1, through fbm, for simulation.
SEXP kbx_brownResnickCovariance(SEXP coords, SEXP range, SEXP smooth);

// maxstable_simulate.cpp: n exact max-stable fields (n x sites) from the
// model's factor and its semivariogram or correlation matrix, in `threads`
// workers, from Philox streams keyed by `seed` (two 32-bit words): field k
// depends on the seed and k alone.
SEXP kbx_maxStableSimulate(SEXP n, SEXP model, SEXP factor, SEXP dependence, SEXP seed,
                           SEXP batch, SEXP threads);

// neighbours.cpp: the pairs of sites within a cutoff or among each other's k
// nearest, in pair order with their distances (and lags); each site's k
// nearest sites, and its k nearest among the sites before it in an order.
SEXP kbx_neighbourPairs(SEXP coords, SEXP cutoff, SEXP neighbours, SEXP wantLags);
SEXP kbx_nearestNeighbours(SEXP coords, SEXP k);
SEXP kbx_earlierNeighbours(SEXP coords, SEXP order, SEXP k);

// selected_inverse.cpp: entries of (L L')^-1 on the pattern of a sparse
// Cholesky factor L given by its supernodes, by Takahashi's recursion.
SEXP kbx_selectedInverse(SEXP super, SEXP pi, SEXP px, SEXP s, SEXP x, SEXP rows, SEXP cols,
                         SEXP threads);

// vecchia_conditionals.cpp: each site's regression on its earlier
// neighbours (coefficients b, conditional variance d) from its packed
// correlations, with their derivatives in a parameter when given dR.
SEXP kbx_vecchiaConditionals(SEXP correlations, SEXP derivatives, SEXP counts);

}

#endif
