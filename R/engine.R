# The kriging engine: the sites prepared once, the locations kriged in
# chunks of bounded memory (one after the other, or on the workers of the
# user's future plan), the memory guard, and rasters kriged block by block.
# krigingPredict, predict() for a fit and the spatial front ends call it with
# checked arguments; it calls only the sites' algebra (R/covariance.R), the
# raster writer (R/spatial.R) and the shared checks (R/checks.R).
#
# With S the sites' covariance matrix (nugget on its diagonal), U its upper
# Cholesky factor and c_i the covariances between the sites and location i,
#   prediction_i = m + c_i' S^-1 (z - m)
#   variance_i   = sill - |U^-T c_i|^2   (+ (1 - 1'S^-1 c_i)^2 / 1'S^-1 1
#                                          when m is estimated)
# S^-1 (z - m) is formed once per call; each chunk of locations needs its
# covariances and one triangular solve, and only the weights need the full
# product S^-1 c_i. The working memory is the sites' matrices and one chunk.

# Locations go through the BLAS in chunks whose width is a multiple of this,
# the last chunk padded with copies of its last location: then a location's
# column sits in the same kind of BLAS tile whatever the chunk size or the
# number of locations, and its results are the same to the bit.
chunkAlignment <- 64L

# Bytes of scratch that a chunk aims at by default.
defaultChunkBytes <- 64 * 2^20

# Matrices of nSites x chunk doubles alive at once while a chunk is kriged:
# the covariances, their triangular solve, and an elementwise product.
chunkMatrices <- 3

# Kriging with checked arguments: the engine of krigingPredict, of predict()
# for a fitted model and of the spatial front ends.
krige <- function(obs, coords, targetCoords, model, nugget, mean, chunkSize,
                  weights, variance = TRUE) {
    sites <- prepareSites(obs, coords, model, nugget, mean,
                          nTargets = nrow(targetCoords), chunkSize = chunkSize,
                          weights = weights)
    krigeAt(sites, targetCoords, variance = variance, weights = weights)
}

# Everything about the sites that every location needs, computed once: the
# factor of their covariance matrix and the system of the observations. The
# memory guard runs first, with the number of locations the caller will
# krige (a raster written block by block passes its largest block).
prepareSites <- function(obs, coords, model, nugget, mean, nTargets,
                         chunkSize = NULL, weights = FALSE) {
    width <- chunkWidth(nrow(coords), chunkSize, nTargets)
    checkMemory(nrow(coords), nTargets, width, weights)
    checkDistinctSites(coords, nugget)
    factor <- factorSites(model, coords, nugget)
    list(coords = coords, model = model, nugget = nugget, factor = factor,
         system = siteSystem(factor, obs, mean), width = width)
}

# Predictions (and variances, and weights when asked) at the rows of
# targetCoords, chunk by chunk. Returns list(prediction, variance, mean,
# weights), the vectors named after the rows of targetCoords.
krigeAt <- function(sites, targetCoords, variance = TRUE, weights = FALSE) {
    nSites <- nrow(sites$coords)
    nTargets <- nrow(targetCoords)
    chunks <- chunkRanges(nTargets, sites$width)
    parts <- mapChunks(chunks, targetCoords, krigeChunk, model = sites$model,
                       coords = sites$coords, factor = sites$factor,
                       sites = sites$system, variance = variance,
                       weights = weights)
    collect <- function(what) {
        values <- unlist(lapply(parts, `[[`, what))
        if (is.null(values)) values <- double(0)
        names(values) <- rownames(targetCoords)
        values
    }
    result <- list(prediction = collect("prediction"),
                   variance = if (variance) collect("variance"),
                   mean = sites$system$mean)
    if (weights) {
        result$weights <- labelWeights(
            matrix(unlist(lapply(parts, `[[`, "weights")), nSites, nTargets),
            sites$coords, targetCoords)
    }
    result
}

