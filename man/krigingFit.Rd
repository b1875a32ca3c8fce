\name{krigingFit}
\alias{krigingFit}
\alias{print.krigingFit}
\alias{summary.krigingFit}
\alias{print.summary.krigingFit}
\alias{coef.krigingFit}
\alias{logLik.krigingFit}
\alias{nobs.krigingFit}
\title{Maximum-Likelihood (or REML) Fit of a Covariance Model and a Trend}
\description{
  Estimates the parameters of one of the package's covariance models, with
  or without a nugget, with a known mean, an estimated constant one or an
  estimated trend in the coordinates and covariates, and optionally with a
  geometric anisotropy, by Gaussian maximum likelihood or restricted
  maximum likelihood (REML), and returns an object that
  \code{\link[=predict.krigingFit]{predict}}, \code{\link{krigingCV}} and
  \code{\link[=plot.krigingFit]{plot}} take.
}
\usage{
krigingFit(obs, coords, model = "whittleMatern", smooth = NULL,
           smooth2 = NULL, nugget = FALSE, mean = NULL, start = NULL,
           control = list(), trend = ~ 1, data = NULL,
           method = c("ML", "REML"), anisotropy = NULL, fixed = NULL)

\method{print}{krigingFit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{krigingFit}(object, ...)
\method{coef}{krigingFit}(object, ...)
\method{logLik}{krigingFit}(object, ...)
\method{nobs}{krigingFit}(object, ...)
}
\arguments{
  \item{obs}{the observations, one finite number per site.}
  \item{coords}{the sites' coordinates, a numeric matrix (or data frame)
    with one row per site and one column per dimension, at most 3 (a
    vector is one dimension), or \pkg{sf} or \pkg{terra} points (see
    \code{\link{spatialInputs}}), whose CRS the fit keeps and
    \code{predict} checks the locations against. Every column of a data
    frame is a coordinate: pass the coordinate columns alone
    (\code{meuse[, c("x", "y")]}); \code{print(fit)} names the columns it
    used. Coordinates are Euclidean: longitude and latitude in degrees give
    wrong distances, and so a wrong range, since a degree of longitude
    shrinks from 111 km at the equator to 56 km at 60 degrees; columns
    named \code{lon}, \code{lat}, \code{long}, \code{longitude} or
    \code{latitude} draw a warning. Project them first
    (\code{sf::st_transform}).}
  \item{model}{the covariance model, by name or code (see
    \code{\link{kestrelbanner-package}}).}
  \item{smooth}{\code{NULL} to estimate the model's shape parameter, or its
    fixed value.}
  \item{smooth2}{for \code{model = "caugen"} only: \code{NULL} to estimate
    its second shape parameter, or its fixed value; leave it \code{NULL}
    for the other models.}
  \item{nugget}{\code{FALSE} for no nugget, \code{TRUE} to estimate one, or
    a fixed variance \eqn{\ge 0}{>= 0} (0 is the same as \code{FALSE}).}
  \item{mean}{\code{NULL} to estimate the mean (the trend) by generalised
    least squares, or its known value (no trend then).}
  \item{start}{\code{NULL}, or a named numeric vector or list of starting
    values for some of the estimated parameters: \code{range},
    \code{smooth}, \code{smooth2}, \code{nugget} (as a variance),
    \code{sill}, and \code{angle} and \code{ratio} of an estimated
    anisotropy. An unknown name, a value outside the parameter's bounds
    (\code{start = list(smooth = 3)} for \code{powerExp}: \dQuote{start$smooth
    = 3 is outside [0, 2]}) or one at which the likelihood cannot be
    evaluated is an error that names it; a value on a closed bound (a
    \code{powerExp} smooth of 2) is moved 5\% of the interval inside it.}
  \item{control}{a list of optimiser settings, merged with the defaults
    that every fit of the package shares: \code{maxit = 1000} and
    \code{reltol = 1e-10} (for \code{\link{nlminb}}, as its
    \code{eval.max}, \code{iter.max} and \code{rel.tol}, and for
    \code{\link{optim}}'s Nelder-Mead where it follows), \code{tol = 1e-7}
    (for \code{\link{optimize}}, on the log of the range), \code{trace =
    0}, and \code{starts = 3}, the number of starts optimised (see Search;
    1 optimises the first only). An unknown element is an error.}
  \item{fixed}{\code{NULL}, or a named list (or named numeric vector) of
    parameters held at given values: \code{smooth}, \code{smooth2},
    \code{nugget} (a variance), \code{mean}, and \code{angle} with
    \code{ratio} (an anisotropy, held together). \code{fixed = list(smooth
    = 1)} is \code{smooth = 1}; giving a parameter both ways is an error.
    The sill and the range are always estimated.}
  \item{trend}{a one-sided formula for the mean, as in
    \code{\link{krigingPredict}}: \code{~ 1} a constant, \code{~ x + y} a
    plane in the coordinates (seen as \code{x}, \code{y}, \code{z} whatever
    the input calls them), \code{~ sqrt(dist)} a covariate from
    \code{data}.}
  \item{data}{a data frame of the trend's covariates, one row per site (a
    column named like a coordinate must hold it); the columns of \pkg{sf}
    or \code{SpatVector} sites serve too.}
  \item{method}{\code{"ML"} (the default) for maximum likelihood,
    \code{"REML"} for restricted maximum likelihood.}
  \item{anisotropy}{\code{NULL} (isotropic), \code{c(angle, ratio)} fixed,
    in \pkg{gstat}'s convention (see \code{\link{krigingPredict}}), or
    \code{TRUE} to estimate both. Two dimensions only.}
  \item{x, object}{a \code{krigingFit}.}
  \item{digits}{significant digits to print.}
  \item{\dots}{not used.}
}
\details{
  The observations \eqn{z} at the \eqn{n} sites are taken as Gaussian with
  constant mean \eqn{m} and covariance matrix
  \eqn{\Sigma = \sigma^2 R + \tau^2 I}{S = sill R + nugget I}, where
  \eqn{R} holds the model's correlations (its covariances with sill 1) and
  \eqn{\tau^2}{nugget} is a measurement-error variance. With a trend the
  mean is \eqn{X\beta}{X b}, \eqn{X} the trend's \eqn{n \times p}{n x p}
  model matrix (a column of ones for \code{~ 1}). With \code{method = "ML"}
  the log-likelihood maximised is the full one:
  \deqn{\ell = -\frac{n}{2}\log(2\pi) - \frac12 \log|\Sigma|
        - \frac12 (z - X\beta)^\top \Sigma^{-1} (z - X\beta).}{
        l = -n/2 log(2 pi) - 1/2 log|S| - 1/2 (z - X b)' S^-1 (z - X b).}
  With \code{method = "REML"} it is the likelihood of \eqn{n - p} error
  contrasts, without the constant \eqn{\frac12 \log|X^\top X|}{1/2
  log|X'X|}:
  \deqn{\ell_R = -\frac{n-p}{2}\log(2\pi) - \frac12 \log|\Sigma|
        - \frac12 \log|X^\top \Sigma^{-1} X|
        - \frac12 (z - X\hat\beta)^\top \Sigma^{-1} (z - X\hat\beta),}{
        lR = -(n-p)/2 log(2 pi) - 1/2 log|S| - 1/2 log|X' S^-1 X|
             - 1/2 (z - X b)' S^-1 (z - X b),}
  which does not shrink the sill by the trend's \eqn{p} degrees of freedom
  as maximum likelihood does (at small \eqn{n}, what \pkg{fields} and
  \pkg{geoR} users expect). With a known mean (\eqn{p = 0}) the two are
  the same. REML log-likelihoods of different trends are not comparable
  (their contrasts differ), so \code{AIC} across trends needs
  \code{method = "ML"}.

  \emph{Trend.} Its coefficients are estimated by generalised least
  squares, \eqn{\hat\beta = (X^\top \Sigma^{-1} X)^{-1} X^\top
  \Sigma^{-1} z}{b = (X' S^-1 X)^-1 X' S^-1 z}, and profiled out of the
  likelihood as the constant mean is; \code{coef()} names them
  \code{trend.} followed by the model matrix's column names
  (\code{trend.(Intercept)}, \code{trend.sqrt(dist)}); a known \code{mean}
  is \code{mean}. \code{predict(fit, newdata, targetData = )} rebuilds the
  trend at new locations from their covariates.

  \emph{Anisotropy.} \code{anisotropy = TRUE} adds the direction
  \code{angle} (searched on the real line, the likelihood being periodic in
  it) and \code{ratio} (on the log scale) to the search, from the best of
  the directions 0, 45, 90 and 135 degrees at ratio 1/2 (ratio 1 would
  leave the direction without a slope to follow); the estimate is
  reported with \code{ratio} in (0, 1] and \code{angle} in [0, 180)
  (a ratio above 1 swaps the axes). A fixed \code{c(angle, ratio)} is
  applied as it is and counts no degree of freedom.

  \emph{Profiling.} With no nugget or an estimated one,
  \eqn{\Sigma = \sigma^2 (R + \lambda I)}{S = sill (R + ratio I)} with
  \eqn{\lambda = \tau^2 / \sigma^2}{ratio = nugget / sill}; for given
  \eqn{R + \lambda I}{R + ratio I} the mean (its generalised least-squares
  estimate, unless \code{mean} is given) and the sill have closed forms,
  and only the range, the estimated shape parameters and \eqn{\lambda}{ratio}
  are searched. A fixed positive nugget does not scale with the sill, so
  the sill cannot be profiled out: it is searched too (on the log scale),
  and only the trend is profiled.

  \emph{Search.} The range is searched on the log scale and the ratio too;
  a shape parameter with two bounds through a logistic map onto its
  interval (\code{whittleMatern} \eqn{[2^{-52}, 100]}, \code{cauchy}
  \eqn{[0, 100]}, \code{powerExp} \eqn{[0, 2]}, \code{smooth2} of
  \code{caugen} \eqn{(0, 2]}), one with a lower bound only as the log of its
  excess over the bound (\code{bessel}, \code{smooth} of \code{caugen}).
  Unless given in \code{start}, the range starts at the best of 5 values
  from 1\% to 100\% of the sites' extent (the diagonal of their bounding
  box) and the ratio at the best of 0.01, 0.1 and 1 (a grid of 15 points at
  most); \code{smooth} starts at 1 (1 above the bound for \code{bessel}),
  \code{smooth2} at 1, and a searched sill at the observations' variance
  less the fixed nugget (at least a tenth of that variance). With the range
  alone to search, \code{\link{optimize}} looks three decades either side of
  its start; with more, \code{\link{nlminb}}'s quasi-Newton search runs
  (about 30 evaluations for a range and a nugget), followed by
  \code{\link{optim}}'s Nelder-Mead from where it stopped if it reports no
  convergence. An estimated nugget can have its maximum at 0, the bound
  that the log scale puts at minus infinity: once the ratio falls below
  \eqn{10^{-3}}{1e-3}, the likelihood without a nugget is maximised from
  there, and its maximum is the estimate (\code{nugget} exactly 0) when the
  likelihood does not rise as the nugget leaves 0 (its derivative in the
  ratio at 0 is not positive); otherwise the search goes on with a
  positive nugget. A point of the search where the model's
  covariances are not finite, or lose precision (R's Bessel functions warn),
  or where the matrix is not positive definite or has a reciprocal
  condition number below \eqn{10^{-13}} (the bound under which
  \code{\link{krigingPredict}} refuses a matrix), counts as infinitely
  unlikely.

  \emph{Starts.} The search runs from the start above and, with
  \code{control$starts = 3} (the default), from two more: the range and the
  searched shapes moved together by one unit up, then down, on the
  search's scale (the range times and over \eqn{e}); a fourth and fifth
  start alternate the directions, and further ones go twice as far. The
  best maximum is kept; another start replaces the first only where it is
  higher by more than \eqn{10^{-6}}{1e-6}, so a fit whose first start
  finds the maximum is the one-start fit to the bit. The log-likelihood
  each start reached is kept as \code{optima}, and \code{summary} lists
  them where they differ by more than 0.01 (the likelihood has more than
  one local maximum).

  \emph{Warnings.} A search that does not converge warns with class
  \code{kestrelbannerConvergenceWarning}, naming the reason and the
  iterations used. A parameter that runs to a closed bound of its own
  (a nugget of 0, a \code{powerExp} smooth of 2, a \code{caugen}
  \code{smooth2} of 2; the coordinate of the search beyond \eqn{\pm 9}{+-9},
  or the nugget at exactly 0 as above) and loses less than 0.01 of
  log-likelihood when the fit is repeated with it held there draws a
  warning of class \code{kestrelbannerBoundaryWarning} naming it; it is
  kept in \code{atBound}, held there for \code{\link{vcov.krigingFit}}
  (its standard error NA) and marked \dQuote{at its bound} by
  \code{summary}. The range and the variances, whose bound 0 is no model,
  are never at a bound. These classes, and
  \code{kestrelbannerInformationWarning} for a singular or indefinite
  information matrix, are those of every fit of the package.

  Sites at the same place are allowed only with a nugget (estimated or
  fixed and positive). The number of sites must exceed the number of
  estimated parameters.

  Some models have limits that the likelihood can approach without
  reaching: \code{caugen} tends to the powered exponential as range and
  \code{smooth} grow together, so its estimates can run to very large
  values with the likelihood of a \code{powerExp} fit.
}
\section{Cost}{
  Each likelihood evaluation computes the \eqn{n(n+1)/2} covariances of the
  upper triangle (from the compiled library, a few thousand pairs per
  call), one Cholesky factorisation (\eqn{n^3/3} flops) and two or three
  triangular solves (\eqn{n^2} flops each); the memory is about three
  \eqn{n \times n}{n x n} matrices of doubles (the matrix, its factor and a
  copy), 24 MB at 1000 sites, and, unless the anisotropy is estimated, the
  pairs' coordinate differences, prepared once for the whole fit
  (\eqn{8d + 4}{8 d + 4} bytes a pair in \eqn{d} dimensions: 10 MB at 1000
  sites in the plane). A fit takes up to 15 evaluations for its
  start, then about 20 (the range alone) to a few dozen more. In the
  package's benchmark (one core; 1000 sites, Whittle-Matern at a fixed
  smooth 1.3, \code{nugget = TRUE}) one evaluation takes 0.19 s with the
  reference BLAS and 0.12 s with OpenBLAS, and the fit takes 38 evaluations
  after its start (one start; the default three take two to three times as
  long): 9.9 s and 6.6 s (timed before the pairs were prepared
  once, which saves about 8 ms an evaluation), against 22.6 s and 16.4 s
  for \code{fields::spatialProcess} at its optimum. On gstat's SIC97 rainfall
  (\code{sic_obs}, 100 sites), where the nugget's maximum is at 0, the fit
  at smooth 1 takes about 0.1 s and 35 evaluations after its start (one start),
  with the smooth estimated about 0.15 s and 66, where
  \code{fields::spatialProcess(coords, rainfall)} takes about 0.17 s
  (measured on one core with OpenBLAS).
}
\section{Correspondence with gstat and fields}{
  \tabular{lll}{
    here \tab gstat (\code{vgm}) \tab fields (\code{spatialProcess}, \code{mKrig}) \cr
    \code{sill} \tab \code{psill} \tab \code{sigma2} \cr
    \code{range} \tab \code{range} \tab \code{aRange} \cr
    \code{smooth} (\code{whittleMatern}) \tab \code{kappa} of model \code{"Mat"} \tab \code{smoothness} \cr
    \code{nugget} \tab \code{nugget} \tab \code{tau^2}; \code{lambda = tau^2 / sigma2} \cr
    \code{mean = NULL} \tab \code{krige(z ~ 1, ...)} (ordinary kriging) \tab \code{mKrig.args = list(m = 1)} \cr
    \code{mean = m} \tab \code{krige(z ~ 1, ..., beta = m)} (simple kriging) \tab (none) \cr
    \code{trend = ~ x + y} \tab \code{krige(z ~ x + y, ...)} (universal kriging) \tab \code{mKrig.args = list(m = 2)} \cr
    \code{trend = ~ sqrt(dist), data = d} \tab \code{krige(z ~ sqrt(dist), ...)} \tab \code{Z = sqrt(d$dist)} \cr
    \code{anisotropy = c(angle, ratio)} \tab \code{vgm(..., anis = c(angle, ratio))} \tab (none) \cr
    \code{method = "REML"} \tab (none) \tab \code{spatialProcess(..., REML = TRUE)}
  }
  gstat's \code{"Exp"} is \code{whittleMatern} with \code{smooth = 0.5} and
  its \code{"Gau"} is \code{powerExp} with \code{smooth = 2}, at the same
  range. At a fixed smoothness, with \code{nugget = TRUE} and the mean
  estimated, the estimates and the log-likelihood are those of
  \code{fields::spatialProcess(coords, obs, smoothness = smooth,
  mKrig.args = list(m = 1))}, whose \code{summary["lnProfileLike.FULL"]} is
  the same maximum-likelihood log-likelihood (run it with a smaller
  \code{reltol} than its default 1e-4 to reach its optimum).
  \code{gstat::fit.variogram} fits the semivariogram by weighted least
  squares instead, so its estimates differ.
}
\value{
  An object of class \code{"krigingFit"}, a list with
  \item{coefficients}{the named estimates \code{sill}, \code{range},
    \code{smooth}, \code{smooth2} (for \code{caugen}), \code{nugget} (0 when
    there is none), \code{angle} and \code{ratio} (with an anisotropy), and
    the known \code{mean} or the trend's \code{trend.*} coefficients, fixed
    ones included; \code{coef()} returns them;}
  \item{how}{for each, \code{"estimated"}, \code{"profiled"} (the sill, the
    trend), \code{"fixed"} or \code{"none"} (the nugget);}
  \item{method, trend, anisotropy}{\code{"ML"} or \code{"REML"}, the trend's
    design (\code{NULL} with a known mean) and the anisotropy
    (\code{NULL} when isotropic);}
  \item{logLik, df, nobs}{the maximised log-likelihood, the number of
    estimated parameters (the profiled ones included) and of sites:
    \code{logLik()} returns them as a \code{"logLik"} object, so that
    \code{\link{AIC}} and \code{\link{BIC}} work;}
  \item{obs, coords, model, nDims}{the data and the model, for
    \code{predict}, \code{krigingCV} and \code{plot};}
  \item{start, convergence, message, evaluations, call}{the first start
    (on the parameters' scales, with \code{ratio} the nugget-to-sill
    ratio and \code{anisotropyRatio} the anisotropy's), 0 when the kept
    search converged (1 otherwise, with the reason), the number of
    likelihood evaluations of the kept search, and the call;}
  \item{optima}{the log-likelihood each start reached;}
  \item{atBound}{the parameters at a bound, a named vector of the bound
    values (empty where none is);}
  \item{control}{the settings used, which \code{confint} reuses.}
  \code{summary()} returns an object with its own \code{print} method: the
  parameters with their standard errors (from \code{\link{vcov.krigingFit}})
  and how each was obtained, the log-likelihood, AIC and BIC.
}
\seealso{
  \code{\link{predict.krigingFit}}, \code{\link{vcov.krigingFit}} (with
  \code{confint}, \code{fitted} and \code{residuals}),
  \code{\link{anova.krigingFit}}, \code{\link{krigingCV}},
  \code{\link{plot.krigingFit}}, \code{\link{krigingPredict}}
}
\examples{
if (requireNamespace("sp", quietly = TRUE)) {
    data(meuse, package = "sp")
    km <- cbind(meuse$x, meuse$y) / 1000    # coordinates in km
    fit <- krigingFit(log(meuse$zinc), km, smooth = 0.5, nugget = TRUE)
    print(fit)
    print(summary(fit))
    print(c(AIC = AIC(fit), BIC = BIC(fit)))

    # The same covariance as a gstat variogram model.
    p <- coef(fit)
    if (requireNamespace("gstat", quietly = TRUE))
        print(gstat::vgm(psill = p[["sill"]], model = "Mat", range = p[["range"]],
                         nugget = p[["nugget"]], kappa = p[["smooth"]]))

    # A trend in the distance to the river, by REML; its coefficients are
    # named after the model matrix's columns.
    uk <- krigingFit(log(meuse$zinc), km, smooth = 0.5, nugget = TRUE,
                     trend = ~ sqrt(dist), data = meuse["dist"],
                     method = "REML")
    print(coef(uk))

    # An anisotropy estimated with the rest; one start instead of the
    # default three keeps the example quick.
    an <- krigingFit(log(meuse$zinc), km, smooth = 0.5, nugget = TRUE,
                     anisotropy = TRUE, control = list(starts = 1))
    print(coef(an)[c("range", "angle", "ratio")])
}
}
\keyword{spatial}
\keyword{models}
