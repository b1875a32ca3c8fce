# Return levels with standard errors from a latent-process GEV fit on a
# raster of 10^6 cells: time and peak memory, against the same process
# holding the fit and the raster but predicting nothing, so that the
# prediction's own memory is the difference. The fit: 200 sites x 40
# blocks, latent location and log scale, exponential correlation, dense
# prior (as bench/latent.R). The raster: 1000 x 1000 cells over the unit
# square, its result written to a temporary GeoTIFF block by block; the
# kriging works latentLocationsPerChunk locations at a time, so the memory
# grows with terra's blocks (at 10^6 cells terra 1.7 makes one), not with
# the kriging.
#
#   Rscript bench/latent_raster.R BUILD_DIR OUT.csv   (as bench/run.sh runs it)
# KB_LATENT_RASTER_SIDE (default 1000) sets the raster's side, for a trial.
#
# Each measurement runs in a child process under /usr/bin/time -v, so that
# its peak resident memory is its own; one BLAS thread.
args <- commandArgs(trailingOnly = TRUE)
side <- as.integer(Sys.getenv("KB_LATENT_RASTER_SIDE", "1000"))
if (length(args) >= 1L && args[[1L]] == "--child") {
    suppressPackageStartupMessages({
        library(kestrelbanner)
        library(terra)
    })
    what <- args[[2L]]
    fitFile <- args[[3L]]
    if (what == "fit") {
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
        started <- proc.time()[["elapsed"]]
        fit <- gevLatentFit(maxima, coords)
        saveRDS(fit, fitFile)
        cat(sprintf("%.3f\t%d sites\n", proc.time()[["elapsed"]] - started, nSites))
        quit(save = "no")
    }
    fit <- readRDS(fitFile)
    grid <- rast(nrows = side, ncols = side, xmin = 0, xmax = 1, ymin = 0, ymax = 1,
                 crs = "local")
    started <- proc.time()[["elapsed"]]
    detail <- "nothing predicted"
    if (what != "baseline") {
        out <- tempfile(fileext = ".tif")
        levels <- returnLevel(fit, 50, newdata = grid, se = what == "se", filename = out)
        summary <- global(levels, "mean", na.rm = TRUE)[, 1L]
        detail <- paste(sprintf("%s mean %.4g", names(levels), summary), collapse = ", ")
    }
    cat(sprintf("%.3f\t%s\n", proc.time()[["elapsed"]] - started, detail))
    quit(save = "no")
}

out <- if (length(args) >= 2L) args[[2L]] else ""
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
fitFile <- tempfile(fileext = ".rds")
child <- function(what) {
    log <- tempfile()
    result <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"),
                                         "--vanilla", script, "--child", what, fitFile),
                      stdout = TRUE, stderr = log,
                      env = c("OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1"))
    report <- readLines(log)
    peak <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", report,
                                            value = TRUE))) / 1024
    parts <- strsplit(result[[length(result)]], "\t")[[1L]]
    list(seconds = as.numeric(parts[[1L]]), peak = peak, detail = parts[[2L]])
}
fitted <- child("fit")
baseline <- child("baseline")
level <- child("level")
se <- child("se")
cells <- sprintf("%d x %d cells", side, side)
rows <- data.frame(
    name = c("latent fit for the raster, 200 sites, dense",
             paste0("latent returnLevel with se, ", cells),
             paste0("latent returnLevel without se, ", cells),
             paste0("latent returnLevel with se, ", cells, ", peak memory"),
             paste0("latent returnLevel with se, ", cells, ", memory above the fit's")),
    value = c(fitted$seconds, se$seconds, level$seconds, se$peak, se$peak - baseline$peak),
    unit = c("s", "s", "s", "MiB", "MiB"),
    target = "",
    detail = c(sprintf("peak %.0f MiB", fitted$peak),
               se$detail, sprintf("%s; peak %.0f MiB", level$detail, level$peak),
               sprintf("the fit and the raster alone: %.0f MiB", baseline$peak),
               "the chunks' working memory and terra's blocks"))
rows$value <- signif(rows$value, 4L)
print(rows, row.names = FALSE)
if (nzchar(out)) utils::write.csv(rows, out, row.names = FALSE)
