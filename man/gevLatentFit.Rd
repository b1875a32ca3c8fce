\name{gevLatentFit}
\alias{gevLatentFit}
\alias{print.gevLatentFit}
\alias{coef.gevLatentFit}
\alias{vcov.gevLatentFit}
\alias{logLik.gevLatentFit}
\alias{nobs.gevLatentFit}
\alias{ranef.gevLatentFit}
\alias{ranef}
\title{GEV Margins with Latent Gaussian Processes, Fitted by Laplace Approximation}
\description{
  Fits a GEV model whose location and log scale (and optionally shape) at
  each site are a trend surface plus a zero-mean Gaussian process over
  space, the maxima being GEV given the processes. The processes are
  integrated out by the Laplace approximation; the trend coefficients and
  the processes' sills and ranges maximise the approximate marginal
  likelihood, and the random effects at the sites are the mode of their
  conditional density.
}
\usage{
gevLatentFit(maxima, coords, loc = ~ 1, scale = ~ 1, shape = ~ 1,
             data = NULL, latent = c("loc", "scale"),
             correlation = "whittleMatern", smooth = 0.5, fixed = list(),
             start = NULL, control = list())

\method{print}{gevLatentFit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{gevLatentFit}(object, ...)
\method{vcov}{gevLatentFit}(object, ...)
\method{logLik}{gevLatentFit}(object, ...)
\method{nobs}{gevLatentFit}(object, ...)
\method{ranef}{gevLatentFit}(object, ...)
}
\arguments{
  \item{maxima}{a numeric matrix of block maxima, one row per block (year)
    and one column per site, \code{NA} where a block is missing, as for
    \code{\link{gevFit}}.}
  \item{coords}{the sites, as for \code{\link{gevFit}}.}
  \item{loc, scale, shape}{one-sided formulas of the trends, with
    \code{\link{gevFit}}'s covariate rules. The scale's trend is that of
    its logarithm.}
  \item{data}{a data frame of site covariates, or \code{NULL}.}
  \item{latent}{which of \code{"loc"}, \code{"scale"}, \code{"shape"} carry
    a latent process. A latent shape is kept within (-0.5, 0.5) at the
    sites: a mode outside makes that point of the search infeasible.}
  \item{correlation}{the correlation model of the processes, one of
    \code{"whittleMatern"}, \code{"cauchy"}, \code{"powerExp"},
    \code{"bessel"} (as in \code{\link{krigingFit}}).}
  \item{smooth}{the model's smoothness, shared by the processes and held
    fixed; 0.5 with \code{"whittleMatern"} is the exponential correlation.}
  \item{fixed}{a named list of coefficients held at given values (sills and
    ranges on their own scale).}
  \item{start}{a named numeric vector of start values for some or all
    coefficients.}
  \item{control}{a list: \code{iter.max} (150), \code{eval.max} (400),
    \code{rel.tol} (1e-10), passed to \code{\link[stats]{nlminb}};
    \code{hessian} (\code{TRUE}), whether to difference the marginal for
    \code{vcov}; \code{trace} (\code{FALSE}).}
  \item{x, object}{a \code{gevLatentFit} object.}
  \item{digits}{significant digits to print.}
  \item{...}{unused.}
}
\details{
  At site \eqn{s}, \eqn{\mu(s) = x(s)'\beta_\mu + u_\mu(s)} and
  \eqn{\log\sigma(s) = x(s)'\beta_\sigma + u_\sigma(s)}; each latent
  \eqn{u_k} is a Gaussian process with covariance
  \eqn{\mathrm{sill}_k\,\rho(h; \mathrm{range}_k, \mathrm{smooth})},
  independent across parameters. The coefficients are the trends
  (\code{loc.(Intercept)}, \code{logscale.(Intercept)},
  \code{shape.(Intercept)}, ...) then \code{loc.sill}, \code{loc.range},
  \code{logscale.sill}, \code{logscale.range} (and \code{shape.*}) for each
  latent process. The fixed effects are parameters of the marginal
  likelihood (not given a prior), so \code{logLik} is the Laplace
  approximation of the marginal log-likelihood in all of them and models
  with different trends may be compared by it.

  The mode is found by Newton's method on the joint log-density, each
  site's GEV Hessian made positive semi-definite (its eigenvalues clipped)
  for the steps, with a line search that keeps every maximum inside its
  support; the Laplace determinant uses the observed Hessian at the mode,
  through the factorisation of \eqn{B = I + W^{1/2} K W^{1/2}}. A point of
  the search where the mode cannot be found, or where the observed Hessian
  is not negative definite, counts as infeasible.

  \code{vcov} inverts the observed information of the marginal (central
  differences of it): it treats the maxima of one block as independent
  across sites given the processes, which understates the standard errors
  where residual dependence within a year remains. \code{ranef} (the
  generic of \pkg{nlme}, re-exported) returns a data frame with a row per
  site: each latent effect at the mode and its posterior standard
  deviation under the Gaussian approximation.

  The prior is dense; there is no prediction at new sites yet.
}
\section{Cost}{
  Each evaluation of the marginal takes a few Newton steps, each one
  Cholesky factorisation of a \eqn{qn \times qn}{q n x q n} matrix for
  \eqn{n} sites and \eqn{q} latent processes (\eqn{(qn)^3/3} flops), and
  the search takes some tens of evaluations per coefficient; memory is a
  few \eqn{(qn)^2} doubles. With the reference BLAS, 200 sites by 40
  blocks with latent location and scale take about 11 s on one core
  without \code{hessian}, mostly in the factorisations; an optimised BLAS
  speeds them up in proportion.
}
\value{
  An object of class \code{gevLatentFit}: \code{coefficients},
  \code{logLik}, \code{information} (or \code{NULL}), \code{ranef},
  \code{trend} (the sites' trend parameters), \code{convergence},
  \code{message}, \code{iterations}, \code{evaluations} and \code{call}.
}
\references{
  Rasmussen, C. E. and Williams, C. K. I. (2006) \emph{Gaussian Processes
  for Machine Learning}, MIT Press, Sect. 3.4.

  Chen, M., Ramezan, R. and Lysy, M. (2024) Fast and scalable inference
  for spatial extreme value models. \emph{Canadian Journal of Statistics}.
}
\seealso{\code{\link{gevFit}} for trend surfaces without latent processes.}
\examples{
set.seed(1)
n <- 25
coords <- cbind(x = runif(n), y = runif(n))
K <- 0.5 * exp(-as.matrix(dist(coords)) / 0.3)
loc <- 10 + drop(crossprod(chol(K), rnorm(n)))
maxima <- sapply(loc, function(m) m + 2 * expm1(-0.1 * log(-log(runif(30)))) / 0.1)
fit <- gevLatentFit(maxima, coords, latent = "loc")
fit
sqrt(diag(vcov(fit)))
head(ranef(fit))
}
\keyword{models}
\keyword{spatial}
