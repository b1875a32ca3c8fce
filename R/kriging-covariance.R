# The sites' algebra: covariances from the library's one registered routine,
# skriging, the Cholesky factor of the sites' matrix, and the generalised
# least-squares step of an estimated mean.
#
# skriging returns invCov times the model's covariances between its sites and
# its locations. With a single site and the 1 x 1 identity as invCov, it
# returns that site's covariances to every location exactly (a product by
# 1.0, no BLAS work worth the name), so every covariance here is the
# library's own. The nugget is never the library's (skriging fixes it at 0):
# it enters only the sites' own matrix, on its diagonal.

# The .C call: invCov (nSites x nSites) times the covariances between the
# rows of coords and of targets, as an nSites x nTargets vector. Its
# arguments must be checked already: .C checks nothing (NAOK, as a pair's
# coordinate difference overflows to Inf where the library's own difference
# of the two sites would, and the library takes that). The library writes NA
# everywhere when it computes nothing: when the model rejects its parameters
# (which the checks in R rule out) or when its scratch memory (two matrices
# of nSites x nTargets doubles) could not be had, which stops here with an
# error of class "kestrelbannerScratchError". Other non-finite values are
# returned for the caller to explain.
skriging <- function(model, invCov, coords, targets) {
    nSites <- nrow(coords)
    nTargets <- nrow(targets)
    out <- .C(C_skriging, nSites, nTargets, model$code, model$nDims,
              invCov, coords, targets,
              0,  # obs: never read
              model$sill, model$range, model$smooth, model$smooth2,
              weights = double(as.double(nSites) * nTargets),
              NAOK = TRUE)$weights
    if (length(out) && all(is.na(out)) && !any(is.nan(out)))
        kbError("kestrelbannerScratchError",
                "the library computed nothing for model '", model$name,
                "': it could not allocate its scratch memory (",
                formatBytes(16 * as.double(nSites) * nTargets), " for ", nSites,
                " site(s) and ", nTargets, " location(s)); free some memory, ",
                "or krige fewer locations per call (a smaller 'chunkSize')")
    out
}

# Covariances between one site (a vector of nDims coordinates) and every row
# of `targets` (a double matrix with nDims columns and fewer than 2^31 rows).
siteToTargets <- function(model, site, targets) {
    out <- skriging(model, 1, matrix(site, 1L), targets)
    if (!all(is.finite(out))) nonFiniteCovariance(model, site, targets, out)
    out
}

# A covariance that is not finite comes from the model itself, for instance
# Whittle-Matern at a large smooth and a short distance, where
# x^smooth K_smooth(x) overflows. Of class "kestrelbannerNonFinite", which
# the likelihood's search takes as a point it cannot go to.
nonFiniteCovariance <- function(model, site, targets, out) {
    bad <- !is.finite(out)
    h <- sqrt(colSums((t(targets[bad, , drop = FALSE]) - site)^2))
    kbError("kestrelbannerNonFinite", sprintf(paste0(
        "model '%s' gives non-finite covariances with smooth = %g (range = %g) ",
        "at %d distance(s) between %.3g and %.3g, that is %.3g to %.3g ranges; ",
        "the model cannot be evaluated there: choose a smaller 'smooth'"),
        model$name, model$smooth, model$range, sum(bad), min(h), max(h),
        min(h) / model$range, max(h) / model$range))
}

# The sites' covariance matrix, upper triangle and diagonal only (the lower
# triangle is left 0: chol() and backsolve() read the upper one), with the
# nugget on the diagonal. Column j holds site j's covariances to sites 1..j.
# `sites` is the coordinates' matrix, whose pairs are then prepared a chunk
# at a time, or sitePairs() of it where the same sites take many models (a
# likelihood's search).
siteCovariance <- function(model, sites, nugget = 0) {
    prepared <- inherits(sites, "kbSitePairs")
    if (!prepared) dimnames(sites) <- NULL
    n <- if (prepared) sites$n else nrow(sites)
    cov <- matrix(0, n, n)
    origin <- double(model$nDims)
    for (run in if (prepared) sites$chunks else pairRuns(n)) {
        chunk <- if (prepared) run else pairChunk(run, sites)
        cov[chunk$at] <- siteToTargets(model, origin, chunk$differences)
    }
    diag(cov) <- diag(cov) + nugget
    cov
}

