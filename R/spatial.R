# Spatial objects in and out. Sites and locations may be sf or terra
# SpatVector points, and the locations also a terra SpatRaster (its cell
# centres). Predictions come back in the kind of object the locations came
# in: points gain the columns prediction and se (se = sqrt(variance)), a
# raster becomes a raster of layers prediction and se on its grid, written
# block by block. sf and terra are suggested only: an object of theirs can
# exist only where they are installed, and nothing else needs them.
#
# Coordinates carry their CRS as the attribute "kestrelbanner.crs" of the
# matrix: list(wkt, name, epsg), or NULL where none is known (a matrix, a data
# frame, an object whose CRS is unset), and then they are taken as given. The
# models work on Euclidean distances, so longitude and latitude stop.
#
# Shared with other front ends (a fitted model keeps its sites' CRS):
#   siteInput(coords, name = "coords")
#       the checked sites' matrix with the CRS attached; a matrix that
#       siteInput made keeps its CRS when it is passed again.
#   coordinateCrs(coords)   the CRS record of such a matrix, or NULL.
#   locationCrs(x, name = "targetCoords")
#       the CRS record of any accepted location input, or NULL.
#   checkSameCrs(siteCrs, locationCrs, siteName, locationName)
#       stops unless the two are the same CRS (or either is unknown).

crsAttribute <- "kestrelbanner.crs"

siteInput <- function(coords, name = "coords") {
    if (inherits(coords, "SpatRaster"))
        kbStop("'", name, "' is a SpatRaster; ", takenAs(name, raster = FALSE))
    crs <- inputCrs(coords, name)
    coords <- plainCoordinates(coords, name, raster = FALSE)
    withCrs(siteCoordinates(coords, name), crs)
}

coordinateCrs <- function(coords) attr(coords, crsAttribute, exact = TRUE)

locationCrs <- function(x, name = "targetCoords") inputCrs(x, name)

checkSameCrs <- function(siteCrs, locationCrs, siteName = "coords",
                         locationName = "targetCoords") {
    if (sameCrs(siteCrs, locationCrs)) return(invisible(NULL))
    kbStop("'", siteName, "' is in CRS '", siteCrs$name, "' but '",
           locationName, "' is in CRS '", locationCrs$name, "'; transform one ",
           "into the other's CRS first (sf::st_transform or terra::project)")
}

# The locations: list(kind, coords, object, crs), where kind is "matrix",
# "sf", "SpatVector" or "SpatRaster", coords the checked matrix (NULL for a
# raster, whose cells are read block by block) and object the input itself,
# which the results are wrapped in.
locationInput <- function(x, nDims, name = "targetCoords") {
    crs <- inputCrs(x, name)
    kind <- if (inherits(x, c("sf", "sfc"))) "sf" else
        if (inherits(x, "SpatVector")) "SpatVector" else
        if (inherits(x, "SpatRaster")) "SpatRaster" else "matrix"
    if (kind == "SpatRaster") {
        if (nDims != 2L)
            kbStop("'", name, "' is a SpatRaster, whose cells have 2 ",
                   "coordinates, but 'coords' has ", nDims, " column(s)")
        return(list(kind = kind, coords = NULL, object = x, crs = crs))
    }
    coords <- targetCoordinates(plainCoordinates(x, name, raster = TRUE),
                                nDims, name)
    list(kind = kind, coords = withCrs(coords, crs), object = x, crs = crs)
}

# The results in the locations' own kind of object: the list of krige() for
# a matrix, otherwise the points with the columns prediction and se added
# last. Columns of those names are dropped first: terra would keep a
# replaced column's type, and numbers would become text.
locationResult <- function(locations, result) {
    if (locations$kind == "matrix") return(result)
    prediction <- unname(result$prediction)
    se <- sqrt(unname(result$variance))
    x <- locations$object
    if (inherits(x, "sfc"))
        return(sf::st_sf(prediction = prediction, se = se, geometry = x))
    x$prediction <- NULL
    x$se <- NULL
    x$prediction <- prediction
    x$se <- se
    x
}

