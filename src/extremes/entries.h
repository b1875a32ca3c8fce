// The extremes layer's .Call entry points, one block per family file. Each is
// registered under its name without the kbx_ prefix (registration.cpp); none
// shares a name with a routine of the library.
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

// gev_parameters.cpp: per-site parameters and per-block trends of a trend
// surface; the maxima to unit Frechet through them.
SEXP kbx_gevParameters(SEXP siteLoc, SEXP siteScale, SEXP siteShape, SEXP tempLoc,
                       SEXP tempScale, SEXP tempShape, SEXP coeff);
SEXP kbx_gevFrechet(SEXP maxima, SEXP siteLoc, SEXP siteScale, SEXP siteShape, SEXP tempLoc,
                    SEXP tempScale, SEXP tempShape, SEXP coeff);

// maxstable_loglik.cpp: the pairwise log-likelihood of a max-stable model,
// in total or by block.
SEXP kbx_maxStableLogLik(SEXP data, SEXP coords, SEXP model, SEXP code,
                         SEXP par, SEXP sigma2Bound, SEXP cutoff,
                         SEXP margins, SEXP perBlock);
// The model's a(h) (Husler-Reiss models) or rho(h) (Schlather) at given
// distances or lag vectors.
SEXP kbx_maxStableDependence(SEXP sep, SEXP model, SEXP code, SEXP par,
                             SEXP nDims, SEXP sigma2Bound);
// The covariance of a Brown-Resnick field's Gaussian part relative to site 1,
// through fbm.
SEXP kbx_brownResnickCovariance(SEXP coords, SEXP range, SEXP smooth);

// neighbours.cpp: the pairs of sites within a cutoff or among each other's k
// nearest, in pair order with their distances (and lags); each site's k
// nearest sites, and its k nearest among the sites before it in an order.
SEXP kbx_sitePairs(SEXP coords, SEXP cutoff, SEXP neighbours, SEXP wantLags);
SEXP kbx_nearestNeighbours(SEXP coords, SEXP k);
SEXP kbx_earlierNeighbours(SEXP coords, SEXP order, SEXP k);

}

#endif
