# The kriging engine: the sites prepared once, the locations kriged in
# chunks of bounded memory (one after the other, or on the workers of the
# user's future plan), the memory guard, and rasters kriged block by block.
# krigingPredict, predict() for a fit and the spatial front ends call it with
# checked arguments; it calls only the sites' algebra (R/kriging-covariance.R),
# the trend's designs (R/kriging-trend.R: the intercept of a constant mean
# and, for a raster's cells, the trend's rows), the anisotropy's map of those
# cells (R/kriging-anisotropy.R), the raster writer of the call's locations
# (R/io-locations.R) and the shared checks (R/checks-arguments.R).
#
# With S the sites' covariance matrix (nugget on its diagonal), U its upper
# Cholesky factor, c_i the covariances between the sites and location i,
# X the sites' trend design and x_i its row at location i,
#   prediction_i = x_i'beta + c_i' S^-1 (z - X beta)
#   variance_i   = sill - |U^-T c_i|^2
#                  + d_i' (X'S^-1 X)^-1 d_i,  d_i = x_i - X'S^-1 c_i
# with beta the generalised least-squares trend (universal kriging; a
# constant mean is ordinary kriging), or a known mean m in place of x_i'beta
# and no third term (simple kriging). S^-1 (z - X beta) is formed once per
# call; each chunk of locations needs its covariances, one triangular
# solve and a product with the p columns of U^-T X, and only the weights
# need the full product S^-1 c_i. The working memory is the sites' matrices
# and one chunk.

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
# for a fitted model and of the spatial front ends. With an estimated trend,
# siteDesign is its design at the sites and targetDesign at the locations
# (both NULL for a known mean); coords and targetCoords are the coordinates
# the covariances see (anisotropy already applied).
krige <- function(obs, coords, targetCoords, model, nugget, mean, chunkSize,
                  weights, variance = TRUE, siteDesign = NULL,
                  targetDesign = NULL) {
    sites <- prepareSites(obs, coords, model, nugget, mean,
                          nTargets = nrow(targetCoords), chunkSize = chunkSize,
                          weights = weights, design = siteDesign)
    krigeAt(sites, targetCoords, targetDesign, variance = variance,
            weights = weights)
}

# Everything about the sites that every location needs, computed once: the
# factor of their covariance matrix and the system of the observations. The
# memory guard runs first, with the number of locations the caller will
# krige (a raster written block by block passes its largest block). A
# missing design with an estimated mean is the constant one.
prepareSites <- function(obs, coords, model, nugget, mean, nTargets,
                         chunkSize = NULL, weights = FALSE, design = NULL) {
    width <- chunkWidth(nrow(coords), chunkSize, nTargets)
    checkMemory(nrow(coords), nTargets, width, weights)
    checkDistinctSites(coords, nugget)
    factor <- factorSites(model, coords, nugget)
    if (is.null(mean) && is.null(design))
        design <- interceptDesign(nrow(coords))
    list(coords = coords, model = model, nugget = nugget, factor = factor,
         system = siteSystem(factor, obs, mean, design), width = width)
}

# Predictions (and variances, and weights when asked) at the rows of
# targetCoords, chunk by chunk; targetDesign holds the trend's rows there
# (NULL for a constant mean or a known one). Returns list(prediction,
# variance, mean, trend, weights), the vectors named after the rows of
# targetCoords: mean the known or estimated constant mean, trend the
# estimated trend's coefficients.
krigeAt <- function(sites, targetCoords, targetDesign = NULL, variance = TRUE,
                    weights = FALSE) {
    nSites <- nrow(sites$coords)
    nTargets <- nrow(targetCoords)
    system <- sites$system
    # The trend's rows travel with the coordinates, chunk by chunk; a
    # constant mean needs none.
    if (!system$known && !is.null(targetDesign))
        targetCoords <- cbind(targetCoords, unname(targetDesign))
    parts <- mapChunks(chunkPlan(nTargets, sites$width), targetCoords, krigeChunk,
                       model = sites$model, coords = sites$coords,
                       factor = sites$factor, sites = system,
                       variance = variance, weights = weights)
    collect <- function(what) {
        values <- unlist(lapply(parts, `[[`, what))
        if (is.null(values)) values <- double(0)
        names(values) <- rownames(targetCoords)
        values
    }
    result <- list(prediction = collect("prediction"),
                   variance = if (variance) collect("variance"),
                   mean = system$mean, trend = system$trend)
    if (weights) {
        result$weights <- labelWeights(
            matrix(unlist(lapply(parts, `[[`, "weights")), nSites, nTargets),
            sites$coords, targetCoords)
    }
    result
}

