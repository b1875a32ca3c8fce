# Coverage of maxStableFit's 95% intervals for the dependence parameters,
# and the rejection rate of anova.maxStableFit under its null.
#
#   Rscript bench/maxstable_coverage.R BUILD_DIR OUT.csv [replicates]   (as bench/run.sh runs it)
#
# 12 sites uniform in a 10 x 10 square, unit Frechet margins, 50 and 100
# blocks, 400 replicates a design (Monte Carlo standard error of a coverage
# near 0.95: 0.011; of a rate near 0.05: 0.011):
#   coverage   Brown-Resnick, range 3 and smooth 1, both estimated: the
#              Wald intervals and the profile ones, of the Hessian (which
#              ignores that the pairwise likelihood is not a likelihood)
#              and of the sandwich (the Wald interval from the Godambe
#              information, the profile scaled by Pace, Salvan and Sartori);
#   smooth     anova of Brown-Resnick with smooth held at its true 1 against
#              smooth free (interior: chi2_1), beside the plain
#              likelihood-ratio test, 2 (l1 - l0) against chi2_1;
#   nugget     anova of Schlather (Whittle-Matern, smooth held at 1, range
#              3) with no nugget against a free nugget, the truth having
#              none: the null is on the nugget's bound 0 and the p-value is
#              from the chi-bar-square mixture (half chi2_0, half chi2_1).
# Each fit from the package's default starts. Four processes, one native
# thread each.
suppressPackageStartupMessages({
    library(kestrelbanner)
    library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 2L) args[[2L]] else ""
replicates <- if (length(args) >= 3L) as.integer(args[[3L]]) else 400L
truth <- c(range = 3, smooth = 1)
kinds <- list(wald.hessian = c("wald", "hessian"), profile.hessian = c("profile", "hessian"),
              wald.sandwich = c("wald", "sandwich"), profile.sandwich = c("profile", "sandwich"))
quiet <- function(expr) suppressWarnings(expr)
pValue <- function(null, alternative) anova(null, alternative)[2L, "Pr(>Chisq)"]

replicate1 <- function(r, coords, nBlocks) {
    options(kestrelbanner.threads = 1L)
    set.seed(r)
    z <- rmaxstable(nBlocks, coords, "brownResnick", truth)
    fit <- quiet(maxStableFit(z, coords, "brownResnick"))
    held <- quiet(maxStableFit(z, coords, "brownResnick", fixed = list(smooth = 1)))
    covered <- unlist(lapply(kinds, function(k) {
        ci <- tryCatch(confint(fit, names(truth), method = k[[1L]], type = k[[2L]]),
                       error = function(e) matrix(NA_real_, 2L, 2L))
        ci[, 1L] <= truth & truth <= ci[, 2L]
    }))
    y <- rmaxstable(nBlocks, coords, "schlather", c(nugget = 0, range = 3, smooth = 1))
    nugget <- quiet(maxStableFit(y, coords, "schlather", fixed = list(smooth = 1)))
    none <- quiet(maxStableFit(y, coords, "schlather", fixed = list(smooth = 1, nugget = 0)))
    c(covered, smooth = pValue(held, fit),
      smooth.plain = stats::pchisq(2 * (fit$logLik - held$logLik), 1, lower.tail = FALSE),
      nugget = pValue(none, nugget), nuggetAtZero = "nugget" %in% names(nugget$atBound),
      converged = all(c(fit$convergence, held$convergence, nugget$convergence,
                        none$convergence) == 0L))
}

design <- function(nSites, nBlocks) {
    set.seed(20261225)
    coords <- cbind(x = runif(nSites, 0, 10), y = runif(nSites, 0, 10))
    started <- proc.time()[["elapsed"]]
    runs <- mclapply(seq_len(replicates) + 1e4 * nBlocks, replicate1, coords = coords,
                     nBlocks = nBlocks, mc.cores = 4L)
    seconds <- proc.time()[["elapsed"]] - started
    m <- do.call(rbind, runs)
    at <- sprintf("%d sites x %d blocks", nSites, nBlocks)
    coverage <- grep("\\.(range|smooth)$", colnames(m), value = TRUE)
    rates <- c(colMeans(m[, coverage], na.rm = TRUE),
               vapply(c("smooth", "smooth.plain", "nugget"), function(k)
                   mean(m[, k] < 0.05, na.rm = TRUE), 0))
    failed <- colSums(is.na(m[, names(rates)]))
    se <- sqrt(rates * (1 - rates) / replicates)
    data.frame(
        name = c(sprintf("coverage of %s, %s, %s", sub("^.*\\.", "", coverage),
                         sub("\\.[^.]*$", "", coverage), at),
                 sprintf("anova rejection rate at 0.05, %s, %s",
                         c("smooth held at 1 (adjusted)", "smooth held at 1 (plain)",
                           "no nugget (chi-bar-square)"), at),
                 sprintf("share of estimated nuggets at 0, %s", at)),
        value = round(c(rates, mean(m[, "nuggetAtZero"])), 4L), unit = "", target = "",
        detail = c(sprintf("%d replicates, Monte Carlo se %.3f%s", replicates, se,
                           ifelse(failed, sprintf(", %d failed", failed), "")),
                   sprintf("%d replicates (0.5 expected); %d with a fit unconverged; %.0f s",
                           replicates, sum(!m[, "converged"]), seconds)))
}

rows <- rbind(design(12L, 50L), design(12L, 100L))
print(rows[, c("name", "value", "detail")], row.names = FALSE, right = FALSE)
if (nzchar(out)) write.csv(rows, out, row.names = FALSE)
