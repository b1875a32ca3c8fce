// Entry of the extremes layer, kbextremes.so: R calls R_init_kbextremes once
// on load. It registers the layer's .Call entries and switches off R's
// lookup of any other symbol.
//
// The two native layers: kestrelbanner.so, the library, computes every
// quantity of its routines and knows nothing of this object; kbextremes.so
// checks what R hands it, calls the library's exported routines (linked
// against the installed library, found beside it through the run path
// $ORIGIN, so that one copy is loaded), and builds on them what the
// library does not compute: likelihoods, their derivatives, simulation.
// Symbols are hidden by default, so the entry point is marked visible;
// without it R would load the object and register nothing.
#include "extremes/entries.h"

namespace {

#define KBX_ENTRY(name, nArgs) \
  { #name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&kbx_##name)), nArgs }

const R_CallMethodDef kCallMethods[] = {
    KBX_ENTRY(gevQuantiles, 4),
    KBX_ENTRY(gevLogLik, 10),
    KBX_ENTRY(gevSiteDerivatives, 4),
    KBX_ENTRY(gevSiteThirdDerivatives, 4),
    KBX_ENTRY(gevParameters, 7),
    KBX_ENTRY(gevFrechet, 8),
    KBX_ENTRY(gevRegion, 8),
    KBX_ENTRY(sitePairs, 4),
    KBX_ENTRY(maxStableLogLik, 16),
    KBX_ENTRY(maxStableDependence, 6),
    KBX_ENTRY(brownResnickCovariance, 3),
    KBX_ENTRY(maxStableSimulate, 7),
    KBX_ENTRY(neighbourPairs, 4),
    KBX_ENTRY(nearestNeighbours, 2),
    KBX_ENTRY(earlierNeighbours, 3),
    KBX_ENTRY(selectedInverse, 8), KBX_ENTRY(vecchiaConditionals, 3),
    {nullptr, nullptr, 0},
};

#undef KBX_ENTRY

}  // namespace

extern "C" attribute_visible void R_init_kbextremes(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, kCallMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
