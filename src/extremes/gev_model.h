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


// The model's region: every parameter finite and, at every observation of
// every site, scale > 0 and shape > -1 (below -1 the GEV density is
// unbounded at its upper end point), and every observed maximum inside the
// support of its distribution. Every entry that takes GEV margins asks this
// one test, checkRegion; where R needs to say where the region ends (a
// start value), the same test names the first offending place.
enum RegionFault { kInside = 0, kNotFinite, kScale, kShape, kSupport };

inline const char *regionFaultText(RegionFault f) {
  switch (f) {
    case kNotFinite: return "a parameter that is not finite";
    case kScale: return "a scale <= 0";
    case kShape: return "a shape <= -1";
    case kSupport: return "a maximum outside the support";
    default: return "";
  }
}

// The first place outside the region: the fault, its block and site
// (0-based), in the order of the faults above and, within one fault, of the
// elements (site by site, block by block within a site).
struct RegionPlace {
  RegionFault fault;
  int block;
  int site;
};

inline void formTrends(const GevDesign &d, const GevParameters &p) {
  const int *nT = d.nTempCoeff;
  const int useTempCov[3] = {nT[0] > 0, nT[1] > 0, nT[2] > 0};
  dsgnmat2temptrend(d.temporal[0], d.temporal[1], d.temporal[2], d.coeff + coeffOffset(d, 3),
                    d.coeff + coeffOffset(d, 4), d.coeff + coeffOffset(d, 5), d.nSites, d.nObs,
                    useTempCov, nT[0], nT[1], nT[2], p.trendLocs, p.trendScales, p.trendShapes);
}

// Every site's parameters through dsgnmat2Param, each design in its own
// slot. The library stops at the first site it refuses (scale <= 0 or
// shape <= -1), with that site's location and scale formed and its shape
// formed only after a shape refusal; each later site is then formed by a
// call on its own row, the same products summed in the same order. The
// shape of a site refused for its scale is NA: the library never forms it.
// admissible[i], where asked, tells whether site i passed. Returns whether
// every site passed.
inline bool formSites(const GevDesign &d, const GevParameters &p, int *admissible) {
  const int *nS = d.nSiteCoeff;
  const double *coeff[3] = {d.coeff + coeffOffset(d, 0), d.coeff + coeffOffset(d, 1),
                            d.coeff + coeffOffset(d, 2)};
  const bool all = dsgnmat2Param(d.site[0], d.site[1], d.site[2], coeff[0], coeff[1], coeff[2],
                                 d.nSites, nS[0], nS[1], nS[2], p.locs, p.scales,
                                 p.shapes) == 0.0;
  if (admissible != nullptr)
    for (int i = 0; i < d.nSites; ++i) admissible[i] = 1;
  if (all) return true;
  // The sites before the refused one passed the library's test, so the
  // first site that fails it is the refused one; nothing after it is read.
  int refused = 0;
  while (!(p.scales[refused] <= 0.0 || p.shapes[refused] <= -1.0)) ++refused;
  double *row[3] = {scratch(nS[0]), scratch(nS[1]), scratch(nS[2])};
  for (int i = refused; i < d.nSites; ++i) {
    bool passed = false;
    if (i > refused) {
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < nS[k]; ++c) row[k][c] = d.site[k][i + static_cast<R_xlen_t>(c) * d.nSites];
      passed = dsgnmat2Param(row[0], row[1], row[2], coeff[0], coeff[1], coeff[2], 1, nS[0], nS[1],
                             nS[2], p.locs + i, p.scales + i, p.shapes + i) == 0.0;
    }
    if (passed) continue;
    if (admissible != nullptr) admissible[i] = 0;
    if (p.scales[i] <= 0.0) p.shapes[i] = NA_REAL;
  }
  return false;
}

