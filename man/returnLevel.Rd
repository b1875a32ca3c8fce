\name{returnLevel}
\alias{returnLevel}
\alias{returnLevel.gevFit}
\alias{returnLevel.maxStableFit}
\alias{returnLevel.default}
\title{Return Levels of a GEV Trend Surface, with Standard Errors}
\description{
  The level that a block maximum exceeds with probability 1/period, at the
  sites of a \code{\link{gevFit}} or at new locations, with delta-method
  standard errors; maps of them from a raster.
}
\usage{
returnLevel(fit, period, ...)

\method{returnLevel}{gevFit}(fit, period, newdata = NULL, targetData = NULL,
            temporalNewdata = NULL, se = FALSE, filename = "",
            overwrite = FALSE, ...)

\method{returnLevel}{maxStableFit}(fit, period, ...)
}
\arguments{
  \item{fit}{a \code{gevFit}, or a \code{\link{maxStableFit}} with
    \code{margins = "gev"}, whose margins and the margin block of whose
    sandwich are used.}
  \item{period}{return periods in blocks (years for annual maxima), each
    greater than 1.}
  \item{newdata, targetData, temporalNewdata}{the locations, their
    covariates and the block, as for \code{\link[=predict.gevFit]{predict}}.}
  \item{se}{\code{TRUE} for the standard errors too.}
  \item{filename, overwrite}{for a \code{SpatRaster} \code{newdata}: the
    file written block by block, and whether it may be replaced.}
  \item{...}{for the \code{maxStableFit} method, the arguments of the
    \code{gevFit} method; for that method, nothing (an unknown argument is
    an error).}
}
\details{
  The level for period \eqn{T} is the GEV quantile at probability
  \eqn{1 - 1/T} of each location's margin, computed by the library's
  \code{gev}: \eqn{\mu + \sigma ((-\log(1 - 1/T))^{-\xi} - 1) / \xi}
  (\eqn{\mu - \sigma \log(-\log(1 - 1/T))} for \eqn{\xi = 0}); the same as
  \code{evd::qgev(1 - 1/T, loc, scale, shape)}. Where
  \eqn{|\xi \log y|}{|xi log y|}, \eqn{y = -\log(1 - 1/T)}{y = -log(1 -
  1/T)}, is below about \eqn{2 \times 10^{-4}}{2e-4}, where that power form
  keeps fewer than 12 digits (at a shape of 1e-17 none), it is computed as
  \eqn{\mu - \sigma \log y \, \mathrm{expm1}(u)/u}{mu - sigma log(y)
  expm1(u) / u}, \eqn{u = -\xi \log y}{u = -xi log y}: continuous through
  shape 0. A fit with temporal terms needs \code{temporalNewdata} and stops
  without it. It is \code{NA} where a
  location's scale is not positive. The standard errors are those of the
  delta method with \code{vcov(fit)} (the sandwich): the gradient of the
  level in the coefficients, exact, times the covariance. They describe
  the estimation error of the trend surface, not the spread of the
  maxima.
}
\section{Cost}{
  That of \code{predict}, plus one quantile per location and period and,
  with \code{se = TRUE}, one product with the \eqn{p \times p} covariance
  per location and period.
}
\value{
  For a matrix (or \code{NULL}), a matrix with one row per location and one
  column per period, named by the periods; with \code{se = TRUE} a list of
  two such matrices, \code{level} and \code{se}. For points, the points
  with columns \code{rl<period>} (and \code{se<period>}); for a
  \code{SpatRaster}, a \code{SpatRaster} with those layers, \code{NA} where
  a covariate layer is \code{NA}.
}
\seealso{\code{\link{gevFit}}, \code{\link[=predict.gevFit]{predict}}}
\examples{
set.seed(1)
xy <- cbind(runif(25), runif(25))
maxima <- matrix(10 + 2 * -log(-log(runif(500))), 20) + rep(3 * xy[, 2], each = 20)
fit <- gevFit(maxima, xy, loc = ~ y)
returnLevel(fit, c(10, 50, 100), newdata = cbind(0.5, c(0, 0.5, 1)), se = TRUE)
if (requireNamespace("terra", quietly = TRUE)) {
    grid <- terra::rast(nrows = 20, ncols = 20, xmin = 0, xmax = 1,
                        ymin = 0, ymax = 1, crs = "")
    map <- returnLevel(fit, 50, newdata = grid, se = TRUE)
    terra::plot(map)
}
}
\keyword{models}
