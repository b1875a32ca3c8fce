\name{confint.gevFit}
\alias{confint.gevFit}
\alias{anova.gevFit}
\alias{residuals.gevFit}
\alias{fitted.gevFit}
\title{Intervals, Tests of Nested Fits, Residuals and Fitted Margins of a GEV Trend Surface}
\description{
  Wald and profile-likelihood intervals for the coefficients of a
  \code{\link{gevFit}}, adjusted likelihood-ratio tests between nested
  fits of the same maxima, the maxima on the standard Gumbel scale, and the
  fitted GEV parameters of every block and site.
}
\usage{
\method{confint}{gevFit}(object, parm, level = 0.95,
        method = c("wald", "profile"), type = c("sandwich", "hessian"), ...)
\method{anova}{gevFit}(object, ...)
\method{residuals}{gevFit}(object, ...)
\method{fitted}{gevFit}(object, ...)
}
\arguments{
  \item{object}{a \code{gevFit}.}
  \item{parm}{the estimated coefficients, by name or number; all by
    default.}
  \item{level}{the confidence level.}
  \item{method}{\code{"wald"}, estimate \eqn{\pm z}{+-z} se, or
    \code{"profile"}, the set of values whose (scaled) profile statistic is
    below \code{qchisq(level, 1)}, each end found by root finding.}
  \item{type}{\code{"sandwich"} (the default) or \code{"hessian"}: the
    covariance of the Wald interval, and the kind of profile (see
    Details).}
  \item{\dots}{for \code{anova}, further \code{gevFit}s; otherwise unused.}
}
\details{
  The independence likelihood of dependent sites is a composite likelihood:
  its maximum is consistent, but the plain profile statistic
  \eqn{W(\psi) = 2\{\ell(\hat\theta) - \ell_p(\psi)\}}{W = 2 (l(theta-hat) -
  l_p(psi))} is not chi-square. With \code{type = "sandwich"} the profile
  interval uses the adjustment of Pace, Salvan and Sartori (2011),
  \eqn{W (H^{-1})_{\psi\psi} / (G^{-1})_{\psi\psi}}{W (H^-1)_psi / (G^-1)_psi},
  \eqn{G^{-1} = H^{-1} J H^{-1}} the sandwich: chi-square on 1 df. It is
  chosen because it needs only \eqn{H} and \eqn{J} (no inverse of
  \eqn{J}, which with few blocks is poorly determined) and, the ratio being
  that of two variances of \eqn{\hat\psi}{psi-hat}, it does not depend on
  how the model is parametrised. With \code{type = "hessian"} it is the
  plain profile interval, right at one site of independent blocks (a full
  likelihood), where it is \code{evd}'s \code{confint(profile(fgev(x)))}.
  The profile maximises over the other estimated coefficients by the
  fit's Newton search, from the optimum at the nearest value profiled so
  far, walking along the profile's ridge in shorter steps where a search
  does not converge; where it still does not converge at a value counted
  beyond an end, a warning of class \code{kestrelbannerConvergenceWarning}
  says that the interval may be too narrow. Return-level intervals:
  \code{\link{returnLevel}}.

  The adjusted intervals are short with few blocks, because \eqn{J} is
  estimated from the blocks: in simulations (\file{bench/gev_coverage.R},
  10 dependent sites, 400 replicates, Monte Carlo standard errors 0.014
  to 0.018) the 95\% profile interval of the shape covered 0.855 at 30
  blocks and 0.92 at 100 and at 300 (the sandwich's Wald interval as
  much, the plain ones about 0.67), while with \eqn{J} known it covered
  0.94 to 0.96. At one site of independent blocks use \code{type =
  "hessian"}: at 30 blocks it covered 0.925, the sandwich's 0.88.

  \code{anova} compares nested fits of the same maxima and sites, each
  against the one before it by the number of estimated coefficients. A fit
  is nested in a larger one when its coefficients are among the larger's
  with the same design columns: the restriction holds the others at 0 (a
  term left out of a formula) or at the values the smaller fit holds
  (\code{fixed}). The statistic is Chandler and Bate's (2007) vertically
  adjusted likelihood ratio, \eqn{H} and \eqn{J} from the larger fit,
  referred to chi-square on the number of restrictions. Under the null
  (10 sites x 30 blocks, dependent sites, 400 replicates,
  \file{bench/gev_inference.R}) it rejected 7.5\% of the nulls at the 5\%
  level (Monte Carlo se 1.1\%), the plain ratio 11.3\%: with 30 blocks
  \eqn{J} is itself estimated from few replicates, and the test is a
  little liberal. Fits of different data, of different
  sites, with equal numbers of coefficients, or not nested are refused.

  \code{residuals} are the maxima on the standard Gumbel scale through
  their fitted margins, \eqn{-\log(-\log F(y))}{-log(-log F(y))}, the
  logarithm of \code{\link{frechet}}'s value: a matrix like the maxima,
  \code{NA} where a maximum is missing; standard Gumbel (mean 0.577,
  variance \eqn{\pi^2/6}{pi^2 / 6}) if the margins fit. \code{fitted}
  gives the GEV parameters of every element, since no one of them is "the"
  fitted value of a maximum: an array blocks x sites x
  (\code{loc}, \code{scale}, \code{shape}).
}
\section{Cost}{
  Wald: none beyond \code{vcov}. A profile interval: two root searches of
  about 10 to 20 profile values, each a Newton search of a few iterations
  (\eqn{p} gradient evaluations each, \eqn{p} the estimated coefficients).
  \code{anova}: one quasi-Newton search of the adjusted likelihood per
  pair of fits. \code{residuals} and \code{fitted}: one pass over the
  maxima.
}
\value{
  \code{confint}: a matrix with a row per coefficient and columns of the
  lower and upper ends. \code{anova}: a data frame of class \code{"anova"}
  with \code{Df}, \code{logLik}, \code{Chisq}, \code{Chi Df} and
  \code{Pr(>Chisq)}. \code{residuals}: a blocks x sites matrix.
  \code{fitted}: a blocks x sites x 3 array.
}
\references{
  Chandler, R. E. and Bate, S. (2007) Inference for clustered data using
  the independence loglikelihood. \emph{Biometrika} \bold{94}, 167--183.

  Pace, L., Salvan, A. and Sartori, N. (2011) Adjusting composite
  likelihood ratio statistics. \emph{Statistica Sinica} \bold{21},
  129--148.
}
\seealso{\code{\link{gevFit}}, \code{\link{returnLevel}}}
\examples{
set.seed(1)
xy <- cbind(runif(15), runif(15))
maxima <- matrix(10 + 2 * -log(-log(runif(450))), 30) + rep(2 * xy[, 1], each = 30)
fit0 <- gevFit(maxima, xy)
fit1 <- gevFit(maxima, xy, loc = ~ x)
confint(fit1)
confint(fit1, "loc.x", method = "profile")
anova(fit0, fit1)
summary(as.vector(residuals(fit1)))
fitted(fit1)[1, 1:3, ]
}
\keyword{models}