# A file name for a raster result: "" keeps the result in memory where it
# fits (terra's choice, a temporary file otherwise).
outputFile <- function(filename, kind, overwrite) {
    if (!is.character(filename) || length(filename) != 1L || is.na(filename))
        kbStop("'filename' must be a single character string")
    if (!nzchar(filename)) return(filename)
    if (kind != "SpatRaster")
        kbStop("'filename' is for a SpatRaster 'targetCoords' only; ",
               "other results are returned, not written")
    if (file.exists(filename) && !overwrite)
        kbStop("'filename' ", filename, " exists; give overwrite = TRUE to ",
               "replace it")
    filename
}

# ---- Coordinates and CRSs of the inputs ------------------------------------

# The coordinate matrix of an input, unchecked: points converted, anything
# else (a matrix, a data frame) passed on to the matrix checks. `raster`:
# whether a SpatRaster is taken where x came from.
plainCoordinates <- function(x, name, raster) {
    if (inherits(x, c("sf", "sfc"))) return(sfPoints(x, name))
    if (inherits(x, "SpatVector")) return(terraPoints(x, name))
    other <- spatialClasses[inherits(x, spatialClasses, which = TRUE) > 0L]
    if (length(other))
        kbStop("'", name, "' is an object of class '", class(x)[[1L]], "'; ",
               takenAs(name, raster),
               if (other[[1L]] == "Spatial") " (sf::st_as_sf converts it)")
    x
}

takenAs <- function(name, raster) {
    paste0("'", name, "' takes a numeric matrix or data frame of ",
           "coordinates, or sf or terra SpatVector points",
           if (raster) ", or a terra SpatRaster")
}

# X and Y of sf points (Z and M, where present, are not coordinates of the
# models' plane).
sfPoints <- function(x, name) {
    needPackage("sf", name)
    geometry <- sf::st_geometry(x)
    types <- as.character(sf::st_geometry_type(geometry, by_geometry = TRUE))
    other <- which(types != "POINT")
    if (length(other))
        kbStop("'", name, "' must hold points; its geometry ", other[[1L]],
               " is a ", types[[other[[1L]]]],
               if (types[[other[[1L]]]] == "MULTIPOINT")
                   " (sf::st_cast(x, \"POINT\") splits multipoints)")
    empty <- which(sf::st_is_empty(geometry))
    if (length(empty))
        kbStop("'", name, "' has an empty point (geometry ", empty[[1L]], ")")
    xy <- sf::st_coordinates(geometry)[, c("X", "Y"), drop = FALSE]
    dimnames(xy) <- NULL
    xy
}

terraPoints <- function(x, name) {
    needPackage("terra", name)
    type <- terra::geomtype(x)
    if (type != "points")
        kbStop("'", name, "' must hold points; it is a SpatVector of ", type)
    xy <- terra::crds(x)
    if (nrow(xy) != nrow(x))
        kbStop("'", name, "' has ", nrow(x), " geometries but ", nrow(xy),
               " points; each geometry must be one point ",
               "(terra::disagg splits multipoints)")
    dimnames(xy) <- NULL
    xy
}

needPackage <- function(package, name) {
    if (!requireNamespace(package, quietly = TRUE))
        kbStop("'", name, "' is an object of package ", package, ", which is ",
               "not installed")
}

# The CRS record of any input, stopping at longitude and latitude.
inputCrs <- function(x, name) {
    crs <- if (inherits(x, c("sf", "sfc"))) sfCrs(x, name) else
        if (inherits(x, c("SpatVector", "SpatRaster"))) terraCrs(x, name) else
        coordinateCrs(x)
    if (is.null(crs)) return(NULL)
    if (isTRUE(crs$geographic))
        kbStop("'", name, "' has geographic (longitude/latitude) coordinates ",
               "in CRS '", crs$name, "', but the models work on Euclidean ",
               "distances; project it first, for instance with ",
               "sf::st_transform (or terra::project) to a projected CRS in ",
               "metres")
    crs$geographic <- NULL
    crs
}

sfCrs <- function(x, name) {
    needPackage("sf", name)
    crs <- sf::st_crs(x)
    if (is.na(crs)) return(NULL)
    crsRecord(crs$wkt, crs$Name, crs$epsg, isTRUE(sf::st_is_longlat(x)))
}