# What every chunk needs of the sites: the known mean, or the generalised
# least-squares trend with U^-T X, X'S^-1 X (its factor for p > 1) and the
# trend's share of the weights S^-1 X (X'S^-1 X)^-1; and S^-1 (z - X beta).
siteSystem <- function(factor, obs, mean, design) {
    if (!is.null(mean)) {
        residual <- backsolve(factor, obs - mean, transpose = TRUE)
        return(list(mean = mean, known = TRUE,
                    alpha = backsolve(factor, residual)))
    }
    gls <- glsTrend(factor, obs, design)
    if (is.null(gls))
        kbStop("the trend's generalised least-squares system is singular ",
               "under this covariance model; drop a term of 'trend'")
    solvedDesign <- backsolve(factor, gls$white)
    share <- if (is.null(gls$gramFactor)) solvedDesign / gls$gram else
        solvedDesign %*% chol2inv(gls$gramFactor)
    constant <- identical(colnames(design), "(Intercept)")
    # The residual from the data, z - X beta, whitened: the same rounding as
    # a known mean's (for a constant, z - m exactly as then).
    level <- trendLevel(design, gls$coefficients)
    residual <- backsolve(factor, obs - level, transpose = TRUE)
    list(mean = if (constant) gls$coefficients[[1L]],
         trend = gls$coefficients, known = FALSE, design = gls$design,
         scale = gls$scale, white = gls$white, gram = gls$gram,
         gramFactor = gls$gramFactor, share = share,
         alpha = backsolve(factor, residual))
}

# The trend X beta at the rows of a design: with one column a product per
# row, so that a constant mean is the coefficient itself, to the bit.
trendLevel <- function(design, coefficients)
    if (ncol(design) == 1L) design[, 1L] * coefficients[[1L]] else
        drop(design %*% coefficients)

# One chunk of locations: predictions, variances and, when asked, weights.
# Its columns past the model's dimensions are the trend's rows (none for a
# constant mean, whose row is 1).
krigeChunk <- function(targets, model, coords, factor, sites, variance,
                       weights) {
    n <- nrow(targets)
    padded <- c(seq_len(n), rep(n, chunkAlignment * ceiling(n / chunkAlignment) - n))
    dims <- seq_len(model$nDims)
    cov <- crossCovariance(model, coords, targets[padded, dims, drop = FALSE])
    keep <- seq_len(n)
    at <- if (ncol(targets) > model$nDims) targets[, -dims, drop = FALSE] else
        matrix(1, n, 1L)
    level <- if (sites$known) sites$mean else trendLevel(at, sites$trend)
    # The variances and weights work with the sites' scaled design.
    if (!is.null(sites$scale)) at <- scaledDesign(at, sites$scale)
    # colSums adds each column in one fixed order, where a BLAS product's
    # order may depend on where the column sits in the matrix.
    out <- list(prediction = level + colSums(cov * sites$alpha)[keep])
    if (!variance && !weights) return(out)
    solved <- backsolve(factor, cov, transpose = TRUE)
    rm(cov)
    if (variance) {
        v <- model$sill - colSums(solved * solved)
        if (!sites$known) v <- v + trendVariance(at[padded, , drop = FALSE],
                                                 solved, sites)
        # Rounding can leave a variance a hair below zero at a site.
        out$variance <- pmax(v, 0)[keep]
    }
    if (weights) {
        w <- backsolve(factor, solved[, keep, drop = FALSE])
        if (!sites$known) {
            # Universal-kriging weights: the trend's share is spread over
            # the sites, so that the weights reproduce it (with a constant
            # mean, they sum to one).
            w <- if (ncol(at) == 1L)
                w + outer(sites$share[, 1L],
                          at[, 1L] - colSums(w * sites$design[, 1L]))
            else w + sites$share %*% (t(at) - crossprod(sites$design, w))
        }
        out$weights <- w
    }
    out
}

