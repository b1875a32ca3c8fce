# The likelihood-ratio test of anova.krigingFit under its null, on
# simulated Gaussian fields at a small size (40 sites in the unit square,
# an exponential covariance of range 0.2, 400 replicates each):
#   nugget   no nugget against an estimated one: the null puts the nugget
#            on its bound 0, and the p-value is from the chi-bar-square
#            mixture (half chi2_0, half chi2_1);
#   trend    a constant mean against a plane in x (interior: chi2_1).
# The rejection rate at 0.05 should be 0.05 within 0.03 (the Monte Carlo
# standard error at 400 replicates is 0.011).
#
#   Rscript bench/kriging_anova.R BUILD_DIR OUT.csv     (as bench/run.sh runs it)
suppressPackageStartupMessages(library(kestrelbanner))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 2L) args[[2L]] else ""

set.seed(20260301)
n <- 40L
replicates <- 400L
sites <- matrix(runif(2L * n), ncol = 2L)
root <- t(chol(exp(-as.matrix(dist(sites)) / 0.2)))
quiet <- function(expr) suppressWarnings(expr)
pValues <- function(null, alternative) vapply(seq_len(replicates), function(k) {
    z <- 1 + drop(root %*% rnorm(n))
    test <- anova(quiet(null(z)), quiet(alternative(z)))
    test[2L, "Pr(>Chisq)"]
}, 0)
cases <- list(
    nugget = pValues(function(z) krigingFit(z, sites, smooth = 0.5),
                     function(z) krigingFit(z, sites, smooth = 0.5, nugget = TRUE)),
    trend = pValues(function(z) krigingFit(z, sites, smooth = 0.5),
                    function(z) krigingFit(z, sites, smooth = 0.5, trend = ~ x)))
rows <- data.frame(name = paste("anova.krigingFit rejection rate at 0.05,", names(cases)),
                   value = vapply(cases, function(p) mean(p < 0.05), 0),
                   unit = "", target = "", detail = sprintf(
                       "%d replicates, %d sites; 0.05 +- 0.03 expected", replicates, n))
print(rows[, c("name", "value")], row.names = FALSE)
if (nzchar(out)) write.csv(rows, out, row.names = FALSE)
