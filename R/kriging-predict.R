# Kriging predictions: the front end of the engine (R/kriging-engine.R) for
# locations of every kind the package takes.

# Sites and locations may also be spatial objects (R/io-spatial.R): the results
# then come back in the locations' kind of object.
krigingPredict <- function(obs, coords, targetCoords, model, sill, range,
                           smooth, smooth2 = NULL, mean = NULL, nugget = 0,
                           chunkSize = NULL, weights = FALSE, filename = "",
                           overwrite = FALSE, trend = ~ 1, data = NULL,
                           targetData = NULL, anisotropy = NULL) {
    requireArguments(c("obs", "coords", "targetCoords", "model", "sill",
                       "range", "smooth"))
    predictLocations(obs, coords, targetCoords, model, sill, range, smooth,
                     smooth2, mean, nugget, chunkSize, weights, filename,
                     overwrite, variance = TRUE, trend = trend, data = data,
                     targetData = targetData, anisotropy = anisotropy)
}

# krigingPredict, and predict() for a fit, which may skip the variances (and
# so the triangular solves) for matrix locations; a spatial result always
# carries its standard errors. `locationName`: the locations' argument in
# the user's call, which the messages name. `trend` is a formula, or a
# fit's design.
predictLocations <- function(obs, coords, targetCoords, model, sill, range,
                             smooth, smooth2, mean, nugget, chunkSize, weights,
                             filename, overwrite, variance,
                             locationName = "targetCoords", trend = ~ 1,
                             data = NULL, targetData = NULL,
                             anisotropy = NULL) {
    siteCovariates <- spatialAttributes(coords)
    coords <- siteInput(coords)
    locations <- locationInput(targetCoords, ncol(coords), locationName)
    checkSameCrs(coordinateCrs(coords), locations$crs,
                 locationName = locationName)
    obs <- siteValues(obs, nrow(coords))
    model <- covarianceModel(model, ncol(coords), sill, range, smooth, smooth2)
    nugget <- nonNegativeScalar(nugget, "nugget")
    mean <- optionalMean(mean)
    chunkSize <- countOrNull(chunkSize, "chunkSize")
    weights <- flag(weights, "weights")
    if (weights && locations$kind != "matrix")
        kbStop("'weights' = TRUE is for matrix or data frame locations only; ",
               "a result of class '", locations$kind, "' has no place for them")
    overwrite <- flag(overwrite, "overwrite")
    filename <- outputFile(filename, locations$kind, overwrite, locationName)
    design <- if (inherits(trend, "kestrelbannerTrend")) trend else
        siteTrend(trend, mean, coords, data, siteCovariates)
    anisotropy <- anisotropySetting(anisotropy, ncol(coords))
    mapped <- anisotropicCoordinates(coords, anisotropy)
    if (locations$kind == "SpatRaster")
        return(krigeRaster(obs, mapped, covariateRaster(locations$object,
                                                        targetData, design),
                           model, nugget, mean, chunkSize, filename, overwrite,
                           trend = design, anisotropy = anisotropy))
    targetDesign <- if (!is.null(design) && !design$constant)
        trendAt(design, locations$coords,
                stats::setNames(list(spatialAttributes(locations$object,
                                                       locationName),
                                     targetData),
                                c(locationName, "targetData")))
    result <- krige(obs, mapped,
                    anisotropicCoordinates(locations$coords, anisotropy),
                    model, nugget, mean, chunkSize, weights,
                    variance = variance || locations$kind != "matrix",
                    siteDesign = design$matrix, targetDesign = targetDesign)
    locationResult(locations, result)
}

# The raster whose layers the trend reads: the locations' own, or those of
# a SpatRaster targetData on the same grid after them. Every variable of the
# trend but the coordinates must be one of its layers.
covariateRaster <- function(raster, targetData, design) {
    if (!is.null(targetData)) {
        if (!inherits(targetData, "SpatRaster"))
            kbStop("'targetData' for a SpatRaster 'targetCoords' must be a ",
                   "SpatRaster on the same grid, its layers named like the ",
                   "variables of 'trend'")
        same <- tryCatch(terra::compareGeom(raster, targetData, crs = FALSE),
                         error = function(e) FALSE)
        if (!isTRUE(same))
            kbStop("'targetData' must be on the grid of 'targetCoords' (the ",
                   "same extent, rows and columns)")
        raster <- c(raster, targetData)
    }
    if (is.null(design) || design$constant) return(raster)
    missing <- unknownVariables(design$variables,
                                c(formulaCoordinates[seq_len(2L)], names(raster)),
                                environment(design$recipe$terms))
    if (length(missing))
        kbStop("'trend' uses ", paste0("'", missing, "'", collapse = ", "),
               ", which ", if (length(missing) == 1L) "is not a layer" else
               "are not layers", " of the raster 'targetCoords' (nor of a ",
               "SpatRaster 'targetData')")
    raster
}
