\name{extremalCoef}
\alias{extremalCoef}
\alias{extremalCoef.maxStableFit}
\alias{extremalCoef.character}
\alias{extremalCoef.default}
\alias{jointExceedance}
\title{Extremal Coefficients and Joint Exceedances of a Max-Stable Model}
\description{
  The extremal coefficient \eqn{\theta(h) = V(1, 1)}, from 1 (complete
  dependence) to 2 (independence), of a fit or of a model at given
  parameters, and the probability that two locations both exceed their
  levels in the same block.
}
\usage{
extremalCoef(fit, h, ...)
\method{extremalCoef}{maxStableFit}(fit, h, ...)
\method{extremalCoef}{character}(fit, h, par, correlation = "whittleMatern", ...)
jointExceedance(fit, newdata, levels, targetData = NULL,
                temporalNewdata = NULL, coords)
}
\arguments{
  \item{fit}{a \code{\link{maxStableFit}}; for \code{extremalCoef}, or a
    model name: \code{"schlather"}, \code{"smith"}, \code{"geometric"} or
    \code{"brownResnick"} (a model with every parameter known cannot be
    fitted, since \code{maxStableFit} refuses a \code{fixed} that holds
    them all).}
  \item{par}{with a model name: its dependence parameters, named as
    \code{coef} of a fit names them (see \code{\link{maxStableFit}}):
    \code{range}, \code{smooth} for Brown-Resnick; \code{nugget},
    \code{range}, \code{smooth} (and \code{smooth2} for \code{"caugen"})
    for Schlather, with \code{sigma2} first for the geometric Gaussian;
    \code{cov11}, \code{cov12}, \code{cov22} (or the six entries of a 3-D
    Sigma) for Smith.}
  \item{correlation}{with a model name: the correlation of Schlather's and
    the geometric Gaussian model, as in \code{\link{maxStableFit}}.}
  \item{...}{unused (an argument passed here is an error).}
  \item{h}{distances; for Smith's anisotropic model, lag vectors (rows of a
    matrix with one column per dimension, or one vector).}
  \item{newdata}{locations two at a time: the first and second form the
    first pair, the third and fourth the next, and so on (a two-row matrix
    is one pair). A coordinate matrix or data frame, or \pkg{sf} or
    \pkg{terra} points (see \code{\link{spatialInputs}}), in the fit's
    CRS.}
  \item{levels}{one level per location (or one for all), on the scale of
    the data: unit Frechet for a fit on Frechet margins, the GEV scale of a
    joint fit.}
  \item{targetData}{covariates at the locations, for a joint fit whose trend
    surfaces use them (as for \code{\link[=predict.gevFit]{predict}}).}
  \item{temporalNewdata}{a data frame of one row, the block covariates of
    the block asked about: required for a joint fit with temporal terms
    (without it the call stops, as \code{predict} does), refused
    otherwise.}
  \item{coords}{the former name of \code{newdata}, kept for calls that
    name it.}
}
\details{
  \eqn{\theta(h) = 2\Phi(a(h)/2)}{theta(h) = 2 Phi(a(h)/2)} for the
  Husler-Reiss models, \eqn{1 + \sqrt{(1 - \rho(h))/2}}{1 + sqrt((1 -
  rho(h))/2)} for Schlather's (at most 1.707 for \eqn{\rho \ge 0}{rho >= 0}:
  never independence); 1 at lag 0. For Brown-Resnick \eqn{a(h)^2 = 2
  (h/\mathrm{range})^{\mathrm{smooth}}}{a(h)^2 = 2 (h/range)^smooth}, so
  that \eqn{\theta(h) = 2\Phi(\sqrt{\gamma(h)/2})}{theta(h) = 2
  Phi(sqrt(gamma(h)/2))} with \eqn{\gamma(h) =
  (h/\mathrm{range})^{\mathrm{smooth}}}{gamma(h) = (h/range)^smooth}; for
  the geometric Gaussian \eqn{a(h)^2 = 2\sigma^2(1 - \rho(h))}{a(h)^2 = 2
  sigma2 (1 - rho(h))}; for Smith \eqn{a(h)^2 = h'\Sigma^{-1}h}{a(h)^2 =
  h' Sigma^-1 h}. \eqn{\rho(h)} is the correlation model times
  \eqn{1 - \mathrm{nugget}}{1 - nugget} for \eqn{h > 0}. A model name with
  its parameters gives the same numbers as a fit at those estimates.

  \code{jointExceedance} is \eqn{1 - F_1(u_1) - F_2(u_2) + G(z_1, z_2)}{1 -
  F1(u1) - F2(u2) + G(z1, z2)}, F the fitted margins, \eqn{z = -1/\log F(u)}{z
  = -1/log F(u)} and \eqn{G = \exp(-V)}{G = exp(-V)} the model's bivariate
  distribution function; a joint fit's margins are those of the block of
  \code{temporalNewdata}, F computed through \code{log1p}, accurate at
  every shape and continuous through shape 0. Both cost O(length) after
  one call of the model.
}
\value{A numeric vector: one theta per distance, one probability per pair.}
\examples{
set.seed(3)
coords <- cbind(runif(12), runif(12))
z <- rmaxstable(30, coords, "brownResnick", c(range = 0.5, smooth = 1.2))
fit <- maxStableFit(z, coords, "brownResnick")
extremalCoef(fit, c(0.1, 0.5, 1))
# the same model at chosen parameters, without a fit
extremalCoef("brownResnick", c(0.1, 0.5, 1), par = c(range = 0.5, smooth = 1.2))
extremalCoef("schlather", c(0.1, 0.5, 1),
             par = c(nugget = 0, range = 0.5, smooth = 1), correlation = "powerExp")
# both of two locations 0.2 apart exceed the 50-block level
u <- -1 / log(1 - 1 / 50)
jointExceedance(fit, rbind(c(0, 0), c(0.2, 0)), u)

# A joint fit with a trend in time: the block of year 31.
years <- data.frame(t = 1:30)
y <- 20 + 3 * (z^0.1 - 1) / 0.1 + 0.1 * years$t
joint <- maxStableFit(y, coords, "brownResnick", margins = "gev",
                      temporal = list(loc = ~ t), temporalData = years)
jointExceedance(joint, coords[1:2, ], c(28, 28),
                temporalNewdata = data.frame(t = 31))
}