# What every chunk needs of the sites: the mean (known, or its generalised
# least-squares estimate), S^-1 (z - m), and for an estimated mean U^-T 1,
# 1'S^-1 1 and the estimated mean's weights S^-1 1 / 1'S^-1 1.
siteSystem <- function(factor, obs, mean) {
    ones <- NULL
    onesNorm <- NULL
    share <- NULL
    if (is.null(mean)) {
        gls <- glsMean(factor, obs)
        ones <- gls$ones
        onesNorm <- gls$onesNorm
        share <- backsolve(factor, ones) / onesNorm
        mean <- gls$mean
    }
    residual <- backsolve(factor, obs - mean, transpose = TRUE)
    list(mean = mean, known = is.null(ones), ones = ones, onesNorm = onesNorm,
         share = share, alpha = backsolve(factor, residual))
}

# One chunk of locations: predictions, variances and, when asked, weights.
krigeChunk <- function(targets, model, coords, factor, sites, variance,
                       weights) {
    n <- nrow(targets)
    padded <- c(seq_len(n), rep(n, chunkAlignment * ceiling(n / chunkAlignment) - n))
    cov <- crossCovariance(model, coords, targets[padded, , drop = FALSE])
    keep <- seq_len(n)
    # colSums adds each column in one fixed order, where a BLAS product's
    # order may depend on where the column sits in the matrix.
    out <- list(prediction = (sites$mean + colSums(cov * sites$alpha))[keep])
    if (!variance && !weights) return(out)
    solved <- backsolve(factor, cov, transpose = TRUE)
    rm(cov)
    if (variance) {
        v <- model$sill - colSums(solved * solved)
        if (!sites$known) {
            meanError <- 1 - colSums(solved * sites$ones)
            v <- v + meanError * meanError / sites$onesNorm
        }
        # Rounding can leave a variance a hair below zero at a site.
        out$variance <- pmax(v, 0)[keep]
    }
    if (weights) {
        w <- backsolve(factor, solved[, keep, drop = FALSE])
        if (!sites$known) {
            # Ordinary-kriging weights: the estimated mean's share is spread
            # over the sites, so that the weights sum to one.
            w <- w + outer(sites$share, 1 - colSums(w))
        }
        out$weights <- w
    }
    out
}

# The chunk width: the caller's, or the default that keeps a chunk's
# scratch near defaultChunkBytes; no wider than the locations need, rounded
# up to the alignment, and never so wide that nSites x width reaches 2^31
# (the library's counts are 32-bit).
chunkWidth <- function(nSites, chunkSize, nTargets) {
    if (is.null(chunkSize))
        chunkSize <- defaultChunkBytes / (8 * chunkMatrices * nSites)
    chunkSize <- min(chunkSize, nTargets)
    widest <- floor(.Machine$integer.max / nSites / chunkAlignment) * chunkAlignment
    width <- chunkAlignment * max(1, ceiling(chunkSize / chunkAlignment))
    min(width, widest)
}

# Index ranges of the chunks: list(first, last) each.
chunkRanges <- function(nTargets, width) {
    if (nTargets == 0) return(list())
    firsts <- seq(1, nTargets, by = width)
    lapply(firsts, function(first) c(first, min(nTargets, first + width - 1)))
}

# ---- Chunks, in this process or over the user's future plan --------------
# Progress goes through progressr when the user enables it. The package
# never chooses a plan: with none (or a sequential one) the chunks run in
# this process, with lapply.

mapChunks <- function(chunks, targetCoords, kernel, ...) {
    if (length(chunks) == 0L) return(list())
    progress <- progressReporter(length(chunks))
    if (!usesFuture())
        return(krigeGroup(list(chunks = seq_along(chunks), ranges = chunks,
                               targets = targetCoords),
                          nChunks = length(chunks), kernel = kernel,
                          progress = progress, ...))
    groups <- chunkGroups(chunks, targetCoords, future::nbrOfWorkers())
    parts <- tryCatch(
        future.apply::future_lapply(groups, krigeGroup,
                                    nChunks = length(chunks), kernel = kernel,
                                    progress = progress, ...,
                                    future.chunk.size = 1,
                                    future.label = "kestrelbanner-%d",
                                    future.seed = NULL),
        error = function(e) groupError(e, groups, chunks))
    unlist(parts, recursive = FALSE)
}

usesFuture <- function()
    requireNamespace("future", quietly = TRUE) &&
        requireNamespace("future.apply", quietly = TRUE) &&
        !inherits(future::plan(), "sequential")

