# GEV trend surfaces: one log-likelihood with its gradient against its
# floor, and gevFit against evd::fgev on the stacked maxima.
#
#   Rscript bench/gev.R [OUT.csv]
#
# The floor of one evaluation is the library's dsgnmat2Param and
# gev2frechTrend over the same maxima, as the layer's frechet entry runs
# them (with the checks of the parameters and its two output matrices).
# Timings are medians of repeated runs, interleaved; the fit comparison is
# one run of each, at 1000 sites x 50 blocks with the location linear in x
# and y, single-threaded, evd at its default settings. Both
# log-likelihoods are evaluated at the estimates with evd::dgev, so that
# neither side's own bookkeeping decides which is higher.
suppressPackageStartupMessages(library(kestrelbanner))
if (!requireNamespace("evd", quietly = TRUE)) stop("bench/gev.R needs evd")
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[[1L]] else ""
kb <- asNamespace("kestrelbanner")

set.seed(20261224)
nSites <- 1000L
nBlocks <- 50L
# Coordinates in units of 100 km: evd's optimiser, which does not scale its
# parameters, stops far from the maximum with coordinates in metres.
coords <- cbind(x = runif(nSites, 0, 4), y = runif(nSites, 0, 3))
mu <- 20 + 1.5 * coords[, 1] - 0.8 * coords[, 2]
maxima <- matrix(evd::rgev(nSites * nBlocks, 0, 3, 0.1), nBlocks) +
    rep(mu, each = nBlocks)

median_time <- function(f, reps) {
    times <- vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0)
    stats::median(times)
}

# ---- One evaluation against its floor ---------------------------------------
design <- kb$gevDesign(coords, loc = ~ x + y, nBlocks = nBlocks)
theta <- c(20, 1.5, -0.8, 3, 0.1)
d <- design
floorCall <- function()
    .Call(kb$X_gevFrechet$address, maxima, d$site$loc, d$site$scale,
          d$site$shape, d$temporal$loc, d$temporal$scale, d$temporal$shape,
          theta)
valueCall <- function() kb$gevLogLikelihood(maxima, design, theta)
gradientCall <- function() kb$gevLogLikelihood(maxima, design, theta, gradient = TRUE)
scoresCall <- function() kb$gevLogLikelihood(maxima, design, theta, scores = TRUE)
# Each timing covers `inner` calls, so that one is well above the clock's
# resolution.
inner <- 20L
batch <- function(f) function() for (i in seq_len(inner)) f()
reps <- 15L
order <- sample(rep(1:4, reps))
times <- list(floor = numeric(0), value = numeric(0), gradient = numeric(0),
              scores = numeric(0))
calls <- list(floor = floorCall, value = valueCall, gradient = gradientCall,
              scores = scoresCall)
for (k in order) {
    name <- names(calls)[[k]]
    times[[name]] <- c(times[[name]],
                       system.time(batch(calls[[name]])())[["elapsed"]] / inner)
}
evaluation <- vapply(times, stats::median, 0)

# ---- gevFit against evd::fgev ---------------------------------------------------
fitTime <- system.time(fit <- gevFit(maxima, coords, loc = ~ x + y))[["elapsed"]]
nsloc <- data.frame(x = rep(coords[, 1], each = nBlocks),
                    y = rep(coords[, 2], each = nBlocks))
evdTime <- system.time(ref <- evd::fgev(as.vector(maxima), nsloc = nsloc))[["elapsed"]]
stackedLogLik <- function(est) {
    loc <- est[[1L]] + est[[2L]] * nsloc$x + est[[3L]] * nsloc$y
    sum(evd::dgev(as.vector(maxima), loc, est[[4L]], est[[5L]], log = TRUE))
}
llFit <- stackedLogLik(coef(fit))
llEvd <- stackedLogLik(ref$estimate)

result <- data.frame(
    measure = c("evaluation floor (dsgnmat2Param + gev2frechTrend), s",
                "log-likelihood, s", "log-likelihood + gradient, s",
                "log-likelihood + gradient + block scores, s",
                "gradient / floor", "gevFit, s", "gevFit evaluations",
                "evd::fgev, s", "evd::fgev calls of its likelihood",
                "evd::fgev / gevFit", "gevFit log-likelihood",
                "evd::fgev log-likelihood", "gevFit - evd::fgev log-likelihood"),
    value = c(evaluation[["floor"]], evaluation[["value"]],
              evaluation[["gradient"]], evaluation[["scores"]],
              evaluation[["gradient"]] / evaluation[["floor"]], fitTime,
              fit$evaluations, evdTime, unname(ref$counts[["function"]]),
              evdTime / fitTime, llFit, llEvd, llFit - llEvd))
print(result, digits = 8, row.names = FALSE)
if (nzchar(out)) utils::write.csv(result, out, row.names = FALSE)
