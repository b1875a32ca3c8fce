# Kriging predictions: the front end of the engine (R/kriging-engine.R) for
# locations of every kind the package takes.

# Sites and locations may also be spatial objects (R/io-locations.R): the
# results then come back in the locations' kind of object. The locations
# are `newdata`, as for every other front end; `targetCoords`, their former
# name, is kept for calls that name it.
krigingPredict <- function(obs, coords, newdata, model, sill, range,
                           smooth, smooth2 = NULL, mean = NULL, nugget = 0,
                           chunkSize = NULL, weights = FALSE, filename = "",
                           overwrite = FALSE, trend = ~ 1, data = NULL,
                           targetData = NULL, anisotropy = NULL,
                           targetCoords) {
    locationName <- "newdata"
    if (!missing(targetCoords)) {
        if (!missing(newdata))
            kbStop("give the locations as 'newdata' or as 'targetCoords' ",
                   "(its former name), not both")
        newdata <- targetCoords
        locationName <- "targetCoords"
    }
    requireArguments(c("obs", "coords", "newdata", "model", "sill", "range",
                       "smooth"))
    predictLocations(obs, coords, newdata, model, sill, range, smooth,
                     smooth2, mean, nugget, chunkSize, weights, filename,
                     overwrite, variance = TRUE, locationName = locationName,
                     trend = trend, data = data, targetData = targetData,
                     anisotropy = anisotropy)
}

# krigingPredict, and predict() for a fit, which may skip the variances (and
# so the triangular solves) for matrix locations; a spatial result always
# carries its standard errors. `locationName`: the locations' argument in
# the user's call, which the messages name. `trend` is a formula, or a
# fit's design.
predictLocations <- function(obs, coords, newdata, model, sill, range,
                             smooth, smooth2, mean, nugget, chunkSize, weights,
                             filename, overwrite, variance,
                             locationName = "newdata", trend = ~ 1,
                             data = NULL, targetData = NULL,
                             anisotropy = NULL) {
    siteCovariates <- spatialAttributes(coords)
    coords <- siteInput(coords)
    if (is.null(newdata))
        kbStop("'", locationName, "' must hold the locations to predict at")
    at <- resultLocations(newdata, targetData, filename = filename,
                          overwrite = overwrite, nDims = ncol(coords),
                          siteCrs = coordinateCrs(coords), name = locationName)
    obs <- siteValues(obs, nrow(coords))
    model <- covarianceModel(model, ncol(coords), sill, range, smooth, smooth2)
    nugget <- nonNegativeScalar(nugget, "nugget")
    mean <- optionalMean(mean)
    chunkSize <- countOrNull(chunkSize, "chunkSize")
    weights <- flag(weights, "weights")
    if (weights && at$kind != "matrix")
        kbStop("'weights' = TRUE is for matrix or data frame locations only; ",
               "a result of class '", at$kind, "' has no place for them")
    design <- if (inherits(trend, "kestrelbannerTrend")) trend else
        siteTrend(trend, mean, coords, data, siteCovariates)
    anisotropy <- anisotropySetting(anisotropy, ncol(coords))
    mapped <- anisotropicCoordinates(coords, anisotropy)
    if (at$kind == "SpatRaster")
        return(krigeRaster(obs, mapped, at, model, nugget, mean, chunkSize,
                           trend = trendLayers(at, design),
                           anisotropy = anisotropy))
    targetDesign <- if (!is.null(design) && !design$constant)
        trendAt(design, at$coords, at$frames)
    result <- krige(obs, mapped, anisotropicCoordinates(at$coords, anisotropy),
                    model, nugget, mean, chunkSize, weights,
                    variance = variance || at$kind != "matrix",
                    siteDesign = design$matrix, targetDesign = targetDesign)
    if (at$kind == "matrix") return(result)
    pointResult(at, cbind(prediction = unname(result$prediction),
                          se = sqrt(unname(result$variance))))
}

# The trend of a raster's cells: every variable of the trend but the
# coordinates must be a layer of the locations (or of a SpatRaster
# targetData on their grid).
trendLayers <- function(at, design) {
    if (is.null(design) || design$constant) return(design)
    missing <- unknownVariables(design$variables,
                                c(formulaCoordinates[seq_len(2L)],
                                  names(at$raster)),
                                environment(design$recipe$terms))
    if (length(missing))
        kbStop("'trend' uses ", paste0("'", missing, "'", collapse = ", "),
               ", which ", if (length(missing) == 1L) "is not a layer" else
               "are not layers", " of the raster '", at$name, "' (nor of a ",
               "SpatRaster 'targetData')")
    design
}
