\name{anova.krigingFit}
\alias{anova.krigingFit}
\title{Likelihood-Ratio Tests of Nested krigingFit Models}
\description{
  Compares nested fits of the same observations by the likelihood-ratio
  test, in the layout of \code{\link{anova.lm}}'s table, with the
  chi-bar-square mixture where the smaller model puts a parameter on a bound
  of the larger (no nugget against an estimated one).
}
\usage{
\method{anova}{krigingFit}(object, ...)
}
\arguments{
  \item{object, \dots}{two or more \code{krigingFit}s of the same data,
    each nested in the next once they are ordered by their numbers of
    parameters.}
}
\details{
  The fits are ordered by their numbers of parameters \code{Df}, and each
  is tested against the one before it: the statistic is
  \eqn{2(\ell_1 - \ell_0)}{2 (l1 - l0)} and, for an interior restriction (a
  trend term, a smooth held at an interior value), its null distribution is
  \eqn{\chi^2}{chi-square} with \code{Chi Df} degrees of freedom, the
  difference in the numbers of parameters.

  Where the smaller model holds a parameter at a closed bound of the larger
  one's (no nugget, that is a nugget of 0, against an estimated nugget; a
  \code{powerExp} smooth held at 2 against an estimated one), the
  estimate under the alternative lies on that bound with probability about
  one half, and the statistic's null distribution is the chi-bar-square
  mixture (Self and Liang, 1987): for \eqn{b} such parameters among
  \eqn{q} restrictions,
  \eqn{\sum_{j=0}^{b} \binom{b}{j} 2^{-b} \chi^2_{q-b+j}}{sum_j choose(b, j)
  2^-b chi2(q - b + j)} (half \eqn{\chi^2_0}{chi2_0}, a point mass at 0,
  and half \eqn{\chi^2_1}{chi2_1} for the nugget alone). The p-value uses
  it, and the table's heading says so. Using plain
  \eqn{\chi^2_1}{chi2_1} instead would double the p-value and make the
  test conservative. The mixture is exact for one parameter on its bound,
  and for several whose estimates are independent. A null that removes an
  estimated anisotropy leaves its angle undetermined, which neither
  distribution covers.

  The fits must be of the same observations at the same sites, by the same
  method and covariance model, with different numbers of parameters. REML
  fits must have the same trend: restricted likelihoods of different trends
  are likelihoods of different error contrasts, so compare trends with
  \code{method = "ML"}. The nesting itself (that the smaller model is the
  larger one with parameters held) is the caller's to ensure.

  Both distributions are asymptotic, and a field observed once at a few
  dozen sites is far from the limit. In simulations
  (\code{bench/kriging_anova.R}: exponential covariance, 400 replicates,
  Monte Carlo standard error 0.011), the test of a trend in \code{x} at
  the 5\% level rejected a true null at a rate of 0.0525 with 60 sites and
  a range of 0.03 in the unit square (the domain spans thirty ranges), but
  0.13 with 40 sites and a range of 0.2 (five ranges): there a strongly
  correlated field makes a trend look real, and a small p-value deserves
  caution. The test of the nugget was conservative in both designs (0.018
  and 0.013): at these sizes the estimated nugget is 0 more often than
  half the time (69\% and 61\% of the replicates), the mixture's weight.
}
\value{
  An object of class \code{c("anova", "data.frame")}, one row per model,
  with columns \code{Df} (its number of parameters), \code{logLik},
  \code{Chisq} (the statistic against the model before it), \code{Chi Df}
  and \code{Pr(>Chisq)}, and a heading naming the models by their calls.
}
\references{
  Self, S. G. and Liang, K.-Y. (1987). Asymptotic properties of maximum
  likelihood estimators and likelihood ratio tests under nonstandard
  conditions. \emph{Journal of the American Statistical Association},
  82, 605--610.
}
\seealso{
  \code{\link{krigingFit}}, \code{\link{vcov.krigingFit}}
}
\examples{
set.seed(2)
sites <- matrix(runif(80), ncol = 2)
field <- exp(-as.matrix(dist(sites)) / 0.3)
z <- drop(crossprod(chol(field), rnorm(40))) + rnorm(40, sd = 0.3)
plain <- krigingFit(z, sites, smooth = 0.5)
noisy <- krigingFit(z, sites, smooth = 0.5, nugget = TRUE)
plane <- krigingFit(z, sites, smooth = 0.5, nugget = TRUE, trend = ~ x + y)
anova(plain, noisy, plane)
}
\keyword{spatial}
\keyword{models}
