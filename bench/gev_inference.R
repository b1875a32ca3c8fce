# The adjusted likelihood-ratio test of gevFit under its null, and whether
# gevFit needs more than one start.
#
#   Rscript bench/gev_inference.R [BUILD_DIR OUT.csv [replicates]]
#
# (bench/run.sh passes the build directory and a CSV path first; the
# results are printed.)
#
# Each replicate: 10 sites x 30 blocks of maxima dependent across sites
# within a block (a Smith field from rmaxstable, unit Frechet, mapped to GEV
# margins with location 10, scale 2, shape 0.1 everywhere); the null fit
# has a constant location, the alternative a location linear in x. The
# test should reject 5% of the nulls at the 5% level; the plain
# likelihood-ratio test (chi-square of 2 (l1 - l0)), which ignores the
# dependence, is shown beside it. The same maxima fitted from 3 starts
# against 1 say whether a further start ever finds a higher maximum.
suppressPackageStartupMessages(library(kestrelbanner))
args <- commandArgs(trailingOnly = TRUE)
replicates <- if (length(args) >= 3L) as.integer(args[[3L]]) else 400L
set.seed(20260301)
nSites <- 10L
nBlocks <- 30L
coords <- cbind(x = runif(nSites, 0, 10), y = runif(nSites, 0, 10))
adjusted <- plain <- numeric(replicates)
gains <- numeric(replicates)
seconds <- 0
for (r in seq_len(replicates)) {
    z <- rmaxstable(nBlocks, coords, "smith", c(cov11 = 9, cov12 = 0, cov22 = 9))
    maxima <- 10 + 2 * (z^0.1 - 1) / 0.1
    seconds <- seconds + system.time({
        null <- gevFit(maxima, coords)
        alternative <- gevFit(maxima, coords, loc = ~ x)
    })[["elapsed"]] / 2
    adjusted[[r]] <- anova(null, alternative)[["Pr(>Chisq)"]][[2L]]
    plain[[r]] <- pchisq(2 * (alternative$logLik - null$logLik), 1, lower.tail = FALSE)
    three <- gevFit(maxima, coords, loc = ~ x, control = list(starts = 3))
    gains[[r]] <- three$logLik - alternative$logLik
}
rate <- function(p) mean(p < 0.05)
cat(sprintf("%d replicates of %d sites x %d blocks\n", replicates, nSites, nBlocks))
cat(sprintf("rejection at 5%%: adjusted %.3f (Monte Carlo se %.3f), plain %.3f\n",
            rate(adjusted), sqrt(0.05 * 0.95 / replicates), rate(plain)))
cat(sprintf("3 starts against 1: largest gain in log-likelihood %.2e; fits gaining > 1e-6: %d\n",
            max(gains), sum(gains > 1e-6)))
cat(sprintf("mean time of one gevFit: %.4f s\n", seconds / replicates))