terraCrs <- function(x, name) {
    needPackage("terra", name)
    wkt <- terra::crs(x)
    if (!nzchar(wkt)) return(NULL)
    about <- terra::crs(x, describe = TRUE)
    epsg <- if (identical(about$authority, "EPSG")) as.integer(about$code)
    crsRecord(wkt, about$name, epsg,
              isTRUE(terra::is.lonlat(x, perhaps = FALSE, warn = FALSE)))
}

crsRecord <- function(wkt, name, epsg, geographic) {
    if (length(name) != 1L || is.na(name) || !nzchar(name)) name <- "unnamed"
    if (length(epsg) != 1L) epsg <- NA_integer_
    list(wkt = wkt, name = name, epsg = as.integer(epsg),
         geographic = geographic)
}

withCrs <- function(coords, crs) {
    attr(coords, crsAttribute) <- crs
    coords
}

# The same WKT is the same CRS; otherwise sf decides (it compares what the
# two describe), or without it their EPSG codes. An unknown CRS is taken as
# given.
sameCrs <- function(a, b) {
    if (is.null(a) || is.null(b) || identical(a$wkt, b$wkt)) return(TRUE)
    if (requireNamespace("sf", quietly = TRUE))
        return(isTRUE(sf::st_crs(a$wkt) == sf::st_crs(b$wkt)))
    !is.na(a$epsg) && identical(a$epsg, b$epsg)
}

# ---- Rasters, block by block -----------------------------------------------

# Copies of a two-layer block that terra should leave room for when it sizes
# the blocks: per cell, kriging holds its coordinates, the mask value, the
# predictions and variances and the values written, some of them twice.
blockCopies <- 5L

# Every cell centre of `raster` kriged, except the cells where its first
# layer is NA (a raster without values is kriged everywhere), written block
# by block to `filename` (or to memory where it fits, for ""). The sites are
# prepared once, for the largest block, and each block is one krigeAt call,
# so the result is the same to the bit as one call at all the cells.
krigeRaster <- function(obs, coords, raster, model, nugget, mean, chunkSize,
                        filename, overwrite) {
    layers <- c("prediction", "se")
    out <- terra::rast(raster, nlyrs = length(layers), names = layers)
    # Doubles, as the predictions are: terra's default of 4-byte floats would
    # round them.
    blocks <- terra::writeStart(out, filename, overwrite = overwrite,
                                n = blockCopies, names = layers,
                                datatype = "FLT8S", progress = 0L)
    finished <- FALSE
    on.exit(if (!finished) abandonRaster(out, filename))
    largestBlock <- max(blocks$nrows) * as.double(terra::ncol(raster))
    sites <- prepareSites(obs, coords, model, nugget, mean,
                          nTargets = largestBlock, chunkSize = chunkSize)
    mask <- if (terra::hasValues(raster)) raster[[1L]]
    if (!is.null(mask)) {
        terra::readStart(mask)
        on.exit(terra::readStop(mask), add = TRUE)
    }
    for (i in seq_len(blocks$n)) {
        values <- krigeBlock(sites, raster, mask, blocks$row[[i]],
                             blocks$nrows[[i]])
        terra::writeValues(out, values, blocks$row[[i]], blocks$nrows[[i]])
    }
    finished <- TRUE
    terra::writeStop(out)
}

# The values of rows row .. row + nrows - 1, layer after layer, NA in the
# cells the mask leaves out.
krigeBlock <- function(sites, raster, mask, row, nrows) {
    nCells <- as.double(nrows) * terra::ncol(raster)
    cells <- terra::cellFromRowCol(raster, row, 1) + seq_len(nCells) - 1
    inside <- if (is.null(mask)) rep(TRUE, nCells) else
        !is.na(terra::readValues(mask, row, nrows))
    kriged <- krigeAt(sites, terra::xyFromCell(raster, cells[inside]))
    values <- matrix(NA_real_, nCells, 2L)
    values[inside, 1L] <- kriged$prediction
    values[inside, 2L] <- sqrt(kriged$variance)
    as.vector(values)
}

# A raster left half written by an error: the writer closed, and a named
# file removed rather than left looking like a result.
abandonRaster <- function(out, filename) {
    try(terra::writeStop(out), silent = TRUE)
    if (nzchar(filename)) unlink(filename)
}
