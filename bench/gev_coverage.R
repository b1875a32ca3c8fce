# Coverage of gevFit's intervals for the shape when the sites of a block
# are dependent, so that the plain likelihood is a composite one: the Wald
# and profile intervals from the Hessian (which ignore the dependence)
# against the sandwich's Wald interval and the adjusted profile.
#
#   Rscript bench/gev_coverage.R [replicates [sites [blocks]]]
#
# Each replicate: 10 sites x 30 blocks (by default) of maxima from a Smith field
# (rmaxstable, unit Frechet) mapped to GEV margins with location 10, scale
# 2 and shape 0.1 everywhere; gevFit with constant parameters. The 95%
# intervals should cover the true shape 95% of the time (Monte Carlo
# standard error about 0.011 over 400 replicates).
suppressPackageStartupMessages(library(kestrelbanner))
args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 1L) as.integer(args[[1L]]) else 400L
set.seed(20261225)
nSites <- if (length(args) >= 2L) as.integer(args[[2L]]) else 10L
nBlocks <- if (length(args) >= 3L) as.integer(args[[3L]]) else 30L
truth <- 0.1
coords <- cbind(x = runif(nSites, 0, 10), y = runif(nSites, 0, 10))
kinds <- list(wald.hessian = c("wald", "hessian"), profile.hessian = c("profile", "hessian"),
              wald.sandwich = c("wald", "sandwich"), profile.sandwich = c("profile", "sandwich"))
covered <- matrix(NA, replicates, length(kinds), dimnames = list(NULL, names(kinds)))
started <- proc.time()[["elapsed"]]
for (r in seq_len(replicates)) {
    z <- rmaxstable(nBlocks, coords, "smith", c(cov11 = 9, cov12 = 0, cov22 = 9))
    maxima <- 10 + 2 * (z^truth - 1) / truth
    fit <- suppressWarnings(gevFit(maxima, coords))
    for (k in names(kinds)) {
        ci <- tryCatch(confint(fit, "shape.(Intercept)", method = kinds[[k]][[1L]],
                               type = kinds[[k]][[2L]]), error = function(e) NULL)
        if (!is.null(ci)) covered[r, k] <- ci[1L, 1L] <= truth && truth <= ci[1L, 2L]
    }
}
cat(sprintf("%d replicates of %d sites x %d blocks, %.0f s\n", replicates, nSites, nBlocks,
            proc.time()[["elapsed"]] - started))
for (k in names(kinds))
    cat(sprintf("%-17s coverage %.3f (%d intervals failed)\n", k,
                mean(covered[, k], na.rm = TRUE), sum(is.na(covered[, k]))))
