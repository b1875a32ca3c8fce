// The one place that includes R's headers, so that every file sees them with
// the same settings: the hidden Fortran string lengths passed to BLAS, and no
// remapping of R's API names (R's macros such as `length` would collide with
// C++). Rmath.h keeps its remapping, since its functions are exported only as
// Rf_ names; the code calls them by those names. Include this header after
// the standard ones, so that Rmath's short-name macros (`beta`, `choose`)
// cannot reach them.
#ifndef KESTRELBANNER_COMMON_R_API_H
#define KESTRELBANNER_COMMON_R_API_H

#ifndef USE_FC_LEN_T
#define USE_FC_LEN_T
#endif
#define R_NO_REMAP

#include <R_ext/Arith.h>
#include <R_ext/BLAS.h>
#include <R_ext/Rdynload.h>
#include <Rmath.h>

#endif
