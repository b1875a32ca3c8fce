# Extremal coefficients, the bivariate distribution of a fitted model, and
# the F-madogram.
#
# theta(h) = V(1, 1): 2 Phi(a(h) / 2) for the Husler-Reiss models and
# 1 + sqrt((1 - rho(h)) / 2) for Schlather's.

# theta from the model's dependence values (a or rho).
thetaOf <- function(setup, dep) {
    if (setup$model == "schlather") 1 + sqrt((1 - dep) / 2) else
        2 * stats::pnorm(dep / 2)
}

# V(z1, z2) of each pair, from its dependence value.
exponentMeasure <- function(setup, dep, z1, z2) {
    if (setup$model == "schlather") {
        c <- sqrt(z1^2 - 2 * dep * z1 * z2 + z2^2)
        return((z1 + z2 + c) / (2 * z1 * z2))
    }
    out <- 1 / z1 + 1 / z2
    dependent <- dep < Inf
    a <- dep[dependent]
    y1 <- z1[dependent]
    y2 <- z2[dependent]
    w <- a / 2 + log(y2 / y1) / a
    out[dependent] <- stats::pnorm(w) / y1 + stats::pnorm(a - w) / y2
    out
}

# Separations of a fit's model: distances, or lag vectors for Smith.
separations <- function(setup, h, name = "h") {
    if (setup$model == "smith") {
        if (is.null(dim(h)) && length(h) == setup$nDims) h <- matrix(h, 1L)
        h <- finiteMatrix(h, name)
        if (ncol(h) != setup$nDims)
            kbStop("Smith's model is anisotropic: '", name, "' must be lag ",
                   "vectors, a matrix with ", setup$nDims, " columns")
        return(h)
    }
    if (!is.numeric(h) || !is.null(dim(h)) && !any(dim(h) == 1L) ||
        !all(is.finite(h)) || any(h < 0))
        kbStop("'", name, "' must be a vector of finite distances >= 0")
    as.double(h)
}

# A fit's theta(h), or a model's at given parameters (a model with every
# parameter known cannot be fitted, and a reader may want its curve).
extremalCoef <- function(fit, h, ...) UseMethod("extremalCoef")

extremalCoef.default <- function(fit, h, ...)
    kbStop("'fit' must be a fit of maxStableFit() or a model name, one of ",
           paste0("'", names(maxStableModels), "'", collapse = ", "))

extremalCoef.maxStableFit <- function(fit, h, ...) {
    noExtraArguments("extremalCoef", ...)
    modelTheta(fit$setup, fit$dependence, h)
}

# Smith's model has a Sigma of 3 (2-D) or 6 (3-D) entries; the others work
# on distances, whatever the dimension.
extremalCoef.character <- function(fit, h, par, correlation = "whittleMatern",
                                   ...) {
    noExtraArguments("extremalCoef", ...)
    if (length(fit) != 1L || is.na(fit) || !fit %in% names(maxStableModels))
        kbStop("'fit' must be a fit of maxStableFit() or one model name, one ",
               "of ", paste0("'", names(maxStableModels), "'", collapse = ", "))
    if (missing(par))
        kbStop("'par' must hold the parameters of model '", fit, "'")
    nDims <- if (fit == "smith" && length(par) == 6L) 3L else 2L
    setup <- maxStableSetup(fit, correlation, nDims)
    modelTheta(setup, dependencePar(par, setup), h)
}

modelTheta <- function(setup, par, h) {
    h <- separations(setup, h)
    dep <- pairDependence(setup, par, h)
    if (is.null(dep))
        kbStop("the parameters ", paste0(names(par), " = ", signif(par, 4),
                                         collapse = ", "),
               " are not admissible for model '", setup$model, "'",
               if (setup$model %in% c("schlather", "geometric"))
                   paste0(" with correlation '", setup$correlation, "'"))
    theta <- thetaOf(setup, dep)
    # At lag 0 the models are complete dependence.
    zero <- if (is.matrix(h)) rowSums(h * h) == 0 else h == 0
    theta[zero] <- 1
    theta
}

# Whether maxima given as unit Frechet look it: a value <= 0 stops (no
# unit Frechet variable takes one); otherwise a warning of class
# "kestrelbannerMarginsWarning" where the sites' medians are far from
# 1 / log 2, the unit Frechet median. A site's log median has a standard
# deviation of about 1 / (log 2 sqrt(n)) = 1.44 / sqrt(n) over n blocks;
# the test is on the median over sites of log(median x log 2), within 4 of
# those, so that it looks once at the whole network and a large one does
# not fire by chance (raw maxima in millimetres or metres per second are
# off by several units of log).
checkFrechetMargins <- function(maxima) {
    if (any(maxima <= 0, na.rm = TRUE))
        kbStop("'maxima' must be positive on unit Frechet margins; ",
               "transform them first with frechet() of a gevFit, or fit ",
               "with margins = \"gev\"")
    blocks <- colSums(!is.na(maxima))
    siteMedians <- apply(maxima, 2L, stats::median, na.rm = TRUE)
    offset <- stats::median(log(siteMedians * log(2)))
    tolerance <- 4 / log(2) / sqrt(stats::median(blocks))
    if (abs(offset) <= tolerance) return(invisible(NULL))
    warning(structure(class = c("kestrelbannerMarginsWarning", "warning",
                                "condition"),
        list(message = paste0(
            "'maxima' do not look unit Frechet: their sites' medians are ",
            format(exp(offset), digits = 3), " times the unit Frechet ",
            "median 1 / log 2, beyond the ", format(exp(tolerance), digits = 3),
            " that ", stats::median(blocks), " blocks allow; transform ",
            "raw maxima first with frechet() of a gevFit, or fit with ",
            "margins = \"gev\""),
            call = NULL, offset = offset, tolerance = tolerance)))
    invisible(NULL)
}

