# Max-stable models: their parameters, the checks of what they are fitted
# to, and the pairwise log-likelihood (computed natively).
#
# The checked model description, `setup`, that every max-stable function
# builds once from its arguments and passes on:
#   list(model, modelCode, correlation, corrCode, nDims, names, sigma2Bound)
# `names` are the dependence parameters in the order of coef():
#   smith         cov11, cov12, cov22 (3-D: cov11, cov12, cov13, cov22,
#                 cov23, cov33), Sigma's upper triangle by rows
#   schlather     nugget, range, smooth (+ smooth2 for caugen)
#   geometric     sigma2, nugget, range, smooth (+ smooth2 for caugen)
#   brownResnick  range, smooth

maxStableModels <- c(smith = 1L, schlather = 2L, geometric = 3L,
                     brownResnick = 4L)

# sigma2Bound: the cap on the geometric Gaussian's sigma2 that
# geomCovariance applies (none where the parameters are given, as in
# simulation); maxStableLogLik's default is that of maxStableFit's control.
maxStableSetup <- function(model, correlation, nDims, sigma2Bound = Inf) {
    if (!is.character(model) || length(model) != 1L || is.na(model) ||
        !model %in% names(maxStableModels))
        kbStop("'model' must be one of ",
               paste0("'", names(maxStableModels), "'", collapse = ", "))
    if (!is.character(correlation) || length(correlation) != 1L ||
        is.na(correlation) || !correlation %in% names(kbModelCodes))
        kbStop("'correlation' must be one of ",
               paste0("'", names(kbModelCodes), "'", collapse = ", "))
    if (model == "smith" && !nDims %in% 2:3)
        kbStop("Smith's model needs coordinates in 2 or 3 dimensions; ",
               "'coords' has ", nDims)
    if (nDims > 3L)
        kbStop("'coords' has ", nDims, " columns; max-stable models take 1 to 3")
    if (!is.numeric(sigma2Bound) || length(sigma2Bound) != 1L ||
        is.na(sigma2Bound) || sigma2Bound <= 0)
        kbStop("'sigma2Bound' must be a single positive number")
    sigma2Bound <- as.double(sigma2Bound)
    caugen <- if (correlation == "caugen") "smooth2"
    names <- switch(model,
        smith = if (nDims == 2L) c("cov11", "cov12", "cov22") else
            c("cov11", "cov12", "cov13", "cov22", "cov23", "cov33"),
        schlather = c("nugget", "range", "smooth", caugen),
        geometric = c("sigma2", "nugget", "range", "smooth", caugen),
        brownResnick = c("range", "smooth"))
    list(model = model, modelCode = maxStableModels[[model]],
         correlation = correlation, corrCode = kbModelCodes[[correlation]],
         nDims = as.integer(nDims), names = names, sigma2Bound = sigma2Bound)
}

# `par` as a named vector in the order of setup$names.
dependencePar <- function(par, setup, name = "par") {
    if (is.list(par)) par <- unlist(par)
    if (!is.numeric(par) || is.null(names(par)) || any(names(par) == ""))
        kbStop("'", name, "' must be a named numeric vector with the ",
               "parameters ", paste0("'", setup$names, "'", collapse = ", "))
    unknown <- setdiff(names(par), setup$names)
    if (length(unknown))
        kbStop("'", name, "' names ", paste0("'", unknown, "'", collapse = ", "),
               ", which model '", setup$model, "' with correlation '",
               setup$correlation, "' does not have; its parameters are ",
               paste0("'", setup$names, "'", collapse = ", "))
    missing <- setdiff(setup$names, names(par))
    if (length(missing))
        kbStop("'", name, "' lacks ", paste0("'", missing, "'", collapse = ", "))
    if (anyDuplicated(names(par)))
        kbStop("'", name, "' names a parameter twice")
    par <- par[setup$names]
    if (!all(is.finite(par)))
        kbStop("'", name, "' must hold finite values; ",
               paste0("'", setup$names[!is.finite(par)], "'", collapse = ", "),
               " is not")
    storage.mode(par) <- "double"
    par
}

# The parameters in the order that the native code reads them.
nativeDependence <- function(par, setup) {
    smooth2 <- if (setup$correlation == "caugen") par[["smooth2"]] else 0
    unname(switch(setup$model,
        smith = par,
        schlather = c(par[c("nugget", "range", "smooth")], smooth2),
        geometric = c(par[c("sigma2", "nugget", "range", "smooth")], smooth2),
        brownResnick = par))
}

# Block maxima: rows blocks, columns sites, NA missing, by the checker that
# gevFit uses (NaN counts as NA; a site with no maximum is refused). With
# unit Frechet margins every value present must be positive.
maxStableMaxima <- function(maxima, nSites, frechet) {
    maxima <- maximaMatrix(maxima, minBlocks = 1L)
    checkMaximaSites(maxima, nSites)
    if (frechet && any(maxima <= 0, na.rm = TRUE))
        kbStop("'maxima' must be positive on unit Frechet margins; ",
               "transform them first, or fit with margins = \"gev\"")
    maxima
}

# The sites, with at least two of them, none twice.
maxStableSites <- function(coords) pairSites(siteInput(coords))

