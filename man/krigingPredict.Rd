\name{krigingPredict}
\alias{krigingPredict}
\title{Kriging Predictions and Kriging Variances}
\description{
  Predicts a spatial field with a constant mean at new locations from its
  values at observed sites, under one of the package's correlation models,
  and gives the kriging variance of each prediction. Sites and locations may
  be coordinate matrices or spatial objects (\pkg{sf} or \pkg{terra} points,
  a \pkg{terra} raster for the locations); see \link{spatialInputs}.
}
\usage{
krigingPredict(obs, coords, targetCoords, model, sill, range, smooth,
               smooth2 = NULL, mean = NULL, nugget = 0, chunkSize = NULL,
               weights = FALSE, filename = "", overwrite = FALSE)
}
\arguments{
  \item{obs}{the observations, one finite number per site, in the order of
    the sites.}
  \item{coords}{the sites: a numeric matrix or data frame with one row per
    site and one column per dimension (as for
    \code{\link{krigingWeights}}), or an \pkg{sf} or \pkg{terra}
    \code{SpatVector} object of points.}
  \item{targetCoords}{the prediction locations: a matrix or data frame with
    the columns of \code{coords}, \pkg{sf} or \code{SpatVector} points, or a
    \pkg{terra} \code{SpatRaster} (its cell centres).}
  \item{model, sill, range, smooth, smooth2}{the covariance model, as for
    \code{\link{krigingWeights}}.}
  \item{mean}{the field's mean, a single finite number, or \code{NULL} to
    estimate it from the observations by generalised least squares
    (ordinary kriging).}
  \item{nugget}{the variance of a measurement error at the sites, added to
    the diagonal of their covariance matrix; a single number
    \eqn{\ge 0}{>= 0}.}
  \item{chunkSize}{\code{NULL} or the number of locations kriged at a time;
    by default a chunk takes about 64 MiB of scratch memory. It changes
    memory and speed, not the results.}
  \item{weights}{\code{TRUE} to return the kriging weights too (matrix or
    data frame locations only).}
  \item{filename}{for a \code{SpatRaster} \code{targetCoords}, the file the
    result is written to, block by block (any format \pkg{terra} writes,
    chosen by the extension, such as \file{.tif}); \code{""} keeps the
    result in memory where it fits (\pkg{terra} uses a temporary file where
    it does not).}
  \item{overwrite}{\code{TRUE} to replace an existing \code{filename}.}
}
\details{
  With \eqn{\Sigma}{S} the sites' covariance matrix (the nugget on its
  diagonal), \eqn{c_i} the covariances between the sites and location
  \eqn{i} and \eqn{m} the mean,
  \deqn{\hat z_i = m + c_i^\top \Sigma^{-1} (z - m), \qquad
        \sigma_i^2 = \mathrm{sill} - c_i^\top \Sigma^{-1} c_i;}{
        zhat_i = m + c_i' S^-1 (z - m),   var_i = sill - c_i' S^-1 c_i;}
  when the mean is estimated, \eqn{\sigma_i^2}{var_i} also holds its
  estimation error,
  \eqn{(1 - 1^\top \Sigma^{-1} c_i)^2 / 1^\top \Sigma^{-1} 1}{(1 - 1'S^-1 c_i)^2 / 1'S^-1 1}.
  Predictions are of the field without the measurement error: with a
  positive nugget they smooth the observations rather than pass through
  them. Every covariance comes from the compiled library; \eqn{\Sigma}{S}
  is factored once, and the locations are kriged chunk by chunk, on the
  workers of the user's \pkg{future} plan when one is set, with progress
  through \pkg{progressr} when its handlers are enabled. A variance that
  rounding leaves below zero is returned as 0.

  Sites at the same place need a positive nugget. Before it allocates, the
  function estimates the memory it needs and stops with the remedy when the
  machine has less (the option \code{kestrelbanner.memoryLimit}, in bytes,
  overrides what the system reports).
}
\value{
  For matrix or data frame locations, a list with
  \item{prediction}{the predictions, one per location;}
  \item{variance}{their kriging variances;}
  \item{mean}{the mean used: \code{mean}, or its estimate;}
  \item{weights}{with \code{weights = TRUE}, the \code{nSites} x
    \code{nTargets} matrix of weights.}
  For \pkg{sf} or \code{SpatVector} locations, the same object with the
  columns \code{prediction} and \code{se} (the kriging standard error,
  \code{sqrt(variance)}); for a \code{SpatRaster}, a \code{SpatRaster} of
  layers \code{prediction} and \code{se} on its grid and CRS
  (\link{spatialInputs}).
}
\seealso{\code{\link{krigingWeights}}, \link{spatialInputs}}
\examples{
set.seed(1)
sites <- matrix(runif(40), ncol = 2)
obs <- sin(4 * sites[, 1]) + cos(3 * sites[, 2])
grid <- as.matrix(expand.grid(x = seq(0, 1, 0.25), y = seq(0, 1, 0.25)))
fit <- krigingPredict(obs, sites, grid, model = "whittleMatern",
                      sill = 1, range = 0.3, smooth = 1.5)
cbind(grid, prediction = fit$prediction, se = sqrt(fit$variance))[1:5, ]
fit$mean
}
\keyword{spatial}