# `coords`, the locations' former name, is kept for calls that name it.
jointExceedance <- function(fit, newdata, levels, targetData = NULL,
                            temporalNewdata = NULL, coords) {
    if (!inherits(fit, "maxStableFit"))
        kbStop("'fit' must be a fit of maxStableFit()")
    if (!missing(coords)) {
        if (!missing(newdata))
            kbStop("give the locations as 'newdata' or as 'coords' (its ",
                   "former name), not both")
        newdata <- coords
    }
    if (missing(newdata) || is.null(newdata))
        kbStop("'newdata' must hold the locations, two at a time")
    at <- maxStableLocations(fit, newdata, targetData, temporalNewdata)
    xy <- unclass(at$coords)
    if (nrow(xy) < 2L || nrow(xy) %% 2L)
        kbStop("'newdata' must hold locations two at a time (an even number ",
               "of them): the first and second form the first pair, the ",
               "third and fourth the next")
    if (!is.numeric(levels) || !all(is.finite(levels)) ||
        !length(levels) %in% c(1L, nrow(xy)))
        kbStop("'levels' must be finite numbers, one per location of ",
               "'newdata' or one for all")
    levels <- rep_len(as.double(levels), nrow(xy))
    p <- marginalProbabilities(fit, at, levels)
    setup <- fit$setup
    first <- seq.int(1L, nrow(xy), by = 2L)
    second <- first + 1L
    lag <- xy[second, , drop = FALSE] - xy[first, , drop = FALSE]
    sep <- if (setup$model == "smith") lag else sqrt(rowSums(lag * lag))
    dep <- pairDependence(setup, fit$dependence, sep)
    # Unit Frechet levels z = -1 / log F; both below: G = exp(-V).
    z1 <- -1 / log(p[first])
    z2 <- -1 / log(p[second])
    same <- if (is.matrix(sep)) rowSums(sep * sep) == 0 else sep == 0
    both <- exp(-exponentMeasure(setup, dep, z1, z2))
    both[same] <- pmin(p[first], p[second])[same]
    out <- 1 - p[first] - p[second] + both
    pmax(out, 0)
}

# F(level) at each location, through the fitted margins.
marginalProbabilities <- function(fit, at, levels) {
    if (is.null(fit$margins)) {
        if (any(levels <= 0))
            kbStop("'levels' must be positive on unit Frechet margins")
        return(exp(-1 / levels))
    }
    par <- marginsAt(fit, at)
    gevCdf(levels, par[, "loc"], par[, "scale"], par[, "shape"])
}

madogram <- function(maxima, coords) {
    coords <- maxStableSites(coords)
    maxima <- maxStableMaxima(maxima, nrow(coords), frechet = FALSE)
    pairMadogram(maxima, likelihoodPairs(coords, Inf))
}

# The F-madogram's theta of the pairs of a pair object (likelihoodPairs),
# in its order: every pair for madogram(), the pairs within a fit's cutoff
# for its start. Each pair's mean gap is summed over its shared blocks in
# block order, a chunk of pairs at a time, so memory stays O(nBlocks x
# chunk) whatever the number of pairs.
pairMadogram <- function(maxima, pairs, chunk = 65536L) {
    if (nrow(maxima) < 2L)
        kbStop("'maxima' has one block only; the madogram needs at least two")
    f <- apply(maxima, 2L, function(y) {
        present <- !is.na(y)
        y[present] <- rank(y[present]) / (sum(present) + 1)
        y
    })
    if (!is.matrix(f)) f <- matrix(f, nrow = nrow(maxima))
    present <- !is.na(f)
    nPairs <- length(pairs$first)
    theta <- numeric(nPairs)
    blocks <- integer(nPairs)
    for (start in seq(1L, nPairs, by = chunk)) {
        rows <- start:min(nPairs, start + chunk - 1L)
        i <- pairs$first[rows]
        j <- pairs$second[rows]
        shared <- present[, i, drop = FALSE] & present[, j, drop = FALSE]
        gap <- abs(f[, j, drop = FALSE] - f[, i, drop = FALSE])
        count <- colSums(shared)
        nu <- colSums(ifelse(shared, gap, 0)) / count / 2
        theta[rows] <- (1 + 2 * nu) / (1 - 2 * nu)
        blocks[rows] <- as.integer(count)
    }
    theta[blocks < 2L] <- NA
    theta <- pmin(pmax(theta, 1), 2)
    data.frame(distance = pairs$distance, theta = theta, blocks = blocks)
}
