# The latent-process GEV fit at 200 sites x 40 blocks, latent location and
# log scale under the exponential correlation (Whittle-Matern, smooth 0.5),
# one run on one core, with and without the information matrix
# (differences of the analytic gradient, and the block sandwich), under the
# nearest-neighbour prior at k = 30, and the share of the time in each step
# of the Laplace marginal (Rprof); then the nearest-neighbour prior at 1000
# sites x 40 blocks, k = 30, and the share of its steps. (Fits at 3000 and
# 10,000 sites, on every core, are bench/latent_scale.R's.)
#
#   Rscript bench/latent.R BUILD_DIR OUT.csv     (as bench/run.sh runs it)
suppressPackageStartupMessages(library(kestrelbanner))
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(dirname(script), "support", "latent_fields.R"))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 2L) args[[2L]] else ""

set.seed(2)
nSites <- 200L
nBlocks <- 40L
coords <- cbind(x = runif(nSites), y = runif(nSites))
D <- as.matrix(dist(coords))
draw <- function(K) drop(crossprod(chol(K), rnorm(nrow(K))))
loc <- 10 + draw(1.0 * exp(-D / 0.3))
scale <- exp(log(2) + draw(0.04 * exp(-D / 0.3)))
maxima <- sapply(seq_len(nSites), function(i)
    loc[i] + scale[i] * expm1(-0.1 * log(-log(runif(nBlocks)))) / 0.1)

profile <- tempfile()
Rprof(profile)
fitTime <- system.time(fit <- gevLatentFit(maxima, coords,
                                           control = list(hessian = FALSE)))[["elapsed"]]
Rprof(NULL)
byTotal <- summaryRprof(profile)$by.total
steps <- c("chol", "latentFactorB", "latentSiteDerivatives", "latentLineSearch",
           "latentCorrelationMatrix", "latentLaplaceGradient")
share <- byTotal[paste0("\"", steps, "\""), "total.pct"]
withHessian <- system.time(gevLatentFit(maxima, coords))[["elapsed"]]
sparseTime <- system.time(gevLatentFit(maxima, coords, control = list(
    hessian = FALSE, neighbours = 30)))[["elapsed"]]

# 1000 sites: smooth fields from random Fourier features, which need no
# dense factorisation (bench/support/latent_fields.R).
many <- latentFourierFields(1000L, nBlocks)
manyCoords <- many$coords
manyMaxima <- many$maxima
Rprof(profile)
manyTime <- system.time(manyFit <- gevLatentFit(manyMaxima, manyCoords, control = list(
    hessian = FALSE, neighbours = 30)))[["elapsed"]]
Rprof(NULL)
manyTotal <- summaryRprof(profile)$by.total
manySteps <- c("Matrix::update", "latentSelectedInverse", "latentVecchiaPrecision",
               "latentSiteDerivatives")
manyShare <- manyTotal[paste0("\"", manySteps, "\""), "total.pct"]

result <- data.frame(
    name = c("latent fit, 200 sites, dense, no information",
             "latent fit, 200 sites, dense, with information and sandwich",
             "latent fit, 200 sites, nearest-neighbour k = 30, no information",
             "latent fit, nlminb function evaluations",
             paste0("latent fit, share in ", steps),
             "latent fit, 1000 sites, nearest-neighbour k = 30, no information",
             "latent fit, 1000 sites, nlminb function evaluations",
             paste0("latent fit, 1000 sites, share in ", manySteps)),
    value = c(fitTime, withHessian, sparseTime, fit$evaluations, share,
              manyTime, manyFit$evaluations, manyShare),
    unit = c("s", "s", "s", "", rep("%", length(steps)), "s", "",
             rep("%", length(manySteps))),
    target = c("<= 5", rep("", 3L + length(steps)), "<= 60",
               rep("", 1L + length(manySteps))),
    detail = c("analytic outer gradient; 7.8 s with nlminb's differences",
               rep("", 3L + length(steps)),
               "analytic outer gradient through the selected inverse of W + Q",
               rep("", 1L + length(manySteps))))
print(result, row.names = FALSE)
if (nzchar(out)) utils::write.csv(result, out, row.names = FALSE)
