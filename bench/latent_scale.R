# The latent-process GEV fit at scale under the nearest-neighbour prior
# (k = 30): time, evaluations and peak memory of a whole fit (no
# information matrix) at 1000, 3000 and 10,000 sites x 40 blocks, latent
# location and log scale, exponential correlation, on all the machine's
# cores: the package's threads and, where R's BLAS is OpenBLAS, its threads
# (the factorisations of W + Q are CHOLMOD's, through R's BLAS).
#
#   Rscript bench/latent_scale.R BUILD_DIR OUT.csv [SIZES]
#
# SIZES is a comma-separated subset of "1000,3000,10000" (all by default).
# Each fit runs in a child process under /usr/bin/time -v, so that its peak
# resident memory is its own; bench/run.sh holds the BLAS at one thread for
# its scripts, and the children are given every core back. The fields are
# bench/latent.R's: random Fourier features of a Cauchy spectrum, which
# need no dense factorisation at 10^4 sites (bench/support/latent_fields.R).
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(dirname(script), "support", "latent_fields.R"))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L && args[[1L]] == "--child") {
    suppressPackageStartupMessages(library(kestrelbanner))
    nSites <- as.integer(args[[2L]])
    threads <- as.integer(args[[3L]])
    fields <- latentFourierFields(nSites, 40L)
    coords <- fields$coords
    maxima <- fields$maxima
    started <- proc.time()[["elapsed"]]
    fit <- gevLatentFit(maxima, coords, control = list(
        hessian = FALSE, neighbours = 30, threads = threads))
    cat(sprintf("%.3f\t%d\t%d\t%d\t%.10g\n", proc.time()[["elapsed"]] - started,
                fit$evaluations, fit$iterations, fit$convergence, as.numeric(logLik(fit))))
    quit(save = "no")
}

out <- if (length(args) >= 2L) args[[2L]] else ""
sizes <- if (length(args) >= 3L) as.integer(strsplit(args[[3L]], ",")[[1L]]) else
    c(1000L, 3000L, 10000L)
cores <- parallel::detectCores()
blas <- extSoftVersion()[["BLAS"]]
blas <- if (grepl("openblas", blas, ignore.case = TRUE)) "OpenBLAS" else blas
loadAverage <- function() strsplit(readLines("/proc/loadavg"), " ")[[1L]][[1L]]
rows <- list()
for (n in sizes) {
    log <- tempfile()
    before <- loadAverage()
    result <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"),
                                         "--vanilla", script, "--child", n, cores),
                      stdout = TRUE, stderr = log,
                      env = c(sprintf("OPENBLAS_NUM_THREADS=%d", cores),
                              sprintf("OMP_NUM_THREADS=%d", cores)))
    report <- readLines(log)
    peak <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", report,
                                            value = TRUE))) / 1024
    fields <- strsplit(utils::tail(result, 1L), "\t")[[1L]]
    if (length(fields) != 5L) stop("the fit at ", n, " sites failed:\n",
                                   paste(utils::tail(report, 20L), collapse = "\n"))
    detail <- sprintf(paste("%s evaluations, %s iterations, convergence %s, log marginal %s;",
                            "%d threads, BLAS %s; load average %s before, %s after"),
                      fields[[2L]], fields[[3L]], fields[[4L]], fields[[5L]], cores,
                      blas, before, loadAverage())
    target <- if (n == 10000L) "<= 300" else if (n == 1000L) "<= 60" else ""
    rows[[length(rows) + 1L]] <- data.frame(
        name = sprintf("latent fit, %d sites x 40 blocks, nearest-neighbour k = 30", n),
        value = as.numeric(fields[[1L]]), unit = "s", target = target, detail = detail)
    rows[[length(rows) + 1L]] <- data.frame(
        name = sprintf("latent fit, %d sites x 40 blocks, peak memory", n),
        value = peak, unit = "MiB", target = if (n == 10000L) "<= 2048" else "",
        detail = "the whole Rscript process")
}
result <- do.call(rbind, rows)
print(result, row.names = FALSE)
if (nzchar(out)) utils::write.csv(result, out, row.names = FALSE)
