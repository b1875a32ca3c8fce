// Per-site GEV parameters and per-block trends of a trend surface, the
// maxima transformed to unit Frechet through them, and where a trend
// surface leaves the model's region.
//
// gevParameters reports every site, admissible or not, for predictions at
// new locations: formSites forms each site as dsgnmat2Param does, and a
// site the library refuses keeps what it formed (NA for a shape it never
// formed) with FALSE in the site matrix's "admissible" attribute.
#include "extremes/entries.h"
#include "extremes/gev_model.h"

namespace {

const char *const kParameterNames[] = {"loc", "scale", "shape"};

SEXP parameterMatrix(int rows, const double *const columns[3]) {
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, rows, 3));
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < rows; ++r) REAL(out)[r + static_cast<R_xlen_t>(k) * rows] = columns[k][r];
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP colnames = PROTECT(Rf_allocVector(STRSXP, 3));
  for (int k = 0; k < 3; ++k) SET_STRING_ELT(colnames, k, Rf_mkChar(kParameterNames[k]));
  SET_VECTOR_ELT(dimnames, 1, colnames);
  Rf_setAttrib(out, R_DimNamesSymbol, dimnames);
  UNPROTECT(3);
  return out;
}

}  // namespace

extern "C" SEXP kbx_gevParameters(SEXP siteLoc, SEXP siteScale, SEXP siteShape, SEXP tempLoc,
                                  SEXP tempScale, SEXP tempShape, SEXP coeff) {
  const kbx::GevDesign d =
      kbx::gevDesign(siteLoc, siteScale, siteShape, tempLoc, tempScale, tempShape, coeff, -1, -1);
  const kbx::GevParameters p = kbx::allocateParameters(d);
  SEXP admissible = PROTECT(Rf_allocVector(LGLSXP, d.nSites));
  kbx::formSites(d, p, LOGICAL(admissible));
  kbx::formTrends(d, p);
  const char *names[] = {"site", "trend", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  const double *const siteColumns[3] = {p.locs, p.scales, p.shapes};
  const double *const trendColumns[3] = {p.trendLocs, p.trendScales, p.trendShapes};
  SEXP site = parameterMatrix(d.nSites, siteColumns);
  SET_VECTOR_ELT(out, 0, site);
  Rf_setAttrib(site, Rf_install("admissible"), admissible);
  SET_VECTOR_ELT(out, 1, parameterMatrix(d.nObs, trendColumns));
  UNPROTECT(2);
  return out;
}

// The maxima (nObs x nSites) as unit Frechet values with their
// log-Jacobians, NA where a maximum is missing. Outside the model's region
// both matrices are NA and the result's "admissible" attribute is FALSE.
extern "C" SEXP kbx_gevFrechet(SEXP maxima, SEXP siteLoc, SEXP siteScale, SEXP siteShape,
                               SEXP tempLoc, SEXP tempScale, SEXP tempShape, SEXP coeff) {
  const kbx::MatrixShape m = kbx::realMatrix(maxima, "maxima");
  const kbx::GevDesign d =
      kbx::gevDesign(siteLoc, siteScale, siteShape, tempLoc, tempScale, tempShape, coeff, m.cols, m.rows);
  const kbx::GevParameters p = kbx::allocateParameters(d);
  const char *names[] = {"frech", "logJac", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP frech = PROTECT(Rf_allocMatrix(REALSXP, d.nObs, d.nSites));
  SEXP logJac = PROTECT(Rf_allocMatrix(REALSXP, d.nObs, d.nSites));
  SET_VECTOR_ELT(out, 0, frech);
  SET_VECTOR_ELT(out, 1, logJac);
  const bool inside = kbx::checkRegion(d, p, REAL(maxima), REAL(logJac), REAL(frech));
  if (!inside) {
    const R_xlen_t n = XLENGTH(frech);
    for (R_xlen_t e = 0; e < n; ++e) REAL(frech)[e] = REAL(logJac)[e] = NA_REAL;
  }
  Rf_setAttrib(out, Rf_install("admissible"), Rf_ScalarLogical(inside ? 1 : 0));
  UNPROTECT(3);
  return out;
}

// Whether a trend surface and the maxima lie in the model's region and, if
// not, the first place where they leave it: list(admissible, fault, block,
// site), fault "" and block and site NA inside, block and site 1-based
// otherwise.
extern "C" SEXP kbx_gevRegion(SEXP maxima, SEXP siteLoc, SEXP siteScale, SEXP siteShape,
                              SEXP tempLoc, SEXP tempScale, SEXP tempShape, SEXP coeff) {
  const kbx::MatrixShape m = kbx::realMatrix(maxima, "maxima");
  const kbx::GevDesign d =
      kbx::gevDesign(siteLoc, siteScale, siteShape, tempLoc, tempScale, tempShape, coeff, m.cols, m.rows);
  const kbx::GevParameters p = kbx::allocateParameters(d);
  const R_xlen_t n = static_cast<R_xlen_t>(d.nObs) * d.nSites;
  kbx::RegionPlace place{kbx::kInside, -1, -1};
  const bool inside =
      kbx::checkRegion(d, p, REAL(maxima), kbx::scratch(n), kbx::scratch(n), &place);
  const char *names[] = {"admissible", "fault", "block", "site", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, Rf_ScalarLogical(inside ? 1 : 0));
  SET_VECTOR_ELT(out, 1, Rf_mkString(inside ? "" : kbx::regionFaultText(place.fault)));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(inside ? NA_INTEGER : place.block + 1));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(inside ? NA_INTEGER : place.site + 1));
  UNPROTECT(1);
  return out;
}
