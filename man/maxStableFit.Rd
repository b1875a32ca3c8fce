\name{maxStableFit}
\alias{maxStableFit}
\alias{print.maxStableFit}
\alias{summary.maxStableFit}
\alias{print.summary.maxStableFit}
\alias{coef.maxStableFit}
\alias{vcov.maxStableFit}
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
             start = NULL, cutoff = Inf, control = list())

\method{print}{maxStableFit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{maxStableFit}(object, ...)
\method{coef}{maxStableFit}(object, ...)
\method{vcov}{maxStableFit}(object, ...)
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
  \item{fixed}{a named list of parameters held at given values.}
  \item{start}{\code{NULL} or a named list of start values; missing ones
    come from \code{gevFit} (margins) and from a least-squares fit of
    \eqn{\theta(h)} to the \code{\link{madogram}} (dependence).}
  \item{cutoff}{pairs farther apart are left out of the likelihood.}
  \item{control}{a list: \code{maxit} (iterations of \code{nlminb}, 200),
    \code{reltol} (its relative tolerance, 1e-8), \code{trace} (0) and
    \code{sigma2Bound} (the geometric Gaussian's upper bound on
    \code{sigma2}, 50) and \code{threads}, the number of threads of the
    native likelihood: by default \code{getOption("kestrelbanner.threads")},
    which when unset is the machine's cores
    (\code{parallel::detectCores()}, 1 where they are not known) and 2 where
    the environment variable \code{_R_CHECK_LIMIT_CORES_} is set, as
    \command{R CMD check} sets it. Every result is the same to the bit for
    any number of threads; a count that is not a positive whole number is
    an error.}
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
y <- 20 + 3 * (z^0.1 - 1) / 0.1      # GEV(20, 3, 0.1) margins
joint <- maxStableFit(y, coords, "brownResnick", margins = "gev")
coef(joint)
returnLevel(joint, 50)[1:3]
}
