# R entry points to the library's one registered routine, skriging.
#
# .C checks nothing: it passes a pointer to a copy of each vector, and the
# registration declares no argument types, so a vector that is too short or of
# the wrong type makes the native code read past R's memory. Every argument is
# therefore coerced and checked here, before any .C call.

# Model names and their codes in the library.
kbModelCodes <- c(whittleMatern = 1L, cauchy = 2L, powerExp = 3L,
                  bessel = 4L, caugen = 5L)

kbStop <- function(...) stop(..., call. = FALSE)

# `model` as a model code: a name from kbModelCodes or one of the codes.
modelCode <- function(model) {
    if (length(model) != 1L || (!is.character(model) && !is.numeric(model)) ||
        is.na(model))
        kbStop("'model' must be one model name or one model code")
    if (is.character(model)) {
        if (!model %in% names(kbModelCodes))
            kbStop("unknown model '", model, "'; the models are ",
                   paste0("'", names(kbModelCodes), "'", collapse = ", "))
        return(kbModelCodes[[model]])
    }
    if (!model %in% kbModelCodes)
        kbStop("model code ", model, " is not one of 1 to 5")
    as.integer(model)
}

# A single finite number, as a double.
finiteScalar <- function(x, name) {
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x))
        kbStop("'", name, "' must be a single finite number")
    as.double(x)
}

# A numeric matrix of finite values; a vector is one column.
finiteMatrix <- function(x, name) {
    if (is.data.frame(x)) x <- as.matrix(x)
    if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
    if (length(dim(x)) != 2L)
        kbStop("'", name, "' must be a matrix or a vector")
    if (!is.numeric(x))
        kbStop("'", name, "' must be numeric")
    if (!all(is.finite(x)))
        kbStop("'", name, "' must hold finite values only (no NA, NaN or Inf)")
    storage.mode(x) <- "double"
    x
}

# The model's admissible parameters, as the library's correlation models
# check them (with the nugget that skriging fixes at 0). The library answers
# a rejected parameter with NA weights and no reason; checking here names the
# parameter and its bounds.
checkModelParameters <- function(code, nDims, sill, range, smooth, smooth2) {
    name <- names(kbModelCodes)[code]
    inside <- function(ok, what)
        if (!ok) kbStop("for model '", name, "', ", what)
    inside(sill > 0, "'sill' must be positive")
    inside(range > 0, "'range' must be positive")
    switch(name,
        whittleMatern = inside(smooth >= 2^-52 && smooth <= 100,
                               "'smooth' must lie in [2^-52, 100]"),
        cauchy = inside(smooth >= 0 && smooth <= 100,
                        "'smooth' must lie in [0, 100]"),
        powerExp = inside(smooth >= 0 && smooth <= 2,
                          "'smooth' must lie in [0, 2]"),
        bessel = inside(smooth >= (nDims - 2) / 2,
                        sprintf("'smooth' must be at least (nDims - 2) / 2 = %g in %d dimension(s)",
                                (nDims - 2) / 2, nDims)),
        caugen = {
            inside(smooth >= 0, "'smooth' must be non-negative")
            inside(smooth2 > 0 && smooth2 <= 2, "'smooth2' must lie in (0, 2]")
        })
    invisible(NULL)
}

# The checked arguments of a kriging call, ready for .C.
krigingArgs <- function(coords, targetCoords, model, sill, range, smooth,
                        smooth2) {
    coords <- finiteMatrix(coords, "coords")
    targetCoords <- finiteMatrix(targetCoords, "targetCoords")
    nSites <- nrow(coords)
    nDims <- ncol(coords)
    if (nSites < 1L)
        kbStop("'coords' must hold at least one site")
    if (nDims < 1L)
        kbStop("'coords' must have at least one column (dimension)")
    if (ncol(targetCoords) != nDims)
        kbStop("'targetCoords' has ", ncol(targetCoords), " column(s) but ",
               "'coords' has ", nDims, "; both need one column per dimension")
    # skriging forms nSites * nTargets as a 32-bit int.
    if (as.double(nSites) * nrow(targetCoords) > .Machine$integer.max)
        kbStop("nrow(coords) * nrow(targetCoords) must not exceed ",
               .Machine$integer.max)
    code <- modelCode(model)
    sill <- finiteScalar(sill, "sill")
    range <- finiteScalar(range, "range")
    smooth <- finiteScalar(smooth, "smooth")
    # Read by the generalized Cauchy model only; the others take any number.
    if (code == kbModelCodes[["caugen"]]) {
        if (is.null(smooth2))
            kbStop("model 'caugen' needs 'smooth2'")
        smooth2 <- finiteScalar(smooth2, "smooth2")
    } else if (is.null(smooth2)) {
        smooth2 <- 0
    } else {
        smooth2 <- finiteScalar(smooth2, "smooth2")
    }
    checkModelParameters(code, nDims, sill, range, smooth, smooth2)
    list(coords = coords, targetCoords = targetCoords, nSites = nSites,
         nTargets = nrow(targetCoords), nDims = nDims, code = code,
         sill = sill, range = range, smooth = smooth, smooth2 = smooth2)
}

