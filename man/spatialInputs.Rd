\name{spatialInputs}
\alias{spatialInputs}
\title{Spatial Objects as Sites and Locations}
\description{
  Every function that takes locations (\code{\link{krigingPredict}},
  \code{predict} of a \code{\link{krigingFit}}, a \code{\link{gevFit}} or a
  \code{\link{maxStableFit}}, \code{\link{returnLevel}}, \code{simulate}
  and \code{\link{jointExceedance}} of a \code{maxStableFit}) takes them
  from the same arguments: \code{newdata} (the locations, as coordinate
  matrices or as spatial objects of \pkg{sf} and \pkg{terra}),
  \code{targetData} (their covariates), \code{temporalNewdata} (the block,
  for a fit with temporal terms) and \code{filename}, \code{overwrite} (the
  file a raster result is written to). The results come back in the kind of
  object the locations came in (\code{simulate} and \code{jointExceedance},
  whose results are fields and pairs, take points only and return
  matrices and vectors). The sites of the fitting functions take the same
  kinds of input. Both packages are suggested, not required.
}
\section{Inputs}{
  \describe{
    \item{matrix or data frame}{one row per site or location, one numeric
      column per dimension (at most 3). It has no CRS and is taken as
      given, as Euclidean coordinates: columns named \code{lon},
      \code{lat}, \code{long}, \code{longitude} or \code{latitude}
      (in any case) draw a warning of class
      \code{"kestrelbannerDegreesWarning"}, since degrees are no Euclidean
      coordinates (see below).}
    \item{\pkg{sf} points}{an \code{sf} object or an \code{sfc} geometry
      column of \code{POINT}s, for the sites or the locations; the
      coordinates are \code{sf::st_coordinates}' X and Y (a Z or M
      coordinate is not used). Multipoints, empty points and other
      geometries stop with an error.}
    \item{\pkg{terra} points}{a \code{SpatVector} of points, one point per
      geometry, for the sites or the locations.}
    \item{\pkg{terra} raster}{a \code{SpatRaster}, for the locations: the
      centre of every cell, except the cells where the raster's first layer
      is \code{NA} (the mask). A raster without values, such as
      \code{terra::rast(x)} of a raster \code{x}, is kriged at every cell.
      The sites must have two coordinates.}
  }
}
\section{Coordinate reference systems}{
  The models work on Euclidean distances in the units of the coordinates.
  Degrees of longitude and latitude are not such units: a degree of
  latitude is about 111 km everywhere, a degree of longitude 111 km at the
  equator, 56 km at 60 degrees and nothing at the poles, so distances in
  degrees stretch east-west distances, and a range in degrees means
  different distances in different directions and places. So sites or
  locations in a geographic (longitude/latitude) CRS stop with
  an error: project them first, for instance with \code{sf::st_transform}
  or \code{terra::project}, to a projected CRS in metres (the \code{range}
  is then in metres too). Sites and locations in two different CRSs stop
  with an error that names both. An object whose CRS is not set, like a
  matrix, is taken to be in the CRS of the other.

  A raster without a CRS gives a result without one, also when written to
  \code{filename}, and is taken back as locations. \pkg{terra} reads a
  file without a CRS whose extent could be degrees as longitude/latitude:
  give such a file read with \code{terra::rast} its empty CRS again with
  \code{terra::crs(r) <- ""}.
}
\section{Results}{
  \describe{
    \item{matrix or data frame locations}{the list described in
      \code{\link{krigingPredict}}.}
    \item{\pkg{sf} or \code{SpatVector} points}{the same object, its
      geometry, CRS and columns kept, with the columns \code{prediction}
      and \code{se} (the kriging standard error, the square root of the
      kriging variance) added last; earlier columns of those names are
      replaced. An \code{sfc} becomes an \code{sf} object of these two
      columns.}
    \item{\code{SpatRaster}}{a \code{SpatRaster} on the input's grid and
      CRS with the layers \code{prediction} and \code{se} (for the GEV
      margins \code{loc}, \code{scale}, \code{shape}; for return levels
      \code{rl<period>}, \code{se<period>}), \code{NA} in the masked
      cells. Every raster result is written by the same block writer.}
  }
  The estimated mean and the weights are returned for matrix locations
  only (\code{weights = TRUE} with spatial locations stops with an error).
}
\section{Rasters larger than memory}{
  A raster is read and written block by block with \pkg{terra}'s block
  writer (\code{terra::writeStart}, \code{terra::writeValues},
  \code{terra::writeStop}), in the blocks that \pkg{terra} sizes for the
  memory it may use (\code{terra::terraOptions}). The sites' covariance
  matrix is factored once and each block is kriged with it, so a grid
  larger than memory is predicted in one call, with \code{filename} naming
  the file to write (as 8-byte doubles, so that the file holds the
  predictions exactly). The result is the same, to the bit at one BLAS
  thread, as one matrix call at all the cell centres (given by
  \code{terra::xyFromCell}). A call that fails part of the way through
  removes the file it was writing.
}
\seealso{\code{\link{krigingPredict}}}
\examples{
# The zinc concentrations of the river Meuse's flood plain (package sp), in
# the Dutch national grid (metres), mapped on the plain's 40 m grid; the
# grid's cells outside the plain are NA, so they are not kriged.
if (requireNamespace("sf", quietly = TRUE) &&
    requireNamespace("terra", quietly = TRUE) &&
    requireNamespace("sp", quietly = TRUE)) {
  data(meuse, meuse.grid, package = "sp", envir = environment())
  stations <- sf::st_as_sf(meuse, coords = c("x", "y"), crs = 28992)
  plain <- terra::rast(meuse.grid[, c("x", "y", "dist")], type = "xyz",
                       crs = "EPSG:28992")
  zinc <- krigingPredict(log(stations$zinc), stations, plain, "powerExp",
                         sill = 0.6, range = 500, smooth = 1, nugget = 0.05)
  zinc
  terra::plot(zinc)

  # At points: the same points, with columns prediction and se.
  somewhere <- sf::st_sample(sf::st_as_sfc(sf::st_bbox(stations)), 3)
  krigingPredict(log(stations$zinc), stations, somewhere, "powerExp",
                 sill = 0.6, range = 500, smooth = 1, nugget = 0.05)
}
}
\keyword{spatial}