# The pairs (i, j), i <= j, of the upper triangle, column by column, in
# chunks of pairsPerCall or so, each one skriging call: one call per site
# would cost its fixed overhead n times. The call takes one site at the
# origin and the pairs' differences s_i - s_j as its locations. The library
# forms (0 - d)^2 for each coordinate difference d, which is the very double
# (s_j - s_i)^2 that site j and location s_i give: IEEE subtraction rounds
# symmetrically, so s_i - s_j is exactly -(s_j - s_i), overflow to Inf
# included; 0 - d is exactly -d (0 - (-0) is +0, which squares to +0 as -0
# does), subnormal differences too; and a square does not depend on the
# sign. The same squares in the same order give the same distance and so
# the same covariance. Held for a whole fit, the pairs take (8 nDims + 4)
# bytes each where n^2 fits an int, about the size of the n x n matrix.
sitePairs <- function(coords) {
    dimnames(coords) <- NULL
    structure(list(n = nrow(coords),
                   chunks = lapply(pairRuns(nrow(coords)), pairChunk,
                                   coords = coords)),
              class = "kbSitePairs")
}

# The columns 1..n in runs of consecutive whole columns of about
# pairsPerCall pairs (a longer column is a run of its own).
pairRuns <- function(n) {
    columns <- seq_len(n)
    # Pairs up to and including each column; column j holds j of them.
    upTo <- as.double(columns) * (columns + 1) / 2
    unname(split(columns, ceiling(upTo / pairsPerCall)))
}

# The pairs of the columns `run` of the upper triangle of coordinates
# without row names (they would be gathered with every pair): the pairs'
# places in the n x n matrix, as integers where n^2 fits one, and their
# coordinate differences.
pairChunk <- function(run, coords) {
    n <- nrow(coords)
    rows <- sequence(run)
    cols <- rep.int(run, run)
    list(at = if (as.double(n) * n <= .Machine$integer.max)
             rows + (cols - 1L) * n else rows + (cols - 1) * as.double(n),
         differences = coords[rows, , drop = FALSE] -
             coords[cols, , drop = FALSE])
}

# Pairs per skriging call: enough that the call's fixed overhead is small
# beside its work, few enough that the scratch of one call (the differences
# and .C's copy of them, the library's covariances and its output) stays in
# a second-level cache and is reused from call to call; larger chunks run
# slower. A column longer than this is a chunk of its own, far below the
# 2^31 pairs a call can take (skriging forms nSites * nTargets as an int).
pairsPerCall <- 16384

# Covariances between the sites (rows) and the locations (columns).
crossCovariance <- function(model, coords, targets) {
    cov <- matrix(0, nrow(coords), nrow(targets))
    for (j in seq_len(nrow(coords)))
        cov[j, ] <- siteToTargets(model, coords[j, ], targets)
    cov
}

# A reciprocal condition number below rcondBound is too close to singular to
# trust: two sites a millimetre apart under a smooth model pass the
# factorisation, yet give predictions far outside the data. Well-posed
# problems stay above it (1000 sites in the unit square under Whittle-Matern
# with smooth 2.5 and range 0.3 have about 2.5e-12); such near-coincident
# sites fall well below (1e-15).
rcondBound <- 1e-13

# The upper Cholesky factor of an upper-triangle covariance matrix and its
# reciprocal condition number, or factor = NULL where it is not positive
# definite. The 1-norm condition of U'U is at most that of U squared.
choleskyFactor <- function(cov) {
    factor <- tryCatch(chol(cov), error = function(e) NULL)
    if (is.null(factor)) return(list(factor = NULL, rcond = 0))
    list(factor = factor, rcond = rcond(factor, triangular = TRUE)^2)
}

