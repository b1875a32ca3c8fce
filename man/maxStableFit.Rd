\name{maxStableFit}
\alias{maxStableFit}
\alias{print.maxStableFit}
\alias{summary.maxStableFit}
\alias{print.summary.maxStableFit}
\alias{coef.maxStableFit}
\alias{vcov.maxStableFit}
\alias{confint.maxStableFit}
\alias{anova.maxStableFit}
\alias{logLik.maxStableFit}
\alias{nobs.maxStableFit}
\alias{print.pairwiseLogLik}
\alias{AIC.maxStableFit}
\alias{BIC.maxStableFit}
\alias{AIC.pairwiseLogLik}
\alias{BIC.pairwiseLogLik}
\alias{CLIC.maxStableFit}
\alias{predict.maxStableFit}
\alias{simulate.maxStableFit}
\alias{vcov.maxStableMargins}
\title{Maximum Pairwise Likelihood Fit of a Max-Stable Model}
\description{
  Fits a max-stable model to block maxima at sites by maximum pairwise
  likelihood, on unit Frechet margins or jointly with GEV trend surfaces of
  the margins, with standard errors from the Godambe sandwich.
}
\usage{
maxStableFit(maxima, coords,
             model = c("schlather", "smith", "geometric", "brownResnick"),
             correlation = "whittleMatern", margins = c("frechet", "gev"),
             loc = ~ 1, scale = ~ 1, shape = ~ 1, data = NULL,
             temporal = NULL, temporalData = NULL, fixed = list(),
             start = NULL, cutoff = Inf, pairs = NULL, control = list())

\method{print}{maxStableFit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{maxStableFit}(object, ...)
\method{coef}{maxStableFit}(object, ...)
\method{vcov}{maxStableFit}(object, type = c("sandwich", "hessian"), ...)
\method{confint}{maxStableFit}(object, parm, level = 0.95,
  method = c("wald", "profile"), type = c("sandwich", "hessian"), ...)
\method{anova}{maxStableFit}(object, ...)
\method{logLik}{maxStableFit}(object, ...)
\method{nobs}{maxStableFit}(object, ...)
\method{CLIC}{maxStableFit}(object, ...)
\method{AIC}{maxStableFit}(object, ..., k = 2)
\method{BIC}{maxStableFit}(object, ...)
\method{predict}{maxStableFit}(object, newdata = NULL, targetData = NULL,
        temporalNewdata = NULL, filename = "", overwrite = FALSE, ...)
\method{simulate}{maxStableFit}(object, nsim = 1, seed = NULL, newdata = NULL,
         targetData = NULL, temporalNewdata = NULL,
         threads = defaultThreads(), ...)
}
\arguments{
  \item{maxima}{block maxima, rows blocks and columns sites, \code{NA}
    missing: unit Frechet with \code{margins = "frechet"}, raw with
    \code{"gev"}.}
  \item{coords}{the sites, as for \code{\link{maxStableLogLik}}.}
  \item{model, correlation}{the model and, for Schlather's and the
    geometric Gaussian model, the correlation model
    (\code{\link{maxStableLogLik}}).}
  \item{margins}{\code{"frechet"}, or \code{"gev"} to estimate GEV trend
    surfaces jointly with the dependence.}
  \item{loc, scale, shape, data, temporal, temporalData}{the trend
    surfaces, exactly as for \code{\link{gevFit}} (same formulas, covariate
    rules and coefficient names); used with \code{margins = "gev"}.}
  \item{fixed}{a named list (or named vector) of parameters held at given
    values, by the names of \code{coef()}: an unknown name, or a value
    outside the parameter's bounds, is an error that names it.}
  \item{start}{\code{NULL} or a named list of start values, checked as
    \code{fixed} is (\code{start = list(smooth = 3)} for a Brown-Resnick
    model says that \code{smooth} must lie in (0, 2]); where the likelihood
    is not finite at the start, the value that makes it so is named.
    Missing ones come from \code{gevFit} (margins) and from a least-squares
    fit of \eqn{\theta(h)} to the \code{\link{madogram}} (dependence); a
    start on a closed bound (the madogram often puts the geometric
    Gaussian's \code{sigma2} at its cap) is moved strictly inside it.}
  \item{cutoff}{pairs farther apart are left out of the likelihood.}
  \item{pairs}{\code{NULL} for the pairs within \code{cutoff}, or
    \code{list(neighbours = k)} for the pairs of each site with its
    \code{k} nearest sites (the union, each pair once; ties to the site
    listed first), for irregular networks where one cutoff fits nowhere.
    Give one of \code{cutoff} and \code{pairs}. Either way the pairs are
    found by a tree search in time \eqn{O(n \log n + m)} and memory
    \eqn{O(n + m)} for \eqn{n} sites and \eqn{m} pairs, and built once per
    fit.}
  \item{control}{a list: \code{maxit} (iterations of \code{nlminb}, 1000),
    \code{reltol} (its relative tolerance, 1e-8: the pairwise likelihood
    is a sum over every pair and block), \code{trace} (0), \code{starts}
    (3: the number of starts optimised, see Details; 1 optimises the
    madogram's start alone), \code{sigma2Bound} (the geometric Gaussian's
    upper bound on \code{sigma2}, 50) and \code{threads}, the number of threads of the
    native likelihood: by default \code{getOption("kestrelbanner.threads")},
    which when unset is the machine's cores
    (\code{parallel::detectCores()}, 1 where they are not known) and 2 where
    the environment variable \code{_R_CHECK_LIMIT_CORES_} is set, as
    \command{R CMD check} sets it. Every result is the same to the bit for
    any number of threads; a count that is not a positive whole number is
    an error.}
  \item{type}{\code{"sandwich"} (the Godambe sandwich, the default) or
    \code{"hessian"} (the inverse Hessian, right only where the pairwise
    likelihood is a full one).}
  \item{parm}{names or indices of the coefficients; all by default.}
  \item{level}{the confidence level.}
  \item{method}{\code{"wald"} (estimate +- z se) or \code{"profile"}
    (the adjusted profile interval, see Details).}
  \item{x, object}{a fit.}
  \item{digits}{digits to print.}
  \item{k}{unused: AIC is not defined here.}
  \item{newdata, targetData, temporalNewdata, filename, overwrite}{as for
    \code{\link[=predict.gevFit]{predict}} of a \code{gevFit}: the
    locations (for \code{simulate}, points: a matrix, a data frame, \pkg{sf}
    or \pkg{terra} points; \code{NULL} for the fitted sites), their
    covariates and the block. A fit with temporal terms needs
    \code{temporalNewdata}, and without it \code{predict},
    \code{simulate} and \code{\link{returnLevel}} stop; \code{simulate}
    takes one row for every field or \code{nsim} rows, one per field.}
  \item{nsim, seed}{the number of fields and an optional seed. As for
    \code{\link[stats]{simulate}} of an \code{lm}: with a seed, the draw
    uses \code{set.seed(seed)} and leaves the caller's random-number state
    as it was; the result's attribute \code{"seed"} is the seed with the
    generator's kind (\code{RNGkind()}), or without one the
    \code{.Random.seed} the draw started from.}
  \item{threads}{for \code{simulate}, the threads of
    \code{\link{rmaxstable}} (the fields do not depend on it).}
  \item{...}{unused (for \code{simulate}, an argument passed here is an
    error).}
}
\details{
  The optimiser (\code{\link[stats]{nlminb}}, with the analytic gradient
  of the pairwise log-likelihood) works on an unconstrained scale: logarithms of
  \code{range} and \code{sigma2}, logits of the nugget and of parameters
  bounded by 2, the log-Cholesky factor of Smith's Sigma. \code{vcov}
  is the Godambe sandwich \eqn{H^{-1} J H^{-1}}{H^-1 J H^-1}, H the
  negative Hessian of the pairwise log-likelihood and J the sum over
  blocks of the outer products of the blocks' scores (blocks are the
  independent replicates; sites are not), J from the analytic per-block
  scores and H from central differences of the analytic gradient; the naive
  inverse Hessian (\code{fit$naiveVcov}) is several times too small for a
  pairwise likelihood. \code{logLik} is the pairwise log-likelihood (class
  \code{"pairwiseLogLik"}, with \code{df} and \code{nobs}, the number of
  blocks); \code{AIC} and \code{BIC} stop: use \code{CLIC}, \eqn{-2 l + 2
  tr(J H^{-1})}{-2 l + 2 tr(J H^-1)} (Varin and Vidoni 2005), smaller is
  better.

  \code{coef} gives the estimated parameters, margin coefficients first
  (names as \code{gevFit}'s) and then the dependence parameters by their
  names (\code{\link{maxStableLogLik}}); fixed ones are in \code{fit$fixed}.
  A joint fit keeps to \code{gevFit}'s region: every element's scale
  (site plus trend) positive, its shape above -1 and every maximum inside
  its support; elsewhere the pairwise likelihood is \code{-Inf}.
  For a joint fit, \code{predict} and \code{\link{returnLevel}} give the
  fitted margins as \code{gevFit}'s do, with the joint sandwich's margin
  block as their variance. \code{simulate} draws fields with
  \code{\link{rmaxstable}} and maps them to the fitted margins of the block
  of \code{temporalNewdata} (of its row k for field k where it has
  \code{nsim} rows), one row per field: \eqn{\mu + \sigma (z^\xi - 1) /
  \xi}{mu + sigma (z^xi - 1) / xi} computed through \code{expm1}, accurate
  at every shape and continuous through shape 0.

  Cost: each likelihood is O(nPairs x nBlocks), and with its gradient
  about 1.1 times that for the Husler-Reiss models and twice for
  Schlather's (measured), plus a few operations per pair-block for each
  GEV coefficient; it splits over the threads nearly evenly. A fit takes some
  tens of them, the sandwich \eqn{2p + 1}{2 p + 1} more for p
  parameters. The pairs are cut into fixed chunks of about 65,000
  pair-blocks whose sums are added in chunk order, so the thread count
  changes the time only; memory is O(nSites x nBlocks + nPairs x q) for q
  dependence parameters, and per thread
  the partial sums of four chunks, nBlocks x (p + 1) doubles each.
  Measured on a shared 15-core machine (Brown-Resnick, 500 sites x 50
  blocks, all 124,750 pairs, with the sandwich, one start; 36 s before the
  gradient and the threads):
  \tabular{lr}{
    threads \tab seconds \cr
    1 \tab 11 to 15 \cr
    8 \tab 2.6 \cr
    15 \tab 2.0 \cr
  }
}
\section{Several starts}{
  The likelihood may have more than one maximum: the geometric Gaussian's
  runs along a nearly flat ridge towards its Brown-Resnick limit (a large
  \code{sigma2} and range), where the madogram's start often lies. The
  search starts from the madogram's start and from \code{control$starts - 1}
  points spread about it over the dependence parameters (three units on
  the real line the search uses: a range 20 times larger or smaller, a
  bounded smooth or \code{sigma2} far across its range), each optimised;
  the best is kept, and a restart replaces the first start's maximum only
  where it is higher by more than 0.01. The maxima of the starts are kept
  (\code{optima}, \code{spread}) and \code{summary} lists them where they
  differ by more than 0.01. Each start costs a full search: the default
  three take about three times as long as one.
}
\section{What went wrong}{
  A search that did not converge gives a warning of class
  \code{kestrelbannerConvergenceWarning} naming the reason and the
  iterations. A parameter whose coordinate on the search's real line ran
  beyond 9 (within about 1e-4 of the width of its bounds from a closed
  bound) is refitted held at that bound; where that loses less than 0.01
  of log-likelihood, the fit is the held one, a warning of class
  \code{kestrelbannerBoundaryWarning} names it, \code{print} and
  \code{summary} mark it \dQuote{at bound} (the geometric Gaussian's
  \code{sigma2} at its cap: \dQuote{at bound: the Brown-Resnick limit}),
  its standard error is NA, and the sandwich, the CLIC and the tests are
  those of the other parameters with it held fixed. A Hessian that is
  singular or indefinite gives a warning of class
  \code{kestrelbannerInformationWarning} and NA standard errors. With
  \code{margins = "frechet"}, maxima whose sites' medians are far from the
  unit Frechet median 1 / log 2 give a warning of class
  \code{kestrelbannerMarginsWarning}: raw maxima must be transformed first
  with \code{\link{frechet}} of a \code{gevFit}, or fitted with
  \code{margins = "gev"}.
}
\section{Intervals and tests}{
  The pairwise likelihood is not a likelihood: its profile statistic
  \eqn{W(\psi) = 2\{l(\hat\theta) - l_p(\psi)\}} is not chi-square. The
  profile intervals scale it by \eqn{(H^{-1})_{\psi\psi} / (G^{-1})_{\psi\psi}}
  (\eqn{G = H J^{-1} H} the Godambe information), the adjustment of Pace,
  Salvan and Sartori (2011): it needs only \eqn{H} and \eqn{J} at the
  maximum and, a ratio of two variances of the same parameter, it does not
  depend on how the model is parametrised (Chandler and Bate's adjustment
  needs \eqn{J} invertible, many more blocks than parameters, and its
  horizontal form can leave the parameter space). Each end is found by
  root finding on the search's real line. With \code{type = "hessian"} the
  interval is the plain profile-likelihood one. Smith's Sigma, searched by
  its Cholesky factor when every entry is free, has Wald intervals only.

  Where a parameter is weakly identified the Wald interval can be far too
  short: Schlather's model with a nugget at 12 sites and 200 blocks had a
  mean sandwich standard error of 0.08 for the nugget against a Monte
  Carlo spread of 0.28. The profile interval follows the likelihood's own
  shape and is the honest one there. Its searches walk along the
  profile's ridge as \code{confint} for a \code{krigingFit} does
  (\code{\link{confint.krigingFit}}), with the same warning where one
  does not converge beyond an end.

  \code{anova(fit0, fit1, ...)} tests nested fits of the same maxima, sites
  and pairs (fits of different data, pair sets or cutoffs are refused),
  each against the next larger one: the statistic is \eqn{W} scaled by
  \eqn{q / \sum_j \lambda_j}, \eqn{\lambda_j} the eigenvalues of
  \eqn{\{(H^{-1})_\psi\}^{-1} (G^{-1})_\psi} of the larger fit for the
  \eqn{q} restricted parameters (the scalar form above when \eqn{q = 1}),
  on \eqn{q} degrees of freedom. A null that holds a parameter on a closed
  bound of its alternative (a nugget of 0) follows the chi-bar-square
  mixture (half \eqn{\chi^2_0}, half \eqn{\chi^2_1} for one such
  parameter; Self and Liang 1987), which the p-value uses. A parameter the
  larger fit estimated at its bound counts among its parameters, as in
  \code{logLik}: where it is the restricted one and lies where the null
  holds it (a nugget estimated at 0), the fits are the same and the
  statistic is 0, with p-value 1.

  In simulations (\file{bench/maxstable_coverage.R}: 12 sites, unit
  Frechet margins, 400 replicates, Monte Carlo standard errors about
  0.012) these hold their level at small sizes. For Brown-Resnick
  (range 3 and smooth 1 in a 10 x 10 square) the adjusted 95\% profile
  intervals of the range and the smooth covered 0.93 to 0.94 of the
  replicates at 50 and at 100 blocks, the sandwich's Wald intervals as
  much, and the plain (\code{type = "hessian"}) ones only 0.59 to 0.65.
  At the 5\% level \code{anova} rejected a true smooth held at 1 in
  0.065 (50 blocks) and 0.0675 (100 blocks) of the replicates, where the
  plain likelihood ratio rejected 0.36; and a true null of no nugget
  (Schlather, the chi-bar-square mixture) in 0.065 and 0.0575.
}
\value{An object of class \code{"maxStableFit"}: among others
  \code{coefficients}, \code{dependence} (every dependence parameter),
  \code{fixed}, \code{logLik}, \code{vcov}, \code{naiveVcov},
  \code{nBlocks}, \code{nSites}, \code{nPairs}, \code{pairs} (the pairs
  within \code{cutoff} that the likelihood sums over: their sites
  \code{first} < \code{second}, 1-based, and their \code{distance}, built
  once per fit), \code{margins} (the GEV design, or \code{NULL}).}
\references{
  Padoan, S. A., Ribatet, M. and Sisson, S. A. (2010). Likelihood-based
  inference for max-stable processes. JASA 105, 263-277.

  Pace, L., Salvan, A. and Sartori, N. (2011). Adjusting composite
  likelihood ratio statistics. Statistica Sinica 21, 129-148.

  Varin, C. and Vidoni, P. (2005). A note on composite likelihood inference
  and model selection. Biometrika 92, 519-528.
}
\seealso{\code{\link{maxStableLogLik}}, \code{\link{extremalCoef}},
  \code{\link{plot.maxStableFit}}, \code{\link{gevFit}}}
\examples{
set.seed(2)
coords <- cbind(runif(12), runif(12))
z <- rmaxstable(30, coords, "brownResnick", c(range = 0.5, smooth = 1.2))
fit <- maxStableFit(z, coords, "brownResnick")
summary(fit)
CLIC(fit)
confint(fit)
held <- maxStableFit(z, coords, "brownResnick", fixed = list(smooth = 1))
anova(held, fit)
y <- 20 + 3 * (z^0.1 - 1) / 0.1      # GEV(20, 3, 0.1) margins
joint <- maxStableFit(y, coords, "brownResnick", margins = "gev")
coef(joint)
returnLevel(joint, 50)[1:3]
}
