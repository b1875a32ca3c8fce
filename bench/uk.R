# Universal against simple kriging, and the chunks over multisession
# workers, at 1000 sites: prints its measurements.
#
#   Rscript bench/uk.R [nTargets=1e5] [workers=2] [repeats=1] [smooth=1.5]
#
# Cases, each krigingPredict with variances (the median of `repeats` runs):
#   simple       known mean
#   ordinary     constant mean estimated (trend ~ 1)
#   universal    trend ~ x + y
#   covariate    trend ~ x + y + elev, elev a column of data / targetData
#   anisotropic  known mean, anisotropy c(30, 0.5)
#   sequential / multisession: ordinary kriging without a plan and under
#                plan(multisession, workers = workers), the workers started
#                outside the timing; results checked identical.
# The sites, observations and locations are those of bench/workflow.R's
# setting (1000 sites in a 100 x 100 square, Whittle-Matern, sill 2,
# range 10), seeded.
suppressPackageStartupMessages(library(kestrelbanner))

args <- commandArgs(trailingOnly = TRUE)
options <- c(nTargets = "1e5", workers = "2", repeats = "1", smooth = "1.5")
for (kv in args) options[[sub("=.*", "", kv)]] <- sub("^[^=]*=", "", kv)
nTargets <- as.numeric(options[["nTargets"]])
workers <- as.integer(options[["workers"]])
repeats <- as.integer(options[["repeats"]])
smooth <- as.numeric(options[["smooth"]])

set.seed(1)
nSites <- 1000L
side <- 100
sites <- matrix(runif(2 * nSites, 0, side), ncol = 2)
targets <- matrix(runif(2 * nTargets, 0, side), ncol = 2)
elevation <- function(xy) sin(xy[, 1] / 15) + cos(xy[, 2] / 20)
siteData <- data.frame(elev = elevation(sites))
targetData <- data.frame(elev = elevation(targets))
obs <- 5 + 0.02 * sites[, 1] + siteData$elev + rnorm(nSites)

seconds <- function(f) {
    times <- replicate(repeats, {
        gc()
        system.time(result <<- f())[["elapsed"]]
    })
    list(seconds = stats::median(times), result = result)
}
result <- NULL
predictWith <- function(...) function()
    krigingPredict(obs, sites, targets, "whittleMatern", 2, 10, smooth, ...)

cases <- list(
    simple = predictWith(mean = 5),
    ordinary = predictWith(),
    universal = predictWith(trend = ~ x + y),
    covariate = predictWith(trend = ~ x + y + elev, data = siteData,
                            targetData = targetData),
    anisotropic = predictWith(mean = 5, anisotropy = c(30, 0.5)))
rows <- list()
for (name in names(cases)) {
    t <- seconds(cases[[name]])
    rows[[name]] <- data.frame(case = name, sites = nSites, locations = nTargets,
                               seconds = t$seconds)
    cat(sprintf("%-12s %8.2f s\n", name, t$seconds))
}
table <- do.call(rbind, rows)
simple <- table$seconds[table$case == "simple"]
table$vsSimple <- round(table$seconds / simple, 3)

if (requireNamespace("future", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
    sequential <- seconds(cases$ordinary)
    future::plan(future::multisession, workers = workers)
    # The workers start here and load the package, outside the timing.
    invisible(future.apply::future_lapply(seq_len(workers), function(i)
        requireNamespace("kestrelbanner", quietly = TRUE),
        future.chunk.size = 1))
    parallel <- seconds(cases$ordinary)
    future::plan(future::sequential)
    cat(sprintf("multisession: %d workers (%d cores on this machine) %.2f s against %.2f s sequential: %.2fx; identical: %s\n",
                workers, parallelly::availableCores(), parallel$seconds,
                sequential$seconds, sequential$seconds / parallel$seconds,
                identical(parallel$result, sequential$result)))
}
print(table, row.names = FALSE)