# A progress signal per chunk, through progressr when it is installed; shown
# only where the user has enabled progressr's handlers.
progressReporter <- function(steps) {
    if (!requireNamespace("progressr", quietly = TRUE)) return(function() NULL)
    p <- progressr::progressor(steps = steps)
    function() p()
}

# A few groups of consecutive chunks per worker: each group is one future,
# which receives only its own locations, and the sites' matrices once.
chunkGroups <- function(chunks, targetCoords, workers) {
    nGroups <- min(length(chunks), 4L * max(1L, as.integer(workers)))
    members <- split(seq_along(chunks),
                     ceiling(seq_along(chunks) * nGroups / length(chunks)))
    lapply(unname(members), function(k) {
        first <- chunks[[k[[1L]]]][[1L]]
        last <- chunks[[k[[length(k)]]]][[2L]]
        ranges <- lapply(chunks[k], function(r) r - first + 1)
        list(chunks = k, ranges = ranges,
             targets = targetCoords[first:last, , drop = FALSE])
    })
}

# The chunks of one group, in order. A chunk that fails says which it was.
krigeGroup <- function(group, nChunks, kernel, progress, ...) {
    lapply(seq_along(group$chunks), function(i) {
        r <- group$ranges[[i]]
        targets <- group$targets[r[[1L]]:r[[2L]], , drop = FALSE]
        part <- tryCatch(kernel(targets, ...), error = function(e)
            kbError("kestrelbannerChunkError",
                    chunkMessage(group$chunks[[i]], nChunks, conditionMessage(e))))
        progress()
        part
    })
}

chunkMessage <- function(k, nChunks, reason)
    sprintf("kriging chunk %d of %d failed: %s", k, nChunks, reason)

# An error from the future backend. A chunk's own error already says which
# chunk it was (future relays the condition with its class); a worker that
# died says only which future it ran, in future's FutureError, and the
# futures' labels give its group.
groupError <- function(e, groups, chunks) {
    if (inherits(e, "kestrelbannerChunkError")) stop(e)
    message <- conditionMessage(e)
    label <- attr(e, "future", exact = TRUE)$label
    if (!is.character(label) || length(label) != 1L ||
        !startsWith(label, "kestrelbanner-"))
        label <- NULL
    where <- "a chunk of locations"
    if (length(label)) {
        k <- groups[[as.integer(sub("kestrelbanner-", "", label))]]$chunks
        span <- if (length(k) == 1L) sprintf("chunk %d", k[[1L]]) else
            sprintf("chunks %d to %d", k[[1L]], k[[length(k)]])
        where <- sprintf("%s of %d (locations %.0f to %.0f)", span,
                         length(chunks), chunks[[k[[1L]]]][[1L]],
                         chunks[[k[[length(k)]]]][[2L]])
    }
    kbStop("kriging failed on a worker of the future plan while it ran ",
           where, "; no result is returned: ", message)
}

# ---- The memory guard ----------------------------------------------------
# The bytes kriging will need against the bytes the machine has, checked
# before it allocates, so that a job too large for it stops at once with the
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

# ---- Rasters ---------------------------------------------------------------

# Copies of a block of two layers that terra should leave room for when it
# sizes the blocks: per cell, kriging holds its coordinates, the mask value,
# the predictions and variances and the values written, some of them twice.
blockCopies <- 5L

# Every cell centre of `raster` kriged, except the cells where its first
# layer is NA (a raster without values is kriged everywhere), written block
# by block to `filename` (or to memory where it fits, for ""). The sites are
# prepared once, for the largest block, and each block is one krigeAt call,
# so the result is the same to the bit as one call at all the cells.
krigeRaster <- function(obs, coords, raster, model, nugget, mean, chunkSize,
                        filename, overwrite) {
    sites <- NULL
    prepare <- function(largestBlock)
        sites <<- prepareSites(obs, coords, model, nugget, mean,
                               nTargets = largestBlock, chunkSize = chunkSize)
    krigeCells <- function(xy, values) {
        kriged <- krigeAt(sites, xy)
        cbind(kriged$prediction, sqrt(kriged$variance))
    }
    writeRasterBlocks(raster, c("prediction", "se"), krigeCells, blockCopies,
                      filename, overwrite, prepare = prepare)
}
