# Max-stable fits at scale: time and peak memory of a pairwise likelihood
# and of a whole Brown-Resnick fit (one start, with its sandwich) at 1000
# sites with all pairs, and at 10,000 and 20,000 sites with a cutoff that
# keeps a few tens of neighbours a site.
#
#   Rscript bench/maxstable_scale.R BUILD_DIR OUT.csv [SIZES]
#
# SIZES is a comma-separated subset of "1000,10000,20000" (all by default).
# Each measurement runs in a child process under /usr/bin/time -v, so that
# its peak resident memory is its own. Exact simulation cannot make data at
# 10^4 sites in a benchmark's time, so the fields here come from a cheaper
# construction: Schlather's spectral form truncated at 20 Poisson points,
# each a Gaussian field of 20 random Fourier features (correlation about
# exp(-h^2 / (2 range^2))). Their margins are only roughly unit Frechet and
# the fit's estimates mean nothing; only the time and the memory are
# measured.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L && args[[1L]] == "--child") {
    suppressPackageStartupMessages(library(kestrelbanner))
    nSites <- as.integer(args[[2L]])
    nBlocks <- as.integer(args[[3L]])
    cutoff <- as.double(args[[4L]])
    what <- args[[5L]]
    set.seed(nSites)
    coords <- cbind(runif(nSites), runif(nSites))
    range <- 0.05
    field <- function() {
        features <- 20L
        omega <- matrix(rnorm(2L * features, sd = 1 / range), 2L)
        phase <- runif(features, 0, 2 * pi)
        drop(cos(coords %*% omega + rep(phase, each = nSites)) %*%
                 rep(sqrt(2 / features), features))
    }
    block <- function() {
        gamma <- cumsum(rexp(20L))
        z <- numeric(nSites)
        for (k in seq_along(gamma))
            z <- pmax(z, sqrt(2 * pi) * pmax(field(), 0) / gamma[[k]])
        pmax(z, 1e-3)
    }
    z <- t(vapply(seq_len(nBlocks), function(t) block(), numeric(nSites)))
    started <- proc.time()[["elapsed"]]
    if (what == "loglik") {
        value <- maxStableLogLik(z, coords, "brownResnick",
                                 c(range = range, smooth = 1), cutoff = cutoff)
        detail <- sprintf("log-likelihood %.6g", value)
    } else {
        fit <- suppressWarnings(
            maxStableFit(z, coords, "brownResnick", cutoff = cutoff,
                         start = list(range = range, smooth = 1),
                         control = list(starts = 1L)))
        detail <- sprintf("%d pairs, %s", fit$nPairs,
                          paste(names(coef(fit)), signif(coef(fit), 4),
                                sep = " ", collapse = ", "))
    }
    cat(sprintf("%.3f\t%s\n", proc.time()[["elapsed"]] - started, detail))
    quit(save = "no")
}

out <- if (length(args) >= 2L) args[[2L]] else ""
sizes <- if (length(args) >= 3L) as.integer(strsplit(args[[3L]], ",")[[1L]]) else
    c(1000L, 10000L, 20000L)
# Sites on the unit square: a cutoff of sqrt(k / (pi n)) keeps about k
# neighbours a site.
cases <- list(
    "1000" = list(blocks = 50L, cutoff = Inf, neighbours = 999),
    "10000" = list(blocks = 50L, cutoff = sqrt(50 / (pi * 10000)), neighbours = 50),
    "20000" = list(blocks = 20L, cutoff = sqrt(30 / (pi * 20000)), neighbours = 30))

script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
rows <- list()
for (n in sizes) {
    case <- cases[[as.character(n)]]
    if (is.null(case)) stop("no case for ", n, " sites")
    for (what in c("loglik", "fit")) {
        log <- tempfile()
        result <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"),
                                             "--vanilla", script, "--child", n,
                                             case$blocks, case$cutoff, what),
                          stdout = TRUE, stderr = log)
        report <- readLines(log)
        peak <- as.numeric(sub(".*: ", "", grep("Maximum resident set size", report,
                                                value = TRUE))) / 1024
        parts <- strsplit(result[[length(result)]], "\t")[[1L]]
        label <- sprintf("Brown-Resnick %s, %d sites x %d blocks, about %g neighbours a site",
                         if (what == "fit") "fit (one start, sandwich)" else "log-likelihood",
                         n, case$blocks, case$neighbours)
        rows[[length(rows) + 1L]] <- data.frame(
            name = label, value = as.numeric(parts[[1L]]), unit = "s", target = "",
            detail = sprintf("peak %.0f MB, %d threads; %s", peak,
                             as.integer(parallel::detectCores()), parts[[2L]]))
        cat(sprintf("%-90s %8.2f s  %7.0f MB\n", label, as.numeric(parts[[1L]]), peak))
    }
}
rows <- do.call(rbind, rows)
if (nzchar(out)) utils::write.csv(rows, out, row.names = FALSE)
