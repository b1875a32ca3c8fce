# Universal against simple kriging, and the chunks over multisession
# workers, at 1000 sites x 10^5 locations.
#
#   Rscript bench/uk.R BUILD_DIR OUT.csv     (as bench/run.sh runs it)
#
# Cases, each krigingPredict with variances, one run each:
#   simple       known mean
#   ordinary     constant mean estimated (trend ~ 1)
#   universal    trend ~ x + y
#   covariate    trend ~ x + y + elev, elev a column of data / targetData
#   anisotropic  known mean, anisotropy c(30, 0.5)
#   ordinary under plan(multisession, workers = w) for each w of
#   KB_BENCH_CORES (default "2 4 8"): the workers are started and have
#   loaded the package before the timing; each result is checked identical
#   to the sequential one.
#   simple kriging at half the sites (500), sequential and under fresh
#   multisession workers that load the package inside the call, for each
#   w of KB_BENCH_CORES: medians of KB_BENCH_REPEATS (default 5) repeats.
# The sites, observations and locations are those of bench/workflow.R's
# setting (1000 sites in a 100 x 100 square, Whittle-Matern, sill 2,
# range 10, smooth 1.5), seeded. KB_BENCH_LOCATIONS (default 100000) and
# KB_BENCH_SITES (default 1000) make a small trial run.
suppressPackageStartupMessages(library(kestrelbanner))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 2L) args[[2L]] else ""
nTargets <- as.numeric(Sys.getenv("KB_BENCH_LOCATIONS", "100000"))
nSites <- as.integer(Sys.getenv("KB_BENCH_SITES", "1000"))
cores <- as.integer(strsplit(trimws(Sys.getenv("KB_BENCH_CORES", "2 4 8")), "[ ,]+")[[1L]])
smooth <- 1.5

set.seed(1)
side <- 100
sites <- matrix(runif(2 * nSites, 0, side), ncol = 2)
targets <- matrix(runif(2 * nTargets, 0, side), ncol = 2)
elevation <- function(xy) sin(xy[, 1] / 15) + cos(xy[, 2] / 20)
siteData <- data.frame(elev = elevation(sites))
targetData <- data.frame(elev = elevation(targets))
obs <- 5 + 0.02 * sites[, 1] + siteData$elev + rnorm(nSites)

timed <- function(f) {
    gc(FALSE)
    value <- NULL
    seconds <- system.time(value <- f())[["elapsed"]]
    list(seconds = seconds, value = value)
}
predictWith <- function(...) function()
    krigingPredict(obs, sites, targets, "whittleMatern", 2, 10, smooth, ...)

rows <- list()
add <- function(name, value, unit, target = "", detail = "")
    rows[[length(rows) + 1L]] <<- data.frame(name = name, value = value, unit = unit,
                                             target = target, detail = detail)
size <- sprintf("%d sites x %s locations", nSites, format(nTargets, scientific = TRUE))

cases <- list(
    simple = list(f = predictWith(mean = 5), what = "known mean"),
    ordinary = list(f = predictWith(), what = "trend ~ 1"),
    universal = list(f = predictWith(trend = ~ x + y), what = "trend ~ x + y",
                     target = "<= 1.1"),
    covariate = list(f = predictWith(trend = ~ x + y + elev, data = siteData,
                                     targetData = targetData),
                     what = "trend ~ x + y + elev", target = "<= 1.1"),
    anisotropic = list(f = predictWith(mean = 5, anisotropy = c(30, 0.5)),
                       what = "known mean, anisotropy c(30, 0.5)"))
# A first call of each kind, outside the timing, so that loading and
# compiling on first use do not fall on whichever case comes first.
invisible(krigingPredict(obs, sites, targets[1:64, ], "whittleMatern", 2, 10, smooth,
                         trend = ~ x + y + elev, data = siteData,
                         targetData = targetData[1:64, , drop = FALSE]))
invisible(krigingPredict(obs, sites, targets[1:64, ], "whittleMatern", 2, 10, smooth,
                         mean = 5, anisotropy = c(30, 0.5)))
times <- list()
for (name in names(cases)) {
    t <- timed(cases[[name]]$f)
    times[[name]] <- t
    add(sprintf("krigingPredict %s, %s", name, size), t$seconds, "s",
        detail = cases[[name]]$what)
}
simple <- times$simple$seconds
for (name in setdiff(names(cases), "simple")) {
    target <- cases[[name]]$target
    add(sprintf("%s kriging against simple", name), times[[name]]$seconds / simple, "x",
        if (is.null(target)) "" else target,
        sprintf("%.3g s against %.3g s", times[[name]]$seconds, simple))
}

