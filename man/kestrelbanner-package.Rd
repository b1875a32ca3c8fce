\name{kestrelbanner-package}
\alias{kestrelbanner-package}
\alias{kestrelbanner}
\docType{package}
\title{Kriging with a Compiled Core}
\description{
  The package wraps a compiled library for spatial statistics, mostly of
  spatial extremes, and builds a kriging workflow on it: maximum-likelihood
  estimation of the covariance parameters (\code{\link{krigingFit}}),
  leave-one-out cross-validation (\code{\link{krigingCV}}), and predictions
  with kriging variances at any number of locations, in bounded memory, on
  one core or on the workers of a \pkg{future} plan
  (\code{\link{krigingPredict}}). From R, one routine of the library is
  reachable, the kriging weights (\code{\link{krigingWeights}}); every
  covariance the package uses comes from it. The library's other routines
  are exported for native callers only; R's lookup of any other symbol in
  the library is switched off.
}
\section{Correlation models}{
  Every model is isotropic and evaluated on Euclidean distances \eqn{h}
  between sites of 1 to 3 coordinates (projected coordinates, not degrees
  of longitude and latitude: see \link{spatialInputs}), with
  \eqn{x = h / \mathrm{range}}{x = h / range}, sill \eqn{\sigma > 0}{s > 0},
  range \eqn{> 0} and no nugget (at distance 0 each gives the sill):
  \tabular{llll}{
    name \tab code \tab covariance at \eqn{h > 0} \tab shape parameters \cr
    \code{"whittleMatern"} \tab 1 \tab \eqn{\sigma\, 2^{1-\nu} / \Gamma(\nu)\, x^\nu K_\nu(x)}{s 2^(1-nu) / Gamma(nu) x^nu K_nu(x)} \tab \eqn{2^{-52} \le \nu \le 100}{2^-52 <= nu <= 100} \cr
    \code{"cauchy"} \tab 2 \tab \eqn{\sigma (1 + x^2)^{-\nu}}{s (1 + x^2)^-nu} \tab \eqn{0 \le \nu \le 100}{0 <= nu <= 100} \cr
    \code{"powerExp"} \tab 3 \tab \eqn{\sigma \exp(-x^\nu)}{s exp(-x^nu)} \tab \eqn{0 \le \nu \le 2}{0 <= nu <= 2} \cr
    \code{"bessel"} \tab 4 \tab \eqn{\sigma\, 2^\nu \Gamma(\nu + 1)\, x^{-\nu} J_\nu(x)}{s 2^nu Gamma(nu + 1) x^-nu J_nu(x)} \tab \eqn{\nu \ge (d - 2) / 2}{nu >= (d - 2) / 2} in \eqn{d} dimensions \cr
    \code{"caugen"} \tab 5 \tab \eqn{\sigma (1 + x^{\nu_2})^{-\nu / \nu_2}}{s (1 + x^nu2)^(-nu / nu2)} \tab \eqn{\nu \ge 0}{nu >= 0}, \eqn{0 < \nu_2 \le 2}{0 < nu2 <= 2} \cr
  }
  \eqn{\nu}{nu} is the argument \code{smooth} and \eqn{\nu_2}{nu2} is
  \code{smooth2}; \eqn{K_\nu}{K_nu} and \eqn{J_\nu}{J_nu} are the Bessel
  functions of \code{\link{besselK}} and \code{\link{besselJ}}.
}
\seealso{\code{\link{krigingWeights}}, \code{\link{krigingPredict}}}
\keyword{package}
\keyword{spatial}
