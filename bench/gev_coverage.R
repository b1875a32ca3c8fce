# Coverage of gevFit's 95% intervals for the shape and for the 100-block
# return level (returnLevel's delta and profile intervals), and where a
# shortfall of the shape's comes from.
#
#   Rscript bench/gev_coverage.R BUILD_DIR OUT.csv [replicates]   (as bench/run.sh runs it)
#
# Maxima with location 10, scale 2 and shape 0.1 everywhere, fitted with
# constant parameters: at one site, independent GEV maxima (the likelihood
# is a full one, so the Hessian's intervals are right and the sandwich's
# only estimate the same thing less well); at 10 sites in a 10 x 10 square,
# a Smith field (rmaxstable, Sigma = 9 I) mapped to those margins, so that
# the independence likelihood is a composite one and only the sandwich's
# Wald interval and the adjusted profile (type = "sandwich") are right
# asymptotically. 400 replicates a design (Monte Carlo standard error of a
# coverage near 0.95: 0.011). Each interval covers the truth exactly where
# its statistic at the truth is below the quantile, so the replicates also
# keep that statistic, which shows what a small-sample correction would do:
#   dof        J scaled by n / (n - p), as regression's HC1 sandwich
#              (MacKinnon and White 1985): n blocks, p = 3 coefficients;
#   F          the adjusted statistic against F(1, n - 1), not chi2_1, as
#              for a variance estimated from n clusters (Bester, Conley
#              and Hansen 2011);
#   known J    the profile scaled by the ratio of the Hessian's variance to
#              the shape's mean squared error over the replicates, as if J
#              were known: what the adjustment gives when only the
#              estimation of J is taken away.
# Four processes (one native thread each).
suppressPackageStartupMessages({
    library(kestrelbanner)
    library(parallel)
})
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 2L) args[[2L]] else ""
replicates <- if (length(args) >= 3L) as.integer(args[[3L]]) else 400L
truth <- 0.1
name <- "shape.(Intercept)"
period <- 100
level100 <- 10 + 2 * ((-log(1 - 1 / period))^-truth - 1) / truth
kinds <- list(wald.hessian = c("wald", "hessian"), profile.hessian = c("profile", "hessian"),
              wald.sandwich = c("wald", "sandwich"), profile.sandwich = c("profile", "sandwich"))
quantile95 <- stats::qchisq(0.95, 1)

replicate1 <- function(r, coords, nBlocks) {
    options(kestrelbanner.threads = 1L)
    set.seed(r)
    unit <- if (nrow(coords) == 1L) matrix(evd::rgev(nBlocks, 1, 1, 1)) else
        rmaxstable(nBlocks, coords, "smith", c(cov11 = 9, cov12 = 0, cov22 = 9))
    fit <- suppressWarnings(gevFit(10 + 2 * (unit^truth - 1) / truth, coords))
    covered <- vapply(kinds, function(k) {
        ci <- tryCatch(confint(fit, name, method = k[[1L]], type = k[[2L]]),
                       error = function(e) matrix(NA_real_, 1L, 2L))
        ci[1L, 1L] <= truth && truth <= ci[1L, 2L]
    }, NA)
    place <- coords[1L, , drop = FALSE]
    levelCovered <- vapply(kinds, function(k) {
        rl <- tryCatch(returnLevel(fit, period, newdata = place,
                                   interval = c(wald = "delta", profile = "profile")[[k[[1L]]]],
                                   type = k[[2L]]),
                       error = function(e) list(lower = NA_real_, upper = NA_real_))
        rl$lower[[1L]] <= level100 && level100 <= rl$upper[[1L]]
    }, NA)
    names(levelCovered) <- paste0("level.", names(kinds))
    inverse <- solve(fit$information)
    sandwich <- inverse %*% crossprod(fit$scores) %*% inverse
    plain <- 2 * (fit$logLik - kestrelbanner:::coefficientProfile(fit, name)(truth))
    c(covered, levelCovered, estimate = coef(fit)[[name]], hessian = inverse[3L, 3L],
      sandwich = sandwich[3L, 3L], plain = plain)
}

design <- function(nSites, nBlocks) {
    set.seed(20261225)
    coords <- cbind(x = runif(nSites, 0, 10), y = runif(nSites, 0, 10))
    started <- proc.time()[["elapsed"]]
    runs <- mclapply(seq_len(replicates) + 1e4 * nBlocks, replicate1, coords = coords,
                     nBlocks = nBlocks, mc.cores = 4L)
    seconds <- proc.time()[["elapsed"]] - started
    m <- do.call(rbind, runs)
    n <- nBlocks
    adjusted <- m[, "plain"] * m[, "hessian"] / m[, "sandwich"]
    mse <- mean((m[, "estimate"] - truth)^2)
    known <- mean(m[, "hessian"]) / mse
    levels <- paste0("level.", names(kinds))
    rates <- c(colMeans(m[, names(kinds)], na.rm = TRUE),
               profile.sandwich.dof = mean(adjusted * (n - 3) / n <= quantile95),
               profile.sandwich.F = mean(adjusted <= stats::qf(0.95, 1, n - 1)),
               profile.knownJ = mean(m[, "plain"] * known <= quantile95))
    at <- sprintf("%d site%s x %d blocks", nSites, if (nSites > 1L) "s" else "", nBlocks)
    levelRates <- colMeans(m[, levels], na.rm = TRUE)
    failed <- colSums(is.na(m[, c(names(kinds), levels), drop = FALSE]))
    failed <- c(failed[names(kinds)], 0, 0, 0, failed[levels])
    rates <- c(rates, levelRates)
    data.frame(
        name = c(sprintf("coverage of the shape, %s, %s", names(rates)[1:7], at),
                 sprintf("coverage of the %g-block level, %s, %s", period,
                         sub("wald", "delta", names(kinds)), at),
                 sprintf("sandwich variance / MSE of the shape, %s", at)),
        value = round(c(rates, mean(m[, "sandwich"]) / mse), 4L), unit = "", target = "",
        detail = c(sprintf("%d replicates, Monte Carlo se %.3f%s", replicates,
                           sqrt(rates * (1 - rates) / replicates),
                           ifelse(failed, sprintf(", %d intervals failed", failed), "")),
                   sprintf("mean over %d replicates; 1 if the sandwich were unbiased; %.0f s",
                           replicates, seconds)))
}

rows <- rbind(design(1L, 30L), design(10L, 30L), design(10L, 100L), design(10L, 300L))
print(rows[, c("name", "value", "detail")], row.names = FALSE, right = FALSE)
if (nzchar(out)) write.csv(rows, out, row.names = FALSE)
