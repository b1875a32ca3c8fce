# Kriging predictions in bounded memory.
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

# Sites and locations may also be spatial objects (R/spatial.R): the results
# then come back in the locations' kind of object.
krigingPredict <- function(obs, coords, targetCoords, model, sill, range,
                           smooth, smooth2 = NULL, mean = NULL, nugget = 0,
                           chunkSize = NULL, weights = FALSE, filename = "",
                           overwrite = FALSE)
    predictLocations(obs, coords, targetCoords, model, sill, range, smooth,
                     smooth2, mean, nugget, chunkSize, weights, filename,
                     overwrite, variance = TRUE)

# krigingPredict, and predict() for a fit, which may skip the variances (and
# so the triangular solves) for matrix locations; a spatial result always
# carries its standard errors.
predictLocations <- function(obs, coords, targetCoords, model, sill, range,
                             smooth, smooth2, mean, nugget, chunkSize, weights,
                             filename, overwrite, variance) {
    coords <- siteInput(coords)
    locations <- locationInput(targetCoords, ncol(coords))
    checkSameCrs(coordinateCrs(coords), locations$crs)
    obs <- siteValues(obs, nrow(coords))
    model <- covarianceModel(model, ncol(coords), sill, range, smooth, smooth2)
    nugget <- nonNegativeScalar(nugget, "nugget")
    mean <- optionalMean(mean)
    chunkSize <- countOrNull(chunkSize, "chunkSize")
    weights <- flag(weights, "weights")
    if (weights && locations$kind != "matrix")
        kbStop("'weights' = TRUE is for matrix or data frame locations only; ",
               "a result of class '", locations$kind, "' has no place for them")
    overwrite <- flag(overwrite, "overwrite")
    filename <- outputFile(filename, locations$kind, overwrite)
    if (locations$kind == "SpatRaster")
        return(krigeRaster(obs, coords, locations$object, model, nugget, mean,
                           chunkSize, filename, overwrite))
    result <- krige(obs, coords, locations$coords, model, nugget, mean,
                    chunkSize, weights,
                    variance = variance || locations$kind != "matrix")
    locationResult(locations, result)
}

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
        ones <- backsolve(factor, rep(1, length(obs)), transpose = TRUE)
        onesNorm <- sum(ones * ones)
        share <- backsolve(factor, ones) / onesNorm
        whitened <- backsolve(factor, obs, transpose = TRUE)
        mean <- sum(ones * whitened) / onesNorm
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
