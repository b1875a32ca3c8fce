\name{returnLevel}
\alias{returnLevel}
\alias{returnLevel.gevFit}
\alias{returnLevel.maxStableFit}
\alias{returnLevel.default}
\title{Return Levels of a GEV Trend Surface, with Standard Errors and Intervals}
\description{
  The level that a block maximum exceeds with probability 1/period, at the
  sites of a \code{\link{gevFit}} or at new locations, with delta-method
  standard errors and delta or profile-likelihood intervals; maps of them
  from a raster.
}
\usage{
returnLevel(fit, period, ...)

\method{returnLevel}{gevFit}(fit, period, newdata = NULL, targetData = NULL,
            temporalNewdata = NULL, se = FALSE,
            interval = c("delta", "profile"), type = c("sandwich", "hessian"),
            level = 0.95, filename = "", overwrite = FALSE, ...)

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
  \item{interval}{given, the intervals too: \code{"delta"}, level
    \eqn{\pm z}{+-z} se; \code{"profile"}, the profile-likelihood
    interval (see Details). Not given, none (and the result keeps its
    form without intervals).}
  \item{type}{the covariance of the standard errors and the kind of
    profile: \code{"sandwich"} (\eqn{H^{-1} J H^{-1}}, the default) or
    \code{"hessian"} (\eqn{H^{-1}}); see Details. A joint max-stable fit
    has its sandwich only.}
  \item{level}{the confidence level of the intervals.}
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
  delta method with \code{vcov(fit, type)}: the gradient of the level in
  the coefficients, exact, times the covariance. They describe the
  estimation error of the trend surface, not the spread of the maxima.

  \emph{Which covariance.} The sandwich treats the blocks as independent
  replicates and allows for dependence between the sites of a block. With
  few blocks it is itself noisy: with 18 annual blocks it can make a
  level's error fall from 10 to 50 years, where the Hessian's rises as
  evd's does. At one site of independent blocks the likelihood is a full
  one and \code{type = "hessian"} is right (it is what
  \code{evd::fgev} reports); with many dependent sites the sandwich is
  right and the Hessian too narrow.

  \emph{Profile intervals.} The location is reparametrised by the level
  \eqn{z_p}{z_p} at \eqn{p = 1 - 1/T}, as \code{evd::fgev(prob = 1/T)}
  does: at one site \eqn{\mu = z_p - \sigma ((-\log p)^{-\xi} - 1) /
  \xi}{mu = z_p - sigma ((-log p)^-xi - 1) / xi} (its Gumbel limit at
  \eqn{\xi = 0}, computed accurately through it). With covariates the
  level at the place is held by solving for one location coefficient
  whose term is not 0 there (the intercept), the others maximised by
  Newton's method; each end is found by root finding. With \code{type =
  "hessian"} this is the plain profile interval, at one site that of
  \code{evd}'s \code{profile()} (which profiles on a grid). With
  \code{type = "sandwich"} the statistic is scaled as in
  \code{\link{confint.gevFit}} (Pace, Salvan and Sartori 2011), the
  factor the ratio of the level's Hessian and sandwich delta variances,
  and the searches walk along the profile's ridge as there, with the same
  warning where one does not converge beyond an end. Not for a \code{SpatRaster}, nor for a joint max-stable fit. In
  simulations (\file{bench/gev_coverage.R}, 400 replicates, Monte Carlo
  standard errors 0.014 to 0.018) the 95\% profile interval of the
  100-block level covered 0.92 at one site of 30 independent blocks
  (\code{type = "hessian"}; the delta interval 0.86), and at 10 dependent
  sites (\code{type = "sandwich"}) 0.84 at 30 blocks and 0.92 and 0.905
  at 100 and 300: short with few blocks, as for \code{\link{confint.gevFit}}.
}
\section{Cost}{
  That of \code{predict}, plus one quantile per location and period and,
  with \code{se = TRUE}, one product with the \eqn{p \times p} covariance
  per location and period. A profile interval costs two root searches per
  location and period, each about 10 to 20 profile values of a few Newton
  iterations: about 0.03 s at one site of 60 maxima, and in proportion to
  the number of maxima and the square of the coefficients beyond.
}
\value{
  For a matrix (or \code{NULL}), a matrix with one row per location and one
  column per period, named by the periods; with \code{se = TRUE} a list of
  two such matrices, \code{level} and \code{se}; with \code{interval}
  four, \code{level}, \code{se}, \code{lower} and \code{upper}. For
  points, the points with columns \code{rl<period>} (and
  \code{se<period>}, \code{lower<period>}, \code{upper<period>}); for a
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
# one site of independent years: the Hessian, and the profile interval
one <- gevFit(maxima[, 1, drop = FALSE], xy[1, , drop = FALSE])
returnLevel(one, c(10, 100), interval = "profile", type = "hessian")
if (requireNamespace("terra", quietly = TRUE)) {
    grid <- terra::rast(nrows = 20, ncols = 20, xmin = 0, xmax = 1,
                        ymin = 0, ymax = 1, crs = "")
    map <- returnLevel(fit, 50, newdata = grid, se = TRUE)
    terra::plot(map)
}
}
\references{
  Pace, L., Salvan, A. and Sartori, N. (2011) Adjusting composite
  likelihood ratio statistics. \emph{Statistica Sinica} \bold{21},
  129--148.
}
\keyword{models}
