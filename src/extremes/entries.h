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

}

#endif