if (requireNamespace("future", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
    sequential <- times$ordinary
    for (workers in cores) {
        future::plan(future::multisession, workers = workers)
        # The workers start here and load the package, outside the timing.
        invisible(future.apply::future_lapply(seq_len(workers), function(i)
            requireNamespace("kestrelbanner", quietly = TRUE),
            future.chunk.size = 1))
        load <- strsplit(readLines("/proc/loadavg"), " ")[[1L]][[1L]]
        parallel <- timed(cases$ordinary$f)
        future::plan(future::sequential)
        same <- identical(parallel$value, sequential$value)
        add(sprintf("ordinary kriging, multisession, %d workers", workers),
            parallel$seconds, "s",
            detail = sprintf("%s the sequential result; load average %s before",
                             if (same) "identical to" else "DIFFERS from", load))
        add(sprintf("sequential time against multisession, %d workers", workers),
            sequential$seconds / parallel$seconds, "x",
            if (workers == 8L) ">= 5" else "",
            sprintf("%.3g s against %.3g s, %d CPUs", sequential$seconds, parallel$seconds,
                    parallelly::availableCores()))
    }
}

# ---- Half the sites, the package loaded inside the call ------------------------
# Simple kriging with variances at the first half of the sites (500 by
# default) and the same locations, as bench/workflow.R's multisession case
# times it: the workers are started outside the timing but load the
# package inside the call, which the user's first call on fresh workers
# pays. With less work per location than at 1000 sites, that loading
# weighs more. Each repeat times the sequential call and then 2, 4 and 8
# fresh workers, one after the other; the rows give the medians of
# KB_BENCH_REPEATS (default 5) repeats: single runs of the 8 workers vary by
# a tenth or more on a shared machine.
if (requireNamespace("future", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
    few <- seq_len(nSites %/% 2L)
    fewSize <- sprintf("%d sites x %s locations", length(few), format(nTargets, scientific = TRUE))
    predictFew <- function()
        krigingPredict(obs[few], sites[few, , drop = FALSE], targets, "whittleMatern", 2, 10,
                       smooth, mean = 5)
    repeats <- as.integer(Sys.getenv("KB_BENCH_REPEATS", "5"))
    loadAverage <- function() strsplit(readLines("/proc/loadavg"), " ")[[1L]][[1L]]
    fewTimes <- matrix(NA_real_, repeats, 1L + length(cores),
                       dimnames = list(NULL, c("sequential", cores)))
    fewLoads <- matrix("", repeats, length(cores), dimnames = list(NULL, cores))
    fewSame <- setNames(rep(TRUE, length(cores)), cores)
    for (r in seq_len(repeats)) {
        future::plan(future::sequential)
        t <- timed(predictFew)
        fewTimes[r, "sequential"] <- t$seconds
        reference <- t$value
        for (workers in cores) {
            future::plan(future::multisession, workers = workers)
            fewLoads[r, as.character(workers)] <- loadAverage()
            t <- timed(predictFew)
            future::plan(future::sequential)
            fewTimes[r, as.character(workers)] <- t$seconds
            fewSame[[as.character(workers)]] <- fewSame[[as.character(workers)]] &&
                identical(t$value, reference)
        }
    }
    fewMedian <- apply(fewTimes, 2L, stats::median)
    add(sprintf("krigingPredict simple, %s, sequential", fewSize), fewMedian[["sequential"]],
        "s", detail = sprintf("median of %d: %s s", repeats,
                              paste(sprintf("%.3g", fewTimes[, "sequential"]), collapse = ", ")))
    for (workers in cores) {
        w <- as.character(workers)
        add(sprintf("simple kriging, %s, multisession, %d workers, package loaded in the call",
                    fewSize, workers), fewMedian[[w]], "s",
            detail = sprintf("median of %d: %s s; %s the sequential result; load average %s before",
                             repeats, paste(sprintf("%.3g", fewTimes[, w]), collapse = ", "),
                             if (fewSame[[w]]) "identical to" else "DIFFERS from",
                             paste(fewLoads[, w], collapse = ", ")))
        add(sprintf("sequential time against multisession, %d workers, %d sites, package loaded in the call",
                    workers, length(few)),
            fewMedian[["sequential"]] / fewMedian[[w]], "x", if (workers == 8L) ">= 5" else "",
            sprintf("%.3g s against %.3g s (medians), %d CPUs", fewMedian[["sequential"]],
                    fewMedian[[w]], parallelly::availableCores()))
    }
}

result <- do.call(rbind, rows)
print(result, digits = 4, row.names = FALSE)
if (nzchar(out)) utils::write.csv(result, out, row.names = FALSE)
