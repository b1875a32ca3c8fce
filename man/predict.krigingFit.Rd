\name{predict.krigingFit}
\alias{predict.krigingFit}
\title{Kriging Predictions from a Fitted Covariance Model}
\description{
  Predicts the field at new locations, with standard errors, at the
  parameters of a \code{\link{krigingFit}}.
}
\usage{
\method{predict}{krigingFit}(object, newdata, se.fit = TRUE, chunkSize = NULL,
        filename = "", overwrite = FALSE, targetData = NULL, ...)
}
\arguments{
  \item{object}{a \code{krigingFit}.}
  \item{newdata}{the prediction locations, in any form
    \code{\link{krigingPredict}} takes as \code{newdata}: a matrix or
    data frame with one column per dimension, \pkg{sf} or \pkg{terra}
    points or a \pkg{terra} \code{SpatRaster} (see
    \code{\link{spatialInputs}}); missing, the sites themselves. Errors
    about the locations name \code{newdata}.}
  \item{se.fit}{\code{TRUE} for the standard errors too.}
  \item{chunkSize}{locations per chunk, as for \code{krigingPredict}
    (\code{NULL} for its default); the results do not depend on it.}
  \item{filename}{for a \code{SpatRaster} \code{newdata}, the file the
    result is written to, block by block (\code{""} keeps it in memory
    where it fits), as for \code{krigingPredict}.}
  \item{overwrite}{\code{TRUE} to replace an existing \code{filename}.}
  \item{targetData}{for a fit with a trend in covariates, their values at
    \code{newdata}, as \code{krigingPredict}'s \code{targetData} (a data
    frame, the columns of \pkg{sf} points, or raster layers); at the sites
    (\code{newdata} missing) the fit's own.}
  \item{\dots}{not used: an argument given here is an error, so that a
    misspelt one does not pass unnoticed.}
}
\details{
  The call is \code{krigingPredict(obs, coords, newdata, model, sill, range,
  smooth, smooth2, mean, nugget, chunkSize, filename = filename, overwrite =
  overwrite)} with the fit's data and
  parameters, where \code{mean} is \code{NULL} when the fit estimated it
  (so that it is estimated again by generalised least squares and its
  estimation error enters the standard errors: ordinary kriging) and the
  fixed mean otherwise (simple kriging). A fitted trend is estimated again
  in the same way (universal kriging), its terms, factor levels and
  contrasts those of the fit, and a fitted anisotropy is applied to the
  locations as to the sites. The nugget is a measurement error:
  the predictions are of the noise-free field, which at a site is not the
  observation when there is a nugget, and the standard errors are those of
  the noise-free field (the convention of \code{fields::mKrig}; gstat's
  \code{krige} with the nugget in the variogram predicts a new observation
  instead, whose variance is this one plus the nugget).
}
\section{Cost}{
  That of \code{\link{krigingPredict}}: the sites' covariance matrix and its
  factor once (\eqn{n(n+1)/2} covariances, \eqn{n^3/3} flops), then for each
  location \eqn{n} covariances and, for its standard error, one triangular
  solve (\eqn{n^2} flops); the memory beyond the inputs and the results is
  about \eqn{n^2 + n \times}{n^2 + n x} \code{chunkSize} doubles, whatever
  the number of locations. With \code{se.fit = FALSE} the solves are
  skipped: in the package's benchmark (1000 sites, \eqn{10^5}{10^5}
  locations, Whittle-Matern at smooth 1.5, one core, reference BLAS), 35 s
  for the predictions alone against 93 s with standard errors; with
  OpenBLAS the solves are cheap and both take about 37 s.
}
\value{
  With \code{se.fit = FALSE}, the vector of predictions; otherwise a list
  with \code{fit}, the predictions, and \code{se.fit}, their standard
  errors, as \code{\link{predict.lm}} returns them. For spatial
  locations, what \code{krigingPredict} returns for them, whatever
  \code{se.fit}: the same points with the columns \code{prediction} and
  \code{se}, or a \code{SpatRaster} with the layers \code{prediction} and
  \code{se}.
}
\seealso{\code{\link{krigingFit}}, \code{\link{krigingPredict}}}
\examples{
if (requireNamespace("sp", quietly = TRUE)) {
    data(meuse, package = "sp")
    data(meuse.grid, package = "sp")
    km <- cbind(meuse$x, meuse$y) / 1000
    fit <- krigingFit(log(meuse$zinc), km, smooth = 0.5, nugget = TRUE)
    grid <- cbind(meuse.grid$x, meuse.grid$y) / 1000
    zinc <- predict(fit, grid)
    print(summary(zinc$fit))
    print(summary(zinc$se.fit))

    # On a raster, written block by block to a file.
    if (requireNamespace("terra", quietly = TRUE)) {
        plain <- terra::rast(cbind(grid, 1), type = "xyz")
        out <- file.path(tempdir(), "zinc.tif")
        onFile <- predict(fit, plain, filename = out, overwrite = TRUE)
        print(onFile)
        print(terra::sources(onFile) == normalizePath(out))
    }
}
}
\keyword{spatial}
