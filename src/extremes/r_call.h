// R's headers for the extremes layer's .Call code: the SEXP interface as well
// as what the library's own code uses (common/r_api.h: no remapping of R's
// API names, which would collide with C++; Rmath's functions by their Rf_
// names). Include it after the standard headers.
#ifndef KESTRELBANNER_EXTREMES_R_CALL_H
#define KESTRELBANNER_EXTREMES_R_CALL_H

#include "common/r_api.h"

#include <R_ext/Visibility.h>
#include <Rinternals.h>

#endif
