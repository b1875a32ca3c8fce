# A guard before kriging allocates: the bytes it will need against the bytes
# the machine has, so that a job too large for it stops at once with the
# remedy, rather than deep inside R after minutes of work.

# The bytes available: the option kestrelbanner.memoryLimit when set, else
# what Linux reports as available; elsewhere no limit is known.
availableMemory <- function() {
    limit <- getOption("kestrelbanner.memoryLimit")
    if (!is.null(limit)) return(as.double(limit))
    info <- tryCatch(readLines("/proc/meminfo", warn = FALSE),
                     error = function(e) character(0), warning = function(w) character(0))
    line <- grep("^MemAvailable:", info, value = TRUE)
    if (length(line) != 1L) return(Inf)
    1024 * as.double(gsub("[^0-9]", "", line))
}

formatBytes <- function(bytes) {
    units <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB")
    power <- max(0, min(length(units) - 1, floor(log(max(bytes, 1), 1024))))
    sprintf("%.3g %s", bytes / 1024^power, units[power + 1])
}

# Sites' matrices (covariances, factor, a copy), one chunk's scratch, the
# results and, when asked, the weights (each chunk's and the whole matrix).
krigingBytes <- function(nSites, nTargets, width, weights) {
    siteBytes <- 8 * 3 * as.double(nSites)^2
    chunkBytes <- 8 * chunkMatrices * as.double(nSites) * width
    resultBytes <- 8 * 2 * as.double(nTargets)
    weightBytes <- if (weights) 8 * 2 * as.double(nSites) * nTargets else 0
    c(total = siteBytes + chunkBytes + resultBytes + weightBytes,
      weights = weightBytes, chunk = chunkBytes)
}

checkMemory <- function(nSites, nTargets, width, weights) {
    need <- krigingBytes(nSites, nTargets, width, weights)
    have <- availableMemory()
    if (need[["total"]] <= have) return(invisible(need))
    remedy <- if (weights) {
        sprintf("the weights alone take %s: ask for weights = FALSE, or predict fewer locations per call",
                formatBytes(need[["weights"]]))
    } else {
        sprintf("use a smaller 'chunkSize' (a chunk takes %s) or fewer sites",
                formatBytes(need[["chunk"]]))
    }
    kbStop(sprintf("kriging %d sites at %.0f locations needs about %s of memory, more than the %s available; %s",
                   nSites, nTargets, formatBytes(need[["total"]]),
                   formatBytes(have), remedy))
}