# invCov (nSites x nSites, upper triangle read) times the model's covariances
# between sites and targets, for arguments already checked by krigingArgs.
skrigingCall <- function(a, invCov) {
    stopifnot(is.double(invCov), identical(dim(invCov), c(a$nSites, a$nSites)))
    out <- .C(C_skriging,
              a$nSites, a$nTargets, a$code, a$nDims,
              invCov, a$coords, a$targetCoords,
              0,  # obs: never read
              a$sill, a$range, a$smooth, a$smooth2,
              weights = double(a$nSites * a$nTargets))$weights
    # The library writes NA weights when it can compute none, for instance
    # when its model rejects the parameters: then the checks above and the
    # library disagree, which is a fault to report rather than to return.
    if (a$nTargets > 0L && all(is.na(out)))
        kbStop("the library computed no kriging weights for model '",
               names(kbModelCodes)[a$code], "' with these parameters")
    weights <- matrix(out, a$nSites, a$nTargets)
    labels <- list(rownames(a$coords), rownames(a$targetCoords))
    if (!all(vapply(labels, is.null, TRUE))) dimnames(weights) <- labels
    weights
}

krigingWeights <- function(invCov, coords, targetCoords, model, sill, range,
                           smooth, smooth2 = NULL) {
    a <- krigingArgs(coords, targetCoords, model, sill, range, smooth, smooth2)
    invCov <- finiteMatrix(invCov, "invCov")
    if (nrow(invCov) != a$nSites || ncol(invCov) != a$nSites)
        kbStop("'invCov' must be ", a$nSites, " x ", a$nSites,
               " (one row and column per site), not ",
               nrow(invCov), " x ", ncol(invCov))
    skrigingCall(a, invCov)
}

krigingPredict <- function(obs, coords, targetCoords, model, sill, range,
                           smooth, smooth2 = NULL, mean = 0) {
    a <- krigingArgs(coords, targetCoords, model, sill, range, smooth, smooth2)
    if (!is.numeric(obs))
        kbStop("'obs' must be numeric, one value per site")
    if (length(obs) != a$nSites)
        kbStop("'obs' has ", length(obs), " value(s) but 'coords' has ",
               a$nSites, " site(s)")
    if (!all(is.finite(obs)))
        kbStop("'obs' must hold finite values only (no NA, NaN or Inf)")
    mean <- finiteScalar(mean, "mean")

    # The sites' covariance matrix from the library itself: with the identity
    # as invCov and the sites as targets, skriging returns the covariances.
    sites <- a
    sites$targetCoords <- a$coords
    sites$nTargets <- a$nSites
    identity <- diag(1, a$nSites)
    siteCov <- skrigingCall(sites, identity)
    factor <- tryCatch(chol(siteCov), error = function(e)
        kbStop("the sites' covariance matrix is not positive definite ",
               "(are two sites at the same place?)"))
    invCov <- chol2inv(factor)

    weights <- skrigingCall(a, invCov)
    targetCov <- skrigingCall(a, identity)
    residual <- as.double(obs) - mean
    prediction <- mean + drop(crossprod(weights, residual))
    # Rounding can leave a variance a hair below zero at a site itself.
    variance <- pmax(a$sill - colSums(weights * targetCov), 0)
    names(prediction) <- names(variance) <- rownames(a$targetCoords)
    list(prediction = prediction, variance = variance, weights = weights)
}
