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
# This file calls no other file of the package but the argument checks
# (R/checks-arguments.R). Shared with every front end (a fitted model keeps its sites'
# CRS):
#   siteInput(coords, name = "coords")
#       the checked sites' matrix with the CRS attached; a matrix that
#       siteInput made keeps its CRS when it is passed again.
#   coordinateCrs(coords)   the CRS record of such a matrix, or NULL.
#   locationCrs(x, name = "targetCoords")
#       the CRS record of any accepted location input, or NULL.
#   checkSameCrs(siteCrs, locationCrs, siteName, locationName)
#       stops unless the two are the same CRS (or either is unknown).
#   locationInput(x, nDims, name = "targetCoords")
#       list(kind, coords, object, crs) of any accepted location input.
#   withColumns(x, columns)
#       points of kind "sf" or "SpatVector" with named result columns.
#   outputFile(filename, kind, overwrite, name = "targetCoords")
#       a checked file name for a raster result.
#   writeRasterBlocks(raster, layers, fun, copies, filename, overwrite,
#                     prepare, variables)
#       a raster of results on a raster's grid, computed and written block
#       by block by fun(xy, values): the one writer of every raster result.
# R/io-locations.R builds on these the object of a call's locations.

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

# A file name for a raster result: "" keeps the result in memory where it
# fits (terra's choice, a temporary file otherwise).
outputFile <- function(filename, kind, overwrite, name = "targetCoords") {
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
    warnIfDegrees(x, name)
    x
}

# Column names that say longitude and latitude: a plain matrix or data
# frame has no CRS, and its coordinates are taken as Euclidean, where
# degrees give wrong distances (a degree of longitude is 111 km at the
# equator and half that at 60 degrees north), hence wrong ranges. A warning
# of class "kestrelbannerDegreesWarning", with the argument's name as
# `name`.
degreeNames <- c("lon", "lat", "long", "longitude", "latitude")

warnIfDegrees <- function(x, name) {
    labels <- if (is.data.frame(x)) names(x) else colnames(x)
    degrees <- labels[tolower(labels) %in% degreeNames]
    if (!length(degrees)) return(invisible(NULL))
    warning(structure(class = c("kestrelbannerDegreesWarning", "warning",
                                "condition"),
        list(message = paste0(
            "'", name, "' has column(s) ", paste0("'", degrees, "'", collapse = ", "),
            ", which suggest longitude and latitude; the models take ",
            "coordinates as Euclidean, so degrees give wrong distances and ",
            "ranges: project them first (sf::st_transform of sf points with ",
            "crs = 4326, to a projected CRS in metres)"),
            call = NULL, name = name)))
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

# A raster of `layers` (names) on the grid of `raster`, written block by
# block to `filename` (to memory where it fits, for ""; a temporary file
# otherwise). fun(xy, values) computes one block: xy the centres of its
# cells where the first layer of `raster` is not NA (every cell of a raster
# without values) and no layer named in `variables` is NA, values the
# layers' values there (a matrix, one column per layer, named as the
# layers; NULL without values); it returns a matrix of one row per cell and
# one column per layer. Cells left out are NA. prepare(largestBlock), where
# given, runs once before the first block with the largest block's number
# of cells (a memory guard sizes its work by it). copies: the copies of a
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
    if (!is.null(prepare))
        prepare(max(blocks$nrows) * as.double(terra::ncol(raster)))
    withValues <- terra::hasValues(raster)
    if (withValues) {
        terra::readStart(raster)
        on.exit(terra::readStop(raster), add = TRUE)
    }
    for (i in seq_len(blocks$n)) {
        values <- rasterBlock(raster, withValues, blocks$row[[i]],
                              blocks$nrows[[i]], length(layers), fun,
                              variables)
        terra::writeValues(out, values, blocks$row[[i]], blocks$nrows[[i]])
    }
    finished <- TRUE
    result <- terra::writeStop(out)
    if (!nzchar(terra::crs(raster))) terra::crs(result) <- ""
    result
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
