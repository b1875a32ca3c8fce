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

}

#endif
