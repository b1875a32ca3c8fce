# Kriging weights for a caller's own inverse covariance matrix: one skriging
# call, the library's distances, model and symmetric product; a geometric
# anisotropy maps both sets of coordinates first.

krigingWeights <- function(invCov, coords, targetCoords, model, sill, range,
                           smooth, smooth2 = NULL, anisotropy = NULL) {
    requireArguments(c("invCov", "coords", "targetCoords", "model", "sill",
                       "range", "smooth"))
    coords <- siteCoordinates(coords)
    targetCoords <- targetCoordinates(targetCoords, ncol(coords))
    anisotropy <- anisotropySetting(anisotropy, ncol(coords))
    nSites <- nrow(coords)
    nTargets <- nrow(targetCoords)
    # skriging forms nSites * nTargets as a 32-bit int.
    if (as.double(nSites) * nTargets > .Machine$integer.max)
        kbStop("nrow(coords) * nrow(targetCoords) must not exceed ",
               .Machine$integer.max, "; krigingPredict() works in chunks")
    model <- covarianceModel(model, ncol(coords), sill, range, smooth, smooth2)
    invCov <- finiteMatrix(invCov, "invCov")
    if (nrow(invCov) != nSites || ncol(invCov) != nSites)
        kbStop("'invCov' must be ", nSites, " x ", nSites,
               " (one row and column per site), not ",
               nrow(invCov), " x ", ncol(invCov))
    checkMemory(nSites, nTargets, nTargets, weights = TRUE)
    out <- skriging(model, invCov, anisotropicCoordinates(coords, anisotropy),
                    anisotropicCoordinates(targetCoords, anisotropy))
    # The model's parameters are checked above: weights that are not finite
    # come from invCov or from the model's covariances.
    if (!all(is.finite(out)))
        kbStop("the kriging weights are not finite: either 'invCov' holds ",
               "values too large, or model '", model$name, "' gives ",
               "non-finite covariances with smooth = ", model$smooth,
               " at these distances")
    labelWeights(matrix(out, nSites, nTargets), coords, targetCoords)
}
