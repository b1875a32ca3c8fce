\name{vcov.krigingFit}
\alias{vcov.krigingFit}
\alias{confint.krigingFit}
\alias{fitted.krigingFit}
\alias{residuals.krigingFit}
\title{Standard Errors, Confidence Intervals, Fitted Trend and Residuals of a krigingFit}
\description{
  The covariance matrix of a \code{\link{krigingFit}}'s estimates (the
  inverse of the observed information), Wald and profile-likelihood
  confidence intervals, and the trend at the sites with the observations'
  departures from it.
}
\usage{
\method{vcov}{krigingFit}(object, ...)
\method{confint}{krigingFit}(object, parm, level = 0.95,
        method = c("wald", "profile"), ...)
\method{fitted}{krigingFit}(object, p = object$coefficients, ...)
\method{residuals}{krigingFit}(object, ...)
}
\arguments{
  \item{object}{a \code{krigingFit}.}
  \item{parm}{the parameters, by name or by position among the estimated
    ones (\code{sill}, \code{range}, an estimated \code{smooth},
    \code{smooth2}, \code{nugget}, \code{angle}, \code{ratio}, and the
    \code{trend.*} coefficients); all of them when missing.}
  \item{level}{the confidence level.}
  \item{method}{\code{"wald"}: the estimate plus or minus
    \code{qnorm((1 + level) / 2)} standard errors; \code{"profile"}: the
    profile-likelihood interval.}
  \item{p}{the coefficients to evaluate the trend at (the fit's by
    default).}
  \item{\dots}{not used (a misspelt argument is an error).}
}
\details{
  A Gaussian field observed once is a full likelihood, so the covariance of
  the estimates is the inverse of the observed information
  \eqn{H = -\partial^2 \ell / \partial\theta^2}{H = -d2 l / dtheta2} of the
  estimated parameters, the sill and (for \code{method = "ML"}) the trend
  included: \eqn{H} is taken by central differences of the log-likelihood
  written at every parameter, on the real line that the search uses (the
  log of a range or variance, the logistic of a bounded smooth), and carried
  to the parameters' own scales by the map's derivatives. For
  \code{method = "REML"}, whose likelihood holds no trend, the trend's
  block is the generalised least-squares covariance
  \eqn{(X^\top \Sigma^{-1} X)^{-1}}{(X' S^-1 X)^-1} at the estimates, and
  its covariances with the other parameters are 0 (they are estimated
  independently to first order). Fixed parameters have no row. A parameter
  at a bound (see \code{\link{krigingFit}}) is held there: its row and
  column are NA, and the others' are computed without it. A singular or
  indefinite information (a parameter the data do not determine, or a
  search that stopped short of a maximum) draws a warning of class
  \code{kestrelbannerInformationWarning} and NA.

  The profile interval of a parameter \eqn{\psi}{psi} is
  \eqn{\{\psi : 2(\hat\ell - \ell_p(\psi)) \le \chi^2_{1}(level)\}}{{psi :
  2 (l-hat - lp(psi)) <= qchisq(level, 1)}}, where \eqn{\ell_p}{lp}
  maximises the log-likelihood over the other parameters with \eqn{\psi}{psi}
  held; each end is found by stepping out from the estimate by one, two,
  four, ... standard errors until the statistic passes the quantile, then by
  \code{\link{uniroot}}. It is invariant to how the parameter is written
  and, unlike the Wald interval, not symmetric: a range or a variance
  is bounded below by 0 and often poorly determined above. An end beyond 64
  standard errors (on the search's scale) is reported as the parameter's
  bound (0, \code{Inf}). The trend coefficients of a REML fit have no
  profile (the restricted likelihood does not hold them). Each maximisation
  starts from the optimum at the nearest value profiled so far and, where
  its search does not converge, walks there along the profile's ridge in
  shorter steps; where it still does not converge at a value counted
  beyond an end, a warning of class
  \code{kestrelbannerConvergenceWarning} says that the interval may be too
  narrow.

  \code{fitted} is the trend at the sites, \eqn{X\hat\beta}{X b} (the known
  mean where \code{mean} was given), and \code{residuals} the observations
  less it, \eqn{z - X\hat\beta}{z - X b}: the residuals of the trend, which
  are spatially correlated, not the kriging residuals (see
  \code{\link{krigingCV}} for those).
}
\section{Cost}{
  \code{vcov} takes \eqn{2p^2 + 1}{2 p^2 + 1} evaluations of the likelihood
  for \eqn{p} free parameters (each one Cholesky factorisation of the
  sites' covariance matrix, \eqn{n^3/3}{n^3/3} flops): 33 for a sill, a
  range, a nugget and a mean. A profile interval maximises over the other
  parameters at each of about 10 to 20 values per end, each maximisation
  some 20 to 40 evaluations: about a second for 4 parameters at 50 sites,
  so \code{method = "profile"} over all parameters costs of the order of
  a thousand fits' worth of evaluations at large \eqn{n}. \code{summary}
  calls \code{vcov}.
}
\value{
  \code{vcov}: a symmetric matrix with the estimated parameters' names.
  \code{confint}: a matrix with one row per parameter and columns named by
  the percentages of the ends, as \code{confint.lm}'s. \code{fitted} and
  \code{residuals}: numeric vectors, one value per site (named by the
  sites' row names, where they have them).
}
\seealso{
  \code{\link{krigingFit}}, \code{\link{anova.krigingFit}}
}
\examples{
set.seed(1)
sites <- matrix(runif(60), ncol = 2)
field <- exp(-as.matrix(dist(sites)) / 0.3)
z <- 1 + 2 * sites[, 1] + drop(crossprod(chol(field), rnorm(30)))
fit <- krigingFit(z, sites, smooth = 0.5, trend = ~ x)
sqrt(diag(vcov(fit)))
confint(fit)
confint(fit, "range", method = "profile")
all.equal(fitted(fit) + residuals(fit), z)
}
\keyword{spatial}
\keyword{models}
