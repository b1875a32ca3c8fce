// GEV parameters and per-observation trends as linear predictors of design
// matrices: one row per site (dsgnmat2Param) or per observation
// (dsgnmat2temptrend), one column per coefficient.
#include "common/penalty.h"
#include "kestrelbanner.h"
#include "trend/linear_predictor.h"

namespace kestrelbanner {
namespace {

// One trend over every observation; only called for a trend that is on, so
// the arrays of a trend that is off are never touched.
void fillTrend(const double *dsgnMat, const double *coeff, int nObs, int nCoeff,
               double *trend) {
  for (int i = 0; i < nObs; ++i) trend[i] = linearPredictor(dsgnMat, coeff, nObs, nCoeff, i);
}

}  // namespace
}  // namespace kestrelbanner

using namespace kestrelbanner;

// Sites are finished one at a time, each fully zeroed before its predictors
// are written, so that at a failing site the caller finds the sites before it
// complete, this site's location and scale, its shape as far as it got (0.0
// after a scale failure, the predictor after a shape failure) and the later
// sites exactly as they were. Callers may look at that partial state, so the
// order of the steps is part of the contract.
extern "C" double dsgnmat2Param(const double *locDsgnMat, const double *scaleDsgnMat,
                                const double *shapeDsgnMat, const double *locCoeff,
                                const double *scaleCoeff, const double *shapeCoeff, int nSites,
                                int nLocCoeff, int nScaleCoeff, int nShapeCoeff, double *locs,
                                double *scales, double *shapes) noexcept {
  for (int i = 0; i < nSites; ++i) {
    shapes[i] = 0.0;
    scales[i] = 0.0;
    locs[i] = 0.0;

    locs[i] = linearPredictor(locDsgnMat, locCoeff, nSites, nLocCoeff, i);
    scales[i] = linearPredictor(scaleDsgnMat, scaleCoeff, nSites, nScaleCoeff, i);
    // Plain comparisons: a NaN scale or shape is let through.
    if (scales[i] <= 0.0) return kDataPenalty;
    shapes[i] = linearPredictor(shapeDsgnMat, shapeCoeff, nSites, nShapeCoeff, i);
    if (shapes[i] <= -1.0) return kDataPenalty;
  }
  return 0.0;
}

// All three trends are cleared before any flag is looked at, so a trend that
// is off reads as 0.0 and the caller may add all three unconditionally. nSites
// stays in the argument list for the R side's calling convention only.
extern "C" void dsgnmat2temptrend(const double *tempLocDsgnMat, const double *tempScaleDsgnMat,
                                  const double *tempShapeDsgnMat, const double *tempLocCoeff,
                                  const double *tempScaleCoeff, const double *tempShapeCoeff,
                                  int nSites, int nObs, const int *useTempCov, int nTempLocCoeff,
                                  int nTempScaleCoeff, int nTempShapeCoeff, double *trendLocs,
                                  double *trendScales, double *trendShapes) noexcept {
  if (nObs <= 0) return;

  for (int i = 0; i < nObs; ++i) {
    trendShapes[i] = 0.0;
    trendScales[i] = 0.0;
    trendLocs[i] = 0.0;
  }

  if (useTempCov[0] != 0) fillTrend(tempLocDsgnMat, tempLocCoeff, nObs, nTempLocCoeff, trendLocs);
  if (useTempCov[1] != 0)
    fillTrend(tempScaleDsgnMat, tempScaleCoeff, nObs, nTempScaleCoeff, trendScales);
  if (useTempCov[2] != 0)
    fillTrend(tempShapeDsgnMat, tempShapeCoeff, nObs, nTempShapeCoeff, trendShapes);
}