namespace detail {

// The first element, site by site, at which `bad(i, j)` holds.
template <typename Bad>
bool firstElement(const GevDesign &d, RegionFault fault, Bad bad, RegionPlace *place) {
  for (int i = 0; i < d.nSites; ++i)
    for (int j = 0; j < d.nObs; ++j)
      if (bad(i, j)) {
        *place = {fault, j, i};
        return true;
      }
  return false;
}

// Where the region ends, once checkRegion has found that it does: every
// site formed (formSites), then the faults in their order.
inline void locateFault(const GevDesign &d, const GevParameters &p, const double *y,
                        RegionPlace *place) {
  formSites(d, p, nullptr);
  formTrends(d, p);
  // A shape the library never formed (NA after a scale refusal) is the
  // scale's fault, not a parameter that is not finite.
  const auto notFinite = [&](int i, int j) {
    const bool shapeFormed = !(p.scales[i] <= 0.0);
    return !R_FINITE(p.locs[i] + p.trendLocs[j]) || !R_FINITE(p.scales[i] + p.trendScales[j]) ||
           (shapeFormed && !R_FINITE(p.shapes[i] + p.trendShapes[j]));
  };
  if (firstElement(d, kNotFinite, notFinite, place)) return;
  // The library refuses a site whose own part has scale <= 0 or shape <= -1
  // whatever its trends add, and checkRegion with it: so does this.
  const auto scale = [&](int i, int j) {
    return !(p.scales[i] > 0.0) || !(p.scales[i] + p.trendScales[j] > 0.0);
  };
  if (firstElement(d, kScale, scale, place)) return;
  const auto shape = [&](int i, int j) {
    return !(p.shapes[i] > -1.0) || !(p.shapes[i] + p.trendShapes[j] > -1.0);
  };
  if (firstElement(d, kShape, shape, place)) return;
  // The support as the library's transformation decides it, one element
  // at a time.
  const auto support = [&](int i, int j) {
    if (y == nullptr) return false;
    const double *yij = y + static_cast<R_xlen_t>(i) * d.nObs + j;
    if (ISNAN(*yij)) return false;
    double logJac = 0.0, frech = 0.0;
    return gev2frechTrend(yij, 1, 1, p.locs + i, p.scales + i, p.shapes + i, p.trendLocs + j,
                          p.trendScales + j, p.trendShapes + j, &logJac, &frech) != 0.0;
  };
  if (firstElement(d, kSupport, support, place)) return;
  *place = {kInside, -1, -1};
}

}  // namespace detail

// Forms the parameters through the library and tells whether they, and the
// maxima `y` (nObs x nSites, NA missing; null to test the parameters
// alone), lie in the region. With y, logJac and frech receive the library's
// gev2frechTrend of the maxima, as far as it went. Where the test fails and
// `place` is given, it receives the first offending place.
//
// dsgnmat2Param tests the site parts only; floating-point addition is
// monotone, so the smallest trend decides each site's test over its
// observations.
inline bool checkRegion(const GevDesign &d, const GevParameters &p, const double *y,
                        double *logJac, double *frech, RegionPlace *place = nullptr) {
  bool inside = formSites(d, p, nullptr);
  // No site or no block: no element, so nothing lies outside.
  if (d.nObs == 0 || d.nSites == 0) return true;
  if (inside) {
    formTrends(d, p);
    double minScale = 0.0;
    double minShape = 0.0;
    for (int j = 0; j < d.nObs && inside; ++j) {
      if (!R_FINITE(p.trendLocs[j]) || !R_FINITE(p.trendScales[j]) || !R_FINITE(p.trendShapes[j]))
        inside = false;
      if (j == 0 || p.trendScales[j] < minScale) minScale = p.trendScales[j];
      if (j == 0 || p.trendShapes[j] < minShape) minShape = p.trendShapes[j];
    }
    for (int i = 0; i < d.nSites && inside; ++i) {
      if (!R_FINITE(p.locs[i]) || !R_FINITE(p.scales[i]) || !R_FINITE(p.shapes[i]))
        inside = false;
      else if (d.nObs > 0 && (!(p.scales[i] + minScale > 0.0) || !(p.shapes[i] + minShape > -1.0)))
        inside = false;
    }
  }
  if (inside && y != nullptr)
    inside = gev2frechTrend(y, d.nObs, d.nSites, p.locs, p.scales, p.shapes, p.trendLocs,
                            p.trendScales, p.trendShapes, logJac, frech) == 0.0;
  if (!inside && place != nullptr) detail::locateFault(d, p, y, place);
  return inside;
}

}  // namespace kbx

#endif
