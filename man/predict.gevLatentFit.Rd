\name{predict.gevLatentFit}
\alias{predict.gevLatentFit}
\alias{returnLevel.gevLatentFit}
\alias{simulate.gevLatentFit}
\alias{plot.gevLatentFit}
\title{A Latent-Process GEV Fit at New Locations}
\description{
  GEV parameters, latent effects and return levels of a
  \code{\link{gevLatentFit}} at new locations, the latent processes kriged
  from the sites' posterior; draws from the approximate posterior
  predictive; maps of the effects and of a return level.
}
\usage{
\method{predict}{gevLatentFit}(object, newdata = NULL, targetData = NULL,
        type = c("parameters", "effects"), se.fit = FALSE, filename = "",
        overwrite = FALSE, ...)
\method{returnLevel}{gevLatentFit}(fit, period, newdata = NULL, targetData = NULL,
            se = TRUE, nsim = 0, type = c("sandwich", "hessian"), filename = "",
            overwrite = FALSE, ...)
\method{simulate}{gevLatentFit}(object, nsim = 1, seed = NULL, newdata = NULL,
         targetData = NULL, blocks = 0, ...)
\method{plot}{gevLatentFit}(x, newdata = NULL, period = 100, targetData = NULL, ...)
}
\arguments{
  \item{object, fit, x}{a \code{gevLatentFit}.}
  \item{newdata}{the locations: a matrix or data frame of coordinates, sf or
    terra SpatVector points, or a terra SpatRaster (its cells' centres; not
    for \code{simulate}); \code{NULL} for the fitted sites. For
    \code{plot}, a SpatRaster or \code{NULL}.}
  \item{targetData}{the locations' covariates, as for
    \code{\link{predict.gevFit}}: a data frame of one row per location, or a
    SpatRaster on the grid of a raster \code{newdata}.}
  \item{type}{\code{predict}: \code{"parameters"}, the GEV location,
    scale and shape, or \code{"effects"}, the latent effects, each with its
    posterior standard deviation (columns as \code{ranef(object)}).
    \code{returnLevel}: the covariances the standard errors and draws rest
    on, \code{"sandwich"} (the default; the block sandwich of
    \code{vcov(fit)} for the trend coefficients and the effects' sandwich,
    see Details) or \code{"hessian"} (the model's: \eqn{H^{-1}} and
    \eqn{P^{-1}}).}
  \item{se.fit}{whether to give the parameters' standard errors.}
  \item{period}{return periods in blocks, each greater than 1 (\code{plot}:
    one period).}
  \item{se}{whether to give the levels' standard errors.}
  \item{nsim}{\code{returnLevel}: a whole number \eqn{\ge 0} of draws per
    location; \code{simulate}: the number of draws, \eqn{\ge 1}.}
  \item{seed}{\code{NULL}, or a seed for \code{set.seed} used for this
    call alone, the caller's random-number stream restored on exit (as
    \code{\link[stats]{simulate}} for \code{lm}).}
  \item{blocks}{a whole number of maxima to draw per location and draw
    (0: the parameters only).}
  \item{filename, overwrite}{where a raster result is written, block by
    block, and whether an existing file is replaced.}
  \item{...}{nothing else is taken: an unknown argument is an error.}
}
\details{
  The approximate posterior is that of the fit: the trend coefficients
  \eqn{\beta \sim N(\hat\beta, V)}, \eqn{V} the trend block of
  \code{vcov(fit)} (the block sandwich; the sills and ranges are held at
  their estimates, their uncertainty is not propagated), and given
  \eqn{\beta} the sites' effects \eqn{u \sim N(\hat u(\beta), P^{-1})},
  \eqn{P = W + K^{-1}} (dense prior) or \eqn{W + Q} (nearest-neighbour
  prior), re-solved once per call at the estimates.

  At a new location process \eqn{k}'s effect has mean
  \eqn{k_*' K^{-1} \hat u} and covariance with process \eqn{l}'s
  \eqn{\delta_{kl} k_{**} - k_{*k}' (W^{-1} + K)^{-1} k_{*l}} under the
  dense prior (\eqn{k_*} the cross-covariances from the fit's correlation
  model). Under the nearest-neighbour prior it is conditioned on its
  \eqn{m} nearest sites \eqn{N} (\eqn{m} the fit's neighbours), as a site
  is on its earlier ones: mean \eqn{b' \hat u_N}, covariance
  \eqn{\delta_{kl} d_k + b_k' \Sigma_{NN} b_l}, \eqn{b = R_{NN}^{-1} R_{N*}},
  \eqn{d} the conditional variance, \eqn{\Sigma = P^{-1}} taken through
  its sparse factor. At a fitted site both give that site's effect and
  posterior standard deviation (\code{ranef}).

  The mode moves with \eqn{\beta}: \eqn{d\hat u / d\beta = P^{-1} C},
  \eqn{C} the derivative of the sites' score in \eqn{\beta} (\eqn{-W X}
  for a latent parameter's own coefficients), so that the parameters
  \eqn{(\mu, \log\sigma, \xi)} at a location have gradient
  \eqn{G = X_* + dE[u_*]/d\beta} and approximate covariance
  \eqn{G V G' + \mathrm{Cov}(u_*)}. The standard errors of \code{predict}
  and \code{returnLevel} are the delta method on it (the scale's through
  its log), \code{type = "effects"} gives the effects' posterior standard
  deviations given \eqn{\hat\beta}. Return levels are the GEV quantiles
  at \eqn{1 - 1/\mathrm{period}} of the predictive mean, exact through
  shape 0.

  \emph{The effects' sandwich.} The mode's error about the true effects
  is \eqn{P^{-1}(s - K^{-1}u)} to first order, \eqn{s} the maxima's score
  in \eqn{u}, so its covariance is \eqn{P^{-1}(J + K^{-1})P^{-1}} with
  \eqn{J} the score's variance: \eqn{W} where the maxima of a year are
  independent across sites given the processes, which gives
  \eqn{P^{-1}}, and more where they are dependent. With \code{type =
  "sandwich"} (the default, and what \code{predict}'s standard errors and
  \code{simulate} use) \eqn{J} is \eqn{\sum_t s_t s_t'} over the years'
  scores at the mode, so each effect's covariance gains
  \eqn{A'(J - W)A}, \eqn{A = P^{-1}K^{-1}k_*} (\eqn{P^{-1}z} under the
  nearest-neighbour prior): each location's variance estimated from the
  years. The trend coefficients' error \eqn{H^{-1}\sum_t D'g_t} shares
  the years' scores with the mode's, so the sandwich also adds their
  covariance, \eqn{H^{-1}(\sum_t D'g_t\,g_{t,u}' - C)A} with \eqn{C}
  its value under the model (\eqn{D} and \eqn{H} as in
  \code{\link{gevLatentFit}}); under the model both additions vanish up
  to noise. The sills' and ranges' uncertainty is not propagated under
  either type.

  \emph{Coverage} (bench/latent_coverage.R: 80 sites by 30 years, 20
  held-out sites, 100 replicates): the 95\% intervals of the 50-year level
  cover 94.5\% (Monte Carlo standard error 0.6\%) under the model; with
  maxima dependent within years (a Smith field mapped to the latent
  margins) the sandwich's cover 91\% (weak dependence) and 83\% (strong),
  the Hessian's 87\% and 58\%: the sandwich rests on 30 years as
  replicates of dependent fields, and the sills and ranges are held at
  their estimates.

  With \code{nsim > 0}, \code{returnLevel} draws \code{nsim} values of the
  parameters at each location from that Gaussian, and gives, besides the
  level, the standard deviation of the draws' levels as \code{se} and
  their 2.5\% and 97.5\% quantiles as \code{lower} and \code{upper} (a
  95\% interval, which need not be symmetric). \code{simulate} draws the
  parameters at the locations jointly (trend coefficients, then the
  effects given them, with the covariance between locations), and with
  \code{blocks > 0} GEV maxima from each draw's parameters, independent
  given them as the model has them.

  \code{plot} without \code{newdata} maps each latent process's
  posterior mean and standard deviation at the sites; with a raster, the
  return level for \code{period} and its standard error side by side on
  the region of the data, the stations marked, on the sequential palette
  \code{hcl.colors(, "YlOrRd")}, axes in km where the CRS is in metres.

  Costs, for \eqn{n} sites, \eqn{q} latent processes and \eqn{m}
  locations: one re-solve of the mode (one evaluation of the marginal),
  then for the dense prior \eqn{O(q^2 n^2 m)} (a triangular solve of the
  cross-covariances, \eqn{1024} locations at a time, so memory is bounded
  whatever the raster's size), for the nearest-neighbour prior \eqn{O(n m)}
  for the neighbour search plus a sparse solve per location; the effects'
  sandwich adds two more solves per chunk and \eqn{O(T q n m)} for
  \eqn{T} years. From a dense fit at 200 sites, levels with standard
  errors on a raster of \eqn{10^6} cells take about 500 s on one core
  (250 s without them) and about 410 MiB above the fit's memory, terra
  writing that raster as one block (bench/latent_raster.R).
  \code{simulate} factors a \eqn{qm \times qm} matrix, and takes at most
  2000 locations.
}
\value{
  \code{predict}: for the sites or a matrix, a matrix with columns
  \code{loc}, \code{scale}, \code{shape} (or, with \code{se.fit}, a list of
  \code{fit} and \code{se.fit}, matrices of those columns); for
  \code{type = "effects"}, columns as \code{ranef}. For points, the points
  with those columns (the standard errors as \code{se.loc}, ...); for a
  raster, a SpatRaster of those layers.

  \code{returnLevel}: a matrix of levels with one column per period, or
  with \code{se} or \code{nsim} a list of such matrices \code{level},
  \code{se}, \code{lower}, \code{upper}; for points and rasters the
  columns or layers \code{rl<period>}, \code{se<period>},
  \code{lower<period>}, \code{upper<period>}.

  \code{simulate}: an array locations x (\code{loc}, \code{scale},
  \code{shape}) x draws, or with \code{blocks > 0} a list of it as
  \code{parameters} and \code{maxima}, an array blocks x locations x
  draws; with attribute \code{"seed"} as for \code{lm}.

  \code{plot}: invisibly, \code{ranef(x)} or the return levels drawn.
}
\seealso{\code{\link{gevLatentFit}}, \code{\link{predict.gevFit}} and
  \code{\link{returnLevel}} for trend surfaces without latent processes.}
\examples{
set.seed(1)
n <- 15
coords <- cbind(x = runif(n), y = runif(n))
K <- 0.5 * exp(-as.matrix(dist(coords)) / 0.3)
loc <- 10 + drop(crossprod(chol(K), rnorm(n)))
maxima <- sapply(loc, function(m) m + 2 * expm1(-0.1 * log(-log(runif(30)))) / 0.1)
fit <- gevLatentFit(maxima, coords, latent = "loc")
new <- cbind(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.5, 0.9))
predict(fit, new, se.fit = TRUE)
predict(fit, new, type = "effects")
returnLevel(fit, c(10, 100), new)
returnLevel(fit, 100, new, type = "hessian")$se
returnLevel(fit, 100, new, nsim = 2000)$upper
draws <- simulate(fit, 100, seed = 1, newdata = new)
apply(draws[, "loc", ], 1, sd)
plot(fit)
if (requireNamespace("terra", quietly = TRUE)) {
    grid <- terra::rast(nrows = 20, ncols = 20, xmin = 0, xmax = 1, ymin = 0,
                        ymax = 1, crs = "")
    plot(fit, grid, period = 50)
}
}
\keyword{models}
\keyword{spatial}
