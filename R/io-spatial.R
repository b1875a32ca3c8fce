# Spatial objects in: sites and locations may be sf or terra SpatVector
# points, and the locations also a terra SpatRaster (its cell centres). The
# results go back in the kind of object the locations came in
# (R/io-locations.R). sf and terra are suggested only: an object of theirs
# can exist only where they are installed, and nothing else needs them.
#
# Coordinates carry their CRS as the attribute "kestrelbanner.crs" of the
# matrix: list(wkt, name, epsg), or NULL where none is known (a matrix, a data
# frame, an object whose CRS is unset), and then they are taken as given. The
# models work on Euclidean distances, so longitude and latitude stop.
#
# This file calls no other file of the package but the argument checks
# (R/checks-arguments.R). Shared with every front end (a fitted model keeps
# its sites' CRS):
#   siteInput(coords, name = "coords")
#       the checked sites' matrix with the CRS attached; a matrix that
#       siteInput made keeps its CRS when it is passed again.
#   coordinateCrs(coords)   the CRS record of such a matrix, or NULL.
#   locationInput(x, nDims, siteCrs, name = "newdata")
#       list(kind, coords, crs) of any accepted location input, which stops
#       unless it is in the sites' CRS (or either is unknown).
# R/io-locations.R builds on these the object of a call's locations and
# writes the results.

crsAttribute <- "kestrelbanner.crs"

siteInput <- function(coords, name = "coords") {
    if (inherits(coords, "SpatRaster"))
        kbStop("'", name, "' is a SpatRaster; ", takenAs(name, raster = FALSE))
    crs <- inputCrs(coords, name)
    coords <- plainCoordinates(coords, name, raster = FALSE)
    sites <- withCrs(siteCoordinates(coords, name), crs)
    # A fit passes its parsed sites on (to its start values, its plots);
    # the user has been warned about their degrees once.
    if (length(degreeColumns(sites))) attr(sites, degreesWarned) <- TRUE
    sites
}

coordinateCrs <- function(coords) attr(coords, crsAttribute, exact = TRUE)

checkSameCrs <- function(siteCrs, locationCrs, siteName = "coords",
                         locationName = "targetCoords") {
    if (sameCrs(siteCrs, locationCrs)) return(invisible(NULL))
    kbStop("'", siteName, "' is in CRS '", siteCrs$name, "' but '",
           locationName, "' is in CRS '", locationCrs$name, "'; transform one ",
           "into the other's CRS first (sf::st_transform or terra::project)")
}

# The locations: list(kind, coords, crs), where kind is "matrix", "sf",
# "SpatVector" or "SpatRaster" and coords the checked matrix (NULL for a
# raster, whose cells are read block by block).
locationInput <- function(x, nDims, siteCrs = NULL, name = "newdata") {
    crs <- inputCrs(x, name)
    checkSameCrs(siteCrs, crs, locationName = name)
    kind <- if (inherits(x, c("sf", "sfc"))) "sf" else
        if (inherits(x, "SpatVector")) "SpatVector" else
        if (inherits(x, "SpatRaster")) "SpatRaster" else "matrix"
    if (kind == "SpatRaster") {
        if (nDims != 2L)
            kbStop("'", name, "' is a SpatRaster, whose cells have 2 ",
                   "coordinates, but 'coords' has ", nDims, " column(s)")
        return(list(kind = kind, coords = NULL, crs = crs))
    }
    coords <- targetCoordinates(plainCoordinates(x, name, raster = TRUE),
                                nDims, name)
    list(kind = kind, coords = withCrs(coords, crs), crs = crs)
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

degreesWarned <- "kestrelbanner.degreesWarned"

degreeColumns <- function(x) {
    labels <- if (is.data.frame(x)) names(x) else colnames(x)
    labels[tolower(labels) %in% degreeNames]
}

warnIfDegrees <- function(x, name) {
    degrees <- degreeColumns(x)
    if (!length(degrees) || isTRUE(attr(x, degreesWarned, exact = TRUE)))
        return(invisible(NULL))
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

# The axis label of distances between such coordinates: in the unit of
# their CRS where it has one ("distance (km)"), else in coordinate units.
distanceLabel <- function(coords) {
    unit <- crsUnit(coordinateCrs(coords))
    paste0("distance (", if (is.null(unit)) "coordinate units" else unit, ")")
}

# The length unit of a CRS record, read off its WKT: the last LENGTHUNIT
# (WKT2) or UNIT (WKT1) is that of the axes, in both forms (angle and scale
# units come earlier, in the base CRS and the projection's parameters). An
# abbreviation where the unit has a common one; NULL where none is known.
crsUnit <- function(crs) {
    wkt <- crs$wkt
    if (is.null(wkt) || is.na(wkt)) return(NULL)
    pattern <- '(^|[^A-Z])(LENGTH)?UNIT\\["([^"]+)"'
    found <- regmatches(wkt, gregexpr(pattern, wkt))[[1L]]
    if (!length(found)) return(NULL)
    unit <- sub(pattern, "\\3", found[[length(found)]])
    short <- c(metre = "m", meter = "m", kilometre = "km", kilometer = "km",
               foot = "ft", "US survey foot" = "US survey ft")
    if (unit %in% names(short)) short[[unit]] else unit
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

