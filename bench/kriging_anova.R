# The likelihood-ratio test of anova.krigingFit under its null, on
# simulated Gaussian fields (exponential covariance, sill 1, mean 1, sites
# uniform in the unit square), 400 replicates a design:
#   nugget   no nugget against an estimated one: the null puts the nugget
#            on its bound 0, and the p-value is from the chi-bar-square
#            mixture (half chi2_0, half chi2_1);
#   trend    a constant mean against a plane in x (interior: chi2_1).
# Two designs: 40 sites at range 0.2 (the field spans five ranges, the
# regime of a small network) and 60 sites at range 0.03 (thirty ranges,
# where the asymptotics of an increasing domain apply). The Monte Carlo
# standard error of a rate near 0.05 is 0.011.
#
#   Rscript bench/kriging_anova.R BUILD_DIR OUT.csv     (as bench/run.sh runs it)
suppressPackageStartupMessages(library(kestrelbanner))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 2L) args[[2L]] else ""

replicates <- 400L
rates <- function(n, range) {
    sites <- matrix(runif(2L * n), ncol = 2L)
    root <- t(chol(exp(-as.matrix(dist(sites)) / range)))
    quiet <- function(expr) suppressWarnings(expr)
    p <- vapply(seq_len(replicates), function(k) {
        z <- 1 + drop(root %*% rnorm(n))
        null <- quiet(krigingFit(z, sites, smooth = 0.5))
        nugget <- quiet(krigingFit(z, sites, smooth = 0.5, nugget = TRUE))
        trend <- quiet(krigingFit(z, sites, smooth = 0.5, trend = ~ x))
        c(anova(null, nugget)[2L, "Pr(>Chisq)"], anova(null, trend)[2L, "Pr(>Chisq)"],
          coef(nugget)[["nugget"]] == 0)
    }, c(0, 0, 0))
    data.frame(name = c(sprintf("anova.krigingFit rejection rate at 0.05, %s, %d sites, range %g",
                                c("nugget", "trend"), n, range),
                        sprintf("share of estimated nuggets at 0, %d sites, range %g",
                                n, range)),
               value = c(rowMeans(p[1:2, ] < 0.05), mean(p[3L, ])), unit = "",
               target = "", detail = sprintf("%d replicates; %s expected", replicates,
                                             c("0.05", "0.05", "0.5")))
}
set.seed(20260301)
rows <- rbind(rates(40L, 0.2), rates(60L, 0.03))
print(rows[, c("name", "value")], row.names = FALSE)
if (nzchar(out)) write.csv(rows, out, row.names = FALSE)
