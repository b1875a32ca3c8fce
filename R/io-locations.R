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
# (through R/io-spatial.R), and holds the one writer of raster results.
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
#       a raster of `layers` on the grid of the locations, through
#   writeRasterBlocks(raster, layers, fun, copies, filename, overwrite,
#                     prepare, variables)
#       a raster of results on a raster's grid, computed and written block
#       by block by fun(xy, values): the one writer of every raster result.

resultLocations <- function(newdata, targetData = NULL, temporalNewdata = NULL,
                            filename = "", overwrite = FALSE, nDims,
                            siteCrs = NULL, temporal = FALSE, blocks = 1L,
                            raster = TRUE, name = "newdata") {
    overwrite <- flag(overwrite, "overwrite")
    at <- list(kind = "sites", coords = NULL, object = NULL, crs = NULL,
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
    locations <- locationInput(newdata, nDims, siteCrs, name)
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

# A file name for a raster result: "" keeps the result in memory where it
# fits (terra's choice, a temporary file otherwise).
outputFile <- function(filename, kind, overwrite, name = "newdata") {
    if (!is.character(filename) || length(filename) != 1L || is.na(filename))
        kbStop("'filename' must be a single character string")
    if (!nzchar(filename)) return(filename)
    if (kind != "SpatRaster")
        kbStop("'filename' is for a SpatRaster '", name, "' only; ",
               "other results are returned, not written")
    if (file.exists(filename) && !overwrite)
        kbStop("'filename' ", filename, " exists; give overwrite = TRUE to ",
               "replace it")
    filename
}

# sf, sfc or SpatVector points with `columns` (a named list of vectors, one
# value per point) added last. Columns of those names are dropped first:
# terra would keep a replaced column's type, and numbers would become text.
withColumns <- function(x, columns) {
    if (inherits(x, "sfc"))
        return(do.call(sf::st_sf, c(columns, list(geometry = x))))
    for (name in names(columns)) x[[name]] <- NULL
    for (name in names(columns)) x[[name]] <- columns[[name]]
    x
}

# ---- Rasters, block by block -----------------------------------------------

# A raster of `layers` (names) on the grid of `raster`, written block by
# block to `filename` (to memory where it fits, for ""; a temporary file
# otherwise). fun(xy, values) computes one block: xy the centres of its
# cells where the first layer of `raster` is not NA (every cell of a raster
# without values) and no layer named in `variables` is NA, values the
# layers' values there (a matrix, one column per layer, named as the
# layers; NULL without values); it returns a matrix of one row per cell and
# one column per layer. Cells left out are NA. prepare(largestBlock), where
# given, runs once before the first block with the largest block's number
# of cells (a memory guard sizes its work by it); a block is at most
# rasterCellsPerCall cells, or one row. copies: the copies of a
# block of `layers` that fun holds at once, which terra leaves room for when
# it sizes the blocks. A block without a cell to compute does not call fun.
# An error leaves no file behind. A raster without a CRS gives one without:
# terra reads a file without one back as longitude/latitude where its
# extent could be degrees, and the package would refuse its own result.
writeRasterBlocks <- function(raster, layers, fun, copies, filename = "",
                              overwrite = FALSE, prepare = NULL,
                              variables = NULL) {
    out <- terra::rast(raster, nlyrs = length(layers), names = layers)
    # Doubles: terra's default of 4-byte floats would round the results.
    blocks <- terra::writeStart(out, filename, overwrite = overwrite,
                                n = copies, names = layers,
                                datatype = "FLT8S", progress = 0L)
    finished <- FALSE
    on.exit(if (!finished) abandonRaster(out, filename))
    pieces <- rasterPieces(blocks, terra::ncol(raster))
    if (!is.null(prepare))
        prepare(max(pieces$nrows) * as.double(terra::ncol(raster)))
    withValues <- terra::hasValues(raster)
    if (withValues) {
        terra::readStart(raster)
        on.exit(terra::readStop(raster), add = TRUE)
    }
    for (i in seq_along(pieces$row)) {
        values <- rasterBlock(raster, withValues, pieces$row[[i]],
                              pieces$nrows[[i]], length(layers), fun,
                              variables)
        terra::writeValues(out, values, pieces$row[[i]], pieces$nrows[[i]])
    }
    finished <- TRUE
    result <- terra::writeStop(out)
    if (!nzchar(terra::crs(raster))) terra::crs(result) <- ""
    result
}

# fun is called on at most this many cells at once (whole rows, at least
# one). terra sizes its blocks by the output alone, and where the output
# fits in memory it makes the whole raster one block; fun's working memory
# per cell is many times the output's (a return level with its standard
# error holds some hundreds of bytes a cell), so a 10^6-cell raster in one
# call would take half a gigabyte.
rasterCellsPerCall <- 65536

# terra's blocks (row, nrows) cut into runs of whole rows of at most
# rasterCellsPerCall cells, in order.
rasterPieces <- function(blocks, nCols) {
    step <- max(1L, floor(rasterCellsPerCall / nCols))
    starts <- lapply(seq_len(blocks$n), function(i)
        seq(blocks$row[[i]], by = step, length.out = ceiling(blocks$nrows[[i]] / step)))
    ends <- blocks$row + blocks$nrows - 1L
    row <- unlist(starts)
    end <- rep(ends[seq_len(blocks$n)], lengths(starts))
    list(row = row, nrows = pmin(step, end - row + 1L))
}

# The values of rows row .. row + nrows - 1, layer after layer.
rasterBlock <- function(raster, withValues, row, nrows, nLayers, fun,
                        variables) {
    nCells <- as.double(nrows) * terra::ncol(raster)
    cells <- terra::cellFromRowCol(raster, row, 1) + seq_len(nCells) - 1
    values <- if (withValues)
        terra::readValues(raster, row, nrows, mat = TRUE)
    inside <- rep(TRUE, nCells)
    if (withValues) {
        colnames(values) <- names(raster)
        inside <- !is.na(values[, 1L])
        for (v in variables) inside <- inside & !is.na(values[, v])
    }
    out <- matrix(NA_real_, nCells, nLayers)
    if (any(inside))
        out[inside, ] <- fun(terra::xyFromCell(raster, cells[inside]),
                             if (withValues) values[inside, , drop = FALSE])
    as.vector(out)
}

# A raster left half written by an error: the writer closed, and a named
# file removed rather than left looking like a result.
abandonRaster <- function(out, filename) {
    try(terra::writeStop(out), silent = TRUE)
    if (nzchar(filename)) unlink(filename)
}
