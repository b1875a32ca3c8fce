# Coverage of gevLatentFit's 95% intervals for the 50-year return level at
# held-out sites, on data simulated from the model.
#
# Each replicate: 100 sites in the unit square, 80 fitted and 20 held out;
# latent location (sill 1, range 0.3) and log scale (sill 0.04, range 0.3),
# exponential correlation (Whittle-Matern, smooth 1/2), trends 10 and
# log 2, shape 0.1; 30 blocks of maxima at the fitted sites. Three kinds
# of maxima given the processes:
#   independent   GEV maxima independent across sites, as the model says;
#   smith weak    a Smith field (rmaxstable, unit Frechet, Sigma = 0.0025 I:
#                 extremal coefficient 1.68 at distance 0.1, about the
#                 sites' spacing) mapped to each site's GEV margin, so that
#                 the maxima of a year are dependent across sites given the
#                 processes;
#   smith strong  the same with Sigma = 0.04 I (extremal coefficient 1.55
#                 at distance 0.3, the processes' range).
# The interval is returnLevel's level +- 1.96 se at the held-out sites,
# with type "sandwich" (the default: the coefficients' block sandwich and
# the effects' one) and type "hessian" (the model's covariances). The
# held-out sites of a replicate share its fit and its processes, so the
# coverage is a per-replicate proportion, and its Monte Carlo standard
# error that of the replicates' proportions.
#
#   Rscript bench/latent_coverage.R BUILD_DIR OUT.csv   (as bench/run.sh runs it)
# KB_LATENT_COVERAGE_REPLICATES (default 100) sets the replicates of each
# kind; they run on 4 cores (parallel::mclapply).
suppressPackageStartupMessages(library(kestrelbanner))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 2L) args[[2L]] else ""
replicates <- as.integer(Sys.getenv("KB_LATENT_COVERAGE_REPLICATES", "100"))
cores <- 4L

nFitted <- 80L
nHeld <- 20L
nBlocks <- 30L
period <- 50
truth <- list(loc = 10, logscale = log(2), shape = 0.1,
              locSill = 1, logscaleSill = 0.04, range = 0.3)
kinds <- c("independent", "smith weak", "smith strong")
smithSigma <- list("smith weak" = c(cov11 = 0.0025, cov12 = 0, cov22 = 0.0025),
                   "smith strong" = c(cov11 = 0.04, cov12 = 0, cov22 = 0.04))

gevLevel <- function(p, loc, scale, shape)
    loc + scale * expm1(-shape * log(-log(p))) / shape

replicate <- function(r, kind) {
    set.seed(1000L * match(kind, kinds) + r)
    coords <- cbind(x = runif(nFitted + nHeld), y = runif(nFitted + nHeld))
    R <- exp(-as.matrix(dist(coords)) / truth$range)
    factor <- chol(R)
    loc <- truth$loc + sqrt(truth$locSill) * drop(crossprod(factor, rnorm(nrow(R))))
    logscale <- truth$logscale +
        sqrt(truth$logscaleSill) * drop(crossprod(factor, rnorm(nrow(R))))
    fitted <- seq_len(nFitted)
    held <- nFitted + seq_len(nHeld)
    frechet <- if (kind == "independent")
        matrix(1 / rexp(nBlocks * nFitted), nBlocks) else
        rmaxstable(nBlocks, coords[fitted, ], "smith", smithSigma[[kind]], threads = 1L)
    xi <- truth$shape
    maxima <- sweep(sweep(expm1(xi * log(frechet)) / xi, 2L, exp(logscale[fitted]), `*`),
                    2L, loc[fitted], `+`)
    level <- gevLevel(1 - 1 / period, loc[held], exp(logscale[held]), xi)
    started <- proc.time()[["elapsed"]]
    fit <- tryCatch(withCallingHandlers(
        gevLatentFit(maxima, coords[fitted, ]),
        kestrelbannerConvergenceWarning = function(w) invokeRestart("muffleWarning")),
        error = function(e) NULL)
    seconds <- proc.time()[["elapsed"]] - started
    if (is.null(fit))
        return(data.frame(kind = kind, replicate = r, seconds = seconds,
                          sandwich = NA, hessian = NA, seSandwich = NA, seHessian = NA,
                          converged = NA))
    cover <- function(type) {
        rl <- returnLevel(fit, period, newdata = coords[held, ], type = type)
        c(mean(abs(rl$level[, 1L] - level) <= qnorm(0.975) * rl$se[, 1L]),
          mean(rl$se[, 1L]))
    }
    s <- cover("sandwich")
    h <- cover("hessian")
    data.frame(kind = kind, replicate = r, seconds = seconds,
               sandwich = s[[1L]], hessian = h[[1L]], seSandwich = s[[2L]],
               seHessian = h[[2L]], converged = fit$convergence == 0L)
}

started <- proc.time()[["elapsed"]]
runs <- do.call(rbind, lapply(kinds, function(kind)
    do.call(rbind, parallel::mclapply(seq_len(replicates), replicate, kind = kind,
                                      mc.cores = cores, mc.preschedule = FALSE))))
elapsed <- proc.time()[["elapsed"]] - started

rows <- do.call(rbind, lapply(kinds, function(kind) {
    runsOf <- runs[runs$kind == kind & !is.na(runs$sandwich), ]
    n <- nrow(runsOf)
    do.call(rbind, lapply(c("sandwich", "hessian"), function(type) {
        x <- runsOf[[type]]
        data.frame(
            name = c(sprintf("latent coverage, %s maxima, %s", kind, type),
                     sprintf("latent coverage, %s maxima, %s, Monte Carlo se", kind, type),
                     sprintf("latent coverage, %s maxima, %s, mean se", kind, type)),
            value = c(mean(x), stats::sd(x) / sqrt(n),
                      mean(runsOf[[paste0("se", tools::toTitleCase(type))]])),
            unit = "",
            target = "",
            detail = c(sprintf("%d replicates x %d held-out sites, %d failed fits, %d not converged",
                               n, nHeld, sum(runs$kind == kind) - n, sum(!runsOf$converged)),
                       "between replicates' proportions", "of the 50-year level"))
    }))
}))
rows <- rbind(rows, data.frame(
    name = "latent coverage, seconds per fit (median)", value = stats::median(runs$seconds),
    unit = "s", target = "", detail = sprintf("%d cores, %.0f s in all", cores, elapsed)))
rows$value <- signif(rows$value, 4L)
print(rows, row.names = FALSE)
if (nzchar(out)) utils::write.csv(rows, out, row.names = FALSE)
