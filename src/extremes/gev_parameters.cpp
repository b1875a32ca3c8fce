// Per-site GEV parameters and per-block trends of a trend surface, and the
// maxima transformed to unit Frechet through them.
//
// gevParameters reports every site's parameters, admissible or not, for
// predictions at new locations. dsgnmat2Param stops at the first site whose
// scale or shape it rejects, and it tests neither location nor anything in
// the location slot, so each parameter's predictor is taken through that
// slot, with a unit scale and no shape: the library's own linear predictor
// for every site, in three calls that cannot fail.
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
  double *unitScale = kbx::scratch(d.nSites);
  for (int i = 0; i < d.nSites; ++i) unitScale[i] = 1.0;
  const double one = 1.0;
  double *ignoredScale = kbx::scratch(d.nSites);
  double *ignoredShape = kbx::scratch(d.nSites);
  double *site[3] = {p.locs, p.scales, p.shapes};
  for (int k = 0; k < 3; ++k)
    dsgnmat2Param(d.site[k], unitScale, nullptr, d.coeff + kbx::coeffOffset(d, k), &one, nullptr,
                  d.nSites, d.nSiteCoeff[k], 1, 0, site[k], ignoredScale, ignoredShape);
  const int useTempCov[3] = {d.nTempCoeff[0] > 0, d.nTempCoeff[1] > 0, d.nTempCoeff[2] > 0};
  dsgnmat2temptrend(d.temporal[0], d.temporal[1], d.temporal[2], d.coeff + kbx::coeffOffset(d, 3),
                    d.coeff + kbx::coeffOffset(d, 4), d.coeff + kbx::coeffOffset(d, 5), d.nSites,
                    d.nObs, useTempCov, d.nTempCoeff[0], d.nTempCoeff[1], d.nTempCoeff[2],
                    p.trendLocs, p.trendScales, p.trendShapes);
  const char *names[] = {"site", "trend", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  const double *const siteColumns[3] = {p.locs, p.scales, p.shapes};
  const double *const trendColumns[3] = {p.trendLocs, p.trendScales, p.trendShapes};
  SET_VECTOR_ELT(out, 0, parameterMatrix(d.nSites, siteColumns));
  SET_VECTOR_ELT(out, 1, parameterMatrix(d.nObs, trendColumns));
  UNPROTECT(1);
  return out;
}

// The maxima (nObs x nSites) as unit Frechet values with their
// log-Jacobians, NA where a maximum is missing; an R error where the
// parameters leave the model's region or a maximum lies outside its
// support (the caller checks both first, and names the place).
extern "C" SEXP kbx_gevFrechet(SEXP maxima, SEXP siteLoc, SEXP siteScale, SEXP siteShape,
                               SEXP tempLoc, SEXP tempScale, SEXP tempShape, SEXP coeff) {
  const kbx::MatrixShape m = kbx::realMatrix(maxima, "maxima");
  const kbx::GevDesign d =
      kbx::gevDesign(siteLoc, siteScale, siteShape, tempLoc, tempScale, tempShape, coeff, m.cols, m.rows);
  const kbx::GevParameters p = kbx::allocateParameters(d);
  if (!kbx::formParameters(d, p))
    Rf_error("the coefficients give a scale <= 0, a shape <= -1 or a parameter that is not finite");
  const char *names[] = {"frech", "logJac", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP frech = PROTECT(Rf_allocMatrix(REALSXP, d.nObs, d.nSites));
  SEXP logJac = PROTECT(Rf_allocMatrix(REALSXP, d.nObs, d.nSites));
  SET_VECTOR_ELT(out, 0, frech);
  SET_VECTOR_ELT(out, 1, logJac);
  const double support = gev2frechTrend(REAL(maxima), d.nObs, d.nSites, p.locs, p.scales, p.shapes,
                                        p.trendLocs, p.trendScales, p.trendShapes, REAL(logJac),
                                        REAL(frech));
  if (support != 0.0) Rf_error("a maximum lies outside the support of its fitted GEV distribution");
  UNPROTECT(3);
  return out;
}
