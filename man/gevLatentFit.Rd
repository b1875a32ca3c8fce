\name{gevLatentFit}
\alias{gevLatentFit}
\alias{print.gevLatentFit}
\alias{coef.gevLatentFit}
\alias{vcov.gevLatentFit}
\alias{logLik.gevLatentFit}
\alias{nobs.gevLatentFit}
\alias{ranef.gevLatentFit}
\alias{ranef}
\alias{summary.gevLatentFit}
\alias{print.summary.gevLatentFit}
\alias{CLIC.gevLatentFit}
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
\method{vcov}{gevLatentFit}(object, type = c("sandwich", "hessian"), ...)
\method{summary}{gevLatentFit}(object, ...)
\method{print}{summary.gevLatentFit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{CLIC}{gevLatentFit}(object, ...)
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
    \code{vcov} and \code{CLIC}; \code{trace} (\code{FALSE});
    \code{neighbours} (\code{NULL}): the prior of the processes, 0 for the
    dense one, a whole number \eqn{k} (below the number of sites) for the
    nearest-neighbour one with \eqn{k} neighbours per site, \code{NULL}
    for the dense prior up to 1000 sites and \eqn{k = 30} beyond;
    \code{threads} (\code{NULL}): the threads of the native selected
    inverse that the nearest-neighbour prior's gradient and posterior
    standard deviations take, a positive
    whole number, \code{NULL} for \code{getOption("kestrelbanner.threads")}
    or else the machine's cores (2 where \code{_R_CHECK_LIMIT_CORES_} is
    set). Results are the same to the bit for any number of threads; small
    problems stay on one, and the dense prior ignores it. At 10,000 sites
    (\eqn{k = 30}, two latent processes) the selected inverse takes about
    9 s on one thread and 1.5 to 2 s on 15 (a shared machine, load 3 to
    11 on 15 cores), the whole gradient 10 s and 2.5 s. The BLAS behind
    \pkg{Matrix}'s factorisations has threads of its own, set apart from
    these.}
  \item{type}{\code{"sandwich"} (the default) for the block sandwich,
    \code{"hessian"} for the inverse of the marginal's observed
    information.}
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
  through the factorisation of \eqn{B = I + W^{1/2} K W^{1/2}} where every
  site's block of \eqn{W} (minus the site log-likelihood's Hessian) is
  positive definite, else through that of \eqn{I + L' W L} (\eqn{K = L L'}).
  A site's block may be indefinite at the mode (the prior pulling its
  parameters away from what its maxima say); what must hold is that the
  joint log-density's negative Hessian \eqn{W + K^{-1}} is positive
  definite. A point of the search where the mode cannot be found, where
  \eqn{W + K^{-1}} is not positive definite at it, where a factorisation
  fails to rounding (\eqn{B} is positive definite only in exact
  arithmetic: a sill of \eqn{10^{300}} breaks it) or where the sites'
  derivatives overflow counts as infeasible (a marginal of \eqn{-\infty}),
  never as an error; where that happens at the start values, the error
  says which. Sills and ranges in \code{fixed} and \code{start} must be
  positive, and each latent parameter needs more sites than its trend's
  coefficients plus its process's sill and range.

  \strong{Nearest-neighbour prior.} With \code{control$neighbours = k}
  (or by default beyond 1000 sites, \eqn{k = 30}) each process's prior
  precision is the Vecchia approximation
  \eqn{Q = (I - B)' D^{-1} (I - B)}: the sites are put in a maximin order
  (each next site the one farthest from those before it, from the site
  nearest the centroid) and each is conditioned on its \eqn{k} nearest
  earlier sites, \eqn{B} holding the conditional means' weights and
  \eqn{D} the conditional variances. The maximin order is chosen over an
  order by one coordinate because its conditioning sets mix distant and
  close sites, which keeps the long-range covariance: at 300 sites and
  \eqn{k = 30} the log marginal is within 0.05 of the dense one, against
  0.16 with the sites ordered by \eqn{x}. With \eqn{k = n - 1} the
  precision is the dense inverse exactly. The Newton steps and the
  determinant then use the sparse Cholesky factor of \eqn{W + Q}
  (\pkg{Matrix}, with a fill-reducing permutation analysed once per fit),
  and \deqn{\log p \approx \sum_i l_i(\hat u) - \hat u' Q \hat u / 2 +
  \log|Q| / 2 - \log|W + Q| / 2.}{log p ~ sum l_i(u) - u'Qu/2 +
  log|Q|/2 - log|W + Q|/2.}

  \strong{Standard errors.} Maxima of one year stay dependent across sites
  given the latent margins (a storm reaches many stations), so the
  marginal is a composite likelihood in practice. \code{vcov} therefore
  defaults to a block sandwich with the years as replicates:
  \eqn{V = H^{-1}(H - D'W_3D + J)H^{-1}}, \eqn{H} the observed
  information of the marginal (central differences), \eqn{D} the
  derivative of every site's \eqn{(\mu, \log\sigma, \xi)} at the mode
  in the coefficients (through the re-solved mode, by central
  differences), \eqn{W_3} the sites' observed GEV information and
  \eqn{J = \sum_t s_t s_t'} with \eqn{s_t = D' g_t} the score of year
  \eqn{t}'s maxima. The data's part of the information, \eqn{D'W_3D}, is
  thus replaced by the variance of the years' scores, while the
  processes' own variability, which no year replicates, stays in \eqn{H}.
  Where the sites of a year are independent given the processes the
  sandwich is \eqn{H^{-1}} up to noise; \code{type = "hessian"} gives
  \eqn{H^{-1}} itself. \code{CLIC} is \eqn{-2\log p + 2\,\mathrm{tr}
  ((H - D'W_3D + J) H^{-1})}, smaller better.

  \code{logLik} is the Laplace marginal, with the number of fitted
  coefficients as its degrees of freedom, so \code{AIC} and \code{BIC}
  are defined; they assume the maxima of a year independent across sites
  given the processes and undercount the effective number of parameters
  where they are not: prefer \code{CLIC} then. \code{summary} gives the
  coefficients with their sandwich standard errors, the marginal, CLIC
  and the convergence. A search that stops short of a maximum warns with
  a condition of class \code{"kestrelbannerConvergenceWarning"} (fields
  \code{convergence} and \code{optimiser}, nlminb's code and message).
  The search holds each sill and range within a factor \eqn{e^{23}}
  (about ten orders of magnitude) of its start; one that ends there warns
  with a condition of class \code{"kestrelbannerBoundaryWarning"} (field
  \code{parameters}, the values at the bound).

  \emph{Coverage.} On data simulated from the model (80 sites by 30
  years, latent location and log scale, bench/latent_coverage.R), the
  95\% intervals of the 50-year level at held-out sites from
  \code{\link[=returnLevel.gevLatentFit]{returnLevel}} cover the truth
  94.5\% of the time (Monte Carlo standard error 0.6\%); with maxima
  dependent within years (a Smith field) the sandwich intervals (the
  default) cover 91\% and 83\% for weak and strong dependence, the Hessian
  ones 87\% and 58\%.

  \code{ranef} (the generic of \pkg{nlme}, re-exported) returns a data
  frame with a row per site: each latent effect at the mode and its
  posterior standard deviation under the Gaussian approximation.

  Predictions, return levels and draws at new locations:
  \code{\link{predict.gevLatentFit}}.
}
\section{Cost}{
  Dense prior: each evaluation of the marginal takes a few Newton steps,
  each one Cholesky factorisation of a \eqn{qn \times qn}{q n x q n}
  matrix for \eqn{n} sites and \eqn{q} latent processes
  (\eqn{(qn)^3/3} flops), memory a few \eqn{(qn)^2} doubles; the
  search takes some tens of evaluations, each with an analytic gradient
  costing about four more factorisations (B's inverse and products with
  \eqn{K}). Nearest-neighbour
  prior: \eqn{O(nk^3)} to form \eqn{Q} at each new range; the mode is
  sought by chord steps with the factor of \eqn{W + Q} at the last
  point's mode (a solve each), then Newton steps if those stall, each a
  sparse factorisation of \eqn{W + Q} (\eqn{O(n^{3/2})}{O(n^1.5)} for
  sites in the plane), so that an evaluation near the last one takes one
  factorisation, at its mode; its analytic gradient takes the entries of
  \eqn{(W + Q)^{-1}} on the pattern of that factor (Takahashi's
  recursion a supernode at a time, about twice a factorisation's flops in
  dense blocks, on \code{control$threads} threads; memory about that of
  the factor's values).
  Before the search, one marginal and one gradient for each of the
  \eqn{p} free coefficients give it its scales (the curvatures at the
  start). \code{hessian = TRUE} adds \eqn{2p} gradients, and the
  sandwich \eqn{2p} evaluations more. Latent location and log scale, exponential correlation,
  40 years, without \code{hessian}, one core, reference BLAS:
  \tabular{lll}{
    sites \tab prior \tab time \cr
    200 \tab dense \tab 5 s \cr
    300 \tab \eqn{k = 30} \tab 3.5 s \cr
    1000 \tab \eqn{k = 30} \tab 15 s, 380 MB \cr
    10,000 \tab \eqn{k = 30} \tab 8 to 10 minutes (from its steps), 1.7 GB \cr
  }
  With OpenBLAS behind \pkg{Matrix} (15 threads) and
  \code{control$threads = 15}, 1000 sites take 19 s, 3000 sites 1 minute
  and 10,000 sites 4 minutes (248 s, 34 evaluations with their
  gradients), peak memory 1.6 GB.
  With the information matrix and the sandwich, 200 sites take about
  12 s. An optimised BLAS speeds the dense factorisations up in
  proportion.
}
\value{
  An object of class \code{gevLatentFit}: \code{coefficients},
  \code{logLik}, \code{information} (or \code{NULL}), \code{sandwich}
  (the matrices \code{J} and \code{M} \eqn{= D'W_3D}, or \code{NULL}),
  \code{neighbours} (0 for the dense prior), \code{ranef},
  \code{trend} (the sites' trend parameters), \code{convergence},
  \code{message}, \code{iterations}, \code{evaluations} and \code{call}.
}
\references{
  Rasmussen, C. E. and Williams, C. K. I. (2006) \emph{Gaussian Processes
  for Machine Learning}, MIT Press, Sect. 3.4.

  Vecchia, A. V. (1988) Estimation and model identification for
  continuous spatial processes. \emph{Journal of the Royal Statistical
  Society B} \bold{50}, 297--312.

  Datta, A., Banerjee, S., Finley, A. O. and Gelfand, A. E. (2016)
  Hierarchical nearest-neighbor Gaussian process models for large
  geostatistical datasets. \emph{Journal of the American Statistical
  Association} \bold{111}, 800--812.

  Guinness, J. (2018) Permutation and grouping methods for sharpening
  Gaussian process approximations. \emph{Technometrics} \bold{60},
  415--429.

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
summary(fit)
sqrt(diag(vcov(fit, type = "hessian")))
CLIC(fit)
head(ranef(fit))
# The nearest-neighbour prior, 10 neighbours per site.
sparse <- gevLatentFit(maxima, coords, latent = "loc",
                       control = list(neighbours = 10, hessian = FALSE))
c(dense = logLik(fit), sparse = logLik(sparse))
}
\keyword{models}
\keyword{spatial}