# The upper Cholesky factor of the sites' covariance matrix, or an error
# that says why there is none or why it cannot be trusted.
factorSites <- function(model, coords, nugget) {
    cholesky <- choleskyFactor(siteCovariance(model, coords, nugget))
    if (is.null(cholesky$factor))
        kbStop("the sites' covariance matrix is singular (not positive ",
               "definite) under model '", model$name, "' with ",
               describeParameters(model), " and nugget = ", nugget,
               if (nugget == 0) "; a positive 'nugget' makes it regular",
               if (model$name %in% c("cauchy", "powerExp", "caugen") &&
                   model$smooth == 0) " (with smooth = 0 every covariance equals the sill)")
    if (cholesky$rcond < rcondBound)
        kbStop(sprintf(paste0(
            "the sites' covariance matrix is too close to singular to krige ",
            "with (reciprocal condition number about %.1e, below %g) under ",
            "model '%s' with %s and nugget = %g; sites very close together ",
            "under a smooth model cause this: give a positive 'nugget', or ",
            "merge sites that nearly coincide"),
            cholesky$rcond, rcondBound, model$name, describeParameters(model),
            nugget))
    cholesky$factor
}

describeParameters <- function(model) {
    text <- sprintf("sill = %g, range = %g, smooth = %g", model$sill,
                    model$range, model$smooth)
    if (model$name == "caugen")
        text <- paste0(text, sprintf(", smooth2 = %g", model$smooth2))
    text
}

# The generalised least-squares trend of obs for S = U'U and the sites'
# design X (n x p, a column of ones for a constant mean):
#   beta = (X'S^-1 X)^-1 X'S^-1 z,
# from the whitened design W = U^-T X and observations U^-T z, which the
# callers use again (the likelihood's residual U^-T (z - X beta), the
# trend's share of the variances). gram is W'W; for p > 1 gramFactor is its
# upper Cholesky factor. With one column the system is a division, written
# as such so that a constant mean is the plain weighted mean, with its rounding.
# With more, the columns are scaled to unit length first (scale holds their
# lengths, and W and gram are those of the scaled design): coordinates in
# metres beside an intercept would otherwise make W'W singular to working
# precision. The coefficients and log|X'S^-1 X| are the unscaled design's.
glsTrend <- function(factor, obs, design) {
    scale <- NULL
    if (ncol(design) > 1L) {
        scale <- sqrt(colSums(design * design))
        design <- scaledDesign(design, scale)
    }
    white <- backsolve(factor, design, transpose = TRUE)
    whitened <- backsolve(factor, obs, transpose = TRUE)
    if (ncol(design) == 1L) {
        gram <- sum(white * white)
        coefficients <- sum(white * whitened) / gram
        residual <- whitened - coefficients * white[, 1L]
        gramFactor <- NULL
        logDetGram <- log(gram)
    } else {
        gram <- crossprod(white)
        gramFactor <- tryCatch(chol(gram), error = function(e) NULL)
        if (is.null(gramFactor)) return(NULL)
        scaled <- drop(backsolve(gramFactor, backsolve(
            gramFactor, crossprod(white, whitened), transpose = TRUE)))
        residual <- whitened - drop(white %*% scaled)
        coefficients <- scaled / scale
        logDetGram <- 2 * sum(log(diag(gramFactor))) + 2 * sum(log(scale))
    }
    names(coefficients) <- colnames(design)
    list(coefficients = coefficients, white = white, whitened = whitened,
         residual = residual, gram = gram, gramFactor = gramFactor,
         logDetGram = logDetGram, scale = scale, design = design)
}

# The design's columns divided by `scale`.
scaledDesign <- function(design, scale)
    design / rep(scale, each = nrow(design))
