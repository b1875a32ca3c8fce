// GEV trend surfaces as the layer's GEV entries take them: six design
// matrices (site location, scale, shape: nSites rows; temporal location,
// scale, shape: nObs rows, any of them with no column) and one coefficient
// vector c(site loc, site scale, site shape, temporal loc, scale, shape), in
// the order of the matrices' columns. Observation j of site i has
//   loc = locs[i] + trendLocs[j], scale = scales[i] + trendScales[j],
//   shape = shapes[i] + trendShapes[j],
// the site parts from the library's dsgnmat2Param and the trends from its
// dsgnmat2temptrend.
//
// The checks raise R errors (Rf_error longjmps): call them before any
// scratch exists. Scratch is R_alloc'd, released by R when the .Call ends,
// on an error too.
#ifndef KESTRELBANNER_EXTREMES_GEV_MODEL_H
#define KESTRELBANNER_EXTREMES_GEV_MODEL_H

#include "extremes/sexp_checks.h"
#include "kestrelbanner.h"

namespace kbx {

struct GevDesign {
  const double *site[3];      // loc, scale, shape; nSites rows each
  const double *temporal[3];  // loc, scale, shape; nObs rows each
  int nSiteCoeff[3];
  int nTempCoeff[3];
  int nSites;
  int nObs;
  const double *coeff;  // nCoeff values, in the order above
  int nCoeff;
};

// Offset of the coefficients of site part k (0..2) or temporal part k (3..5).
inline int coeffOffset(const GevDesign &d, int part) {
  int offset = 0;
  for (int k = 0; k < part && k < 3; ++k) offset += d.nSiteCoeff[k];
  for (int k = 3; k < part; ++k) offset += d.nTempCoeff[k - 3];
  return offset;
}

// Checks three design matrices of one kind against their row count (a
// negative count: taken from the first matrix), records them, and adds
// their columns to `total`. Returns the row count.
inline int designMatrices(const SEXP (&m)[3], const char *const (&names)[3], int rows,
                          const char *unit, const double *(&values)[3], int (&cols)[3],
                          double &total) {
  for (int k = 0; k < 3; ++k) {
    const MatrixShape s = realMatrix(m[k], names[k]);
    if (rows < 0) rows = s.rows;
    if (s.rows != rows)
      Rf_error("'%s' has %d rows, not one per %s (%d)", names[k], s.rows, unit, rows);
    values[k] = REAL(m[k]);
    cols[k] = s.cols;
    total += s.cols;
  }
  return rows;
}

// Checks the six matrices against nSites and nObs (a negative count: taken
// from the first matrix of its kind) and the coefficients against their
// columns.
inline GevDesign gevDesign(SEXP siteLoc, SEXP siteScale, SEXP siteShape, SEXP tempLoc,
                           SEXP tempScale, SEXP tempShape, SEXP coeff, int nSites, int nObs) {
  static const char *const siteNames[3] = {"siteLoc", "siteScale", "siteShape"};
  static const char *const tempNames[3] = {"tempLoc", "tempScale", "tempShape"};
  const SEXP site[3] = {siteLoc, siteScale, siteShape};
  const SEXP temp[3] = {tempLoc, tempScale, tempShape};
  GevDesign d{};
  double total = 0;
  nSites = designMatrices(site, siteNames, nSites, "site", d.site, d.nSiteCoeff, total);
  nObs = designMatrices(temp, tempNames, nObs, "observation", d.temporal, d.nTempCoeff, total);
  d.nSites = nSites;
  d.nObs = nObs;
  d.nCoeff = count32(static_cast<R_xlen_t>(total), "coeff");
  d.coeff = realVector(coeff, "coeff", d.nCoeff);
  return d;
}

// Per-site parameters and per-observation trends of a design; R_alloc'd.
struct GevParameters {
  double *locs, *scales, *shapes;                 // nSites
  double *trendLocs, *trendScales, *trendShapes;  // nObs
};

inline double *scratch(R_xlen_t n) {
  return reinterpret_cast<double *>(R_alloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(double)));
}

inline GevParameters allocateParameters(const GevDesign &d) {
  return {scratch(d.nSites), scratch(d.nSites), scratch(d.nSites),
          scratch(d.nObs),   scratch(d.nObs),   scratch(d.nObs)};
}


// Forms the parameters through the library and tells whether every element
// lies in the model's region: every parameter finite, and at every observation of
// every site scale > 0 and shape > -1 (the library tests the site parts
// only). Floating-point addition is monotone, so the smallest trend decides
// each site's test.
inline bool formParameters(const GevDesign &d, const GevParameters &p) {
  const int *nS = d.nSiteCoeff;
  const int *nT = d.nTempCoeff;
  const double penalty = dsgnmat2Param(
      d.site[0], d.site[1], d.site[2], d.coeff + coeffOffset(d, 0), d.coeff + coeffOffset(d, 1),
      d.coeff + coeffOffset(d, 2), d.nSites, nS[0], nS[1], nS[2], p.locs, p.scales, p.shapes);
  if (penalty != 0.0) return false;
  const int useTempCov[3] = {nT[0] > 0, nT[1] > 0, nT[2] > 0};
  dsgnmat2temptrend(d.temporal[0], d.temporal[1], d.temporal[2], d.coeff + coeffOffset(d, 3),
                    d.coeff + coeffOffset(d, 4), d.coeff + coeffOffset(d, 5), d.nSites, d.nObs,
                    useTempCov, nT[0], nT[1], nT[2], p.trendLocs, p.trendScales, p.trendShapes);
  double minScale = 0.0;
  double minShape = 0.0;
  for (int j = 0; j < d.nObs; ++j) {
    if (!R_FINITE(p.trendLocs[j]) || !R_FINITE(p.trendScales[j]) || !R_FINITE(p.trendShapes[j])) return false;
    if (j == 0 || p.trendScales[j] < minScale) minScale = p.trendScales[j];
    if (j == 0 || p.trendShapes[j] < minShape) minShape = p.trendShapes[j];
  }
  for (int i = 0; i < d.nSites; ++i) {
    if (!R_FINITE(p.locs[i]) || !R_FINITE(p.scales[i]) || !R_FINITE(p.shapes[i])) return false;
    if (d.nObs > 0 && (!(p.scales[i] + minScale > 0.0) || !(p.shapes[i] + minShape > -1.0)))
      return false;
  }
  return true;
}

}  // namespace kbx

#endif
