\name{gevFit}
\alias{gevFit}
\alias{print.gevFit}
\alias{summary.gevFit}
\alias{print.summary.gevFit}
\alias{coef.gevFit}
\alias{vcov.gevFit}
\alias{logLik.gevFit}
\alias{nobs.gevFit}
\alias{AIC.gevFit}
\alias{BIC.gevFit}
\alias{CLIC.gevFit}
\title{GEV Trend Surfaces Fitted to Block Maxima at Many Sites}
\description{
  Fits generalized extreme value (GEV) margins whose location, scale and
  shape are linear in site covariates (the coordinates among them) and,
  optionally, in block covariates shared by every site, by maximising the
  independence log-likelihood of all observed maxima. Standard errors come
  from the sandwich that treats the blocks (years) as independent
  replicates, since the sites of one block are dependent.
}
\usage{
gevFit(maxima, coords, loc = ~ 1, scale = ~ 1, shape = ~ 1, data = NULL,
       temporal = NULL, temporalData = NULL, start = NULL, fixed = NULL,
       control = list())

\method{print}{gevFit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{gevFit}(object, ...)
\method{coef}{gevFit}(object, ...)
\method{vcov}{gevFit}(object, type = c("sandwich", "hessian"), ...)
\method{logLik}{gevFit}(object, ...)
\method{nobs}{gevFit}(object, ...)
\method{AIC}{gevFit}(object, ..., k = 2)
\method{BIC}{gevFit}(object, ...)
\method{CLIC}{gevFit}(object, ...)
}
\arguments{
  \item{maxima}{a numeric matrix (or data frame) of block maxima, one row
    per block (year) and one column per site; \code{NA} (or \code{NaN}) is
    a missing block. At least 2 blocks; every site needs at least one
    maximum (a site without one is refused: remove it).}
  \item{coords}{the sites, as the kriging functions take them: a numeric
    matrix or data frame of 1 to 3 coordinates, or \pkg{sf} or \pkg{terra}
    points in a projected CRS (see \code{\link{spatialInputs}}), whose CRS
    the fit keeps.}
  \item{loc, scale, shape}{one-sided formulas of the site parts of the three
    parameters. They see the coordinates as \code{x}, \code{y} (and
    \code{z}), whatever their input calls them, the columns of \code{data}
    and, for \pkg{sf} or \pkg{terra} points, their own columns. Factors,
    \code{poly()}, \code{I()} and interactions work as in \code{lm}.}
  \item{data}{\code{NULL} or a data frame of site covariates, one row per
    site. A column named like a coordinate must equal it.}
  \item{temporal}{\code{NULL}, or a list with any of \code{loc},
    \code{scale}, \code{shape}, each a one-sided formula of block
    covariates: a trend that every site shares, added to the site part. It
    has no intercept (the site part carries it; an intercept in the formula
    is dropped, and factors get the contrasts an intercept implies).}
  \item{temporalData}{a data frame of block covariates, one row per row of
    \code{maxima}; needed when \code{temporal} has formulas.}
  \item{start}{\code{NULL} for start values the fit finds itself, or start
    values: a named list (or named vector) of some coefficients (the others
    keep theirs), or an unnamed vector of all of them. An unknown name is an
    error naming it. They must give every element a scale > 0 and a shape >
    -1 and put every maximum inside its support; otherwise the offending
    block and site are named.}
  \item{fixed}{\code{NULL}, or a named list (or named vector) of
    coefficients held at the values given: they are not estimated, have no
    row in \code{vcov}, an \code{NA} standard error in \code{summary}, and
    do not count in \code{df}. Checked as \code{start} is; a coefficient
    may not be in both.}
  \item{control}{a list of the settings every fit of the package takes:
    \code{maxit} (1000), the largest number of Newton iterations;
    \code{reltol} (1e-10), the fit stops when the next Newton step would
    raise the log-likelihood by less than \code{reltol} times its size;
    \code{trace} (0); \code{starts} (1), the number of starts searched,
    the best kept: the first, and further ones with the shape coefficients
    moved by multiples of 0.1; \code{tol} (1e-7), unused by the search
    itself.}
  \item{x, object}{a \code{gevFit}.}
  \item{digits}{significant digits to print.}
  \item{type}{\code{"sandwich"} for the Godambe sandwich
    \eqn{H^{-1} J H^{-1}}, \code{"hessian"} for the inverse observed
    information \eqn{H^{-1}}, right only if the sites were independent.}
  \item{k}{unused: \code{AIC} stops.}
  \item{\dots}{unused.}
}
\details{
  Maximum \eqn{t} of site \eqn{i} is GEV with location
  \eqn{X^{loc}_i \beta^{loc} + T^{loc}_t \gamma^{loc}}, and the scale and
  shape likewise, \eqn{X} the site design matrices of the formulas and
  \eqn{T} the block design matrices of \code{temporal}. This is the
  library's convention: each element's parameters are a site's plus the
  block's trend. Every element's scale must be positive and its shape above
  -1; the fit keeps to that region and to the support of every maximum.

  The coefficients are named \code{loc.}, \code{scale.}, \code{shape.}
  followed by the model matrix's column name (\code{loc.(Intercept)},
  \code{loc.x}, \code{scale.elev}), then \code{tempLoc.}, \code{tempScale.},
  \code{tempShape.} likewise.

  \emph{Relation to evd.} \code{evd::fgev(x, nsloc = d)} on the maxima of
  all sites stacked into one vector, with \code{d} the data frame of the
  site and block covariates of each maximum, fits the same model when only
  the location has covariates: its \code{loc} and \code{loc<name>} are
  \code{loc.(Intercept)} and \code{loc.<name>} or \code{tempLoc.<name>}
  here. Its standard errors are this fit's \code{vcov(type = "hessian")}.
  The fit here has covariates in every parameter and standard errors that
  respect the dependence between sites.

  \emph{The likelihood.} \eqn{\ell(\theta)} is the sum over observed
  maxima of their GEV log-densities, computed natively from the library's
  \code{dsgnmat2Param}, \code{dsgnmat2temptrend} and
  \code{gev2frechTrend}, with its analytic gradient. Because the sites of
  one block are dependent, \eqn{\ell} is a composite likelihood: its
  maximum is consistent, but the inverse Hessian understates the variance.
  \code{vcov} gives \eqn{H^{-1} J H^{-1}}, \eqn{H} the negated Hessian at
  the estimate and \eqn{J = \sum_t u_t u_t'}, \eqn{u_t} the score of block
  \eqn{t}. Where \eqn{H} is singular or not positive definite (a
  coefficient that the maxima do not determine), or could not be formed,
  \code{vcov} is \code{NA} with a warning of class
  \code{"kestrelbannerInformationWarning"}, and so are the standard errors
  of \code{summary} and the CLIC. \code{logLik} reports \eqn{\ell} with \code{df} the number of
  coefficients and \code{nobs} the number of observed maxima (an object
  of class \code{c("independenceLogLik", "logLik")}), but \code{AIC} and
  \code{BIC} stop, of the fit or of its log-likelihood: use \code{CLIC},
  \eqn{-2\ell + 2\,\mathrm{tr}(J H^{-1})} (Varin and Vidoni 2005), which
  is smaller for the better model.

  \emph{The search.} Start values come from Gumbel moment estimates at each
  site regressed on the site designs, with shapes and trends at 0 (where
  every maximum is inside its support). Newton's method then uses the
  analytic gradient and its Hessian from forward differences of the
  gradient, with a backtracking line search (it converges in fewer
  evaluations than a quasi-Newton search, which would build the Hessian
  from the gradients it meets). The independence likelihood has had one
  maximum in every case measured: from three starts the same maximum as
  from one in 400 simulated fits (\file{bench/gev_inference.R}), so one
  start is the default, unlike the max-stable fits; \code{control$starts}
  adds more, and \code{summary} reports starts that ended more than 0.01
  apart.

  \emph{What went wrong.} A fit that does not converge warns with class
  \code{"kestrelbannerConvergenceWarning"} (the reason and the iterations
  used) and says so in \code{print} and \code{summary}. No coefficient
  has a bound, so no coefficient is reported at one (no
  \code{"kestrelbannerBoundaryWarning"}): the limits scale > 0 and shape >
  -1 hold for the surfaces at every site and block, which the coefficients
  make together. A fit whose shape runs towards -1 (where the likelihood
  becomes unbounded) or whose scale runs towards 0 stops unconverged, or
  leaves an observed information that \code{vcov} reports singular.
  Intervals, tests and residuals: \code{\link{confint.gevFit}}.
}
\section{Cost}{
  One evaluation of \eqn{\ell} with its gradient costs about one logarithm,
  one power and a few divisions per maximum; one Newton iteration costs
  \eqn{p + 1} evaluations for \eqn{p} coefficients, and a fit typically 4
  to 8 iterations. Memory: a few doubles per maximum (blocks x sites),
  and the blocks x \eqn{p} scores.
}
\value{
  \code{gevFit} returns an object of class \code{gevFit}, a list with
  \code{coefficients}, \code{logLik}, \code{gradient} (at the estimate),
  \code{information} (\eqn{H}), \code{scores} (blocks x coefficients),
  \code{nobs}, \code{df} (the number of estimated coefficients),
  \code{fixed} (the coefficients held), \code{maxima}, \code{design} (the
  design matrices and what rebuilds them elsewhere), \code{control},
  \code{convergence} (0 when converged), \code{message}, \code{iterations},
  \code{evaluations}, \code{optima} (the log-likelihood each start
  reached), \code{spread} (their range) and \code{call}. \code{information}
  and \code{scores} are those of the estimated coefficients.
  \code{summary} gives the estimates with their sandwich standard errors and
  z values, the log-likelihood and CLIC.
}
\references{
  Varin, C. and Vidoni, P. (2005) A note on composite likelihood inference
  and model selection. \emph{Biometrika} \bold{92}, 519--528.
}
\seealso{\code{\link{confint.gevFit}} (intervals, \code{anova},
  residuals), \code{\link{returnLevel}}, \code{\link[=predict.gevFit]{predict}},
  \code{\link{frechet}}, \code{\link[=plot.gevFit]{plot}},
  \code{\link{CLIC}}}
\examples{
set.seed(1)
xy <- cbind(runif(30), runif(30))
years <- data.frame(year = 1:20)
loc <- 10 + 3 * xy[, 1]
# Gumbel maxima, 20 years x 30 sites: location 10 + 3 x, rising 0.05 a year
maxima <- 2 * -log(-log(matrix(runif(600), 20))) + rep(loc, each = 20) +
    0.05 * (1:20)
fit <- gevFit(maxima, xy, loc = ~ x, temporal = list(loc = ~ year),
              temporalData = years)
fit
summary(fit)
sqrt(diag(vcov(fit, type = "hessian")))  # as if the sites were independent
CLIC(fit)
CLIC(gevFit(maxima, xy, loc = ~ x))      # no trend in time: larger
# the Gumbel model: the shape held at 0
gevFit(maxima, xy, loc = ~ x, fixed = list("shape.(Intercept)" = 0))
}
\keyword{models}
