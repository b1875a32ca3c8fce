\name{kestrelbanner-package}
\alias{kestrelbanner-package}
\alias{kestrelbanner}
\docType{package}
\title{Spatial Extremes and Kriging with a Compiled Core}
\description{
  The package wraps a compiled library for spatial statistics, mostly of
  spatial extremes, and builds three families of functions on it.
  \describe{
    \item{Kriging}{maximum-likelihood or REML estimation of a covariance
      model with a trend in coordinates and covariates and a geometric
      anisotropy (\code{\link{krigingFit}}, with \code{predict},
      \code{plot} and the methods of \code{lm}), leave-one-out
      cross-validation (\code{\link{krigingCV}}), and predictions with
      kriging variances at any number of locations, in bounded memory, on
      one core or on the workers of a \pkg{future} plan
      (\code{\link{krigingPredict}}, \code{\link{predict.krigingFit}},
      \code{\link{krigingWeights}}).}
    \item{GEV trend surfaces}{margins whose location, scale and shape are
      linear in site and block covariates (\code{\link{gevFit}}), their
      parameters and return levels at new locations with standard errors
      (\code{\link{predict.gevFit}}, \code{\link{returnLevel}}), the
      maxima on unit Frechet margins (\code{\link{frechet}}), diagnostic
      plots (\code{\link{plot.gevFit}}) and the composite-likelihood
      criterion \code{\link{CLIC}}.}
    \item{Max-stable processes}{the pairwise likelihood of Smith's,
      Schlather's, the geometric Gaussian and the Brown-Resnick models
      (\code{\link{maxStableLogLik}}), their fits, alone or jointly with
      GEV margins (\code{\link{maxStableFit}}), extremal coefficients and
      joint exceedance probabilities (\code{\link{extremalCoef}},
      \code{\link{jointExceedance}}), the model-free madogram
      (\code{\link{madogram}}, \code{\link{plot.maxStableFit}}) and exact
      simulation (\code{\link{rmaxstable}}).}
  }
  Sites and locations may be matrices, data frames, or \pkg{sf} and
  \pkg{terra} objects in projected coordinates, and results come back in
  the locations' kind of object (\link{spatialInputs}).

  Two vignettes work through the extremes on Colorado's monthly
  precipitation: \code{vignette("return-levels", package =
  "kestrelbanner")}, a return-level map from station maxima with a GEV
  trend surface, and \code{vignette("max-stable", package =
  "kestrelbanner")}, extremes that happen together: a joint fit, model
  choice by CLIC, joint exceedances and a simulated year.

  Kriging reaches one routine of the library from R, the kriging weights;
  every covariance it uses comes from it. The extremes functions reach the
  library's margin, trend, dependence and geometry routines through a
  second shared object of the package, whose entries check what R hands
  them. R's lookup of any other symbol in the library is switched off.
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
\seealso{\code{\link{krigingFit}}, \code{\link{krigingPredict}},
  \code{\link{gevFit}}, \code{\link{maxStableFit}}}
\keyword{package}
\keyword{spatial}
