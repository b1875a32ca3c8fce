# Where results are wanted, with what, and how they go back: the one object
# that every front end (predict, returnLevel, simulate, jointExceedance,
# krigingPredict) builds once per call, from arguments of the same names:
#   newdata          the locations: a matrix or data frame of coordinates,
#                    sf or terra SpatVector points, or a terra SpatRaster
#                    (its cell centres); NULL for the fitted sites.
#   targetData       their covariates: a data frame with one row per location
#                    (its columns replace the points' own of the same names),
#                    or, for a raster, a SpatRaster on its grid whose layers
#                    join the raster's.
#   temporalNewdata  the block covariates of a fit with temporal terms.
#   filename, overwrite
#                    where a raster result is written, block by block.
# A family passes in what is its own (the sites' dimensions and CRS, whether
# its fit has temporal terms, how many blocks a call may ask for) and
# computes the values; this file only converts inputs and outputs
# (through R/io-spatial.R).
#
#   resultLocations(newdata, targetData, temporalNewdata, filename, overwrite,
#                   nDims, siteCrs, temporal, blocks, raster, name)
#       list(kind, coords, object, crs, frames, raster, temporalNewdata,
#            filename, overwrite, name): kind "sites" (newdata NULL),
#       "matrix", "sf", "SpatVector" or "SpatRaster"; coords the checked
#       matrix of points (NULL for the sites and a raster); frames the
#       covariates of points for covariateFrame(); raster the raster whose
#       layers are read, targetData's joined.
#   pointResult(at, values)
#       points of kind "sf" or "SpatVector" with the columns of `values`.
#   rasterResult(at, layers, fun, copies, variables, prepare)
#       a raster of `layers` on the grid of the locations, through the one
#       raster writer.

resultLocations <- function(newdata, targetData = NULL, temporalNewdata = NULL,
                            filename = "", overwrite = FALSE, nDims,
                            siteCrs = NULL, temporal = FALSE, blocks = 1L,
                            raster = TRUE, name = "newdata") {
    overwrite <- flag(overwrite, "overwrite")
    at <- list(kind = "sites", coords = NULL, object = NULL, crs = siteCrs,
               frames = NULL, raster = NULL,
               temporalNewdata = blockData(temporalNewdata, temporal, blocks),
               filename = "", overwrite = overwrite, name = name)
    if (is.null(newdata)) {
        if (!is.null(targetData))
            kbStop("'targetData' is for the locations of '", name, "'; ",
                   "without '", name, "' the fitted sites keep their own ",
                   "covariates")
        outputFile(filename, "sites", overwrite, name)
        return(at)
    }
    if (!raster && inherits(newdata, "SpatRaster"))
        kbStop("'", name, "' is a SpatRaster; ", takenAs(name, raster = FALSE),
               " (terra::xyFromCell gives a raster's cell centres)")
    locations <- locationInput(newdata, nDims, name)
    checkSameCrs(siteCrs, locations$crs, locationName = name)
    at$kind <- locations$kind
    at$object <- newdata
    at$crs <- locations$crs
    at$filename <- outputFile(filename, at$kind, overwrite, name)
    if (at$kind == "SpatRaster") {
        at$raster <- joinedRaster(newdata, targetData, name)
        return(at)
    }
    at$coords <- locations$coords
    at$frames <- stats::setNames(list(spatialAttributes(newdata, name),
                                      targetData), c(name, "targetData"))
    at
}

# The block covariates: NULL for a fit without temporal terms, which takes
# none; a data frame of one row (or of any count in `blocks`) otherwise.
# Every front end states this rule with these messages.
blockData <- function(temporalNewdata, temporal, blocks = 1L) {
    if (!temporal) {
        if (!is.null(temporalNewdata))
            kbStop("'temporalNewdata' is for fits with temporal terms; this ",
                   "fit has none")
        return(NULL)
    }
    if (is.null(temporalNewdata))
        kbStop("the fit has temporal terms: give 'temporalNewdata', one row ",
               "of block covariates (the block to predict for)")
    if (!is.data.frame(temporalNewdata) || !nrow(temporalNewdata) %in% blocks)
        kbStop("'temporalNewdata' must be a data frame of one row, the block ",
               "to predict for",
               if (length(blocks) > 1L)
                   paste0(", or of ", blocks[[2L]], " rows, one per ",
                          "simulated block"))
    temporalNewdata
}

# The layers a raster's cells are read from: its own, and a SpatRaster
# targetData's on the same grid after them.
joinedRaster <- function(raster, targetData, name) {
    if (is.null(targetData)) return(raster)
    if (!inherits(targetData, "SpatRaster"))
        kbStop("'targetData' for a SpatRaster '", name, "' must be a ",
               "SpatRaster on the same grid, its layers named like the ",
               "formulas' variables")
    same <- tryCatch(terra::compareGeom(raster, targetData, crs = FALSE),
                     error = function(e) FALSE)
    if (!isTRUE(same))
        kbStop("'targetData' must be on the grid of '", name, "' (the same ",
               "extent, rows and columns)")
    c(raster, targetData)
}

# `values` (a matrix, one named column per result) at the points of `at`.
pointResult <- function(at, values) {
    columns <- lapply(seq_len(ncol(values)), function(k) unname(values[, k]))
    names(columns) <- colnames(values)
    withColumns(at$object, columns)
}

rasterResult <- function(at, layers, fun, copies, variables = NULL,
                         prepare = NULL)
    writeRasterBlocks(at$raster, layers, fun, copies, at$filename,
                      at$overwrite, prepare = prepare, variables = variables)
