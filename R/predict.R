# Kriging predictions: the front end of the engine (R/engine.R) for
# locations of every kind the package takes.

# Sites and locations may also be spatial objects (R/spatial.R): the results
# then come back in the locations' kind of object.
krigingPredict <- function(obs, coords, targetCoords, model, sill, range,
                           smooth, smooth2 = NULL, mean = NULL, nugget = 0,
                           chunkSize = NULL, weights = FALSE, filename = "",
                           overwrite = FALSE) {
    requireArguments(c("obs", "coords", "targetCoords", "model", "sill",
                       "range", "smooth"))
    predictLocations(obs, coords, targetCoords, model, sill, range, smooth,
                     smooth2, mean, nugget, chunkSize, weights, filename,
                     overwrite, variance = TRUE)
}

# krigingPredict, and predict() for a fit, which may skip the variances (and
# so the triangular solves) for matrix locations; a spatial result always
# carries its standard errors. `locationName`: the locations' argument in
# the user's call, which the messages name.
predictLocations <- function(obs, coords, targetCoords, model, sill, range,
                             smooth, smooth2, mean, nugget, chunkSize, weights,
                             filename, overwrite, variance,
                             locationName = "targetCoords") {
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
    if (locations$kind == "SpatRaster")
        return(krigeRaster(obs, coords, locations$object, model, nugget, mean,
                           chunkSize, filename, overwrite))
    result <- krige(obs, coords, locations$coords, model, nugget, mean,
                    chunkSize, weights,
                    variance = variance || locations$kind != "matrix")
    locationResult(locations, result)
}