# The trend's estimation error in the variances, d' (X'S^-1 X)^-1 d with
# d = x - X'S^-1 c = x - W'(U^-T c): a division for one column. It is the
# same for the scaled design and rows.
trendVariance <- function(at, solved, sites) {
    if (ncol(at) == 1L) {
        error <- at[, 1L] - colSums(solved * sites$white[, 1L])
        return(error * error / sites$gram)
    }
    error <- t(at) - crossprod(sites$white, solved)
    scaled <- backsolve(sites$gramFactor, error, transpose = TRUE)
    colSums(scaled * scaled)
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

# The chunks for this process (chunkRanges) or, under a future plan, the
# locations shared out evenly over the workers in runs of whole alignment
# blocks, each run cut into chunks no wider than `width`: then each worker
# has the same work, where equal chunks dealt out in groups leave one
# worker a chunk more than another. The attribute "group" says whose each
# chunk is. The chunk widths stay multiples of the alignment, so no result
# changes a bit.
chunkPlan <- function(nTargets, width) {
    if (nTargets == 0 || !usesFuture()) return(chunkRanges(nTargets, width))
    balancedChunks(nTargets, width, future::nbrOfWorkers())
}

balancedChunks <- function(nTargets, width, workers) {
    nBlocks <- ceiling(nTargets / chunkAlignment)
    if (!is.finite(workers)) workers <- ceiling(nTargets / width)
    workers <- max(1, min(workers, nBlocks))
    ends <- floor(seq_len(workers) * nBlocks / workers)
    starts <- c(0, ends[-workers]) + 1
    chunks <- list()
    group <- integer(0)
    for (k in seq_len(workers)) {
        first <- (starts[[k]] - 1) * chunkAlignment + 1
        last <- min(nTargets, ends[[k]] * chunkAlignment)
        runs <- lapply(chunkRanges(last - first + 1, width),
                       function(r) r + first - 1)
        chunks <- c(chunks, runs)
        group <- c(group, rep(k, length(runs)))
    }
    attr(chunks, "group") <- group
    chunks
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
    shared <- serialize(list(run = krigeGroup,
                             arguments = list(nChunks = length(chunks), kernel = kernel,
                                              progress = progress, ...)), NULL)
    parts <- tryCatch(
        future.apply::future_lapply(groups, krigeOnWorker, shared = shared,
                                    future.packages = "kestrelbanner",
                                    future.chunk.size = 1,
                                    future.label = "kestrelbanner-%d",
                                    future.seed = NULL),
        error = function(e) groupError(e, groups, chunks))
    unlist(parts, recursive = FALSE)
}

# What each future runs: krigeGroup and the arguments that every group
# shares arrive as bytes, serialised once in this process and unserialised
# here, on the worker. Sent as objects, the kernel and the progress
# function would be unserialised as they arrive, and each of them refers to
# this package's namespace: that loads the package (with the packages it
# imports) while the calling process waits for the worker's reply, one
# worker after another. As bytes, and with this function in the base
# environment, the package loads as the futures start, on every worker at
# once.
krigeOnWorker <- function(group, shared) {
    shared <- unserialize(shared)
    do.call(shared$run, c(list(group), shared$arguments))
}
environment(krigeOnWorker) <- baseenv()

usesFuture <- function()
    requireNamespace("future", quietly = TRUE) &&
        requireNamespace("future.apply", quietly = TRUE) &&
        !inherits(future::plan(), "sequential")

# A progress signal per chunk, through progressr when it is installed; shown
# only where the user has enabled progressr's handlers. The function goes to
# every worker with the chunks' shared arguments, and its environment with
# it: `steps` is forced here because progressr leaves it unevaluated when
# progress is disabled, and the promise would carry the caller's whole frame
# (every location and the sites' matrices again, 5 MB at 500 sites x 10^5
# locations) to each worker while the calling process waits on the send.
progressReporter <- function(steps) {
    force(steps)
    if (!requireNamespace("progressr", quietly = TRUE)) return(function() NULL)
    p <- progressr::progressor(steps = steps)
    function() p()
}

# One group of consecutive chunks per worker (chunkPlan's, or as many
# chunks each as can be): each group is one future, which receives only its
# own locations, and the sites' matrices once per worker, not once per
# group of a few chunks. Fresh workers start their futures one after
# another (future's first call on each loads future there while this
# process waits), but more and smaller groups, for the early workers to
# take more of, do not make up for it: future hands a finished worker its
# next group only after polling the running ones, and each further launch
# costs about as much as it would save.
chunkGroups <- function(chunks, targetCoords, workers) {
    group <- attr(chunks, "group")
    if (is.null(group)) {
        nGroups <- if (is.finite(workers)) min(length(chunks), max(1L, workers))
            else length(chunks)
        group <- ceiling(seq_along(chunks) * nGroups / length(chunks))
    }
    members <- split(seq_along(chunks), group)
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

# Every cell centre of the raster of locations `at` (R/io-locations.R)
# kriged, except the cells where its first layer is NA (a raster without
# values is kriged everywhere), written block by block by the shared raster
# writer. The sites are prepared once, for the largest block, and each block
# is one krigeAt call, so the result is the same to the bit as one call at
# all the cells. With a trend (its design from trendDesign), the layers
# named like its variables are the covariates, and cells where one is NA are
# skipped too; `anisotropy` maps the cells' coordinates as it mapped the
# sites'.
krigeRaster <- function(obs, coords, at, model, nugget, mean, chunkSize,
                        trend = NULL, anisotropy = NULL) {
    sites <- NULL
    prepare <- function(largestBlock)
        sites <<- prepareSites(obs, coords, model, nugget, mean,
                               nTargets = largestBlock, chunkSize = chunkSize,
                               design = trend$matrix)
    estimated <- !is.null(trend) && !trend$constant
    krigeCells <- function(xy, values) {
        design <- if (estimated)
            trendAt(trend, xy, if (!is.null(values)) as.data.frame(values),
                    "targetData")
        kriged <- krigeAt(sites, anisotropicCoordinates(xy, anisotropy), design)
        cbind(kriged$prediction, sqrt(kriged$variance))
    }
    variables <- if (estimated) intersect(trend$variables, names(at$raster))
    rasterResult(at, c("prediction", "se"), krigeCells, blockCopies,
                 variables = variables, prepare = prepare)
}