# Parsed sites (a coordinate matrix) checked for a pairwise likelihood.
pairSites <- function(coords) {
    if (nrow(coords) < 2L)
        kbStop("'coords' must hold at least two sites; a pairwise likelihood ",
               "needs pairs")
    twins <- sameSites(coords)
    if (!is.null(twins)) {
        label <- function(i)
            if (is.null(rownames(coords))) i else paste0(i, " ('", rownames(coords)[[i]], "')")
        kbStop("sites ", label(twins[[1L]]), " and ", label(twins[[2L]]),
               " of 'coords' are at the same place, where the models have no ",
               "pair density; merge them")
    }
    coords
}

pairCutoff <- function(cutoff) {
    if (!is.numeric(cutoff) || length(cutoff) != 1L || is.na(cutoff) ||
        cutoff <= 0)
        kbStop("'cutoff' must be a single positive number (Inf keeps every pair)")
    as.double(cutoff)
}

# The pairs that a pairwise likelihood sums over, built once per fit by the
# native sitePairs from checked sites (pairSites): list(first, second, the
# 1-based sites of each pair, first < second; distance; lags, the lag
# vectors coords[second, ] - coords[first, ] as a matrix or NULL without
# `lags`; nSites, nDims), in the order of stats::dist, with the cutoff as an
# attribute. The native code refuses a cutoff that keeps no pair, naming
# the distance of the nearest two sites.
likelihoodPairs <- function(coords, cutoff, lags = FALSE, neighbours = NULL) {
    pairs <- .Call(X_sitePairs$address, unclass(coords)[, , drop = FALSE],
                   if (is.null(neighbours)) cutoff, neighbours, lags)
    structure(pairs, cutoff = cutoff, neighbours = neighbours,
              class = "likelihoodPairs")
}

# `pairs` of a fit: NULL (the pairs within `cutoff`), or list(neighbours =
# k) for each site's k nearest sites, the union with each pair once, where
# one cutoff fits nowhere (an irregular network: dense clusters and lone
# sites). Returns k as an integer, or NULL.
pairNeighbours <- function(pairs, cutoff, nSites) {
    if (is.null(pairs)) return(NULL)
    if (!is.list(pairs) || !identical(names(pairs), "neighbours"))
        kbStop("'pairs' must be NULL (the pairs within 'cutoff') or ",
               "list(neighbours = k)")
    k <- pairs$neighbours
    if (!is.numeric(k) || length(k) != 1L || !is.finite(k) || k != round(k) ||
        k < 1 || k >= nSites)
        kbStop("'pairs$neighbours' must be a whole number from 1 to ", nSites - 1L,
               ", one less than the sites")
    if (is.finite(cutoff))
        kbStop("give 'cutoff' or 'pairs = list(neighbours = k)', not both")
    as.integer(k)
}

# The native pairwise log-likelihood over `pairs`; with a GEV trend surface
# `design` and its `coefficients`, of the maxima on those margins. With
# `gradient`, the attribute "gradient" holds its derivatives in
# c(coefficients, par) by name and, with perBlock, "scores" the blocks'
# derivatives (one row per block). Results are the same to the bit for any
# number of `threads` (a count checked by threadCount).
pairwiseLogLik <- function(setup, maxima, pairs, par, design = NULL,
                           coefficients = NULL, perBlock = FALSE,
                           gradient = FALSE, threads = 1L) {
    site <- design$site
    temporal <- design$temporal
    out <- .Call(X_maxStableLogLik$address, maxima, pairs, setup$modelCode,
                 setup$corrCode, nativeDependence(par, setup), setup$sigma2Bound,
                 site$loc, site$scale, site$shape, temporal$loc, temporal$scale,
                 temporal$shape, if (!is.null(design)) as.double(coefficients),
                 perBlock, gradient, threads)
    if (gradient) {
        # The native order is the margins' coefficients, then the dependence
        # parameters as nativeDependence writes them, setup$names first.
        names <- c(names(coefficients), setup$names)
        keep <- seq_along(names)
        attr(out, "gradient") <- setNames(attr(out, "gradient")[keep], names)
        if (perBlock) {
            scores <- attr(out, "scores")[, keep, drop = FALSE]
            colnames(scores) <- names
            attr(out, "scores") <- scores
        }
    }
    out
}

# a(h) for the Husler-Reiss models, rho(h) for Schlather's, at distances or
# (Smith) lag vectors; NULL for inadmissible parameters.
pairDependence <- function(setup, par, sep) {
    dep <- .Call(X_maxStableDependence$address, sep, setup$modelCode,
                 setup$corrCode, nativeDependence(par, setup), setup$nDims,
                 setup$sigma2Bound)
    if (!attr(dep, "admissible")) return(NULL)
    attr(dep, "admissible") <- NULL
    dep
}

maxStableLogLik <- function(maxima, coords, model, par,
                            correlation = "whittleMatern", cutoff = Inf,
                            blocks = FALSE, sigma2Bound = 50,
                            gradient = FALSE, threads = defaultThreads()) {
    coords <- maxStableSites(coords)
    setup <- maxStableSetup(model, correlation, ncol(coords), sigma2Bound)
    maxima <- maxStableMaxima(maxima, nrow(coords), frechet = TRUE)
    par <- dependencePar(par, setup)
    cutoff <- pairCutoff(cutoff)
    blocks <- flag(blocks, "blocks")
    gradient <- flag(gradient, "gradient")
    threads <- threadCount(threads, "threads")
    pairs <- likelihoodPairs(coords, cutoff, lags = setup$model == "smith")
    pairwiseLogLik(setup, maxima, pairs, par, perBlock = blocks,
                   gradient = gradient, threads = threads)
}
